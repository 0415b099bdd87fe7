// The window's state across restarts: geometry and state flags, column
// widths, sort state and current tab, saved on the quit path and restored by
// the next start without drift; the first start's defaults; stored values
// that would lose the window or a column.

#include "tst_mainwindow_fixture.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>

namespace {

// The 30 keys in their saving order.
const QList<int> stateKeys = {
    WINDOW_STATE,       WINDOW_POSX,       WINDOW_POSY,        WINDOW_WIDTH,      WINDOW_HEIGHT,
    DLSIZE_STATE,       DLSIZE_NAME,       DLSIZE_TOTALSIZE,   DLSIZE_TRANSFERRED, DLSIZE_PROGRESS,
    DLSIZE_SPEED,       DLSIZE_ETA,        DLSIZE_URL,         DLHEADERSORTINDEX, DLHEADERSORTORDER,
    ULSIZE_STATE,       ULSIZE_NAME,       ULSIZE_TOTALSIZE,   ULSIZE_TRANSFERRED, ULSIZE_PROGRESS,
    ULSIZE_SPEED,       ULSIZE_ETA,        ULSIZE_NEWURL,      ULHEADERSORTINDEX, ULHEADERSORTORDER,
    SEARCHSIZE_NAME,    SEARCHSIZE_SIZE,   SEARCHSIZE_LENGTH,  SEARCHSIZE_URL,    ACTIVE_TAB};

// Download column width keys in column order: entry i belongs to section i of tableDownload, so
// valuesOf over this list lines up with what widths reads from that table.
const QList<int> downloadWidthKeys = {DLSIZE_STATE, DLSIZE_NAME,     DLSIZE_TOTALSIZE, DLSIZE_TRANSFERRED,
                                      DLSIZE_PROGRESS, DLSIZE_SPEED, DLSIZE_ETA,       DLSIZE_URL};
// The same for tableUpload, whose last key is ULSIZE_NEWURL where the download table has
// DLSIZE_URL.
const QList<int> uploadWidthKeys = {ULSIZE_STATE, ULSIZE_NAME,     ULSIZE_TOTALSIZE, ULSIZE_TRANSFERRED,
                                    ULSIZE_PROGRESS, ULSIZE_SPEED, ULSIZE_ETA,       ULSIZE_NEWURL};
// Only four keys, matching the count of 4 that every read of tableSearchListView uses.
const QList<int> searchWidthKeys = {SEARCHSIZE_NAME, SEARCHSIZE_SIZE, SEARCHSIZE_LENGTH, SEARCHSIZE_URL};
// Widths the download and upload tables fall back to, per column, when no usable width is stored;
// indexed like the key lists, so a stored DLSIZE_NAME of 0 leaves column 1 at 166. The search
// table has no such list: its fallback is the header's defaultSectionSize.
const QList<int> defaultWidths = {80, 166, 100, 65, 100, 72, 90, 308};

using Values = QMap<int, int>;

// Writes each value as decimal text. A failed write marks the test failed, and QVERIFY returns
// from seed only, leaving the remaining keys unwritten; the calling test goes on and fails later
// on its own checks.
void seed(const Values& values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QVERIFY(g_db->setConfiguration(it.key(), QString::number(it.value())));
}

// Reads back only keys that exist, so a key the quit path did not write is absent from the map and
// a comparison with a full expected map fails instead of seeing a default. Stored text that is not
// a number reads as 0 through toInt.
Values storedValues()
{
    Values values;
    for (int key : stateKeys) {
        if (g_db->configurationExists(key))
            values.insert(key, g_db->getConfiguration(key).toInt());
    }
    return values;
}

// A complete set of values, as an earlier quit would have left them.
Values savedState(const QRect& geometry, int state, int tab)
{
    Values values;
    values[WINDOW_STATE] = state;
    values[WINDOW_POSX] = geometry.x();
    values[WINDOW_POSY] = geometry.y();
    values[WINDOW_WIDTH] = geometry.width();
    values[WINDOW_HEIGHT] = geometry.height();
    // Every column gets its own width so that a shifted or swapped column shows: download 50, 57
    // up to 99, upload 60, 65 up to 95.
    for (int i = 0; i < 8; ++i) {
        values[downloadWidthKeys.at(i)] = 50 + 7 * i;
        values[uploadWidthKeys.at(i)] = 60 + 5 * i;
    }
    // Search widths 120, 123, 126 and 129.
    for (int i = 0; i < 4; ++i)
        values[searchWidthKeys.at(i)] = 120 + 3 * i;
    // The orders are Qt::SortOrder values, 1 descending and 0 ascending, as roundTripWithoutDrift
    // checks on the headers.
    values[DLHEADERSORTINDEX] = 2;
    values[DLHEADERSORTORDER] = 1;
    values[ULHEADERSORTINDEX] = 5;
    values[ULHEADERSORTORDER] = 0;
    values[ACTIVE_TAB] = tab;
    return values;
}

// sectionSize takes a logical index, so the list follows column order whatever visual order the
// sections are in.
QList<int> widths(const MainWindow& window, const char* table, int count)
{
    const QHeaderView* header = window.findChild<QTableWidget*>(QString::fromLatin1(table))->horizontalHeader();
    QList<int> sizes;
    for (int column = 0; column < count; ++column)
        sizes << header->sectionSize(column);
    return sizes;
}

// A key missing from values reads as 0 from QMap::value.
QList<int> valuesOf(const Values& values, const QList<int>& keys)
{
    QList<int> list;
    for (int key : keys)
        list << values.value(key);
    return list;
}

QHeaderView* headerOf(const MainWindow& window, const char* table)
{
    return window.findChild<QTableWidget*>(QString::fromLatin1(table))->horizontalHeader();
}

int currentTab(const MainWindow& window)
{
    return window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->currentIndex();
}

// closeApplication is called by name through the meta-object, so it has to stay a slot or
// invokable; runUntilQuit is expected to return 0.
void quit(MainWindow& window)
{
    QCOMPARE(runUntilQuit([&] { QMetaObject::invokeMethod(&window, "closeApplication"); }), 0);
}

} // namespace

// QtTest runs the private slots as tests in declaration order, each _data slot feeding the test
// named like it. Each test makes its own StoreFolder and FakeDesktop before it builds a window.
class TestMainWindowState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartDefaults();
    void roundTripWithoutDrift_data();
    void roundTripWithoutDrift();
    void geometryWithoutColumnWidths();
    void zeroWidthsGetDefaults();
    void windowKeptReachable_data();
    void windowKeptReachable();
};

// Runs once, before the first test.
void TestMainWindowState::initTestCase()
{
    setUpProcessObjects();
}

void TestMainWindowState::firstStartDefaults()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    MainWindow window(false, false);

    // 800 by 600 is what a start with nothing seeded gives, and the same numbers are stored on
    // quit.
    QCOMPARE(window.size(), QSize(800, 600));
    QVERIFY(!window.isMaximized());
    QCOMPARE(currentTab(window), 0);
    // The form's widths: nothing is resized.
    const int formWidth = headerOf(window, "tableDownload")->defaultSectionSize();
    // Eight copies of the form's default section size: no column was resized.
    QCOMPARE(widths(window, "tableDownload", 8), QList<int>(8, formWidth));
    QCOMPARE(headerOf(window, "tableDownload")->sortIndicatorSection(), -1);
    QCOMPARE(headerOf(window, "tableUpload")->sortIndicatorSection(), -1);

    // The quit path writes even on a first start, so the store checks below read what it wrote.
    quit(window);

    // All 30 keys, each as decimal text; unsorted reads -1.
    for (int key : stateKeys) {
        QVERIFY2(g_db->configurationExists(key), DBManager::configurationNames[key].constData());
        // An optional minus and digits only: -1 passes, while empty text, spaces or a fraction
        // fail.
        QVERIFY(QRegularExpression(QStringLiteral("^-?[0-9]+$")).match(g_db->getConfiguration(key)).hasMatch());
    }
    QCOMPARE(g_db->getConfiguration(DLHEADERSORTINDEX), QStringLiteral("-1"));
    QCOMPARE(g_db->getConfiguration(ULHEADERSORTINDEX), QStringLiteral("-1"));
    QCOMPARE(g_db->getConfiguration(DLHEADERSORTORDER), QStringLiteral("0"));
    QCOMPARE(g_db->getConfiguration(WINDOW_STATE), QStringLiteral("0"));
    QCOMPARE(g_db->getConfiguration(WINDOW_WIDTH), QStringLiteral("800"));
    QCOMPARE(g_db->getConfiguration(WINDOW_HEIGHT), QStringLiteral("600"));
    QCOMPARE(g_db->getConfiguration(ACTIVE_TAB), QStringLiteral("0"));
}

// Each row: the stored WINDOW_STATE flags, the stored tab, whether the window starts hidden, and
// the flags expected from the restored window and in the store after the next quit.
void TestMainWindowState::roundTripWithoutDrift_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("restoredState");

    QTest::newRow("normal, upload tab") << 0 << 1 << false << 0;
    QTest::newRow("normal, search tab, started hidden") << 0 << 2 << true << 0;
    QTest::newRow("maximised") << int(Qt::WindowMaximized) << 0 << false << int(Qt::WindowMaximized);
    // A window that was hidden in the tray comes back in its other flags.
    QTest::newRow("maximised and minimised")
        << int(Qt::WindowMaximized | Qt::WindowMinimized) << 0 << false << int(Qt::WindowMaximized);
}

// Three starts from one seed: each must show the seeded state and, on quit, write back exactly the
// expected map, so a value that moves a little on each save and restore shows up by the second or
// third start.
void TestMainWindowState::roundTripWithoutDrift()
{
    QFETCH(int, state);
    QFETCH(int, tab);
    QFETCH(bool, silent);
    QFETCH(int, restoredState);

    StoreFolder folder;
    FakeDesktop desktop(true);
    // A window three quarters of the available area, offset by 40 and 30, stays inside it and is
    // never moved; on a 1920 by 1040 area at 0,0 it is 40, 30, 1440 by 780.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect geometry(available.x() + 40, available.y() + 30, available.width() * 3 / 4,
                         available.height() * 3 / 4);
    const Values saved = savedState(geometry, state, tab);
    seed(saved);
    Values expected = saved;
    // Only WINDOW_STATE may differ, and only as the row says: a stored maximised-and-minimised
    // comes back maximised.
    expected[WINDOW_STATE] = restoredState;

    for (int start = 1; start <= 3; ++start) {
        MainWindow window(false, silent);
        // normalGeometry holds the restored geometry even while the window is maximised.
        QCOMPARE(window.normalGeometry(), geometry);
        QCOMPARE(window.isMaximized(), bool(restoredState & Qt::WindowMaximized));
        QVERIFY(!window.isMinimized());
        // A silent start keeps the window hidden; the width, tab and sort checks still hold for
        // it.
        QCOMPARE(window.isVisible(), !silent);
        QCOMPARE(widths(window, "tableDownload", 8), valuesOf(saved, downloadWidthKeys));
        QCOMPARE(widths(window, "tableUpload", 8), valuesOf(saved, uploadWidthKeys));
        QCOMPARE(widths(window, "tableSearchListView", 4), valuesOf(saved, searchWidthKeys));
        QCOMPARE(currentTab(window), tab);
        QCOMPARE(headerOf(window, "tableDownload")->sortIndicatorSection(), 2);
        QCOMPARE(headerOf(window, "tableDownload")->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(headerOf(window, "tableUpload")->sortIndicatorSection(), 5);
        QCOMPARE(headerOf(window, "tableUpload")->sortIndicatorOrder(), Qt::AscendingOrder);

        quit(window);
        QCOMPARE(storedValues(), expected);
        // The next start reads what this quit wrote.
        folder.reopen();
    }
}

// Only geometry and tab are seeded. Download and upload columns take defaultWidths while the
// search table keeps the form's default section size; sort state and WINDOW_STATE are absent.
void TestMainWindowState::geometryWithoutColumnWidths()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    Values values;
    values[WINDOW_POSX] = 10;
    values[WINDOW_POSY] = 20;
    values[WINDOW_WIDTH] = 700;
    values[WINDOW_HEIGHT] = 500;
    values[ACTIVE_TAB] = 1;
    seed(values);

    MainWindow window(false, false);
    QCOMPARE(window.normalGeometry(), QRect(10, 20, 700, 500));
    QCOMPARE(widths(window, "tableDownload", 8), defaultWidths);
    QCOMPARE(widths(window, "tableUpload", 8), defaultWidths);
    const int formWidth = headerOf(window, "tableSearchListView")->defaultSectionSize();
    QCOMPARE(widths(window, "tableSearchListView", 4), QList<int>(4, formWidth));
    QCOMPARE(currentTab(window), 1);
    // No stored sort state: both unsorted, without indicator.
    QCOMPARE(headerOf(window, "tableDownload")->sortIndicatorSection(), -1);
    QCOMPARE(headerOf(window, "tableUpload")->sortIndicatorSection(), -1);
}

// A width of 0 or below is replaced per column while the others keep their stored value: download
// column 1 stored 0 and column 7 stored -5 become 166 and 308, column 0 stays 50.
void TestMainWindowState::zeroWidthsGetDefaults()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    Values values = savedState(QRect(10, 20, 700, 500), 0, 0);
    values[DLSIZE_NAME] = 0;
    values[ULSIZE_ETA] = 0;
    values[DLSIZE_URL] = -5;
    values[SEARCHSIZE_SIZE] = 0;
    seed(values);

    MainWindow window(false, false);
    QList<int> download = valuesOf(values, downloadWidthKeys);
    download[1] = defaultWidths.at(1);
    download[7] = defaultWidths.at(7);
    QCOMPARE(widths(window, "tableDownload", 8), download);
    QList<int> upload = valuesOf(values, uploadWidthKeys);
    // ULSIZE_ETA is upload column 6, so its 0 becomes 90.
    upload[6] = defaultWidths.at(6);
    QCOMPARE(widths(window, "tableUpload", 8), upload);
    QList<int> search = valuesOf(values, searchWidthKeys);
    // SEARCHSIZE_SIZE is search column 1 and falls back to the form's default, not to
    // defaultWidths.
    search[1] = headerOf(window, "tableSearchListView")->defaultSectionSize();
    QCOMPARE(widths(window, "tableSearchListView", 4), search);
}

// Each row: where the stored window sits, measured from the available area's top left, and whether
// it must be moved into that area.
void TestMainWindowState::windowKeptReachable_data()
{
    QTest::addColumn<QPoint>("offset"); // from the available area's top left
    QTest::addColumn<bool>("moved");

    QTest::newRow("inside") << QPoint(20, 20) << false;
    // On a 1920 wide area the window is 1440 wide and starts at 1720, so 200 pixels stay on the
    // screen and it keeps its place.
    QTest::newRow("partly off the right edge") << QPoint(-1, 20) << false; // -1: width - 200
    QTest::newRow("on a screen to the right that is gone") << QPoint(5000, 100) << true;
    QTest::newRow("far above") << QPoint(10, -4000) << true;
    QTest::newRow("far to the left") << QPoint(-6000, 10) << true;
}

// The size is always kept. A moved window need only lie within the available area; where in it is
// left open.
void TestMainWindowState::windowKeptReachable()
{
    QFETCH(QPoint, offset);
    QFETCH(bool, moved);

    StoreFolder folder;
    FakeDesktop desktop(true);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size(available.width() * 3 / 4, available.height() * 3 / 4);
    // The -1 marker is resolved here because the data slot does not know the screen.
    if (offset.x() == -1)
        offset.setX(available.width() - 200);
    const QRect stored(available.topLeft() + offset, size);
    seed(savedState(stored, 0, 0));

    MainWindow window(false, false);
    const QRect restored = window.normalGeometry();
    QCOMPARE(restored.size(), size);
    if (moved) {
        QVERIFY(available.contains(restored));
    } else {
        QCOMPARE(restored, stored);
    }

    // What is saved is where the window now is.
    quit(window);
    // The saved position is the corrected one, so the next start opens where this one showed the
    // window.
    QCOMPARE(g_db->getConfiguration(WINDOW_POSX).toInt(), restored.x());
    QCOMPARE(g_db->getConfiguration(WINDOW_POSY).toInt(), restored.y());
}

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(TestMainWindowState)
#include "tst_mainwindowstate.moc"
