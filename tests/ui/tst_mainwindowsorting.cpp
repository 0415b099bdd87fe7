// The transfer tables as the user sorts them: the header's click cycle, the
// queue following the sort, the re-sort every second on the visible table
// only, moving rows by hand (which switches sorting off), and Ctrl+A / Del
// acting on the table that has the focus.

#include "tst_mainwindow_fixture.h"

#include "store/TransferStatus.h"
#include "tests/support/ScriptedPrompter.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTableWidget>

namespace {

QStringList queueNames(const MainWindow& window)
{
    QStringList names;
    for (const FileTransfer* transfer : window.downloadList())
        names << transfer->info().fileName;
    return names;
}

QStringList selectedNames(const MainWindow& window)
{
    QStringList names;
    for (const FileTransfer* transfer : window.downloadList()) {
        if (transfer->isSelected())
            names << transfer->info().fileName;
    }
    return names;
}

FileTransfer* transferNamed(const MainWindow& window, const QString& name)
{
    for (FileTransfer* transfer : window.downloadList()) {
        if (transfer->info().fileName == name)
            return transfer;
    }
    qFatal("no transfer %s", qPrintable(name));
    return nullptr;
}

void clickHeader(QTableWidget* table, int column)
{
    QHeaderView* header = table->horizontalHeader();
    const QPoint inside(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
}

// Every row's name cell shows the transfer at that position, whose row
// number is that position.
void verifyRowsMatchList(const MainWindow& window)
{
    const QStringList names = queueNames(window);
    QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableDownload"), 1), names);
    for (int i = 0; i < window.downloadList().size(); ++i)
        QCOMPARE(window.downloadList().at(i)->info().row, i);
}

// Four stored downloads, nothing running: a (300 B), b (100 B), c (400 B),
// d (200 B), all queued.
void storeFour(const StoreFolder& folder)
{
    const QList<QPair<QString, qint64>> rows{
        {QStringLiteral("a.bin"), 300}, {QStringLiteral("b.bin"), 100},
        {QStringLiteral("c.bin"), 400}, {QStringLiteral("d.bin"), 200}};
    for (int i = 0; i < rows.size(); ++i)
        g_db->insertDownload(storedDownload(i, rows.at(i).first, folder.path(), READY, rows.at(i).second));
}

// The four stored downloads in a shown window, with the tray there.
struct FourQueued
{
    StoreFolder folder;
    FakeDesktop desktop{true};
    bool stored = (storeFour(folder), true);
    MainWindow window{false, false};
};

} // namespace

class TestMainWindowSorting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void headerClickCycle_data();
    void headerClickCycle();
    void selectionTravelsWithTheTransfer();
    void visibleTableIsResortedEverySecond();
    void moveRows_data();
    void moveRows();
    void selectAllAndDeleteByFocus();
};

void TestMainWindowSorting::initTestCase()
{
    setUpProcessObjects();
}

void TestMainWindowSorting::cleanup()
{
    g_loggedIn = false;
}

void TestMainWindowSorting::headerClickCycle_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("indicator");      // header's sort section, -1 none
    QTest::addColumn<int>("order");          // Qt::SortOrder shown
    QTest::addColumn<QStringList>("queue");

    const QStringList stored{"a.bin", "b.bin", "c.bin", "d.bin"};
    QTest::newRow("no click: stored order") << QList<int>{} << -1 << 0 << stored;
    QTest::newRow("size once: ascending") << QList<int>{2} << 2 << 0
                                          << QStringList{"b.bin", "d.bin", "a.bin", "c.bin"};
    QTest::newRow("size twice: descending") << QList<int>{2, 2} << 2 << 1
                                            << QStringList{"c.bin", "a.bin", "d.bin", "b.bin"};
    // Unsorted again: the rows stay in their last order.
    QTest::newRow("size three times: unsorted, last order kept")
        << QList<int>{2, 2, 2} << -1 << 1 << QStringList{"c.bin", "a.bin", "d.bin", "b.bin"};
    QTest::newRow("size four times: ascending again") << QList<int>{2, 2, 2, 2} << 2 << 0
                                                      << QStringList{"b.bin", "d.bin", "a.bin", "c.bin"};
    QTest::newRow("another column starts ascending")
        << QList<int>{2, 2, 1} << 1 << 0 << QStringList{"a.bin", "b.bin", "c.bin", "d.bin"};
    // Equal by the column (all queued): the previous order stays.
    QTest::newRow("ties keep their order") << QList<int>{2, 2, 0} << 0 << 0
                                           << QStringList{"c.bin", "a.bin", "d.bin", "b.bin"};
}

void TestMainWindowSorting::headerClickCycle()
{
    QFETCH(QList<int>, clicks);
    QFETCH(int, indicator);
    QFETCH(int, order);
    QFETCH(QStringList, queue);

    FourQueued shown;
    MainWindow& window = shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = widget<QTableWidget>(window, "tableDownload");

    for (int column : clicks)
        clickHeader(table, column);

    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), indicator);
    if (indicator != -1)
        QCOMPARE(int(table->horizontalHeader()->sortIndicatorOrder()), order);
    // The list is the queue: it is sorted, not just the view.
    QCOMPARE(queueNames(window), queue);
    verifyRowsMatchList(window);

    // The sort state is what the next start restores.
    QCOMPARE(runUntilQuit([&] { QMetaObject::invokeMethod(&window, "closeApplication"); }), 0);
    shown.folder.reopen();
    QCOMPARE(storedDownloadNames(), queue);
    QCOMPARE(g_db->getConfiguration(DLHEADERSORTINDEX).toInt(), indicator);
}

void TestMainWindowSorting::selectionTravelsWithTheTransfer()
{
    FourQueued shown;
    MainWindow& window = shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = widget<QTableWidget>(window, "tableDownload");

    transferNamed(window, QStringLiteral("a.bin"))->setSelected(true);
    transferNamed(window, QStringLiteral("d.bin"))->setSelected(true);
    clickHeader(table, 2); // b d a c
    QCOMPARE(queueNames(window), (QStringList{"b.bin", "d.bin", "a.bin", "c.bin"}));
    QCOMPARE(selectedNames(window), (QStringList{"d.bin", "a.bin"}));
    // The table's own selection is on the rows where they now stand.
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows(1))
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, (QList<int>{1, 2}));

    clickHeader(table, 2); // c a d b
    QCOMPARE(selectedNames(window), (QStringList{"a.bin", "d.bin"}));
    verifyRowsMatchList(window);
}

void TestMainWindowSorting::visibleTableIsResortedEverySecond()
{
    FourQueued shown;
    MainWindow& window = shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = widget<QTableWidget>(window, "tableDownload");
    auto* tabs = widget<QTabWidget>(window, "tabWidget");

    clickHeader(table, 0); // by state: all queued, stored order
    QCOMPARE(queueNames(window), (QStringList{"a.bin", "b.bin", "c.bin", "d.bin"}));

    // A change of state reorders the queue at the next tick.
    transferNamed(window, QStringLiteral("a.bin"))->setStatus(PAUSED);
    QTRY_COMPARE_WITH_TIMEOUT(queueNames(window), (QStringList{"b.bin", "c.bin", "d.bin", "a.bin"}), 10000);
    verifyRowsMatchList(window);

    // Not while another tab is shown...
    tabs->setCurrentIndex(1);
    transferNamed(window, QStringLiteral("b.bin"))->setStatus(PAUSED);
    QTest::qWait(2500);
    QCOMPARE(queueNames(window), (QStringList{"b.bin", "c.bin", "d.bin", "a.bin"}));
    // ...and at once when the download tab comes back.
    tabs->setCurrentIndex(0);
    QCOMPARE(queueNames(window), (QStringList{"c.bin", "d.bin", "b.bin", "a.bin"}));
}

void TestMainWindowSorting::moveRows_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("queue");
    QTest::addColumn<bool>("sortingOff");
    // Ranges of the table's selection afterwards: one per block of selected
    // rows, whether a move ran or not.
    QTest::addColumn<int>("ranges");

    // Stored order a b c d, sorted by name (the same order) before the move.
    QTest::newRow("down: second and third") << "btnMoveDown" << QStringList{"b.bin", "c.bin"}
                                            << QStringList{"a.bin", "d.bin", "b.bin", "c.bin"} << true << 1;
    QTest::newRow("up: third and fourth") << "btnMoveUp" << QStringList{"c.bin", "d.bin"}
                                          << QStringList{"a.bin", "c.bin", "d.bin", "b.bin"} << true << 1;
    QTest::newRow("up: two apart") << "btnMoveUp" << QStringList{"b.bin", "d.bin"}
                                   << QStringList{"b.bin", "a.bin", "d.bin", "c.bin"} << true << 2;
    QTest::newRow("up: all but the first") << "btnMoveUp" << QStringList{"b.bin", "c.bin", "d.bin"}
                                           << QStringList{"b.bin", "c.bin", "d.bin", "a.bin"} << true << 1;
    QTest::newRow("down: all but the last") << "btnMoveDown" << QStringList{"a.bin", "b.bin", "c.bin"}
                                            << QStringList{"d.bin", "a.bin", "b.bin", "c.bin"} << true << 1;
    // The first (or last) row among the selected: nothing happens, not even
    // the switch-off of sorting.
    QTest::newRow("up with the first selected") << "btnMoveUp" << QStringList{"a.bin", "c.bin"}
                                                << QStringList{"a.bin", "b.bin", "c.bin", "d.bin"} << false << 2;
    QTest::newRow("down with the last selected") << "btnMoveDown" << QStringList{"b.bin", "d.bin"}
                                                 << QStringList{"a.bin", "b.bin", "c.bin", "d.bin"} << false << 2;
    QTest::newRow("nothing selected") << "btnMoveDown" << QStringList{}
                                      << QStringList{"a.bin", "b.bin", "c.bin", "d.bin"} << true << 0;
}

void TestMainWindowSorting::moveRows()
{
    QFETCH(QString, button);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, queue);
    QFETCH(bool, sortingOff);
    QFETCH(int, ranges);

    FourQueued shown;
    MainWindow& window = shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = widget<QTableWidget>(window, "tableDownload");
    clickHeader(table, 1);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), 1);

    for (const QString& name : selected)
        transferNamed(window, name)->setSelected(true);
    auto* move = widget<QAbstractButton>(window, button.toLatin1().constData());
    move->setEnabled(true); // enabled by a sign-in otherwise
    QTest::mouseClick(move, Qt::LeftButton);

    QCOMPARE(queueNames(window), queue);
    QCOMPARE(selectedNames(window).size(), selected.size());
    for (const QString& name : selected)
        QVERIFY(transferNamed(window, name)->isSelected());
    verifyRowsMatchList(window);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), sortingOff ? -1 : 1);
    if (sortingOff)
        QCOMPARE(table->selectionModel()->selection().size(), ranges);

    if (sortingOff) {
        // Unsorted: the next ticks leave the hand-made order alone.
        QTest::qWait(1500);
        QCOMPARE(queueNames(window), queue);
    }
}

void TestMainWindowSorting::selectAllAndDeleteByFocus()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    storeFour(folder);
    folder.makeFile(QStringLiteral("up.txt"), 5);
    g_db->insertUpload(storedUpload(0, QStringLiteral("up.txt"), folder.path(), STOPPED));
    g_db->setConfiguration(DOWNLOAD_WARNCANCEL, QStringLiteral("0"));

    MainWindow window(false, false);
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* downloads = widget<QTableWidget>(window, "tableDownload");
    auto* uploads = widget<QTableWidget>(window, "tableUpload");

    downloads->setFocus();
    QTRY_VERIFY(downloads->hasFocus());
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(selectedNames(window).size(), 4);
    // Every row in one range, not one range per row.
    QCOMPARE(downloads->selectionModel()->selection().size(), 1);
    QVERIFY(!window.uploadList().at(0)->isSelected());

    // Del does nothing before a sign-in.
    QTest::keyClick(&window, Qt::Key_Delete);
    QCOMPARE(window.downloadList().size(), 4);

    g_loggedIn = true;
    QTest::keyClick(&window, Qt::Key_Delete);
    QCOMPARE(window.downloadList().size(), 0);
    QCOMPARE(downloads->rowCount(), 0);
    QCOMPARE(window.uploadList().size(), 1);
    QVERIFY(storedDownloadNames().isEmpty());
    QVERIFY(!prompter.hadUnscripted());

    // With the focus elsewhere, Del touches neither table.
    widget<QTabWidget>(window, "tabWidget")->setCurrentIndex(1);
    uploads->setFocus();
    QTRY_VERIFY(uploads->hasFocus());
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(window.uploadList().at(0)->isSelected());
    widget<QWidget>(window, "sliderDownloadLimit")->setFocus();
    QTRY_VERIFY(!uploads->hasFocus());
    QTest::keyClick(&window, Qt::Key_Delete);
    QCOMPARE(window.uploadList().size(), 1);
}

QTEST_MAIN(TestMainWindowSorting)
#include "tst_mainwindowsorting.moc"
