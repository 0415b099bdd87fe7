// Sorting of the transfer lists: the stable order on its own, then sorts and
// row exchanges over real downloads and uploads in a table, and a running
// download whose row keeps moving while its speed is measured.

#include "tests/support/ScriptedPrompter.h"
#include "tests/ui/tst_mainwindow_fixture.h"
#include "tools/standin/DownloadHandler.h"
#include "tools/standin/StandInAccounts.h"
#include "tools/standin/StandInService.h"
#include "store/TransferStatus.h"
#include "transfer/FileDownloader.h"
#include "transfer/Formatting.h"
#include "transfer/ItemRoles.h"
#include "ui/CustomItemDelegate.h"
#include "ui/TransferSelection.h"
#include "ui/TransferSorter.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QMap>
#include <QSet>

namespace {

// Byte units for the sizes and speed limits below; KiB times 1024 gives MiB, so 64 * MiB is
// 67108864 bytes.
const qint64 KiB = 1024;
const qint64 MiB = 1024 * KiB;
const int Patience = 30000; // ms

using Indices = QList<int>;
using Keys = QList<int>;

// A table as the window's transfer tables are set up.
std::unique_ptr<QTableWidget> makeTable()
{
    // Nine columns, the same indices checkRows reads: 0 state, 1 name, 2 size, 3 transferred, 4
    // progress, 5 speed, 6 remaining time, 7 folder, 8 link.
    auto table = std::make_unique<QTableWidget>(0, 9);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Sorting stays off, so rows move only through TransferSorter and never through the table's
    // own header sort.
    table->setSortingEnabled(false);
    return table;
}

// File names in list order, so a whole order can be compared at once with a QStringList of
// expected names.
QStringList namesOf(const QList<FileTransfer*>& list)
{
    QStringList names;
    for (const FileTransfer* t : list)
        names << t->info().fileName;
    return names;
}

// Row k of `table` shows list entry k, entirely and only: the transfer holds
// the cells that stand in that row, its record says so, and the cells show
// its own data.
void checkRows(QTableWidget* table, const QList<FileTransfer*>& list)
{
    // One table row per list entry, with no spare rows before or after.
    QCOMPARE(table->rowCount(), int(list.size()));
    for (int k = 0; k < list.size(); ++k) {
        const FileTransfer* t = list.at(k);
        const TransferInfo info = t->info();
        const TransferRowItems* cells = t->rowItems();
        // The record's row number must match the entry's position; a sort or exchange that moves
        // cells without renumbering fails here.
        QCOMPARE(info.row, k);
        // Each pointer the transfer keeps must be the very item now at (k, column). This catches
        // cells that were swapped in the table while the transfer still points at the old ones.
        QCOMPARE(cells->stateItem, table->item(k, 0));
        QCOMPARE(cells->nameItem, table->item(k, 1));
        QCOMPARE(cells->sizeItem, table->item(k, 2));
        QCOMPARE(cells->transferredItem, table->item(k, 3));
        QCOMPARE(cells->progressItem, table->item(k, 4));
        QCOMPARE(cells->speedItem, table->item(k, 5));
        QCOMPARE(cells->etaItem, table->item(k, 6));
        QCOMPARE(cells->folderItem, table->item(k, 7));
        QCOMPARE(cells->urlItem, table->item(k, 8));

        // A READY row reads "In queue". Every other status shows the record's errorText, which is
        // empty unless addFiveDownloads set it for the ERROR row.
        QCOMPARE(table->item(k, 0)->text(), info.status == READY ? QStringLiteral("In queue") : info.errorText);
        QCOMPARE(table->item(k, 1)->text(), info.fileName);
        // The size cell uses one decimal place. The transferred cell below may use zero or one, so
        // both forms are accepted.
        QCOMPARE(table->item(k, 2)->text(), formatSize(info.fileSize, 1));
        QCOMPARE(table->item(k, 7)->text(), info.filePath);
        // A running download's byte count and percentage change between its cell refreshes, so
        // only the fixed cells above are checked for it.
        if (info.status == RUNNING)
            continue; // its count moves on between refreshes of the cells
        // A finished row shows its size, whatever count the record brought.
        const qint64 count = info.status == FINISHED ? info.fileSize : info.transferred;
        const QString done = table->item(k, 3)->text();
        QVERIFY2(done == formatSize(count, 0) || done == formatSize(count, 1), qPrintable(done));
        // Example: echo has 150 of 300 bytes, which gives 150 * 100 / 300 = 50. qMin holds an
        // unfinished transfer at 99 even when its count reaches its size, and a size of 0 gives 0
        // instead of dividing by zero.
        const int percent = info.status == FINISHED ? 100
                            : info.fileSize == 0    ? 0
                                                    : int(qMin<qint64>(99, info.transferred * 100 / info.fileSize));
        QCOMPARE(cells->progressItem->data(ItemRole::Progress).toInt(), percent);
    }
}

// The rows that are selected in the table, whole rows only.
QSet<int> selectedRows(QTableWidget* table)
{
    QSet<int> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        // isRowSelected with the root index is true only when every column of the row is selected.
        // A row with just some of its cells selected is not counted.
        if (table->selectionModel()->isRowSelected(row, QModelIndex()))
            rows.insert(row);
    }
    return rows;
}

// Signs in to the stand-in, which serves files for downloads that run.
class LiveService
{
public:
    LiveService()
    {
        g_networkManager = new QNetworkAccessManager;
        g_networkManager->setProxy(QNetworkProxy::NoProxy);
        service = std::make_unique<StandInService>();
        // The result is kept instead of asserted here, so each test can QVERIFY it and fail with a
        // clear message.
        listening = service->listen(0);
        handler = new DownloadHandler(service.get());
        service->addHandler(handler);
        g_serverApi = new ServerApi(nullptr, service->host());
        // The spy is made before login() is called, so a result signal sent at once is not missed.
        QSignalSpy signedIn(g_serverApi, &ServerApi::loginResultReceived);
        g_serverApi->login(StandInAccounts::demoName(),
                           StandInAccounts::digestOf(StandInAccounts::demoPassword()));
        // Signed in only if a result arrives within Patience and its first argument is
        // LoginSucceeded. A timeout or any other result leaves loggedIn false.
        loggedIn = signedIn.wait(Patience)
                   && signedIn.at(0).at(0).value<ServerApi::LoginResult>() == ServerApi::LoginSucceeded;
    }
    // The order is the reverse of the set-up: the API first, then the service, and the network
    // manager last.
    ~LiveService()
    {
        delete g_serverApi;
        g_serverApi = nullptr;
        service.reset();
        delete g_networkManager;
        g_networkManager = nullptr;
    }

    TransferInfo recordFor(const StandInFile& file, const QString& folder) const
    {
        TransferInfo info;
        info.fileName = file.name;
        info.filePath = folder;
        info.originalUrl = QString::fromUtf8(service->baseUrl() + file.pagePath());
        info.url = QString::fromUtf8(service->baseUrl() + file.directPath());
        info.fileSize = file.size;
        info.status = READY;
        return info;
    }

    // These fields are public so tests can add files to the catalogue and check whether the
    // service is listening and signed in.
    std::unique_ptr<StandInService> service;
    DownloadHandler* handler = nullptr;
    bool listening = false;
    bool loggedIn = false;
};

} // namespace

class TestTransferSorter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stableOrder_data();
    void stableOrder();
    void stableOrderOfManyTies();

    void sortDownloads_data();
    void sortDownloads();
    void sortUploads();
    void sortTwiceChangesNothing();
    void selectionTravels_data();
    void selectionTravels();
    void moveOrder_data();
    void moveOrder();
    void moveSelected();
    void removeRows_data();
    void removeRows();
    void swapRows();
    void runningTransferKeepsMeasuring_data();
    void runningTransferKeepsMeasuring();
    void progressBarsFollowTheirTransfers();

private:
    FileDownloader* addDownload(TransferInfo info);
    // Five downloads that differ in every sortable column but speed and
    // remaining time, with ties in status, size, progress and folder.
    void addFiveDownloads();

    std::unique_ptr<StoreFolder> store;
    std::unique_ptr<QTableWidget> table;
    std::unique_ptr<ScriptedPrompter> prompter;
    // cleanup resets this after deleting the transfers, and the explicit order there keeps to that
    // rule.
    std::unique_ptr<LiveService> live; // goes after the transfers, whose replies it holds
    // Every transfer is given a pointer to this list. The tests reorder it through TransferSorter
    // and read it back with namesOf and checkRows.
    QList<FileTransfer*> list;
};

void TestTransferSorter::init()
{
    // Any warning that matches this pattern fails the running test, so a signal connection that
    // fails inside the code under test does not pass unnoticed.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    store = std::make_unique<StoreFolder>();
    table = makeTable();
    prompter = std::make_unique<ScriptedPrompter>();
}

void TestTransferSorter::cleanup()
{
    // The list is emptied before any transfer is deleted, so the list each transfer was handed
    // holds no pointer to one already freed.
    const QList<FileTransfer*> transfers = list;
    list.clear();
    qDeleteAll(transfers);
    // Resetting the service deletes and nulls the globals as well. The table and store go after
    // the transfers that use them.
    live.reset();
    table.reset();
    prompter.reset();
    store.reset();
    // The two tests with a live download change these static intervals (to 50 ms and 20). They are
    // set back to 1000 and 0 so the next test starts from the same settings.
    FileTransfer::setProgressInterval(1000);
    FileDownloader::setPumpInterval(0);
}

FileDownloader* TestTransferSorter::addDownload(TransferInfo info)
{
    // The new download takes the next free row. The row is inserted before the downloader is
    // built, because checkRows expects its cells at (info.row, column).
    info.row = table->rowCount();
    table->insertRow(info.row);
    // The downloader is given both the shared list and the table. It is appended only after it is
    // built, so its position matches info.row.
    auto* download = new FileDownloader(info, &list, table.get());
    list.append(download);
    return download;
}

void TestTransferSorter::addFiveDownloads()
{
    // One download per entry: its file name, size, bytes done, status, folder under the store, and
    // the last part of its link.
    struct Row {
        const char* name;
        qint64 size;
        qint64 done;
        int status;
        const char* folder;
        const char* link;
    };
    // progress:                      0 %           50 %           100 %          10 %          50 %
    const Row rows[] = {{"delta.bin", 300, 0, READY, "b/", "4"},     {"alpha.bin", 100, 50, PAUSED, "c/", "2"},
                        {"charlie.bin", 200, 200, FINISHED, "a/", "5"}, {"bravo.bin", 100, 10, ERROR, "b/", "1"},
                        {"echo.bin", 300, 150, PAUSED, "a/", "3"}};
    // The rows are added in this order (delta, alpha, charlie, bravo, echo). Every "as made" order
    // in the tests below refers to it.
    for (const Row& row : rows) {
        // The row passed here is 0, but addDownload overwrites it with the next free row.
        TransferInfo info = storedDownload(0, QString::fromLatin1(row.name), store->path() + QLatin1String(row.folder),
                                           row.status, row.size, row.done);
        // The link suffixes 1 to 5 give a sort by link an order found in no other column: bravo,
        // alpha, echo, delta, charlie.
        info.url = QStringLiteral("http://127.0.0.1:9/file/") + QLatin1String(row.link);
        // Only the ERROR row gets an error text, so only its state cell shows more than an empty
        // string or "In queue".
        if (row.status == ERROR)
            info.errorText = QStringLiteral("Unable to load information about the file. Unknown url.");
        addDownload(info);
    }
}

// ---------------------------------------------------------------------------

void TestTransferSorter::stableOrder_data()
{
    // Each key is the sort value of one entry. The expected indices give, for each new position,
    // the old index that lands there.
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("order");
    QTest::addColumn<Indices>("expected");

    // The comparator is "greater than", and order 0 still gives ascending: keys {3, 1, 2} become
    // indices {1, 2, 0}, that is 1, 2, 3. Order 1 gives {0, 2, 1}, that is 3, 2, 1.
    QTest::newRow("ascending") << Keys{3, 1, 2} << 0 << Indices{1, 2, 0};
    QTest::newRow("descending") << Keys{3, 1, 2} << 1 << Indices{0, 2, 1};
    QTest::newRow("reversed, ascending") << Keys{5, 4, 3, 2, 1} << 0 << Indices{4, 3, 2, 1, 0};
    // Keys {2, 1, 2, 1, 0} ascending: the 0 at index 4 comes first, then the 1s at indices 1 and 3
    // in their old order, then the 2s at indices 0 and 2.
    QTest::newRow("ties keep their order, ascending") << Keys{2, 1, 2, 1, 0} << 0 << Indices{4, 1, 3, 0, 2};
    QTest::newRow("ties keep their order, descending") << Keys{1, 2, 1, 2, 3} << 1 << Indices{4, 1, 3, 0, 2};
    QTest::newRow("all equal") << Keys{7, 7, 7, 7} << 1 << Indices{0, 1, 2, 3};
    QTest::newRow("already in order") << Keys{1, 2, 2, 3} << 0 << Indices{0, 1, 2, 3};
    // Any order other than 0 or 1 leaves the identity permutation.
    QTest::newRow("order 2 keeps the list") << Keys{3, 1, 2} << 2 << Indices{0, 1, 2};
    QTest::newRow("order -1 keeps the list") << Keys{3, 1, 2} << -1 << Indices{0, 1, 2};
    QTest::newRow("one entry") << Keys{9} << 0 << Indices{0};
    QTest::newRow("no entry") << Keys{} << 1 << Indices{};
}

void TestTransferSorter::stableOrder()
{
    QFETCH(Keys, keys);
    QFETCH(int, order);
    // The comparator captures keys by reference and is called with entry indices, not keys, so
    // stableOrder never sees the values themselves.
    const QList<int> positions =
        TransferSorter::stableOrder(int(keys.size()), [&](int a, int b) { return keys.at(a) > keys.at(b); }, order);
    QTEST(positions, "expected");
}

// Many entries with few distinct values, in both orders: a permutation, in
// order, and equal entries in their old relative order.
void TestTransferSorter::stableOrderOfManyTies()
{
    Keys keys;
    // A fixed seed with the usual linear congruential constants gives the same 500 keys on every
    // run. quint32 arithmetic wraps modulo 2^32.
    quint32 seed = 12345;
    for (int i = 0; i < 500; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The bits above 16 are taken modulo 7, so keys range over 0 to 6 and each value repeats
        // about 70 times.
        keys << int((seed >> 16) % 7);
    }
    for (int order : {0, 1}) {
        const QList<int> positions = TransferSorter::stableOrder(
            int(keys.size()), [&](int a, int b) { return keys.at(a) > keys.at(b); }, order);
        QCOMPARE(positions.size(), keys.size());
        QList<int> seen = positions;
        // After sorting, a permutation of 0..n-1 reads 0, 1, 2, ... exactly; a repeated or missing
        // index breaks the sequence.
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < seen.size(); ++i)
            QCOMPARE(seen.at(i), i);
        for (int k = 1; k < positions.size(); ++k) {
            const int before = keys.at(positions.at(k - 1));
            const int after = keys.at(positions.at(k));
            // Neighbours must keep the requested direction. Where they are equal, their old
            // indices must rise, which is what makes the sort stable.
            QVERIFY(order == 0 ? before <= after : before >= after);
            if (before == after)
                QVERIFY(positions.at(k - 1) < positions.at(k));
        }
    }
}

void TestTransferSorter::sortDownloads_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("names");

    // The five names in the order addFiveDownloads makes them. It is expected wherever a sort must
    // leave the list alone.
    const QStringList asMade{"delta.bin", "alpha.bin", "charlie.bin", "bravo.bin", "echo.bin"};
    // Order 0 gives READY, PAUSED, FINISHED, ERROR. Alpha stays ahead of echo because it was made
    // first.
    QTest::newRow("state ascending, tied paused keep order")
        << 0 << 0 << QStringList{"delta.bin", "alpha.bin", "echo.bin", "charlie.bin", "bravo.bin"};
    QTest::newRow("state descending, tied paused keep order")
        << 0 << 1 << QStringList{"bravo.bin", "charlie.bin", "alpha.bin", "echo.bin", "delta.bin"};
    QTest::newRow("name ascending")
        << 1 << 0 << QStringList{"alpha.bin", "bravo.bin", "charlie.bin", "delta.bin", "echo.bin"};
    QTest::newRow("name descending")
        << 1 << 1 << QStringList{"echo.bin", "delta.bin", "charlie.bin", "bravo.bin", "alpha.bin"};
    // Sizes 100, 100, 200, 300, 300: alpha stays ahead of bravo and delta ahead of echo. The
    // descending row keeps the same tie order.
    QTest::newRow("size ascending, ties keep order")
        << 2 << 0 << QStringList{"alpha.bin", "bravo.bin", "charlie.bin", "delta.bin", "echo.bin"};
    QTest::newRow("size descending, ties keep order")
        << 2 << 1 << QStringList{"delta.bin", "echo.bin", "charlie.bin", "alpha.bin", "bravo.bin"};
    // Transferred counts are 0, 10, 50, 150 and 200 bytes, in that order.
    QTest::newRow("transferred ascending")
        << 3 << 0 << QStringList{"delta.bin", "bravo.bin", "alpha.bin", "echo.bin", "charlie.bin"};
    // Percentages are 100, 50, 50, 10, 0. The two 50 % rows stay alpha then echo, as made.
    QTest::newRow("progress descending, tied halves keep order")
        << 4 << 1 << QStringList{"charlie.bin", "alpha.bin", "echo.bin", "bravo.bin", "delta.bin"};
    // None of the five is running, and their speeds and remaining times are all equal, so a stable
    // sort moves none of them.
    QTest::newRow("speed: all equal, nothing moves") << 5 << 1 << asMade;
    QTest::newRow("remaining time: all equal, nothing moves") << 6 << 0 << asMade;
    // Folders a/, a/, b/, b/, c/: charlie before echo and delta before bravo, by the order made.
    QTest::newRow("folder ascending, ties keep order")
        << 7 << 0 << QStringList{"charlie.bin", "echo.bin", "delta.bin", "bravo.bin", "alpha.bin"};
    QTest::newRow("link ascending")
        << 8 << 0 << QStringList{"bravo.bin", "alpha.bin", "echo.bin", "delta.bin", "charlie.bin"};
    // A column below 0, a column past the last (9 of 0..8), and an order other than 0 or 1 each
    // leave the list unchanged.
    QTest::newRow("unsorted column -1") << -1 << 0 << asMade;
    QTest::newRow("column outside the table") << 9 << 0 << asMade;
    QTest::newRow("order 2") << 1 << 2 << asMade;
    QTest::newRow("order -1") << 1 << -1 << asMade;
}

void TestTransferSorter::sortDownloads()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, names);
    addFiveDownloads();
    const QStringList before = namesOf(list);

    // The return value must be true exactly when the order of names changed, so an unchanged list
    // reports no move.
    const bool moved = TransferSorter::sortTransfers(list, column, order);

    QCOMPARE(namesOf(list), names);
    QCOMPARE(moved, names != before);
    checkRows(table.get(), list);
    // No sort may raise a prompt that the scripted prompter was not told to expect.
    QVERIFY(!prompter->hadUnscripted());
}

void TestTransferSorter::sortUploads()
{
    const QList<QPair<QString, int>> files{{"up-b.txt", 30}, {"up-c.txt", 10}, {"up-a.txt", 20}};
    // Statuses by order made: up-b READY, up-c FINISHED, up-a STOPPED. Each file is created in the
    // store first, with the given size, before its upload is built.
    const int states[] = {READY, FINISHED, STOPPED};
    int i = 0;
    for (const auto& [name, size] : files) {
        store->makeFile(name, size);
        TransferInfo info = storedUpload(table->rowCount(), name, store->path(), states[i++]);
        table->insertRow(info.row);
        list.append(new FileUploader(info, &list, table.get(), nullptr));
    }

    // Size ascending, 10, 20, 30, gives up-c, up-a, up-b. Each of the three sorts changes the
    // order, so each returns true.
    QVERIFY(TransferSorter::sortTransfers(list, 2, 0));
    QCOMPARE(namesOf(list), (QStringList{"up-c.txt", "up-a.txt", "up-b.txt"}));
    checkRows(table.get(), list);

    QVERIFY(TransferSorter::sortTransfers(list, 1, 1));
    QCOMPARE(namesOf(list), (QStringList{"up-c.txt", "up-b.txt", "up-a.txt"}));
    checkRows(table.get(), list);

    // State ascending puts READY first, then STOPPED, then FINISHED: up-b, up-a, up-c.
    QVERIFY(TransferSorter::sortTransfers(list, 0, 0));
    QCOMPARE(namesOf(list), (QStringList{"up-b.txt", "up-a.txt", "up-c.txt"}));
    checkRows(table.get(), list);
}

// The re-sort every second finds the list in order: nothing changes.
void TestTransferSorter::sortTwiceChangesNothing()
{
    addFiveDownloads();
    // Alpha is second as made and first by name, so its selection must follow it to row 0.
    list.at(1)->setSelected(true);
    QVERIFY(TransferSorter::sortTransfers(list, 1, 0));
    const QList<FileTransfer*> sorted = list;
    QList<TransferRowItems*> cells;
    for (const FileTransfer* t : list)
        cells << t->rowItems();

    // A second sort on the same column and order returns false. The entries and each transfer's
    // cell pointers stay the same objects.
    QVERIFY(!TransferSorter::sortTransfers(list, 1, 0));
    QCOMPARE(list, sorted);
    for (int k = 0; k < list.size(); ++k)
        QCOMPARE(list.at(k)->rowItems(), cells.at(k));
    // Only row 0 is selected, where alpha now stands.
    QCOMPARE(selectedRows(table.get()), QSet<int>{0});
    checkRows(table.get(), list);
}

void TestTransferSorter::selectionTravels_data()
{
    // Indices into the list as made, before the sort. The expected rows are worked out afterwards
    // from where those transfers end up.
    QTest::addColumn<Indices>("selected"); // positions as made
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");

    QTest::newRow("first and last, by name") << Indices{0, 4} << 1 << 0;
    QTest::newRow("a block, reversed") << Indices{1, 2} << 1 << 1;
    QTest::newRow("one that stays in place") << Indices{2} << 1 << 0; // charlie stays third
    QTest::newRow("all") << Indices{0, 1, 2, 3, 4} << 7 << 1;
    QTest::newRow("none") << Indices{} << 3 << 0;
    // Alpha and echo are in separate size tie groups (100 and 300). A descending sort by size
    // places them at rows 3 and 1.
    QTest::newRow("ties by size") << Indices{1, 4} << 2 << 1;
}

void TestTransferSorter::selectionTravels()
{
    QFETCH(Indices, selected);
    QFETCH(int, column);
    QFETCH(int, order);
    addFiveDownloads();
    QSet<FileTransfer*> chosen;
    for (int index : selected) {
        list.at(index)->setSelected(true);
        chosen.insert(list.at(index));
    }

    // The return value is not checked here; the "none" and "one that stays in place" rows move
    // nothing or little.
    TransferSorter::sortTransfers(list, column, order);

    QSet<int> expectedRows;
    for (FileTransfer* t : std::as_const(list)) {
        // Each transfer's own selected state must travel with it, not stay with its old row
        // position.
        QCOMPARE(t->isSelected(), chosen.contains(t));
        if (chosen.contains(t))
            expectedRows.insert(t->info().row);
    }
    QCOMPARE(selectedRows(table.get()), expectedRows);
    // Whole rows, nothing else: nine cells per selected row.
    QCOMPARE(table->selectionModel()->selectedIndexes().size(), 9 * expectedRows.size());
    // As few ranges as there are blocks of selected rows: a selection made
    // row by row is merged, so the header's repaint does not walk one range
    // per row.
    QList<bool> wanted(list.size(), false);
    for (int row : std::as_const(expectedRows))
        wanted[row] = true;
    // runsOf counts the blocks of consecutive selected rows. The table must hold exactly one
    // selection range per block.
    QCOMPARE(TransferSelection::rangeCount(table.get()), int(TransferSelection::runsOf(wanted).size()));
    checkRows(table.get(), list);
}

void TestTransferSorter::moveOrder_data()
{
    // For each position in the result, the old index that moves there. An empty list or no
    // selection returns true with the identity, and a blocked move returns false with the
    // identity.
    QTest::addColumn<QString>("selected"); // one character per row, 'x' selected
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<Indices>("positions");

    QTest::newRow("empty list, up") << "" << true << true << Indices{};
    QTest::newRow("empty list, down") << "" << false << true << Indices{};
    QTest::newRow("nothing selected") << "...." << true << true << Indices{0, 1, 2, 3};
    // Moving up is blocked when row 0 is selected; moving down is blocked when the last row is
    // selected. Nothing moves, even the other selected rows.
    QTest::newRow("up, first selected: blocked") << "x.x." << true << false << Indices{0, 1, 2, 3};
    QTest::newRow("down, last selected: blocked") << ".x.x" << false << false << Indices{0, 1, 2, 3};
    QTest::newRow("up, one row") << "..x." << true << true << Indices{0, 2, 1, 3};
    // The block at 2 and 3 moves up one, and row 1, which was above it, drops below it: {0, 2, 3,
    // 1}.
    QTest::newRow("up, a block") << "..xx" << true << true << Indices{0, 2, 3, 1};
    QTest::newRow("up, two apart") << ".x.x" << true << true << Indices{1, 0, 3, 2};
    QTest::newRow("down, second and third") << ".xx." << false << true << Indices{0, 3, 1, 2};
    QTest::newRow("up, all but the first") << ".xxxx" << true << true << Indices{1, 2, 3, 4, 0};
    QTest::newRow("down, all but the last") << "xxxx." << false << true << Indices{4, 0, 1, 2, 3};
    // Each block moves up one and the row above it drops below, the two blocks independently: {1,
    // 2, 0, 4, 5, 3}.
    QTest::newRow("up, blocks with one row between") << ".xx.xx" << true << true << Indices{1, 2, 0, 4, 5, 3};
    QTest::newRow("down, blocks with one row between") << "xx.xx." << false << true << Indices{2, 0, 1, 5, 3, 4};
}

void TestTransferSorter::moveOrder()
{
    QFETCH(QString, selected);
    QFETCH(bool, up);
    QFETCH(bool, moves);
    QFETCH(Indices, positions);

    QList<bool> flags;
    for (const QChar c : selected)
        flags << (c == QLatin1Char('x'));
    Indices result;
    // The positions are written through the pointer, and the return value tells whether the move
    // was allowed.
    QCOMPARE(TransferSorter::moveOrder(flags, up, &result), moves);
    QCOMPARE(result, positions);
}

// Moving real downloads: the rows, the queue and the selection go together,
// and the selection stays one range per selected block.
void TestTransferSorter::moveSelected()
{
    // Alpha, charlie and echo are selected: two blocks, rows 1 to 2 and row 4.
    addFiveDownloads(); // delta alpha charlie bravo echo
    for (int i : {1, 2, 4})
        list.at(i)->setSelected(true);

    // Echo is on the last row, so down is refused and returns false with the list untouched.
    QVERIFY(!TransferSorter::moveSelected(list, false, table.get()));
    QCOMPARE(namesOf(list), (QStringList{"delta.bin", "alpha.bin", "charlie.bin", "bravo.bin", "echo.bin"}));

    // Positions {1, 2, 0, 4, 3}: the block of alpha and charlie goes above delta, and echo goes
    // above bravo. The selected rows become 0, 1 and 3.
    QVERIFY(TransferSorter::moveSelected(list, true, table.get()));
    QCOMPARE(namesOf(list), (QStringList{"alpha.bin", "charlie.bin", "delta.bin", "echo.bin", "bravo.bin"}));
    checkRows(table.get(), list);
    QCOMPARE(TransferSelection::selectedRows(table.get(), list.size()), (QList<bool>{true, true, false, true, false}));
    QCOMPARE(TransferSelection::rangeCount(table.get()), 2);

    // Now the first is selected: up is blocked, down moves both blocks.
    QVERIFY(!TransferSorter::moveSelected(list, true, table.get()));
    // Flags "xx.x." moved down give {2, 0, 1, 4, 3}, which brings back the order as made. The
    // selection moves to rows 1, 2 and 4, still two ranges.
    QVERIFY(TransferSorter::moveSelected(list, false, table.get()));
    QCOMPARE(namesOf(list), (QStringList{"delta.bin", "alpha.bin", "charlie.bin", "bravo.bin", "echo.bin"}));
    checkRows(table.get(), list);
    QCOMPARE(TransferSelection::selectedRows(table.get(), list.size()), (QList<bool>{false, true, true, false, true}));
    QCOMPARE(TransferSelection::rangeCount(table.get()), 2);
}

void TestTransferSorter::removeRows_data()
{
    // Both strings index the rows as made. The expected selection is given for the kept rows only,
    // after renumbering.
    QTest::addColumn<QString>("going");    // one character per row as made, 'x' goes
    QTest::addColumn<QString>("selected"); // 'x' selected before
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("selectedAfter");

    // Removing delta: alpha and echo were selected, and after the shift they sit at rows 0 and 3.
    QTest::newRow("the first") << "x...." << "xx..x" << QStringList{"alpha.bin", "charlie.bin", "bravo.bin", "echo.bin"}
                               << "x..x";
    QTest::newRow("the last") << "....x" << "...xx" << QStringList{"delta.bin", "alpha.bin", "charlie.bin", "bravo.bin"}
                              << "...x";
    QTest::newRow("gaps") << "x.x.x" << ".x.x." << QStringList{"alpha.bin", "bravo.bin"} << "xx";
    QTest::newRow("a block in the middle") << ".xx.." << "x..xx" << QStringList{"delta.bin", "bravo.bin", "echo.bin"}
                                           << "xxx";
    // Everything removed leaves an empty list, an empty table and an empty selection string.
    QTest::newRow("all") << "xxxxx" << "xxxxx" << QStringList{} << "";
    QTest::newRow("none") << "....." << ".x..." << QStringList{"delta.bin", "alpha.bin", "charlie.bin", "bravo.bin", "echo.bin"}
                          << ".x...";
}

// Rows taken out together: the rest keep their order, cells and selection
// (merged into one range per block), and are numbered anew.
void TestTransferSorter::removeRows()
{
    QFETCH(QString, going);
    QFETCH(QString, selected);
    QFETCH(QStringList, kept);
    QFETCH(QString, selectedAfter);
    addFiveDownloads(); // delta alpha charlie bravo echo

    QList<bool> goes;
    QList<FileTransfer*> gone;
    for (int i = 0; i < going.size(); ++i) {
        goes << (going.at(i) == QLatin1Char('x'));
        // The selection is set before removal, so the test can check that it survives the
        // renumbering.
        list.at(i)->setSelected(selected.at(i) == QLatin1Char('x'));
        if (goes.last())
            gone << list.at(i);
    }

    // removeRows only takes the rows and entries out. The removed transfers are retired and
    // deleted here, afterwards, and the kept ones must not depend on them.
    TransferSorter::removeRows(list, table.get(), goes);
    for (FileTransfer* transfer : std::as_const(gone))
        transfer->retire();
    qDeleteAll(gone);

    QCOMPARE(namesOf(list), kept);
    checkRows(table.get(), list);
    QList<bool> wanted;
    for (const QChar c : selectedAfter)
        wanted << (c == QLatin1Char('x'));
    QCOMPARE(TransferSelection::selectedRows(table.get(), list.size()), wanted);
    // After removal the kept selection is still merged into one range per block of rows.
    QCOMPARE(TransferSelection::rangeCount(table.get()), int(TransferSelection::runsOf(wanted).size()));
}

// An exchange moves cells, entries and row numbers; the table's selection
// stays where it was, for the caller to set.
void TestTransferSorter::swapRows()
{
    addFiveDownloads();
    FileTransfer* delta = list.at(0);
    FileTransfer* echo = list.at(4);
    // Delta sits on row 0. After the exchange the table's selection stays on row 0, so echo, now
    // on row 0, reports itself selected and delta does not.
    delta->setSelected(true);

    TransferSorter::swapRows(list, 0, 4);

    QCOMPARE(list.at(0), echo);
    QCOMPARE(list.at(4), delta);
    checkRows(table.get(), list);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("echo.bin"));
    QCOMPARE(table->item(4, 1)->text(), QStringLiteral("delta.bin"));
    // Echo is PAUSED and has no error text, so its state cell is empty. Delta is READY and reads
    // "In queue".
    QCOMPARE(table->item(0, 0)->text(), QString()); // paused
    QCOMPARE(table->item(4, 0)->text(), QStringLiteral("In queue"));
    // Progress cells moved with their transfers: echo shows 150 of 300, which is 50 %, and delta
    // shows 0 %.
    QCOMPARE(table->item(0, 4)->data(ItemRole::Progress).toInt(), 50);
    QCOMPARE(table->item(4, 4)->data(ItemRole::Progress).toInt(), 0);
    QCOMPARE(selectedRows(table.get()), QSet<int>{0});
    QVERIFY(echo->isSelected());
    QVERIFY(!delta->isSelected());

    // Neighbours, and back again: the list is as made.
    TransferSorter::swapRows(list, 1, 2);
    QCOMPARE(namesOf(list), (QStringList{"echo.bin", "charlie.bin", "alpha.bin", "bravo.bin", "delta.bin"}));
    checkRows(table.get(), list);
    // The argument order does not matter: swapping 2 and 1 undoes the earlier swap of 1 and 2.
    TransferSorter::swapRows(list, 2, 1);
    TransferSorter::swapRows(list, 4, 0);
    QCOMPARE(namesOf(list), (QStringList{"delta.bin", "alpha.bin", "charlie.bin", "bravo.bin", "echo.bin"}));
    checkRows(table.get(), list);
}

// A running download whose row changes place many times a second goes on
// measuring: its progress tick is not held off by the exchanges and its
// meter is not reset, so the speed climbs to the rate it really gets.
void TestTransferSorter::runningTransferKeepsMeasuring_data()
{
    // Whether the running row is moved by sorting on speed or by exchanging it with a neighbour.
    QTest::addColumn<bool>("bySort");
    QTest::newRow("sorted by speed, both orders in turn") << true;
    QTest::newRow("exchanged with a neighbour") << false;
}

void TestTransferSorter::runningTransferKeepsMeasuring()
{
    QFETCH(bool, bySort);
    // Ticks of 50 ms: ten of them make the meter's window of half a second.
    FileTransfer::setProgressInterval(50);
    // The pump interval is set to 20 here. cleanup sets it back to 0, and the progress interval
    // back to 1000.
    FileDownloader::setPumpInterval(20);
    live = std::make_unique<LiveService>();
    QVERIFY(live->listening);
    QVERIFY(live->loggedIn);
    const QString folder = store->path() + QStringLiteral("downloads/");
    QVERIFY(QDir().mkpath(folder));

    // The download is capped at 256 KiB/s. The file is 64 MiB, so it cannot finish within the 2.5
    // s loop, which would fetch about 640 KiB.
    const qint64 limit = 256 * KiB;
    addFiveDownloads();
    const StandInFile file = live->service->catalogue().addFile(QStringLiteral("live.bin"), 64 * MiB);
    TransferInfo info = live->recordFor(file, folder);
    FileDownloader* running = addDownload(info);
    running->setSpeedLimit(int(limit));
    // initialize() runs before setStatus(RUNNING), and setStatus must return true or the test
    // stops here.
    running->initialize();
    QVERIFY(running->setStatus(RUNNING));

    int moves = 0;
    int order = 0;
    QElapsedTimer clock;
    clock.start();
    // About 2.5 s of loop, with roughly 15 ms per pass. That gives many more passes than the 50 ms
    // progress ticks in the same time.
    while (clock.elapsed() < 2500) {
        const int before = running->info().row;
        if (bySort) {
            // The other five have equal speeds. Once the running download has a speed, flipping
            // between ascending and descending moves it between the two ends.
            TransferSorter::sortTransfers(list, 5, order);
            order = 1 - order;
        } else {
            // It swaps with the row above, or with row 1 when it is already at row 0, so its row
            // changes on every pass.
            TransferSorter::swapRows(list, before, before == 0 ? 1 : before - 1);
        }
        // Only passes that really changed its row count as moves. The first sorts, before it has
        // any speed, may move nothing.
        if (running->info().row != before)
            ++moves;
        QTest::qWait(15);
    }

    QCOMPARE(running->status(), int(RUNNING));
    // Far more exchanges than ticks, or the test shows nothing.
    QVERIFY2(moves >= 20, qPrintable(QString::number(moves)));
    // With integer division, limit / 3 is 87381 B/s. Reaching that shows the meter kept measuring
    // through the exchanges.
    QVERIFY2(running->speed() >= limit / 3,
             qPrintable(QStringLiteral("%1 B/s after %2 moves").arg(running->speed()).arg(moves)));
    QVERIFY(running->remainingTime() > 0);
    const int row = running->info().row;
    // The speed and remaining-time cells of its final row must show its own values, so refreshes
    // reached the row it now holds.
    QCOMPARE(table->item(row, 5)->text(), formatSize(running->speed(), 1) + QStringLiteral("/s"));
    QCOMPARE(table->item(row, 6)->text(), formatTime(running->remainingTime()));
    checkRows(table.get(), list);
    QVERIFY(!prompter->hadUnscripted());
}

// What the table paints in each row's progress cell is the bar of that row's
// transfer: after progress, after a row exchange and after sorts by progress.
// Each cell is compared with a cell of the same table that holds nothing but
// the expected percentage.
void TestTransferSorter::progressBarsFollowTheirTransfers()
{
    // The progress interval is left at its value, and only the pump is made faster.
    FileDownloader::setPumpInterval(20);
    live = std::make_unique<LiveService>();
    QVERIFY(live->listening);
    QVERIFY(live->loggedIn);
    const QString folder = store->path() + QStringLiteral("downloads/");
    QVERIFY(QDir().mkpath(folder));

    // The delegate paints the progress cells. The table must be shown and exposed before grab()
    // returns painted pixels.
    table->setItemDelegate(new CustomItemDelegate(table.get()));
    table->resize(1000, 300);
    table->show();
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));

    addFiveDownloads();
    const StandInFile file = live->service->catalogue().addFile(QStringLiteral("growing.bin"), 4 * MiB);
    FileDownloader* growing = addDownload(live->recordFor(file, folder));
    // At 1 MiB/s a 4 MiB file takes about four seconds, which leaves time to catch it partway
    // through.
    growing->setSpeedLimit(int(MiB));
    growing->initialize();
    QVERIFY(growing->setStatus(RUNNING));

    // The percentage stored in the progress cell of the transfer's current row, read through its
    // record's row number.
    auto shown = [this](const FileTransfer* t) {
        return table->item(t->info().row, 4)->data(ItemRole::Progress).toInt();
    };
    auto checkBars = [this] {
        // An extra row is appended at the end as a reference. Its only cell is in column 4 and it
        // is given each row's percentage in turn.
        const int reference = table->rowCount();
        table->insertRow(reference);
        auto* cell = new QTableWidgetItem;
        table->setItem(reference, 4, cell);
        QMap<int, QImage> bars; // percentage -> its picture
        for (int k = 0; k < reference; ++k) {
            const int percent = table->item(k, 4)->data(ItemRole::Progress).toInt();
            cell->setData(ItemRole::Progress, percent);
            // The whole viewport is grabbed for each row, after the reference cell's data changes,
            // so both rectangles come from the same paint.
            const QImage painted = table->viewport()->grab().toImage();
            const QImage row = painted.copy(table->visualRect(table->model()->index(k, 4)));
            const QImage expected = painted.copy(table->visualRect(table->model()->index(reference, 4)));
            if (row != expected)
                return QStringLiteral("row %1 does not show %2 %").arg(k).arg(percent);
            // A map keyed by percentage keeps one picture for each distinct value seen.
            bars.insert(percent, row);
        }
        table->removeRow(reference);
        // Different percentages look different (or the comparison shows nothing).
        const QList<QImage> pictures = bars.values();
        for (int i = 0; i < pictures.size(); ++i) {
            for (int j = i + 1; j < pictures.size(); ++j) {
                if (pictures.at(i) == pictures.at(j))
                    return QStringLiteral("%1 % and %2 % look the same").arg(bars.keys().at(i)).arg(bars.keys().at(j));
            }
        }
        // At least four distinct percentages are needed. The five downloads as made already give
        // 0, 10, 50 and 100, and the growing one adds another while it is partway through.
        return bars.size() >= 4 ? QString() : QStringLiteral("too few different percentages");
    };

    // Progress reaches the row while the download runs.
    QTRY_VERIFY_WITH_TIMEOUT(shown(growing) >= 10, Patience);
    // Pausing freezes the percentage strictly between 0 and 100, so it stays fixed while the
    // pixels are compared.
    QVERIFY(growing->setStatus(PAUSED));
    QVERIFY(shown(growing) > 0 && shown(growing) < 100);
    QCOMPARE(checkBars(), QString());

    // Exchanged with the first row, both ways.
    const int from = growing->info().row;
    // The first row and the growing download's row trade places. After the swap the growing one
    // must be at row 0, with its bar drawn there.
    TransferSorter::swapRows(list, 0, from);
    QCOMPARE(growing->info().row, 0);
    checkRows(table.get(), list);
    QCOMPARE(checkBars(), QString());

    // Sorted by progress, ascending and descending.
    for (int order : {0, 1}) {
        // Here sortTransfers is also given the table. The percentages shown must then be in order
        // along the list, and each row's bar must still match its value.
        TransferSorter::sortTransfers(list, 4, order, table.get());
        checkRows(table.get(), list);
        for (int k = 1; k < list.size(); ++k) {
            const int before = shown(list.at(k - 1));
            const int after = shown(list.at(k));
            QVERIFY(order == 0 ? before <= after : before >= after);
        }
        QCOMPARE(checkBars(), QString());
    }
    // No prompt outside the script was raised by running, pausing, exchanging or sorting.
    QVERIFY(!prompter->hadUnscripted());
}

QTEST_MAIN(TestTransferSorter)
#include "tst_transfersorter.moc"
