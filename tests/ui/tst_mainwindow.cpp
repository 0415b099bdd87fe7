// The main window shell: how it comes up, closing and minimising with and
// without a tray, the quit path with its writes and its question, the stored
// lists across a restart, the language change, the tab animation and the
// pages opened in the browser.

#include "tests/support/MarkingTranslator.h"
#include "tst_mainwindow_fixture.h"

#include "api/ServiceAddress.h"
#include "store/TransferStatus.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/OtherProgram.h"
#include "tests/support/StoreReader.h"
#include "tools/standin/StandInService.h"
#include "ui/AboutDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTranslator>
#include <memory>

#include <sqlite3.h>

namespace {

// Looks the icon up among the window's children rather than through a getter; it returns null when
// the window made none, which the construction test's QVERIFY turns into a failure.
QSystemTrayIcon* trayOf(const MainWindow& window)
{
    return window.findChild<QSystemTrayIcon*>();
}

// A linear scan that stops at the first row whose fileName matches, so with two rows of one name
// only the earlier one's status is seen; -1 is returned when no row has the name.
int storedStatus(const QList<TransferInfo>& rows, const QString& name)
{
    for (const TransferInfo& info : rows) {
        if (info.fileName == name)
            return info.status;
    }
    return -1;
}

// Loads the whole list afresh on each call, so it reports what the store holds at that moment, for
// instance after a window has been destroyed and its transfers have written themselves out.
int storedDownloadStatus(const QString& name)
{
    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    return storedStatus(rows, name);
}

// The upload counterpart of storedDownloadStatus, with the same fresh load and the same
// first-match rule.
int storedUploadStatus(const QString& name)
{
    QList<TransferInfo> rows;
    g_db->loadUploads(rows);
    return storedStatus(rows, name);
}

// Each row as "name status transferred error url", in table order.
QStringList storedDownloadRows()
{
    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    QStringList texts;
    // An empty error text leaves two spaces between the count and the url, as in "queued.bin 3 0
    // " followed by the address; the two-string arg fills %4 and %5 in one pass, so the error text
    // is not scanned again for placeholders.
    for (const TransferInfo& info : rows)
        texts << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(info.fileName)
                     .arg(info.status)
                     .arg(info.transferred)
                     .arg(info.errorText, info.url);
    return texts;
}

// From now on every UPDATE that reaches a row of either list leaves the
// row's key in the file's table write_log; the store is opened anew on it.
void logRowWrites(StoreFolder& folder)
{
    // The store's own connection is closed first so the raw connection can change the schema.
    // Reopening it afterwards means the store works on a file that already carries the triggers.
    folder.close();
    sqlite3* raw = nullptr;
    // The file is named relative to the working directory, the same name that loggedWrites and the
    // other raw opens in these tests use.
    QCOMPARE(sqlite3_open("config.db", &raw), SQLITE_OK);
    // Download keys are logged as they are and upload keys negated, so both lists share one
    // column. Sorting keeps them apart: upload rowid 2 is logged as -2 and sorts before every
    // download key.
    const char* const sql = "CREATE TABLE write_log (id INTEGER);"
                            "CREATE TRIGGER log_downloads AFTER UPDATE ON downloads "
                            "BEGIN INSERT INTO write_log VALUES (NEW.rowid); END;"
                            "CREATE TRIGGER log_uploads AFTER UPDATE ON uploads "
                            "BEGIN INSERT INTO write_log VALUES (-NEW.rowid); END;";
    QCOMPARE(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    folder.open();
}

// The keys write_log holds (uploads negative), sorted.
QList<qint64> loggedWrites()
{
    sqlite3* raw = nullptr;
    // A second connection opened just for this read, so it sees only what the store has committed.
    sqlite3_open("config.db", &raw);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(raw, "SELECT id FROM write_log ORDER BY id;", -1, &query, nullptr);
    QList<qint64> keys;
    // If the prepare fails, for example because write_log was never created, the statement stays
    // null, the loop is skipped and the list comes back empty; finalizing a null statement does
    // nothing.
    while (query && sqlite3_step(query) == SQLITE_ROW)
        keys << sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
    sqlite3_close(raw);
    return keys;
}

} // namespace

// Each private slot is a test that QtTest runs in declaration order, and a slot ending in _data
// supplies the rows for the slot of the same name. Every test builds its own StoreFolder and
// FakeDesktop before any MainWindow, so locals are destroyed in reverse and the window always goes
// first.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void construction_data();
    void construction();
    void trayMenuQuitTakesQuitPath();

    void closeAndMinimise_data();
    void closeAndMinimise();

    void quitPathWrites_data();
    void quitPathWrites();
    void quitQuestionForRunningUploads_data();
    void quitQuestionForRunningUploads();
    void quitPutsRunningTransfersBackInQueue();
    void quitWritesChangedRowsOnce();
    void quitWaitsForAnotherProgram_data();
    void quitWaitsForAnotherProgram();
    void endWithoutQuestion_data();
    void endWithoutQuestion();

    void storedRowsComeBackInOrder();
    void storedNamesRekeyed_data();
    void storedNamesRekeyed();
    void rekeyedNameHeldByAnotherRow();
    void storedRunningRowsComeBackQueued();
    void duplicateStoredUploadRefused();
    void duplicateStoredDownload_data();
    void duplicateStoredDownload();
    void destroyedWindowWritesListedTransfersAtOnce();

    void languageChangeKeepsCountsAndFileType();
    void downloadTabAnimation();
    void pagesOpenFromSiteAddress_data();
    void pagesOpenFromSiteAddress();
    void aboutBoxShowsVersion();

    // Signs in for good (g_loggedIn is never cleared): keep it last.
    void userNameShownAsText();
};

void TestMainWindow::initTestCase()
{
    // Runs once before the first test. The tests below use g_db and g_serverApi without setting
    // them up themselves.
    setUpProcessObjects();
}

// ---------------------------------------------------------------------------

void TestMainWindow::construction_data()
{
    // silent, tray and autologin are inputs; visible and minimised are what the window must show
    // straight after construction.
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("autologin");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("minimised");

    QTest::newRow("shown, tray") << false << true << false << true << false;
    QTest::newRow("shown, no tray") << false << false << false << true << false;
    QTest::newRow("shown, signing in") << false << true << true << true << false;
    QTest::newRow("silent, tray: hidden") << true << true << false << false << false;
    // Silent with no tray cannot simply hide, or nothing would be left to bring the window back.
    // It comes up minimised but still visible, and autologin is on in this row as well.
    QTest::newRow("silent, no tray: minimised, not lost") << true << false << true << true << true;
}

void TestMainWindow::construction()
{
    QFETCH(bool, silent);
    QFETCH(bool, tray);
    QFETCH(bool, autologin);
    QFETCH(bool, visible);
    QFETCH(bool, minimised);

    StoreFolder folder;
    FakeDesktop desktop(tray);
    // The first argument is autologin and the second silent, matching the columns; the other tests
    // pass (false, true) for a silent start and (false, false) for a shown one.
    MainWindow window(autologin, silent);

    QCOMPARE(window.isVisible(), visible);
    QCOMPARE(window.isMinimized(), minimised);
    QCOMPARE(window.windowTitle(), QStringLiteral("Brivantel"));

    // The tray icon is set up in every case, with its tooltip and its menu.
    QSystemTrayIcon* icon = trayOf(window);
    QVERIFY(icon);
    QVERIFY(icon->isVisible());
    QCOMPARE(icon->toolTip(), QStringLiteral("Brivantel v2.3.1"));
    QVERIFY(icon->contextMenu());
    const QList<QAction*> entries = icon->contextMenu()->actions();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("Quit"));

    // First start: the form's size, download tab current, nothing sorted.
    QCOMPARE(window.size(), QSize(800, 600));
    auto* tabs = widget<QTabWidget>(window, "tabWidget");
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Downloaded files (0)"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Uploaded files (0)"));
    QCOMPARE(widget<QTableWidget>(window, "tableDownload")->horizontalHeader()->sortIndicatorSection(), -1);
    QCOMPARE(widget<QTableWidget>(window, "tableUpload")->horizontalHeader()->sortIndicatorSection(), -1);
    auto* slider = widget<QSlider>(window, "sliderDownloadLimit");
    // At its maximum the slider means no limit; quitPathWrites shows this position stored as "0".
    QCOMPARE(slider->value(), slider->maximum());

    // While autologin is signing in, the login button is disabled and the label says so instead of
    // "Not signed in".
    QCOMPARE(widget<QToolButton>(window, "btnLogin")->isEnabled(), !autologin);
    const QString user = widget<QLabel>(window, "labelUserInfo")->text();
    QCOMPARE(user, QStringLiteral("User: <b>%1</b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Credit: --")
                       .arg(autologin ? QStringLiteral("Signing...") : QStringLiteral("Not signed in")));
    QCOMPARE(widget<QLabel>(window, "labelSpeeds")->text(),
             QStringLiteral("Download: 0 B/s&nbsp;&nbsp;&nbsp;&nbsp;Upload: 0 B/s"));
    // No balloon is shown at start-up; closeAndMinimise shows that one appears only when the
    // window goes to the tray.
    QVERIFY(desktop.trayMessages.isEmpty());
}

// The window starts silent with a tray, so it is hidden, and the tray menu's only entry is the way
// out. The quit path must end the event loop, hide the icon and write the window settings.
void TestMainWindow::trayMenuQuitTakesQuitPath()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    MainWindow window(false, true);
    QAction* quit = trayOf(window)->contextMenu()->actions().at(0);

    // The comparison with 0 asserts that the loop ended with a zero exit code, which happens only
    // if triggering the entry reached the quit path.
    QCOMPARE(runUntilQuit([quit] { quit->trigger(); }), 0);
    QVERIFY(window.isQuitting());
    QVERIFY(!trayOf(window)->isVisible());
    // WINDOW_WIDTH exists only once the quit path has written the settings; the other tests use it
    // as the mark that the path ran.
    QVERIFY(g_db->configurationExists(WINDOW_WIDTH));
}

// ---------------------------------------------------------------------------

void TestMainWindow::closeAndMinimise_data()
{
    // tray, minimise and maximised are inputs. hidden and quits are expected outcomes, and
    // maximised is also the state the window must return to from the tray.
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("minimise");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("quits");
    QTest::addColumn<bool>("maximised");

    QTest::newRow("close, tray: to the tray") << true << false << true << false << false;
    QTest::newRow("minimise, tray: to the tray") << true << true << true << false << false;
    QTest::newRow("minimise maximised, tray: back maximised") << true << true << true << false << true;
    QTest::newRow("close maximised, tray: back maximised") << true << false << true << false << true;
    // Without a tray, closing has nowhere to hide the window, so it takes the full quit path.
    QTest::newRow("close, no tray: quit path") << false << false << true << true << false;
    // Without a tray, minimising is left to the window system: the window stays visible and
    // minimised, and the quit path is not taken.
    QTest::newRow("minimise, no tray: ordinary minimise") << false << true << false << false << false;
}

void TestMainWindow::closeAndMinimise()
{
    QFETCH(bool, tray);
    QFETCH(bool, minimise);
    QFETCH(bool, hidden);
    QFETCH(bool, quits);
    QFETCH(bool, maximised);

    StoreFolder folder;
    FakeDesktop desktop(tray);
    MainWindow window(false, false);
    QVERIFY(window.isVisible());
    // Maximised first, so the restore from the tray has a state to keep.
    if (maximised)
        window.showMaximized();

    auto act = [&] {
        if (minimise)
            window.showMinimized();
        else
            window.close();
    };
    // The quitting case must run inside an event loop because the quit path ends it. The other
    // cases just process pending events once, so that a hide posted by the close or minimise
    // handler can take effect.
    if (quits) {
        QCOMPARE(runUntilQuit(act), 0);
    } else {
        act();
        QCoreApplication::processEvents();
    }

    // Polled, because the hide can happen after the event that caused it.
    if (hidden)
        QTRY_VERIFY(!window.isVisible());
    else
        QVERIFY(window.isVisible() && window.isMinimized());
    QCOMPARE(window.isQuitting(), quits);
    // The settings are written only when the quit path ran, never on a plain trip to the tray.
    QCOMPARE(g_db->configurationExists(WINDOW_WIDTH), quits);
    QCOMPARE(trayOf(window)->isVisible(), !quits);

    // With a tray, exactly one balloon is expected, whether the window was closed or minimised;
    // without a tray none is expected, quitting or not.
    const QList<QStringList> expectedMessages =
        tray ? QList<QStringList>{{QStringLiteral("Minimized"),
                                   QStringLiteral("Brivantel v2.3.1 now running in background.")}}
             : QList<QStringList>{};
    QCOMPARE(desktop.trayMessages, expectedMessages);

    if (tray) {
        // A single click on the icon brings the window back; other clicks do not.
        emit trayOf(window)->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!window.isVisible());
        emit trayOf(window)->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        // The restore brings the window back maximised when it was maximised before, and as a
        // normal window otherwise.
        QCOMPARE(window.isMaximized(), maximised);
    }
}

// ---------------------------------------------------------------------------

void TestMainWindow::quitPathWrites_data()
{
    // slider, thumbnails, fileType and paging are set in the window; limit is the DOWNLOAD_LIMIT
    // text the quit path must store.
    QTest::addColumn<int>("slider");
    QTest::addColumn<bool>("thumbnails");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("paging");
    QTest::addColumn<QString>("limit");

    // The slider at 30720 is stored as "0" (no limit), while 500 and 20 are stored as their own
    // values.
    QTest::newRow("unlimited, list view") << 30720 << false << 0 << 1 << QStringLiteral("0");
    QTest::newRow("limited, thumbnails") << 500 << true << 3 << 2 << QStringLiteral("500");
    QTest::newRow("smallest limit") << 20 << true << 4 << 3 << QStringLiteral("20");
}

void TestMainWindow::quitPathWrites()
{
    QFETCH(int, slider);
    QFETCH(bool, thumbnails);
    QFETCH(int, fileType);
    QFETCH(int, paging);
    QFETCH(QString, limit);

    StoreFolder folder;
    FakeDesktop desktop(false);
    // One stored download makes sure the quit path keeps rows it did not create.
    g_db->insertDownload(storedDownload(0, QStringLiteral("kept.bin"), folder.path(), READY));
    {
        MainWindow window(false, false);
        widget<QSlider>(window, "sliderDownloadLimit")->setValue(slider);
        widget<QToolButton>(window, "btnSearchThumbnailsView")->setChecked(thumbnails);
        widget<QComboBox>(window, "comboFileType")->setCurrentIndex(fileType);
        widget<QComboBox>(window, "comboPaging")->setCurrentIndex(paging);

        // The slot is invoked by name through the meta-object; QVERIFY fails if no slot or
        // invokable of that name exists.
        QCOMPARE(runUntilQuit([&] { QVERIFY(QMetaObject::invokeMethod(&window, "closeApplication")); }), 0);
        // After the quit the window's transfer lists are empty, but the table still shows the row.
        QVERIFY(window.downloadList().isEmpty());
        QVERIFY(window.uploadList().isEmpty());
        // The rows stay in the hidden table.
        QCOMPARE(widget<QTableWidget>(window, "tableDownload")->rowCount(), 1);
    }

    QCOMPARE(g_db->getConfiguration(DOWNLOAD_LIMIT), limit);
    QCOMPARE(g_db->getConfiguration(SEARCH_THUMBNAILS_VIEW), thumbnails ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(g_db->getConfiguration(SEARCH_FILETYPE), QString::number(fileType));
    QCOMPARE(g_db->getConfiguration(SEARCH_PAGESIZE), QString::number(paging));

    // The next start reads the same limit back.
    folder.reopen();
    MainWindow again(false, true);
    QCOMPARE(widget<QSlider>(again, "sliderDownloadLimit")->value(), slider);
    QCOMPARE(storedDownloadNames(), QStringList{QStringLiteral("kept.bin")});
}

void TestMainWindow::quitQuestionForRunningUploads_data()
{
    // warn is the UPLOAD_WARNCANCEL text and answer is a QMessageBox button stored as an int.
    // asked and quits are the expected outcomes.
    QTest::addColumn<QString>("warn");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("quits");

    QTest::newRow("running, warn on, No: nothing changes") << "1" << true << int(QMessageBox::No) << true << false;
    // Closing the box counts as Cancel and is treated like No: the quit does not go ahead.
    QTest::newRow("running, warn on, box closed: nothing changes")
        << "1" << true << int(QMessageBox::Cancel) << true << false;
    QTest::newRow("running, warn on, Yes: quits") << "1" << true << int(QMessageBox::Yes) << true << true;
    QTest::newRow("running, warn off: no question") << "0" << true << int(QMessageBox::No) << false << true;
    // With warn on but no upload running, there is nothing to lose, so the question is skipped and
    // the quit goes ahead.
    QTest::newRow("only queued: no question") << "1" << false << int(QMessageBox::No) << false << true;
}

void TestMainWindow::quitQuestionForRunningUploads()
{
    QFETCH(QString, warn);
    QFETCH(bool, running);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, quits);

    StoreFolder folder;
    FakeDesktop desktop(true);
    SilentServer server;
    // Points the static upload address at the local SilentServer, so an upload that starts running
    // has somewhere to connect.
    FileUploader::uploadUrl = server.url(QStringLiteral("/upload/index3.php"));
    g_db->setConfiguration(UPLOAD_WARNCANCEL, warn);
    folder.makeFile(QStringLiteral("queued.bin"), 10);
    folder.makeFile(QStringLiteral("sending.bin"), 100);
    g_db->insertUpload(storedUpload(0, QStringLiteral("queued.bin"), folder.path(), READY));
    // Row 0 stays queued, and row 1 is the one the test may set running.
    g_db->insertUpload(storedUpload(1, QStringLiteral("sending.bin"), folder.path(), READY));

    // The answer is scripted before the window exists, so it is in place whenever the question is
    // asked.
    ScriptedPrompter prompter;
    prompter.answer(QMessageBox::StandardButton(answer));
    {
        MainWindow window(false, false);
        // List index 1 is stored row 1, "sending.bin", since rows come back in row order.
        FileTransfer* sending = window.uploadList().at(1);
        if (running) {
            sending->setStatus(RUNNING);
            // Checked straight away, because setStatus returns a result and could refuse the
            // change.
            QCOMPARE(sending->status(), int(RUNNING));
        }

        auto quit = [&] { QVERIFY(QMetaObject::invokeMethod(&window, "closeApplication")); };
        if (quits) {
            QCOMPARE(runUntilQuit(quit), 0);
        } else {
            // A refused quit does not end the loop, so the slot is called without runUntilQuit; it
            // returns once the question has been answered.
            quit();
            QVERIFY(!window.isQuitting());
            QCOMPARE(window.uploadList().size(), 2);
            QCOMPARE(sending->status(), int(RUNNING));
            QVERIFY(trayOf(window)->isVisible());
            QVERIFY(window.isVisible());
            // Declining the question leaves the settings unwritten as well, not just the transfers
            // untouched.
            QVERIFY(!g_db->configurationExists(WINDOW_WIDTH));
        }

        QCOMPARE(prompter.calls().size(), asked ? 1 : 0);
        if (asked) {
            const ScriptedPrompter::Call call = prompter.calls().at(0);
            QCOMPARE(call.kind, ScriptedPrompter::Question);
            QCOMPARE(call.title, QStringLiteral("Warning"));
            QCOMPARE(call.text, QStringLiteral("Files upload to server in progress. All data sent will be lost.\n"
                                               "Do you really wish to shut down the application?"));
            // The question is asked without a parent widget.
            QCOMPARE(call.parent, nullptr);
        }
    }
    // Destroying the window without a quit does not write DOWNLOAD_LIMIT, so the setting exists
    // only in the rows that quit.
    QCOMPARE(g_db->configurationExists(DOWNLOAD_LIMIT), quits);
    // Quitting puts the running upload back into the queue; its row says so.
    QCOMPARE(storedUploadStatus(QStringLiteral("sending.bin")), int(quits || !running ? READY : RUNNING));
    QCOMPARE(storedUploadStatus(QStringLiteral("queued.bin")), int(READY));
}

void TestMainWindow::quitPutsRunningTransfersBackInQueue()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    SilentServer server;
    FileUploader::uploadUrl = server.url(QStringLiteral("/upload/index3.php"));
    // Warnings are off, so the quit takes no question even though an upload is running.
    g_db->setConfiguration(UPLOAD_WARNCANCEL, QStringLiteral("0"));
    folder.makeFile(QStringLiteral("up.bin"), 100);
    g_db->insertUpload(storedUpload(0, QStringLiteral("up.bin"), folder.path(), READY));
    // The store's own default address is replaced with the local server's, so the download can run
    // while the test needs it running.
    TransferInfo running = storedDownload(0, QStringLiteral("down.bin"), folder.path(), READY, 5000);
    running.url = server.url(QStringLiteral("/file/down.bin"));
    g_db->insertDownload(running);
    // A paused row must come through the quit still paused; only running transfers are put back in
    // the queue.
    g_db->insertDownload(storedDownload(1, QStringLiteral("paused.bin"), folder.path(), PAUSED));

    {
        MainWindow window(false, false);
        window.downloadList().at(0)->setStatus(RUNNING);
        window.uploadList().at(0)->setStatus(RUNNING);
        QCOMPARE(window.downloadList().at(0)->status(), int(RUNNING));
        QCOMPARE(window.uploadList().at(0)->status(), int(RUNNING));
        QCOMPARE(runUntilQuit([&] { QMetaObject::invokeMethod(&window, "closeApplication"); }), 0);
    }
    QCOMPARE(storedDownloadStatus(QStringLiteral("down.bin")), int(READY));
    QCOMPARE(storedDownloadStatus(QStringLiteral("paused.bin")), int(PAUSED));
    QCOMPARE(storedUploadStatus(QStringLiteral("up.bin")), int(READY));
}

// The quit path writes what changed since the start, each row once, and
// every row comes back as it was left.
void TestMainWindow::quitWritesChangedRowsOnce()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    SilentServer server;
    FileUploader::uploadUrl = server.url(QStringLiteral("/upload/index3.php"));
    g_db->setConfiguration(UPLOAD_WARNCANCEL, QStringLiteral("0"));
    QList<TransferInfo> downloads = {
        storedDownload(0, QStringLiteral("queued.bin"), folder.path(), READY),
        storedDownload(1, QStringLiteral("paused.bin"), folder.path(), PAUSED, 1000, 400),
        storedDownload(2, QStringLiteral("done.bin"), folder.path(), FINISHED, 1000, 1000),
        storedDownload(3, QStringLiteral("failed.bin"), folder.path(), ERROR),
        storedDownload(4, QStringLiteral("stopped.bin"), folder.path(), STOPPED),
        storedDownload(5, QStringLiteral("running.bin"), folder.path(), READY, 5000),
    };
    downloads[3].errorText = QStringLiteral("Unable to remove file.");
    downloads[5].url = server.url(QStringLiteral("/file/running.bin"));
    for (TransferInfo& info : downloads)
        QVERIFY(g_db->insertDownload(info));
    folder.makeFile(QStringLiteral("up.bin"), 10);
    folder.makeFile(QStringLiteral("again.bin"), 10);
    QList<TransferInfo> uploads = {storedUpload(0, QStringLiteral("up.bin"), folder.path(), READY),
                                   storedUpload(1, QStringLiteral("again.bin"), folder.path(), STOPPED)};
    for (TransferInfo& info : uploads)
        QVERIFY(g_db->insertUpload(info));
    // The triggers are installed after the inserts, so only UPDATEs made from here on are logged.
    logRowWrites(folder);

    {
        MainWindow window(false, false);
        const QList<FileTransfer*>& list = window.downloadList();
        // Four changes in the window: queued to paused, stopped to queued, queued to running, and
        // the stopped upload back to queued.
        QVERIFY(list.at(0)->setStatus(PAUSED));
        QVERIFY(list.at(4)->setStatus(READY));
        QVERIFY(list.at(5)->setStatus(RUNNING));
        QVERIFY(window.uploadList().at(1)->setStatus(READY));
        // Nothing is logged yet: a status change in the window does not reach the store until the
        // quit path.
        QCOMPARE(loggedWrites(), QList<qint64>());
        QCOMPARE(runUntilQuit([&] { QMetaObject::invokeMethod(&window, "closeApplication"); }), 0);
    }
    // The rows of the four that changed, once each (the objects' own writes
    // on their way out find nothing new to write).
    QList<qint64> changed = {downloads[0].storeId, downloads[4].storeId, downloads[5].storeId,
                             -uploads[1].storeId};
    // Sorted in the same way loggedWrites orders its rows, so the negated upload key comes first.
    std::sort(changed.begin(), changed.end());
    QCOMPARE(loggedWrites(), changed);

    folder.reopen(); // the next start
    const QString page = QStringLiteral("http://127.0.0.1:9/file/");
    // Both paused rows show the same stored status. The stopped row and the running row both come
    // back with the same status and the error text "In queue", and the running one keeps its own
    // server address.
    QCOMPARE(storedDownloadRows(),
             (QStringList{QStringLiteral("queued.bin 3 0  ") + page + QStringLiteral("queued.bin"),
                          QStringLiteral("paused.bin 3 400  ") + page + QStringLiteral("paused.bin"),
                          QStringLiteral("done.bin 5 1000  ") + page + QStringLiteral("done.bin"),
                          QStringLiteral("failed.bin 6 0 Unable to remove file. ") + page
                              + QStringLiteral("failed.bin"),
                          QStringLiteral("stopped.bin 2 0 In queue ") + page + QStringLiteral("stopped.bin"),
                          QStringLiteral("running.bin 2 0 In queue ") + downloads[5].url}));
    QCOMPARE(storedUploadNames(), (QStringList{QStringLiteral("up.bin"), QStringLiteral("again.bin")}));
    QCOMPARE(storedUploadStatus(QStringLiteral("up.bin")), int(READY));
    QCOMPARE(storedUploadStatus(QStringLiteral("again.bin")), int(READY));
}

// Another program reads the file just as the quit path commits its writes
// (a backup tool, say): the commit waits for it, and the settings and rows of
// the quit are in the file afterwards.
void TestMainWindow::quitWaitsForAnotherProgram_data()
{
    QTest::addColumn<QString>("lock"); // empty: a reader
    QTest::newRow("a reader") << QString();
    // Sent to the other program as SQL, so it holds the write lock that BEGIN IMMEDIATE or BEGIN
    // EXCLUSIVE takes.
    QTest::newRow("a writer") << QStringLiteral("BEGIN IMMEDIATE;");
    QTest::newRow("an exclusive writer") << QStringLiteral("BEGIN EXCLUSIVE;");
}

void TestMainWindow::quitWaitsForAnotherProgram()
{
    // Another program holds the file as the quit begins and lets go of it
    // a moment later: what the window showed is what the next start finds.
    QFETCH(QString, lock);
    StoreFolder folder;
    FakeDesktop desktop(true);
    // Stored as "0" so that the "1" read after the restart proves the quit path wrote the current
    // tab.
    QVERIFY(g_db->setConfiguration(ACTIVE_TAB, QStringLiteral("0")));
    QVERIFY(g_db->insertDownload(storedDownload(0, QStringLiteral("kept.bin"), folder.path(), STOPPED)));
    {
        MainWindow window(false, false);
        widget<QTabWidget>(window, "tabWidget")->setCurrentIndex(1);
        widget<QSlider>(window, "sliderDownloadLimit")->setValue(500);
        // A row change gives the quit path a row write to commit alongside the settings.
        QVERIFY(window.downloadList().at(0)->setStatus(READY));
        std::unique_ptr<HeldReader> reader;
        OtherProgram writer;
        if (lock.isEmpty()) {
            reader = std::make_unique<HeldReader>(QStringLiteral("config.db"), 1500);
            // The reader must hold its lock before the quit begins, or the commit would not have
            // to wait.
            QVERIFY(reader->locked());
        } else {
            // The lock statement must report "ok" before the quit starts. The sleep and COMMIT
            // that follow let the lock go only after the quit has begun.
            QCOMPARE(writer.run(lock), QStringLiteral("ok"));
            writer.send(QStringLiteral("sleep 1500"));
            writer.send(QStringLiteral("COMMIT;"));
        }
        QCOMPARE(runUntilQuit([&] { QMetaObject::invokeMethod(&window, "closeApplication"); }), 0);
        QVERIFY(writer.settle());
    }
    folder.reopen(); // the next start
    // Every value the window showed reaches the file despite the lock: the tab, the limit, the
    // geometry and the row status.
    QCOMPARE(g_db->getConfiguration(ACTIVE_TAB), QStringLiteral("1"));
    QCOMPARE(g_db->getConfiguration(DOWNLOAD_LIMIT), QStringLiteral("500"));
    QVERIFY(g_db->configurationExists(WINDOW_WIDTH));
    QCOMPARE(storedDownloadStatus(QStringLiteral("kept.bin")), int(READY));
}

void TestMainWindow::endWithoutQuestion_data()
{
    // Both ways end without the question that closeApplication would ask.
    QTest::addColumn<bool>("loopEndedElsewhere");
    // Session end and termination signals either call the window directly or
    // end the event loop, which the window hears of before it ends.
    QTest::newRow("quitWithoutAsking") << false;
    QTest::newRow("event loop told to end") << true;
}

void TestMainWindow::endWithoutQuestion()
{
    QFETCH(bool, loopEndedElsewhere);

    StoreFolder folder;
    FakeDesktop desktop(true);
    SilentServer server;
    FileUploader::uploadUrl = server.url(QStringLiteral("/upload/index3.php"));
    // Warnings are on and an upload is running, which is exactly the case where closeApplication
    // would ask.
    g_db->setConfiguration(UPLOAD_WARNCANCEL, QStringLiteral("1"));
    folder.makeFile(QStringLiteral("up.bin"), 100);
    g_db->insertUpload(storedUpload(0, QStringLiteral("up.bin"), folder.path(), READY));

    // No answer is scripted, and any question would still be recorded, so the empty call list
    // below proves that none was asked.
    ScriptedPrompter prompter;
    {
        MainWindow window(false, false);
        window.uploadList().at(0)->setStatus(RUNNING);
        QCOMPARE(runUntilQuit([&] {
                     // Ending the loop from outside the window must still make it take its quit
                     // path and write.
                     if (loopEndedElsewhere)
                         QCoreApplication::exit(0);
                     else
                         window.quitWithoutAsking();
                 }),
                 0);
        QVERIFY(window.isQuitting());
    }
    QVERIFY(prompter.calls().isEmpty());
    // The running upload is stored back as queued, as on the asked path.
    QCOMPARE(storedUploadStatus(QStringLiteral("up.bin")), int(READY));
    QVERIFY(g_db->configurationExists(DOWNLOAD_LIMIT));
    QVERIFY(g_db->configurationExists(ACTIVE_TAB));
}

// ---------------------------------------------------------------------------

void TestMainWindow::storedRowsComeBackInOrder()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    // Stored out of row order, and with gaps: they come back by row number.
    g_db->insertDownload(storedDownload(7, QStringLiteral("third.bin"), folder.path(), STOPPED));
    // Rows 7, 0 and 3 are inserted in that order; the window must show them as 0, 3 and 7.
    g_db->insertDownload(storedDownload(0, QStringLiteral("first.bin"), folder.path(), READY));
    g_db->insertDownload(storedDownload(3, QStringLiteral("second.bin"), folder.path(), FINISHED, 1000, 1000));
    folder.makeFile(QStringLiteral("b.txt"), 5);
    folder.makeFile(QStringLiteral("a.txt"), 5);
    g_db->insertUpload(storedUpload(1, QStringLiteral("a.txt"), folder.path(), STOPPED));
    // Upload row 1 is "a.txt" and row 0 is "b.txt", so "b.txt" comes first even though its file
    // was made second.
    g_db->insertUpload(storedUpload(0, QStringLiteral("b.txt"), folder.path(), READY));

    const QStringList downloads{QStringLiteral("first.bin"), QStringLiteral("second.bin"), QStringLiteral("third.bin")};
    const QStringList uploads{QStringLiteral("b.txt"), QStringLiteral("a.txt")};
    // Two passes: the second start reads what the first quit wrote, so the order must survive a
    // round trip.
    for (int start = 1; start <= 2; ++start) {
        MainWindow window(false, true);
        QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableDownload"), 1), downloads);
        QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableUpload"), 1), uploads);
        QCOMPARE(window.downloadList().size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(window.downloadList().at(i)->info().fileName, downloads.at(i));
        QCOMPARE(window.downloadList().at(1)->status(), int(FINISHED));
        // Every transfer that is not finished counts.
        auto* tabs = widget<QTabWidget>(window, "tabWidget");
        // One download is finished, so the tab counts the other two; neither upload is finished,
        // so both count.
        QCOMPARE(tabs->tabText(0), QStringLiteral("Downloaded files (2)"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Uploaded files (2)"));

        QCOMPARE(runUntilQuit([&] { QMetaObject::invokeMethod(&window, "closeApplication"); }), 0);
        folder.reopen(); // the next start
        QCOMPARE(storedDownloadNames(), downloads);
        QCOMPARE(storedUploadNames(), uploads);
    }
    // The rows are numbered by their table position once written.
    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    // third.bin, stored at row 7, ends up at row 2, its position in the table.
    QCOMPARE(rows.at(2).row, 2);
}

void TestMainWindow::storedNamesRekeyed_data()
{
    // stored is the name in the store, and clean is the name the window shows and re-keys the row
    // to.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("clean");

    QTest::newRow("bar") << QStringLiteral("a|b.txt") << QStringLiteral("a_b.txt");
    QTest::newRow("backslash only") << QStringLiteral("back\\slash.txt") << QStringLiteral("back_slash.txt");
    // Each of the nine characters becomes its own underscore, so nine characters give nine
    // underscores before ".bin".
    QTest::newRow("all nine") << QStringLiteral("<>:\"/\\|?*.bin") << QStringLiteral("_________.bin");
    QTest::newRow("control character") << QStringLiteral("a\tb.txt") << QStringLiteral("a_b.txt");
    // Each of the two characters becomes one underscore: "x", two characters, ".bin" gives
    // "x__.bin".
    QTest::newRow("DEL and C1") << QStringLiteral("x") + QChar(0x7f) + QChar(0x9b) + QStringLiteral(".bin")
                                << QStringLiteral("x__.bin");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("_");
    // A name made only of dots is replaced character by character, so "." gives "_" and ".." gives
    // "__".
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("__");
    QTest::newRow("clean name untouched") << QStringLiteral("plain name (1).txt") << QStringLiteral("plain name (1).txt");
    // Letters outside ASCII are kept, so the row is not re-keyed.
    QTest::newRow("non-ASCII untouched") << QStringLiteral("žluťoučký kůň.mkv") << QStringLiteral("žluťoučký kůň.mkv");
}

void TestMainWindow::storedNamesRekeyed()
{
    QFETCH(QString, stored);
    QFETCH(QString, clean);

    StoreFolder folder;
    FakeDesktop desktop(true);
    // The fileSize and transferred checks below show the two numbers are the stored size and the
    // bytes already fetched.
    g_db->insertDownload(storedDownload(0, stored, folder.path(), STOPPED, 4321, 1234));
    {
        MainWindow window(false, true);
        QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableDownload"), 1), QStringList{clean});
        // The store holds the clean name only, with the rest of the row kept.
        QCOMPARE(storedDownloadNames(), QStringList{clean});
        QList<TransferInfo> rows;
        g_db->loadDownloads(rows);
        QCOMPARE(rows.at(0).fileSize, qint64(4321));
        QCOMPARE(rows.at(0).transferred, qint64(1234));
        // The url still carries the stored name, so only the file name key is rewritten.
        QCOMPARE(rows.at(0).url, QStringLiteral("http://127.0.0.1:9/file/") + stored);
    }
    // The transfer's own write on the way out finds the re-keyed row.
    QCOMPARE(storedDownloadNames(), QStringList{clean});
    QCOMPARE(storedDownloadStatus(clean), int(STOPPED));

    // The next run finds one row under the safe name: no row left behind
    // under the old one that would come back as a duplicate of it.
    folder.reopen();
    // Installed before the second window, so a duplicate question on the next start would be
    // recorded.
    ScriptedPrompter prompter;
    {
        MainWindow window(false, true);
        QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableDownload"), 1), QStringList{clean});
        QCOMPARE(window.downloadList().size(), 1);
        QCOMPARE(storedDownloadNames(), QStringList{clean});
    }
    QCOMPARE(prompter.calls().size(), 0); // no duplicate question
    QCOMPARE(storedDownloadNames(), QStringList{clean});
    QCOMPARE(storedDownloadStatus(clean), int(STOPPED));
}

// A finished "a?b.bin" and a stopped "a_b.bin" in one folder: the first one's
// safe name is the second one's. It is re-keyed to a name of its own, without
// a question, and both come back whole after a restart.
void TestMainWindow::rekeyedNameHeldByAnotherRow()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    // "a?b.bin" cleans to "a_b.bin", which the stopped row already holds, so it is given "a_b
    // (1).bin".
    QVERIFY(g_db->insertDownload(storedDownload(0, QStringLiteral("a?b.bin"), folder.path(), FINISHED, 1000, 1000)));
    QVERIFY(g_db->insertDownload(storedDownload(1, QStringLiteral("a_b.bin"), folder.path(), STOPPED, 2000)));
    const QString link = QStringLiteral("http://127.0.0.1:9/file/");
    const QStringList expected = {QStringLiteral("a_b (1).bin 5 1000  ") + link + QStringLiteral("a?b.bin"),
                                  QStringLiteral("a_b.bin 4 0  ") + link + QStringLiteral("a_b.bin")};

    ScriptedPrompter prompter;
    // Strict, with no answers scripted, so any question during either start fails the test.
    prompter.setStrict(true);
    for (int start = 1; start <= 2; ++start) {
        std::unique_ptr<MainWindow> window;
        // Built inside the event loop, under its watchdog: a box would
        // otherwise hold the start up.
        QCOMPARE(runUntilQuit([&] {
                     window = std::make_unique<MainWindow>(false, true);
                     // Queued, so the quit runs after construction has returned and inside the
                     // loop that runUntilQuit watches.
                     QMetaObject::invokeMethod(window.get(), "closeApplication", Qt::QueuedConnection);
                 }),
                 0);
        QVERIFY(window);
        QCOMPARE(tableColumn(widget<QTableWidget>(*window, "tableDownload"), 1),
                 (QStringList{QStringLiteral("a_b (1).bin"), QStringLiteral("a_b.bin")}));
        const QString page = QStringLiteral("http://127.0.0.1:9/page/");
        // Column 8 holds each row's page address, and the re-keying leaves it untouched, question
        // mark included.
        QCOMPARE(tableColumn(widget<QTableWidget>(*window, "tableDownload"), 8),
                 (QStringList{page + QStringLiteral("a?b.bin"), page + QStringLiteral("a_b.bin")}));
        // Destroyed before the reopen, so everything the window writes is in the file the next
        // start reads.
        window.reset();
        folder.reopen(); // the next start
        // The same expected rows on both passes: the re-keyed name is stable and no new row is
        // added.
        QCOMPARE(storedDownloadRows(), expected);
    }
    QCOMPARE(prompter.calls().size(), 0);
}

void TestMainWindow::storedRunningRowsComeBackQueued()
{
    // Left "running" by a run that never took its quit path.
    StoreFolder folder;
    FakeDesktop desktop(true);
    folder.makeFile(QStringLiteral("up.txt"), 3);
    g_db->insertUpload(storedUpload(0, QStringLiteral("up.txt"), folder.path(), RUNNING));
    // Half fetched, 500 of 1000; it must come back queued with its 500 bytes kept.
    g_db->insertDownload(storedDownload(0, QStringLiteral("half.bin"), folder.path(), RUNNING, 1000, 500));
    g_db->insertDownload(storedDownload(1, QStringLiteral("paused.bin"), folder.path(), PAUSED, 1000, 500));

    MainWindow window(false, true);
    QCOMPARE(window.downloadList().at(0)->status(), int(READY));
    QCOMPARE(window.downloadList().at(0)->info().transferred, qint64(500));
    QCOMPARE(window.downloadList().at(1)->status(), int(PAUSED));
    QCOMPARE(window.uploadList().at(0)->status(), int(READY));
    // The queued row's first column reads "In queue".
    QCOMPARE(widget<QTableWidget>(window, "tableDownload")->item(0, 0)->text(), QStringLiteral("In queue"));
}

void TestMainWindow::duplicateStoredUploadRefused()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    folder.makeFile(QStringLiteral("twice.txt"), 3);
    g_db->insertUpload(storedUpload(0, QStringLiteral("twice.txt"), folder.path(), STOPPED));
    // Two rows with one name and one folder. The store accepts the second here, and the window
    // refuses it while it loads.
    g_db->insertUpload(storedUpload(1, QStringLiteral("twice.txt"), folder.path(), STOPPED));

    ScriptedPrompter prompter;
    MainWindow window(false, true);
    QCOMPARE(window.uploadList().size(), 1);
    QCOMPARE(widget<QTableWidget>(window, "tableUpload")->rowCount(), 1);
    QCOMPARE(prompter.calls().size(), 1);
    // The refusal is a critical box titled "Error" that names the file; the second row is not
    // listed or shown.
    QCOMPARE(prompter.calls().at(0).kind, ScriptedPrompter::Critical);
    QCOMPARE(prompter.calls().at(0).title, QStringLiteral("Error"));
    QCOMPARE(prompter.calls().at(0).text, QStringLiteral("Uploaded files already include file\ntwice.txt."));
}

// Two stored rows of one name and folder: the second one asks. Renamed, it
// is stored under its new name (the old row stays, it is the first one's);
// not renamed, it goes and the store keeps the one row.
void TestMainWindow::duplicateStoredDownload_data()
{
    QTest::addColumn<bool>("rename");
    QTest::newRow("renamed") << true;
    QTest::newRow("cancelled") << false;
}

void TestMainWindow::duplicateStoredDownload()
{
    QFETCH(bool, rename);
    StoreFolder folder;
    FakeDesktop desktop(true);
    g_db->insertDownload(storedDownload(0, QStringLiteral("twice.bin"), folder.path(), STOPPED));
    {
        // The store's own insert refuses a second row of a pair; an older
        // file may hold one all the same.
        sqlite3* raw = nullptr;
        QCOMPARE(sqlite3_open("config.db", &raw), SQLITE_OK);
        // A raw insert with row 1, the same name and the same folder: the pair the store's own
        // insert would refuse.
        const QByteArray sql = "INSERT INTO downloads(row, status, file_name, file_size, downloaded, file_path, "
                               "original_url, url, error_text) VALUES (1, 3, 'twice.bin', 1000, 0, '"
                               + folder.path().toUtf8() + "', 'http://127.0.0.1:9/page/2', "
                               "'http://127.0.0.1:9/file/2', '');";
        QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }

    ScriptedPrompter prompter;
    // The first answer picks a choice in the question (0 when renaming, 1 when cancelling);
    // renaming also takes the new path as a second answer.
    prompter.answer(rename ? 0 : 1);
    if (rename)
        prompter.answer(folder.path() + QStringLiteral("renamed.bin"));
    {
        MainWindow window(false, true);
        // Renaming asks twice, first the question and then the new name, while cancelling asks
        // only the question.
        QCOMPARE(prompter.calls().size(), rename ? 2 : 1);
        QCOMPARE(prompter.calls().at(0).title, QStringLiteral("Warning"));
        // Polled, since the renamed transfer can join the list after construction returns.
        QTRY_COMPARE(window.downloadList().size(), rename ? 2 : 1);
        // Renamed, the second row moves to the new name (it is not copied),
        // and the first stays as it was.
        QStringList names = storedDownloadNames();
        names.sort();
        QCOMPARE(names, rename ? (QStringList{"renamed.bin", "twice.bin"}) : (QStringList{"twice.bin", "twice.bin"}));
    }
    // Every prompt the window made had a scripted answer waiting for it.
    QVERIFY(!prompter.hadUnscripted());
}

void TestMainWindow::destroyedWindowWritesListedTransfersAtOnce()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    folder.makeFile(QStringLiteral("up.txt"), 3);
    g_db->insertUpload(storedUpload(0, QStringLiteral("up.txt"), folder.path(), READY));
    g_db->insertDownload(storedDownload(0, QStringLiteral("down.bin"), folder.path(), READY));

    auto* window = new MainWindow(false, true);
    // QPointer becomes null when its object is deleted, so the checks below show that deleting the
    // window deletes its transfers too.
    QPointer<FileTransfer> download = window->downloadList().at(0);
    QPointer<FileTransfer> upload = window->uploadList().at(0);
    download->setStatus(STOPPED);
    upload->setStatus(STOPPED);
    // No event loop runs, so anything the transfers wrote must have been written during the delete
    // itself.
    delete window; // no quit path, no event loop

    QVERIFY(download.isNull());
    QVERIFY(upload.isNull());
    QCOMPARE(storedDownloadStatus(QStringLiteral("down.bin")), int(STOPPED));
    QCOMPARE(storedUploadStatus(QStringLiteral("up.txt")), int(STOPPED));
}

// ---------------------------------------------------------------------------

void TestMainWindow::languageChangeKeepsCountsAndFileType()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    g_db->insertDownload(storedDownload(0, QStringLiteral("one.bin"), folder.path(), READY));
    g_db->insertDownload(storedDownload(1, QStringLiteral("two.bin"), folder.path(), FINISHED, 10, 10));
    // One queued row, one finished and one in error: the tab counts 2, so the error row counts as
    // not finished.
    g_db->insertDownload(storedDownload(2, QStringLiteral("three.bin"), folder.path(), ERROR));

    MainWindow window(false, false);
    auto* tabs = widget<QTabWidget>(window, "tabWidget");
    auto* fileType = widget<QComboBox>(window, "comboFileType");
    fileType->setCurrentIndex(3);
    // The spy is made after the index is set to 3, so it records only changes made while the
    // language switches.
    QSignalSpy fileTypeChanges(fileType, &QComboBox::currentIndexChanged);

    // Every translated text of the MainWindow context gets the marker prefix, so the checks can
    // tell which texts were translated.
    MarkingTranslator translator("MainWindow", QStringLiteral("[xx] "));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Polled, because the window hears of the new translator through a language-change event.
    QTRY_COMPARE(tabs->tabText(0), QStringLiteral("[xx] Downloaded files (%1)").arg(2));
    QCOMPARE(tabs->tabText(1), QStringLiteral("[xx] Uploaded files (%1)").arg(0));
    QCOMPARE(fileType->currentIndex(), 3);
    QCOMPARE(fileType->itemText(3), QStringLiteral("[xx] Archives"));
    QCOMPARE(fileType->itemText(0), QStringLiteral("[xx] All"));
    QCOMPARE(widget<QToolButton>(window, "btnQuit")->text(), QStringLiteral("[xx] Quit"));
    QVERIFY(widget<QLabel>(window, "labelUserInfo")->text().startsWith(QStringLiteral("[xx] User: ")));
    QVERIFY(widget<QLabel>(window, "labelUserInfo")->text().contains(QStringLiteral("[xx] Not signed in")));
    QVERIFY(widget<QLabel>(window, "labelSpeeds")->text().startsWith(QStringLiteral("[xx] Download: ")));
    // The title is not translated and stays as it was.
    QCOMPARE(window.windowTitle(), QStringLiteral("Brivantel"));
    // The tray menu keeps the language it was made in.
    QCOMPARE(trayOf(window)->contextMenu()->actions().at(0)->text(), QStringLiteral("Quit"));

    QVERIFY(QCoreApplication::removeTranslator(&translator));
    QTRY_COMPARE(tabs->tabText(0), QStringLiteral("Downloaded files (2)"));
    QCOMPARE(fileType->currentIndex(), 3);
    QCOMPARE(fileType->itemText(3), QStringLiteral("Archives"));
    // The user's choice was never lost on the way (no change announced that
    // would start a search of another type).
    for (const QList<QVariant>& change : std::as_const(fileTypeChanges))
        QCOMPARE(change.at(0).toInt(), 3);
}

void TestMainWindow::downloadTabAnimation()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    MainWindow window(false, false);
    auto* tabs = widget<QTabWidget>(window, "tabWidget");
    // Set by the test rather than the window, to show that the ticks keep this style and the final
    // tick removes the highlight part.
    const QString highlight = QStringLiteral(
        "QTabBar::tab:first {background-image: url(:/downloadTabHighlight);background-repeat: no-repeat;}"
        "QTabBar::tab {height: 30px;}");

    // Both sides are rendered at 16x16, so the icon and each frame resource are compared pixel by
    // pixel.
    auto iconImage = [&] { return tabs->tabIcon(0).pixmap(16, 16).toImage(); };
    auto frameImage = [](const QString& name) { return QIcon(name).pixmap(16, 16).toImage(); };
    const QImage normal = frameImage(QStringLiteral(":/download"));
    QVERIFY(!normal.isNull());
    QCOMPARE(iconImage(), normal);

    auto tick = [&] { QVERIFY(QMetaObject::invokeMethod(&window, "downloadTabHighlight")); };
    tabs->setStyleSheet(highlight);
    // Ticks one to seven show frames 1 to 7 in turn, and the style stays in place throughout.
    for (int frame = 1; frame <= 7; ++frame) {
        tick();
        QCOMPARE(iconImage(), frameImage(QStringLiteral(":/dlAnimation/download_%1").arg(frame)));
        QCOMPARE(tabs->styleSheet(), highlight);
    }
    tick(); // the eighth tick restores the tab
    QCOMPARE(iconImage(), normal);
    QCOMPARE(tabs->styleSheet(), QStringLiteral("QTabBar::tab {height: 30px;}"));

    // A run restarted half way goes on from the frame shown.
    for (int i = 0; i < 5; ++i)
        tick();
    tabs->setStyleSheet(highlight);
    tick();
    QCOMPARE(iconImage(), frameImage(QStringLiteral(":/dlAnimation/download_6")));
    tick();
    tick();
    QCOMPARE(iconImage(), normal);
}

void TestMainWindow::pagesOpenFromSiteAddress_data()
{
    // slot is the window slot to invoke by name, site is the address in the environment variable,
    // and page is the address the desktop must be asked to open.
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("page");

    QTest::newRow("help") << "pressedHelp" << "http://site.example:8081" << "http://site.example:8081/faq";
    // A site address ending in a slash gives the same page address as one without, with no doubled
    // slash.
    QTest::newRow("price list") << "pressedPriceList" << "http://site.example:8081/" << "http://site.example:8081/cenik";
    QTest::newRow("price list, https") << "pressedPriceList" << "https://www.example.net" << "https://www.example.net/cenik";
}

void TestMainWindow::pagesOpenFromSiteAddress()
{
    QFETCH(QString, slot);
    QFETCH(QString, site);
    QFETCH(QString, page);

    StoreFolder folder;
    FakeDesktop desktop(true);
    // The previous value is saved so it can be put back once the slot has read the variable.
    const QByteArray previous = qgetenv("BRIVANTEL_SITE_URL");
    qputenv("BRIVANTEL_SITE_URL", site.toUtf8());
    // The window is built after the variable is set.
    MainWindow window(false, true);
    QVERIFY(QMetaObject::invokeMethod(&window, slot.toLatin1().constData()));
    // Restored before the comparison, since a failing QCOMPARE returns from the test at once.
    qputenv("BRIVANTEL_SITE_URL", previous);
    QCOMPARE(desktop.openedUrls, QList<QUrl>{QUrl(page)});
}

void TestMainWindow::aboutBoxShowsVersion()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    MainWindow window(false, false);

    QString shownVersion;
    bool parentless = false;
    // Polled every 20 ms while the slot runs the dialog modally. The poll finds the dialog,
    // records its version label and parent, and accepts it so the slot can return.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* about = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
        if (!about)
            return;
        shownVersion = about->findChild<QLabel*>(QStringLiteral("lblVersion"))->text();
        parentless = about->parentWidget() == nullptr;
        about->accept();
    });
    poll.start(20);
    // Closes any modal box after twenty seconds, so a dialog the poll never reaches cannot hold
    // the test forever.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    watchdog.start(20000);

    // Returns only once the dialog has closed, so the values the poll recorded are ready to check.
    QVERIFY(QMetaObject::invokeMethod(&window, "pressedAbout"));
    QCOMPARE(shownVersion, QStringLiteral("2.3.1"));
    QVERIFY(parentless);
}

// ---------------------------------------------------------------------------

void TestMainWindow::userNameShownAsText()
{
    StandInService service;
    QVERIFY(service.listen());
    // The markup, the ampersand and "%2" check that the name is escaped for rich text and is not
    // taken as an arg placeholder.
    const QString name = QStringLiteral("<i>Jo & Co</i> %2");
    // A credit of 3 × 1024 × 1024 is expected on the label as "3 MB".
    service.accounts().add(name, QStringLiteral("secret"), qint64(3) * 1024 * 1024);

    // The global API is swapped for one pointed at the local StandInService and restored at the
    // end of the test.
    ServerApi* previous = g_serverApi;
    ServerApi api(nullptr, service.host());
    g_serverApi = &api;
    QSignalSpy result(&api, &ServerApi::loginResultReceived);
    api.login(name, StandInAccounts::digestOf(QStringLiteral("secret")));
    // Waits up to twenty seconds for the login result before failing.
    QVERIFY(result.wait(20000));
    QCOMPARE(result.at(0).at(0).value<ServerApi::LoginResult>(), ServerApi::LoginSucceeded);

    StoreFolder folder;
    FakeDesktop desktop(true);
    {
        MainWindow window(false, true);
        auto* label = widget<QLabel>(window, "labelUserInfo");
        // The label is rich text, which is why the name must arrive escaped: "<" becomes "&lt;"
        // and "&" becomes "&amp;".
        QCOMPARE(label->textFormat(), Qt::RichText);
        QCOMPARE(label->text(), QStringLiteral("User: <b>&lt;i&gt;Jo &amp; Co&lt;/i&gt; %2</b>"
                                               "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Credit: 3 MB"));
    }
    g_serverApi = previous;
}

// Creates the application object and runs every private slot of TestMainWindow.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
