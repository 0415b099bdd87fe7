// The user's commands on the main window's lists: stop and remove with their
// questions, a removal while a download still waits for its file
// information, removals a transfer asks for itself, links pasted into the
// real links dialog and files chosen for upload.

#include "tst_mainwindow_service.h"

#include "tests/support/OtherProgram.h"
#include "tests/support/ScriptedPrompter.h"
#include "transfer/TransferRowItems.h"
#include "ui/PasteDialog.h"
#include "ui/SlicedRows.h"
#include "ui_pasteDialog.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Sizes in bytes. A running download is given 4 MiB, which is 4194304 bytes; at the 2000 bytes per
// second of slowDownloads() that takes about 2097 s, so it stays running for the whole test.
const qint64 MiB = 1024 * 1024;

// The tab widget's style sheet while the download tab is highlighted. pasteLinks compares the
// whole sheet with it, and after the animation it expects only the trailing "QTabBar::tab {height:
// 30px;}" part.
const QString highlightStyle = QStringLiteral(
    "QTabBar::tab:first {background-image: url(:/downloadTabHighlight);background-repeat: no-repeat;}"
    "QTabBar::tab {height: 30px;}");

// The filter that the upload file dialog is expected to get. The scripted prompter records it in
// the call's text, after the start folder and a newline.
const QString uploadFilter = QStringLiteral(
    "All (*);;Images (*.jpg *.jpeg *.gif *.png *.bmp *.tiff);;"
    "Audio (*.mp3 *.wav *.ogg *.wma *.flac *.m4a *.m4b *.m4p);;"
    "Video (*.avi *.divx *.mkv *.mp4 *.wmv *.mpg *.mpeg *.flv *.asf *.mov *.m4v);;"
    "Archives (*.zip *.rar *.7z *.tar *.gz *.arj)");

// The one warning text for a download: the stop command and the remove command both ask with it,
// so one helper serves both.
QString downloadQuestion(const QString& name)
{
    return QStringLiteral("Do you really wish to end downloading file\n%1 ?\nDownload resuming will not be possible.")
        .arg(name);
}

// Truncates first, so the file has exactly `size` bytes of 'x' even if it was already there. That
// is the size that stopAndRemove later expects to find on disk.
void writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(QByteArray(int(size), 'x')), size);
}

// Only the Question calls, in the order they were asked, so a test can compare the whole sequence
// with one QCOMPARE.
QStringList questionTexts(const ScriptedPrompter& prompter)
{
    QStringList texts;
    for (const ScriptedPrompter::Call& call : prompter.calls(ScriptedPrompter::Question))
        texts << call.text;
    return texts;
}

// Names in list order. Tests compare these with the table's column 1 and with the store to show
// that all three agree.
QStringList listNames(const QList<FileTransfer*>& list)
{
    QStringList names;
    for (const FileTransfer* transfer : list)
        names << transfer->info().fileName;
    return names;
}

// Row numbers in list order. After a removal the rows left must read 0, 1, 2, ... with no gaps.
QList<int> listRows(const QList<FileTransfer*>& list)
{
    QList<int> rows;
    for (const FileTransfer* transfer : list)
        rows << transfer->info().row;
    return rows;
}

// Calls the slot by name through the meta-object system, as a button's signal would. It returns
// false when the window has no slot of that name, and init() also turns the "No such slot" warning
// into a failure.
bool invoke(MainWindow& window, const char* slot)
{
    return QMetaObject::invokeMethod(&window, slot);
}

// Runs `action` from inside an event loop, as a click does in the program:
// objects whose deletion it schedules then outlive every nested loop that
// it opens (a question box) and go only when control is back in this loop.
void fromEventLoop(const std::function<void()>& action)
{
    QEventLoop loop;
    // A zero-delay single shot runs only once loop.exec() is running, so `action` sees a live
    // event loop beneath it, as a click handler does.
    QTimer::singleShot(0, &loop, [&] {
        action();
        // Ends the loop only after `action` returns, including any question boxes it opened.
        // Deferred deletions posted during it are then handled as the loop ends.
        loop.quit();
    });
    loop.exec();
}

// A modal box that stays open for `ms`: a nested event loop, as exec() runs.
void keepBoxOpen(int ms)
{
    // Lets timers and network answers be handled for `ms` while the caller waits, just as a modal
    // box's exec() would.
    QEventLoop box;
    QTimer::singleShot(ms, &box, &QEventLoop::quit);
    box.exec();
}

} // namespace

class TestMainWindowCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stopAndRemove_data();
    void stopAndRemove();
    void removeMixedSelection();
    void removeManyRows_data();
    void removeManyRows();
    void listChangesWhileAsking_data();
    void listChangesWhileAsking();
    void removeWhileFileInformationPending_data();
    void removeWhileFileInformationPending();
    void removalAskedForByTheTransfer();

    void pasteLinks_data();
    void pasteLinks();
    void manyPastedLinksStoredTogether_data();
    void manyPastedLinksStoredTogether();

    void chooseFilesAddsUploads();
    void manyChosenFilesInOneTransaction();
    void chooseFilesStartFolder_data();
    void chooseFilesStartFolder();
};

void TestMainWindowCommands::initTestCase()
{
    setUpWindowProcess();
}

void TestMainWindowCommands::init()
{
    // Any warning that matches fails the current test. A misspelled slot name given to invoke()
    // therefore fails loudly instead of only returning false.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No such slot")));
    // A stall check interval of 600000 ms (10 minutes), so deliberately slow downloads are not
    // treated as stalled. cleanup() sets it back to 0.
    FileDownloader::setStallCheckInterval(600000);
}

void TestMainWindowCommands::cleanup()
{
    FileDownloader::setStallCheckInterval(0);
}

// ---------------------------------------------------------------------------

void TestMainWindowCommands::stopAndRemove_data()
{
    // The slot to invoke. Whether it contains "Download" decides which list, table and warning
    // setting the test uses.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("transferred"); // bytes on disk of a download that does not run
    QTest::addColumn<bool>("warn");
    // Scripted answers, given in order to the questions as they come. Every answer must be used up
    // (pendingAnswers() == 0).
    QTest::addColumn<QList<int>>("answers");
    // How many questions are expected. It can exceed the number of distinct transfers, because a
    // kept row is met again by a second pass.
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("after"); // -1: removed

    // Stored as ints because the column is QList<int>; the test converts them back to
    // StandardButton.
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    const QString dlStop = QStringLiteral("pressedDownloadStop");
    const QString dlRemove = QStringLiteral("pressedDownloadDelete");
    const QString upStop = QStringLiteral("pressedUploadStop");
    const QString upRemove = QStringLiteral("pressedUploadDelete");

    // Paused with 500 of 1000 bytes on disk and the warning on: one Yes answer stops it, and the
    // partial file stays on disk.
    QTest::newRow("download stop, paused half way, warned, Yes")
        << dlStop << int(PAUSED) << qint64(500) << true << QList<int>{yes} << 1 << int(STOPPED);
    // Kept by the first pass, met again by the second: asked twice.
    QTest::newRow("download stop, paused half way, warned, No twice")
        << dlStop << int(PAUSED) << qint64(500) << true << QList<int>{no, no} << 2 << int(PAUSED);
    // The first pass keeps it on No, and the second pass asks again; the Yes there stops it.
    QTest::newRow("download stop, paused half way, warned, No then Yes")
        << dlStop << int(PAUSED) << qint64(500) << true << QList<int>{no, yes} << 2 << int(STOPPED);
    // With the warning setting at "0", a transfer that has bytes is stopped without any question.
    QTest::newRow("download stop, paused half way, no warning")
        << dlStop << int(PAUSED) << qint64(500) << false << QList<int>{} << 0 << int(STOPPED);
    // Queued with nothing received: not asked even though the warning is on.
    QTest::newRow("download stop, queued, nothing received")
        << dlStop << int(READY) << qint64(0) << true << QList<int>{} << 0 << int(STOPPED);
    // The stop command leaves a finished download alone and asks nothing.
    QTest::newRow("download stop, finished: not asked, stays finished")
        << dlStop << int(FINISHED) << qint64(1000) << true << QList<int>{} << 0 << int(FINISHED);
    // Running downloads are asked about once. No keeps them running, because a running row is not
    // met by a second question pass.
    QTest::newRow("download stop, running, warned, Yes")
        << dlStop << int(RUNNING) << qint64(0) << true << QList<int>{yes} << 1 << int(STOPPED);
    QTest::newRow("download stop, running, warned, No")
        << dlStop << int(RUNNING) << qint64(0) << true << QList<int>{no} << 1 << int(RUNNING);

    // The remove rows mirror the stop rows; "after" -1 means the row is gone from the list, the
    // table and the store.
    QTest::newRow("download remove, paused half way, warned, Yes")
        << dlRemove << int(PAUSED) << qint64(500) << true << QList<int>{yes} << 1 << -1;
    QTest::newRow("download remove, paused half way, warned, No twice")
        << dlRemove << int(PAUSED) << qint64(500) << true << QList<int>{no, no} << 2 << int(PAUSED);
    QTest::newRow("download remove, paused half way, no warning")
        << dlRemove << int(PAUSED) << qint64(500) << false << QList<int>{} << 0 << -1;
    QTest::newRow("download remove, queued, nothing received")
        << dlRemove << int(READY) << qint64(0) << true << QList<int>{} << 0 << -1;
    // A finished download is removed without a question, and its file stays on disk.
    QTest::newRow("download remove, finished")
        << dlRemove << int(FINISHED) << qint64(1000) << true << QList<int>{} << 0 << -1;
    QTest::newRow("download remove, running, warned, Yes")
        << dlRemove << int(RUNNING) << qint64(0) << true << QList<int>{yes} << 1 << -1;
    QTest::newRow("download remove, running, warned, No")
        << dlRemove << int(RUNNING) << qint64(0) << true << QList<int>{no} << 1 << int(RUNNING);

    // Uploads: only a running upload is asked about, and the texts differ between stop and remove.
    QTest::newRow("upload stop, running, warned, Yes")
        << upStop << int(RUNNING) << qint64(0) << true << QList<int>{yes} << 1 << int(STOPPED);
    QTest::newRow("upload stop, running, warned, No")
        << upStop << int(RUNNING) << qint64(0) << true << QList<int>{no} << 1 << int(RUNNING);
    QTest::newRow("upload stop, running, no warning")
        << upStop << int(RUNNING) << qint64(0) << false << QList<int>{} << 0 << int(STOPPED);
    // A queued upload is stopped without a question even with the warning on.
    QTest::newRow("upload stop, queued, warned: not asked")
        << upStop << int(READY) << qint64(0) << true << QList<int>{} << 0 << int(STOPPED);
    QTest::newRow("upload remove, running, warned, Yes")
        << upRemove << int(RUNNING) << qint64(0) << true << QList<int>{yes} << 1 << -1;
    QTest::newRow("upload remove, running, warned, No")
        << upRemove << int(RUNNING) << qint64(0) << true << QList<int>{no} << 1 << int(RUNNING);
    QTest::newRow("upload remove, running, no warning")
        << upRemove << int(RUNNING) << qint64(0) << false << QList<int>{} << 0 << -1;
    // A stopped upload is removed without a question.
    QTest::newRow("upload remove, stopped, warned: not asked")
        << upRemove << int(STOPPED) << qint64(0) << true << QList<int>{} << 0 << -1;
}

void TestMainWindowCommands::stopAndRemove()
{
    QFETCH(QString, command);
    QFETCH(int, state);
    QFETCH(qint64, transferred);
    QFETCH(bool, warn);
    QFETCH(QList<int>, answers);
    QFETCH(int, asked);
    QFETCH(int, after);
    // "pressedDownloadStop" and "pressedDownloadDelete" contain "Download"; the upload slots do
    // not.
    const bool downloads = command.contains(QLatin1String("Download"));

    // The store must come first: ServiceFixture and the window both reach the store through g_db.
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    SilentServer silent;
    // Signed in for the download cookie and the uploader's user id; the
    // window itself was never told, so its queues start nothing by themselves.
    QVERIFY(net.signIn());
    net.slowDownloads();
    // Uploads go to the silent server, which never answers, so a started upload stays RUNNING
    // until the command acts on it.
    FileUploader::uploadUrl = silent.url(QStringLiteral("/upload/index3.php"));
    // Each list has its own warning setting: "1" turns the question on, "0" turns it off.
    g_db->setConfiguration(downloads ? DOWNLOAD_WARNCANCEL : UPLOAD_WARNCANCEL,
                           warn ? QStringLiteral("1") : QStringLiteral("0"));

    const QString dir = folder.path() + QStringLiteral("dl/");
    QVERIFY(QDir().mkpath(dir));
    QString name;
    QString localFile;
    // -1 means no local file to check. A running download later sets it to 0: the file must exist,
    // but its size is not compared because it keeps growing.
    qint64 sizeOnDisk = -1; // -1: no file to keep
    if (downloads) {
        // Only a running download needs the 4 MiB file, so that it cannot finish during the test.
        // The others are 1000 bytes, so 500 is half way.
        const StandInFile file = net.addFile(QStringLiteral("part.bin"), state == RUNNING ? 4 * MiB : 1000);
        name = file.name;
        localFile = dir + name;
        // A running row is stored as READY and is started inside the window, because the window
        // itself starts nothing.
        const int stored = state == RUNNING ? READY : state;
        g_db->insertDownload(net.recordFor(file, 0, dir, stored, transferred));
        if (transferred > 0) {
            writeFile(localFile, transferred);
            sizeOnDisk = transferred;
        }
    } else {
        name = QStringLiteral("send.bin");
        localFile = folder.makeFile(name, 200000);
        sizeOnDisk = 200000;
        // An upload reads its size from disk, so the 200000-byte file must exist before the window
        // loads the row.
        g_db->insertUpload(storedUpload(0, name, folder.path(), state == RUNNING ? READY : state));
    }

    // Declared outside the window's scope, so it can show, once the window has gone, whether the
    // transfer object was deleted.
    QPointer<FileTransfer> transfer;
    {
        MainWindow window(false, true);
        const QList<FileTransfer*>& list = downloads ? window.downloadList() : window.uploadList();
        QCOMPARE(list.size(), 1);
        transfer = list.at(0);
        if (state == RUNNING) {
            // setStatus returns whether the change was accepted; a refused start would make the
            // later state checks meaningless.
            QVERIFY(transfer->setStatus(RUNNING));
            if (downloads) {
                QTRY_VERIFY_WITH_TIMEOUT(transfer->info().transferred > 0, Patience);
                sizeOnDisk = 0;
            }
        }
        QCOMPARE(transfer->status(), state);

        transfer->setSelected(true);
        // Answers are queued before the command runs. The prompter hands them out in order as
        // questions come.
        for (int answer : answers)
            prompter.answer(QMessageBox::StandardButton(answer));
        QVERIFY(invoke(window, command.toLatin1().constData()));

        const QList<ScriptedPrompter::Call> questions = prompter.calls(ScriptedPrompter::Question);
        QCOMPARE(questions.size(), asked);
        QCOMPARE(prompter.pendingAnswers(), 0);
        // One download text serves both commands. For uploads, stop speaks of cancelling and
        // remove asks "Remove anyway?".
        const QString text =
            downloads ? downloadQuestion(name)
            : command == QLatin1String("pressedUploadStop")
                ? QStringLiteral("Do you really wish to cancel uploading file\n%1 ?\nAll data sent will be lost.").arg(name)
                : QStringLiteral("File %1\nis being uploaded to server, all data sent will be lost. Remove anyway?")
                      .arg(name);
        for (const ScriptedPrompter::Call& question : questions) {
            QCOMPARE(question.title, QStringLiteral("Warning"));
            QCOMPARE(question.text, text);
            // The questions have no parent widget.
            QCOMPARE(question.parent, nullptr);
        }

        const QStringList stored = downloads ? storedDownloadNames() : storedUploadNames();
        auto* table = widget<QTableWidget>(window, downloads ? "tableDownload" : "tableUpload");
        // On removal, the list, the table and the store are empty at once, but the object itself
        // is deleted only by the deferred delete.
        if (after < 0) {
            QVERIFY(list.isEmpty());
            QCOMPARE(table->rowCount(), 0);
            QVERIFY(stored.isEmpty());
            runDeferredDeletes();
            QVERIFY(transfer.isNull());
        } else {
            QCOMPARE(list.size(), 1);
            QCOMPARE(transfer->status(), after);
            QCOMPARE(table->rowCount(), 1);
            QCOMPARE(stored, QStringList{name});
        }
        // A removed or stopped transfer leaves the file on disk.
        if (sizeOnDisk >= 0) {
            // Neither stopping nor removing deletes the local file; if it was not running, its
            // size is unchanged too.
            QVERIFY(QFileInfo::exists(localFile));
            if (state != RUNNING)
                QCOMPARE(QFileInfo(localFile).size(), sizeOnDisk);
        }
    }
    // The window's destructor has run by now. Any deletions it scheduled are carried out before
    // the store is read again.
    runDeferredDeletes();
    // Nothing wrote a removed row back on the way out.
    const QStringList stored = downloads ? storedDownloadNames() : storedUploadNames();
    // The store is read after the window is gone: a removed row must not have been written back as
    // the window closed.
    QCOMPARE(stored, after < 0 ? QStringList() : QStringList{name});
    // No error box for any combination.
    QVERIFY(prompter.calls(ScriptedPrompter::Critical).isEmpty());
}

void TestMainWindowCommands::removeMixedSelection()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    QVERIFY(net.signIn());
    net.slowDownloads();
    g_db->setConfiguration(DOWNLOAD_WARNCANCEL, QStringLiteral("1"));
    const QString dir = folder.path() + QStringLiteral("dl/");
    QVERIFY(QDir().mkpath(dir));

    struct Row {
        QString name;
        int state;
        qint64 transferred;
        bool selected;
    };
    // Six rows, four of them selected. Selected rows sit above and below unselected rows, and each
    // selected row is in a different state.
    const QList<Row> rows{{QStringLiteral("keep-top.bin"), STOPPED, 0, false},
                          {QStringLiteral("paused.bin"), PAUSED, 500, true},
                          {QStringLiteral("running.bin"), RUNNING, 0, true},
                          {QStringLiteral("queued.bin"), READY, 0, true},
                          {QStringLiteral("keep-bottom.bin"), STOPPED, 0, false},
                          {QStringLiteral("finished.bin"), FINISHED, 1000, true}};
    for (int i = 0; i < rows.size(); ++i) {
        const Row& row = rows.at(i);
        const StandInFile file = net.addFile(row.name, row.state == RUNNING ? 4 * MiB : 1000);
        // The running one is stored READY and started below. Paused and finished rows get their
        // bytes on disk, so only those two have local files.
        g_db->insertDownload(net.recordFor(file, i, dir, row.state == RUNNING ? READY : row.state, row.transferred));
        if (row.transferred > 0)
            writeFile(dir + row.name, row.transferred);
    }

    MainWindow window(false, true);
    const QList<FileTransfer*>& list = window.downloadList();
    auto* table = widget<QTableWidget>(window, "tableDownload");
    // Row 2 is started and then checked for received bytes, so that it counts as running when the
    // command walks the selection.
    QVERIFY(list.at(2)->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(list.at(2)->info().transferred > 0, Patience);
    for (int i = 0; i < rows.size(); ++i)
        list.at(i)->setSelected(rows.at(i).selected);

    // What the table holds while each question is open.
    QList<QStringList> tableAtQuestion;
    // Column 1 of the table is taken each time a question opens, which shows what was already
    // removed at that moment.
    prompter.onCall = [&](const ScriptedPrompter::Call&) { tableAtQuestion << tableColumn(table, 1); };
    // Two Yes answers, one for each question the walk asks.
    prompter.answer(QMessageBox::Yes);
    prompter.answer(QMessageBox::Yes);
    QVERIFY(invoke(window, "pressedDownloadDelete"));

    // The rows that do not run go first, from the bottom up (only the paused
    // one with bytes is asked about), then the running one.
    QCOMPARE(questionTexts(prompter),
             (QStringList{downloadQuestion(QStringLiteral("paused.bin")), downloadQuestion(QStringLiteral("running.bin"))}));
    // Traced bottom up: finished.bin (row 5) goes unasked, keep-bottom is skipped, queued.bin goes
    // unasked, running.bin waits for the second pass, and paused.bin is asked about. So the first
    // snapshot still holds paused and running; the second, for running.bin, no longer holds
    // paused.
    QCOMPARE(tableAtQuestion,
             (QList<QStringList>{{"keep-top.bin", "paused.bin", "running.bin", "keep-bottom.bin"},
                                 {"keep-top.bin", "running.bin", "keep-bottom.bin"}}));
    const QStringList kept{QStringLiteral("keep-top.bin"), QStringLiteral("keep-bottom.bin")};
    QCOMPARE(listNames(list), kept);
    // The two kept rows are renumbered from 0 and 4 to 0 and 1.
    QCOMPARE(listRows(list), (QList<int>{0, 1}));
    QCOMPARE(tableColumn(table, 1), kept);
    QCOMPARE(storedDownloadNames(), kept);
    // The tab title counts what is left.
    QCOMPARE(widget<QTabWidget>(window, "tabWidget")->tabText(0), QStringLiteral("Downloaded files (2)"));
    // All three selected rows that had a local file keep it after removal.
    for (const char* left : {"paused.bin", "running.bin", "finished.bin"})
        QVERIFY2(QFileInfo::exists(dir + QLatin1String(left)), left);
}

void TestMainWindowCommands::removeManyRows_data()
{
    QTest::addColumn<bool>("downloads");
    // One character per row, so the length gives the row count. For example, "x.xx..xxx.x" is 11
    // rows, 7 removed and 4 kept.
    QTest::addColumn<QString>("selected"); // one character per row, 'x' selected

    QTest::newRow("downloads, blocks and gaps") << true << "x.xx..xxx.x";
    QTest::newRow("downloads, all") << true << "xxxxxxxx";
    QTest::newRow("uploads, every other") << false << "x.x.x.x.";
    QTest::newRow("uploads, the last rows") << false << "...xxxxx";
}

// Many selected rows go together: the store forgets them in one
// transaction (a process killed part-way through leaves every row stored),
// the remaining rows are numbered 0, 1, 2, ... and the tab counts them.
void TestMainWindowCommands::removeManyRows()
{
    QFETCH(bool, downloads);
    QFETCH(QString, selected);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    // The warning is on, but every row is queued with nothing received, so no question is asked
    // (checked below).
    g_db->setConfiguration(downloads ? DOWNLOAD_WARNCANCEL : UPLOAD_WARNCANCEL, QStringLiteral("1"));
    QStringList names;
    QStringList kept;
    for (int i = 0; i < selected.size(); ++i) {
        const QString name = QStringLiteral("row%1.bin").arg(i);
        names << name;
        if (selected.at(i) != QLatin1Char('x'))
            kept << name;
        // Queued: their removal stops them, which shows in their state cells.
        if (downloads) {
            // A download row needs no local file; an upload row needs its file on disk to be
            // loaded.
            g_db->insertDownload(storedDownload(i, name, folder.path(), READY));
        } else {
            folder.makeFile(name, 10);
            g_db->insertUpload(storedUpload(i, name, folder.path(), READY));
        }
    }

    MainWindow window(false, true);
    const QList<FileTransfer*>& list = downloads ? window.downloadList() : window.uploadList();
    auto* table = widget<QTableWidget>(window, downloads ? "tableDownload" : "tableUpload");
    QCOMPARE(listNames(list), names);
    for (int i = 0; i < selected.size(); ++i)
        list.at(i)->setSelected(selected.at(i) == QLatin1Char('x'));
    // The rows selected for removal. The check at the end needs at least three of them.
    const int going = int(selected.count(QLatin1Char('x')));

    // The files as they are on disk while the command runs: what a process
    // killed at that moment leaves for its next start. Taken as the state
    // cell of the third row that goes changes.
    QSet<int> stopping;
    QString killed;
    // Watches the table's model. Each removal first stops its queued row, and that change shows up
    // in the State column.
    connect(table->model(), &QAbstractItemModel::dataChanged, &window, [&](const QModelIndex& topLeft) {
        // Only State cells count, and only until the copy has been taken once.
        if (topLeft.column() != TransferColumn::State || !killed.isEmpty())
            return;
        // Distinct rows, since the same row may report its state more than once.
        stopping.insert(topLeft.row());
        if (stopping.size() < 3)
            return;
        // Copies the store's database and write-ahead log from the working folder, where
        // StoreFolder put config.db. The copy is what a restart would find if the process died at
        // this moment.
        QDir().mkpath(folder.path() + QStringLiteral("killed"));
        for (const QString& name : {QStringLiteral("config.db"), QStringLiteral("config.db-wal")}) {
            if (QFile::exists(name))
                QFile::copy(name, folder.path() + QStringLiteral("killed/") + name);
        }
        killed = folder.path() + QStringLiteral("killed/config.db");
    });

    // Removal without questions runs to the end inside this call.
    QVERIFY(invoke(window, downloads ? "pressedDownloadDelete" : "pressedUploadDelete"));
    // Removed transfers are deleted only here, after the command has finished.
    runDeferredDeletes();

    QVERIFY(prompter.calls().isEmpty());
    QCOMPARE(listNames(list), kept);
    QList<int> rows;
    for (int i = 0; i < kept.size(); ++i)
        rows << i;
    // Expected row numbers 0 to kept.size()-1; for "x.xx..xxx.x" that is 0, 1, 2, 3.
    QCOMPARE(listRows(list), rows);
    QCOMPARE(tableColumn(table, 1), kept);
    QCOMPARE(downloads ? storedDownloadNames() : storedUploadNames(), kept);
    QCOMPARE(widget<QTabWidget>(window, "tabWidget")->tabText(downloads ? 0 : 1),
             (downloads ? QStringLiteral("Downloaded files (%1)") : QStringLiteral("Uploaded files (%1)"))
                 .arg(kept.size()));
    // The rows that are kept end up unselected.
    for (const FileTransfer* transfer : list)
        QVERIFY(!transfer->isSelected());

    // All the rows or none: killed part-way, the store still held them all.
    QVERIFY(going >= 3);
    QVERIFY(!killed.isEmpty());
    QStringList storedAfterKill;
    {
        // storedDownloadNames() reads through g_db, and a DBManager opens config.db in the working
        // folder. Both are switched to the copy and restored before the block ends.
        DBManager* current = g_db;
        const QString here = QDir::currentPath();
        QDir::setCurrent(folder.path() + QStringLiteral("killed"));
        DBManager afterKill;
        g_db = &afterKill;
        // If the copy cannot be opened, the list stays empty and the comparison below fails.
        if (afterKill.initialize())
            storedAfterKill = downloads ? storedDownloadNames() : storedUploadNames();
        g_db = current;
        QDir::setCurrent(here);
    }
    // The copy taken at the third stop still holds every row: the removals had not been committed
    // then, so they go in one commit.
    QCOMPARE(storedAfterKill, names);
}

void TestMainWindowCommands::listChangesWhileAsking_data()
{
    QTest::addColumn<QString>("command");
    // Both commands remove the middle row and the row that asks for its own removal; they differ
    // only in what becomes of the first row asked about.
    QTest::addColumn<int>("after"); // the state of the one asked about; -1: removed

    QTest::newRow("stop") << "pressedDownloadStop" << int(STOPPED);
    QTest::newRow("remove") << "pressedDownloadDelete" << -1;
}

void TestMainWindowCommands::listChangesWhileAsking()
{
    QFETCH(QString, command);
    QFETCH(int, after);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    g_db->setConfiguration(DOWNLOAD_WARNCANCEL, QStringLiteral("1"));
    const QStringList names{QStringLiteral("top.bin"), QStringLiteral("middle.bin"), QStringLiteral("asked.bin"),
                            QStringLiteral("kept.bin")};
    for (int i = 0; i < names.size(); ++i) {
        // Rows 0 to 2 are paused with 500 of 1000 bytes on disk, so each would be asked about.
        // kept.bin is stopped and not selected.
        g_db->insertDownload(storedDownload(i, names.at(i), folder.path(), i == 3 ? STOPPED : PAUSED, 1000, 500));
        writeFile(folder.path() + names.at(i), 500);
    }

    MainWindow window(false, true);
    const QList<FileTransfer*>& list = window.downloadList();
    QPointer<FileTransfer> top = list.at(0);
    QPointer<FileTransfer> middle = list.at(1);
    QPointer<FileTransfer> asked = list.at(2);
    for (int i = 0; i < 3; ++i)
        list.at(i)->setSelected(true);

    // While the first question is open, the two other selected downloads go:
    // one asks for its own removal, the other is removed by the user.
    const FileTransfer* askedFirst = command == QLatin1String("pressedDownloadStop") ? top.data() : asked.data();
    // The Yes for the first question. The nested remove below queues its own Yes.
    prompter.answer(QMessageBox::Yes);
    bool changed = false;
    // Runs while the first question is open, and only once. The guard skips it when the nested
    // remove asks about middle.bin.
    prompter.onCall = [&](const ScriptedPrompter::Call&) {
        if (changed)
            return;
        changed = true;
        FileTransfer* byItself = askedFirst == top.data() ? asked.data() : top.data();
        // The other selected row asks for its own removal through killMe and is waited for until
        // it has left the list.
        emit byItself->killMe(byItself);
        QTRY_VERIFY_WITH_TIMEOUT(!list.contains(byItself), Patience);
        for (FileTransfer* transfer : list)
            transfer->setSelected(transfer == middle.data());
        prompter.answer(QMessageBox::Yes);
        // A remove command nested inside the open question. It removes middle.bin after one
        // question, and the Yes from the line above answers it.
        QVERIFY(invoke(window, "pressedDownloadDelete"));
        QVERIFY(!list.contains(middle.data()));
        // Only the row being asked about stays selected when the outer walk resumes.
        for (FileTransfer* transfer : list)
            transfer->setSelected(transfer == askedFirst);
    };
    // From an event loop, so the deletions of the rows removed meanwhile wait until the outer
    // command is done. Until then the outer walk still holds their pointers.
    fromEventLoop([&] { QVERIFY(invoke(window, command.toLatin1().constData())); });
    runDeferredDeletes();

    // The walk skipped what went meanwhile and asked about nothing else.
    const QString firstName = askedFirst == top.data() ? names.at(0) : names.at(2);
    // Only the first row and middle.bin were asked about. The row that removed itself and the rows
    // that went meanwhile got no question.
    QCOMPARE(questionTexts(prompter), (QStringList{downloadQuestion(firstName), downloadQuestion(names.at(1))}));
    QVERIFY(middle.isNull());
    QStringList left{names.at(3)};
    // Stop keeps the first row in the STOPPED state; remove takes it too, leaving only kept.bin.
    if (after >= 0) {
        left.prepend(firstName);
        QCOMPARE(list.at(0)->status(), after);
    }
    QCOMPARE(listNames(list), left);
    QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableDownload"), 1), left);
    QList<int> rows;
    for (int i = 0; i < left.size(); ++i)
        rows << i;
    QCOMPARE(listRows(list), rows);
}

void TestMainWindowCommands::removeWhileFileInformationPending_data()
{
    QTest::addColumn<bool>("withQuestion");

    QTest::newRow("removed alone") << false;
    QTest::newRow("removed, then another's question stays open") << true;
}

void TestMainWindowCommands::removeWhileFileInformationPending()
{
    QFETCH(bool, withQuestion);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    const int delayMs = 500;
    // Every get_info answer arrives 500 ms late, so the new row is still waiting when it is
    // removed.
    net.service.setFault(QStringLiteral("get_info"), StandInFault::delay(delayMs));
    g_db->setConfiguration(DOWNLOAD_WARNCANCEL, QStringLiteral("1"));
    g_db->setConfiguration(DOWNLOAD_AUTOSTART, QStringLiteral("1"));
    const QString dir = folder.path() + QStringLiteral("dl/");
    QVERIFY(QDir().mkpath(dir));

    // A partly downloaded row above (its question opens after the new row
    // has gone), and a row that still lacks its file information.
    const StandInFile paused = net.addFile(QStringLiteral("paused.bin"), 1000);
    const StandInFile pending = net.addFile(QStringLiteral("pending.bin"), 5000);
    int row = 0;
    if (withQuestion) {
        g_db->insertDownload(net.recordFor(paused, row++, dir, PAUSED, 500));
        writeFile(dir + paused.name, 500);
    }
    // A row as made from a pasted link: only the page URL, the folder and CREATING. It has no
    // name, direct URL or size.
    TransferInfo lacking;
    lacking.row = row;
    lacking.originalUrl = QString::fromUtf8(net.service.baseUrl() + pending.pagePath());
    lacking.filePath = dir;
    lacking.status = CREATING;
    g_db->insertDownload(lacking);

    MainWindow window(false, true);
    const QList<FileTransfer*>& list = window.downloadList();
    // One more row when the paused row was added above it.
    QCOMPARE(list.size(), row + 1);
    QPointer<FileTransfer> creating = list.last();
    QCOMPARE(creating->status(), int(CREATING));
    // The information request was sent before the removal, so its answer is still to come.
    QTRY_COMPARE_WITH_TIMEOUT(net.service.requestCount(QStringLiteral("get_info")), 1, Patience);

    // The question is answered only after the information's answer was due.
    prompter.onCall = [&](const ScriptedPrompter::Call&) { keepBoxOpen(delayMs + 1500); };
    // One No, for the paused row. The pending row is removed without a question, because it has no
    // bytes.
    prompter.answer(QMessageBox::No);
    for (FileTransfer* transfer : list)
        transfer->setSelected(true);
    fromEventLoop([&] { QVERIFY(invoke(window, "pressedDownloadDelete")); });
    // Two questions with the paused row, as in stopAndRemove's "No twice" case; none without it.
    QCOMPARE(prompter.calls(ScriptedPrompter::Question).size(), withQuestion ? 2 : 0);

    // Waits past the delay again, so that any late answer has been handled before the checks.
    QTest::qWait(delayMs + 1500);
    runDeferredDeletes();
    // The removed row is deleted, and its late information answer does not bring it back.
    QVERIFY(creating.isNull());
    const QStringList left = withQuestion ? QStringList{paused.name} : QStringList();
    QCOMPARE(listNames(list), left);
    auto* table = widget<QTableWidget>(window, "tableDownload");
    QCOMPARE(tableColumn(table, 1), left);
    QCOMPARE(storedDownloadNames(), left);
    if (withQuestion) {
        QCOMPARE(list.at(0)->status(), int(PAUSED));
        // The paused row's size cell still shows its own 1000 bytes.
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("1000 B"));
    }
    QVERIFY(prompter.calls(ScriptedPrompter::Critical).isEmpty());
    // No error box and no choice box, even though an answer came for a row that had gone.
    QVERIFY(prompter.calls(ScriptedPrompter::Choice).isEmpty());
}

void TestMainWindowCommands::removalAskedForByTheTransfer()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
    for (int i = 0; i < names.size(); ++i)
        g_db->insertDownload(storedDownload(i, names.at(i), folder.path(), STOPPED));
    folder.makeFile(QStringLiteral("u.txt"), 10);
    g_db->insertUpload(storedUpload(0, QStringLiteral("u.txt"), folder.path(), STOPPED));

    MainWindow window(false, true);
    const QList<FileTransfer*>& downloads = window.downloadList();
    const QList<FileTransfer*>& uploads = window.uploadList();
    QPointer<FileTransfer> a = downloads.at(0);
    QPointer<FileTransfer> b = downloads.at(1);
    QPointer<FileTransfer> upload = uploads.at(0);

    // A transfer of the other list: nothing is deleted, no row goes.
    QVERIFY(QMetaObject::invokeMethod(&window, "deleteDownloader", Q_ARG(FileTransfer*, upload.data())));
    QVERIFY(QMetaObject::invokeMethod(&window, "deleteUploader", Q_ARG(FileTransfer*, a.data())));
    // Both pointers still live: nothing was deleted.
    QVERIFY(upload && a);
    QCOMPARE(listNames(downloads), names);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(widget<QTableWidget>(window, "tableDownload")->rowCount(), 3);
    QCOMPARE(widget<QTableWidget>(window, "tableUpload")->rowCount(), 1);

    // One the remove command took already (its deletion is scheduled): the
    // late request deletes nothing a second time.
    b->setSelected(true);
    // Takes b from the list and schedules its deletion; the object lives until the deferred
    // deletes run.
    QVERIFY(invoke(window, "pressedDownloadDelete"));
    QVERIFY(!downloads.contains(b.data()));
    // A late request from b finds it no longer listed, so b is not deleted a second time.
    QVERIFY(QMetaObject::invokeMethod(&window, "deleteDownloader", Q_ARG(FileTransfer*, b.data())));
    QVERIFY(b);
    QCOMPARE(listNames(downloads), (QStringList{names.at(0), names.at(2)}));
    runDeferredDeletes();
    QVERIFY(b.isNull());

    // A listed one goes at once, and the rows behind it are numbered again.
    QVERIFY(QMetaObject::invokeMethod(&window, "deleteDownloader", Q_ARG(FileTransfer*, a.data())));
    QVERIFY(a.isNull());
    QCOMPARE(listNames(downloads), QStringList{names.at(2)});
    // c.bin, which was row 2, is renumbered to row 0.
    QCOMPARE(listRows(downloads), QList<int>{0});
    QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableDownload"), 1), QStringList{names.at(2)});
    QCOMPARE(widget<QTabWidget>(window, "tabWidget")->tabText(0), QStringLiteral("Downloaded files (1)"));
    QVERIFY(QMetaObject::invokeMethod(&window, "deleteUploader", Q_ARG(FileTransfer*, upload.data())));
    QVERIFY(upload.isNull());
    QVERIFY(uploads.isEmpty());
    // The upload tab's count reads 0 after its only row went.
    QCOMPARE(widget<QTabWidget>(window, "tabWidget")->tabText(1), QStringLiteral("Uploaded files (0)"));
}

// ---------------------------------------------------------------------------

void TestMainWindowCommands::pasteLinks_data()
{
    // 0 is the download tab, 1 the upload tab, 2 the search tab.
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("text"); // {n} stands for link n
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QList<int>>("links");
    QTest::addColumn<bool>("highlight");

    // Links are split on any white space; the order in the text is the order of the rows.
    QTest::newRow("download tab shown: no highlight") << 0 << "{1}  {2}\n{3}" << false << QList<int>{1, 2, 3} << false;
    QTest::newRow("upload tab shown: highlight") << 1 << "{1}\t{2}\r\n" << false << QList<int>{1, 2} << true;
    // No-break, em and ideographic spaces separate links too, and link 2 before link 1 stays in
    // that order.
    QTest::newRow("search tab shown, Unicode spaces: highlight")
        << 2 << QStringLiteral("\u00a0{2}\u2003{1}\u3000") << false << QList<int>{2, 1} << true;
    // Only white space yields no rows, so there is nothing to highlight.
    QTest::newRow("only white space: nothing, no highlight")
        << 1 << QStringLiteral(" \n\t\u00a0\v") << false << QList<int>{} << false;
    QTest::newRow("cancelled: nothing") << 1 << "{1}" << true << QList<int>{} << false;
}

void TestMainWindowCommands::pasteLinks()
{
    QFETCH(int, tab);
    QFETCH(QString, text);
    QFETCH(bool, cancel);
    QFETCH(QList<int>, links);
    QFETCH(bool, highlight);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    // The information is never answered: the new rows stay as they were made.
    net.service.setFault(QStringLiteral("get_info"), StandInFault::noAnswer());
    const QString dir = folder.path() + QStringLiteral("incoming/");
    g_db->setConfiguration(DOWNLOAD_FOLDER, dir);
    // Link n becomes base URL + "/file/n/linkn.bin"; for example, 2 becomes "/file/2/link2.bin".
    auto link = [&net](int n) {
        return QString::fromUtf8(net.service.baseUrl()) + QStringLiteral("/file/%1/link%1.bin").arg(n);
    };
    for (int n = 1; n <= 3; ++n)
        text.replace(QStringLiteral("{%1}").arg(n), link(n));

    MainWindow window(false, false);
    auto* tabs = widget<QTabWidget>(window, "tabWidget");
    tabs->setCurrentIndex(tab);
    const QString styleBefore = tabs->styleSheet();
    // The tab must not already be highlighted, or the check below would prove nothing.
    QVERIFY(styleBefore != highlightStyle);

    // Polls every 20 ms while the dialog's modal loop runs inside click(). It fills in the text
    // and presses accept or cancel.
    DialogAnswer<PasteDialog> answer([&](PasteDialog* dialog) {
        QCOMPARE(dialog->parentWidget(), nullptr);
        dialog->form()->textLinks->setPlainText(text);
        widget<QAbstractButton>(*dialog, cancel ? "btnCancel" : "btnAccept")->click();
    });
    // Returns only after the dialog has closed, so the answer has been given by then.
    widget<QToolButton>(window, "btnPaste")->click();
    QVERIFY(answer.answered);

    const QList<FileTransfer*>& list = window.downloadList();
    QStringList expected;
    for (int n : links)
        expected << link(n);
    QStringList made;
    // Each new row holds only its page URL and the configured download folder, and is CREATING.
    for (const FileTransfer* download : list) {
        const TransferInfo info = download->info();
        made << info.originalUrl;
        QCOMPARE(info.status, int(CREATING));
        QCOMPARE(info.filePath, dir);
        QCOMPARE(info.fileName, QString());
        QCOMPARE(info.url, QString());
        QCOMPARE(info.fileSize, qint64(0));
    }
    QCOMPARE(made, expected);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Downloaded files (%1)").arg(links.size()));
    // Pasting does not switch the shown tab.
    QCOMPARE(tabs->currentIndex(), tab);
    // A highlight only when rows were added while another tab was shown.
    QCOMPARE(tabs->styleSheet() == highlightStyle, highlight);
    if (highlight) // the animation runs and puts the tab back
        QTRY_COMPARE_WITH_TIMEOUT(tabs->styleSheet(), QStringLiteral("QTabBar::tab {height: 30px;}"), Patience);

    // Each new row asks the service for its information.
    QTRY_COMPARE_WITH_TIMEOUT(net.service.requestCount(QStringLiteral("get_info")), int(links.size()), Patience);
    QStringList asked;
    for (const StandInRequest& request : net.service.requests(QStringLiteral("get_info")))
        asked << request.queryValue(QStringLiteral("url"));
    asked.sort();
    expected.sort();
    QCOMPARE(asked, expected);
    QVERIFY(prompter.calls().isEmpty());
}

void TestMainWindowCommands::manyPastedLinksStoredTogether_data()
{
    QTest::addColumn<bool>("fileHeld");
    QTest::newRow("the file free") << false;
    // Another program holds the file for writing from just before the click
    // until every row is listed: the rows still get the download folder, and
    // reach the file once it lets go.
    QTest::newRow("another program writing the file") << true;
}

void TestMainWindowCommands::manyPastedLinksStoredTogether()
{
    QFETCH(bool, fileHeld);
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    const QString dir = folder.path() + QStringLiteral("incoming/");
    g_db->setConfiguration(DOWNLOAD_FOLDER, dir);
    g_db->setConfiguration(DOWNLOAD_AUTOSTART, QStringLiteral("0"));
    // More than one slice of rows.
    const int count = 3 * SlicedRows::MinRows + 17;
    QStringList links;
    QHash<QString, StandInFile> files; // by link
    for (int i = 0; i < count; ++i) {
        // Zero-padded to three digits, so 7 becomes "many 007.bin". Each size, 1000 + i, differs,
        // so a mixed-up row shows.
        const StandInFile file = net.addFile(QStringLiteral("many %1.bin").arg(i, 3, 10, QLatin1Char('0')), 1000 + i);
        links << QString::fromUtf8(net.service.baseUrl() + file.pagePath());
        files.insert(links.last(), file);
    }

    MainWindow window(false, false);
    // A baseline; only the write transactions made by the paste are counted.
    const quint32 before = g_db->writeTransactions();
    OtherProgram other;
    if (fileHeld)
        QCOMPARE(other.run(QStringLiteral("BEGIN EXCLUSIVE;")), QStringLiteral("ok"));
    DialogAnswer<PasteDialog> answer([&](PasteDialog* dialog) {
        dialog->form()->textLinks->setPlainText(links.join(QLatin1Char('\n')));
        widget<QAbstractButton>(*dialog, "btnAccept")->click();
    });
    widget<QToolButton>(window, "btnPaste")->click();
    QVERIFY(answer.answered);

    // Every row has its information and nothing is left to commit.
    const QList<FileTransfer*>& list = window.downloadList();
    // Every row is listed and stopped (autostart is off), and no transaction is open.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return list.size() == count && countInState(list, STOPPED) == count && !g_db->inTransaction();
        },
        Patience));
    if (fileHeld) {
        // Lets go of the file; the writes the window held back must then reach the store.
        other.end();
        QTRY_VERIFY_WITH_TIMEOUT(!g_db->hasHeldWrites(), Patience);
    }
    const quint32 transactions = g_db->writeTransactions() - before;
    // One commit per row would be `count` transactions; the answers that
    // arrive within a moment of each other go as one.
    QVERIFY2(transactions > 0 && transactions <= quint32(count / 2),
             qPrintable(QStringLiteral("%1 transactions for %2 rows").arg(transactions).arg(count)));

    // In the order of the text, each with its own file's information.
    for (int i = 0; i < count; ++i) {
        const TransferInfo info = list.at(i)->info();
        QCOMPARE(info.originalUrl, links.at(i));
        // Rows keep the order of the pasted text, even though answers may come in any order.
        QCOMPARE(info.row, i);
        QCOMPARE(info.fileName, files.value(links.at(i)).name);
    }
    QList<TransferInfo> stored;
    QVERIFY(g_db->loadDownloads(stored));
    QCOMPARE(stored.size(), count);
    for (const TransferInfo& row : stored) {
        // Looked up by page URL, so the check does not depend on the order in which the store
        // loads rows.
        const StandInFile file = files.value(row.originalUrl);
        QCOMPARE(row.fileName, file.name);
        QCOMPARE(row.filePath, dir);
        QCOMPARE(row.fileSize, file.size);
        QCOMPARE(row.url, QString::fromUtf8(net.service.baseUrl() + file.directPath()));
        QCOMPARE(row.status, int(STOPPED));
    }
    QCOMPARE(widget<QTabWidget>(window, "tabWidget")->tabText(0), QStringLiteral("Downloaded files (%1)").arg(count));

    // Each link was asked about once.
    QStringList asked;
    for (const StandInRequest& request : net.service.requests(QStringLiteral("get_info")))
        asked << request.queryValue(QStringLiteral("url"));
    asked.sort();
    links.sort();
    QCOMPARE(asked, links);
    QVERIFY(prompter.calls().isEmpty());
}

// ---------------------------------------------------------------------------

void TestMainWindowCommands::chooseFilesAddsUploads()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    g_db->setConfiguration(UPLOAD_AUTOSTART, QStringLiteral("0"));
    const QString dir = folder.path() + QStringLiteral("files/");
    QVERIFY(QDir().mkpath(dir));
    // Here a backslash is a character of a file name like any other.
    const QString backslashed = QStringLiteral("back\\slash.txt");
    writeFile(dir + QStringLiteral("a.txt"), 100);
    writeFile(dir + QStringLiteral("b.txt"), 200);
    writeFile(dir + backslashed, 300);
    // a.txt is already listed, so choosing it again is refused.
    g_db->insertUpload(storedUpload(0, QStringLiteral("a.txt"), dir, STOPPED));

    MainWindow window(false, true);
    // Four paths: a.txt again, b.txt twice, and the backslashed name.
    prompter.answer(QStringList{dir + QStringLiteral("a.txt"), dir + QStringLiteral("b.txt"),
                                dir + QStringLiteral("b.txt"), dir + backslashed});
    widget<QToolButton>(window, "btnUploadChoose")->click();

    const QList<ScriptedPrompter::Call> dialogs = prompter.calls(ScriptedPrompter::OpenFileNames);
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.at(0).title, QStringLiteral("Choose files"));
    // The first dialog starts in the home folder, since the fresh store has no upload folder.
    QCOMPARE(dialogs.at(0).text, QDir::homePath() + QLatin1Char('\n') + uploadFilter);
    QCOMPARE(dialogs.at(0).parent, &window);

    // One box per file already listed; the others are added.
    const QList<ScriptedPrompter::Call> boxes = prompter.calls(ScriptedPrompter::Critical);
    // a.txt was listed before; the second b.txt matches the b.txt that the same choice has just
    // added.
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).text, QStringLiteral("Uploaded files already include file\na.txt."));
    QCOMPARE(boxes.at(1).text, QStringLiteral("Uploaded files already include file\nb.txt."));
    for (const ScriptedPrompter::Call& box : boxes) {
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.parent, &window);
    }

    const QStringList names{QStringLiteral("a.txt"), QStringLiteral("b.txt"), backslashed};
    const QList<FileTransfer*>& list = window.uploadList();
    QCOMPARE(listNames(list), names);
    QCOMPARE(listRows(list), (QList<int>{0, 1, 2}));
    for (const FileTransfer* upload : list) {
        QCOMPARE(upload->info().filePath, dir);
        QCOMPARE(upload->status(), int(STOPPED));
    }
    // The upload names the file that is there.
    QCOMPARE(list.at(2)->info().fileSize, qint64(300));
    QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableUpload"), 1), names);
    QCOMPARE(storedUploadNames(), names);
    // The folder of the chosen files is stored as the new upload folder.
    QCOMPARE(g_db->getConfiguration(UPLOAD_FOLDER), dir);
    QCOMPARE(widget<QTabWidget>(window, "tabWidget")->tabText(1), QStringLiteral("Uploaded files (3)"));

    // The next dialog opens where the last files were chosen.
    widget<QToolButton>(window, "btnUploadChoose")->click();
    QCOMPARE(prompter.calls(ScriptedPrompter::OpenFileNames).size(), 2);
    QCOMPARE(prompter.calls(ScriptedPrompter::OpenFileNames).at(1).text, dir + QLatin1Char('\n') + uploadFilter);
}

void TestMainWindowCommands::manyChosenFilesInOneTransaction()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    g_db->setConfiguration(UPLOAD_AUTOSTART, QStringLiteral("0"));
    const QString dir = folder.path() + QStringLiteral("files/");
    QVERIFY(QDir().mkpath(dir));
    const int count = 1000;
    QStringList names;
    QStringList chosen;
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        // Sizes cycle from 1 to 50 bytes; for example, i = 73 gives 1 + 73 % 50 = 24.
        writeFile(dir + names.last(), 1 + i % 50);
        chosen << dir + names.last();
    }
    // One of them is listed already, and one is chosen twice.
    g_db->insertUpload(storedUpload(0, names.at(0), dir, STOPPED));
    // names.at(1) appears twice, so the list holds 1001 paths and yields 999 new rows.
    chosen << dir + names.at(1);

    MainWindow window(false, true);
    const quint32 before = g_db->writeTransactions();
    // A baseline for how often the store's list was read.
    const int listReads = g_db->listReads();
    prompter.answer(chosen);
    widget<QToolButton>(window, "btnUploadChoose")->click();

    // The rows and the folder in one transaction; no file read the list.
    QCOMPARE(g_db->writeTransactions() - before, quint32(1));
    // The duplicate check never went back to the store to read the list.
    QCOMPARE(g_db->listReads(), listReads);

    // Both duplicates refused, each with its box.
    const QList<ScriptedPrompter::Call> boxes = prompter.calls(ScriptedPrompter::Critical);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).text, QStringLiteral("Uploaded files already include file\n%1.").arg(names.at(0)));
    QCOMPARE(boxes.at(1).text, QStringLiteral("Uploaded files already include file\n%1.").arg(names.at(1)));

    QCOMPARE(listNames(window.uploadList()), names);
    QList<TransferInfo> stored;
    QVERIFY(g_db->loadUploads(stored));
    QCOMPARE(stored.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(stored.at(i).fileName, names.at(i));
        QCOMPARE(stored.at(i).filePath, dir);
        QCOMPARE(stored.at(i).status, int(STOPPED));
        // Row 0 is the stored row, whose size is the placeholder 1 set by storedUpload().
        if (i > 0) // the new rows hold the size on disk
            QCOMPARE(stored.at(i).fileSize, qint64(1 + i % 50));
    }
    QCOMPARE(g_db->getConfiguration(UPLOAD_FOLDER), dir);
    QCOMPARE(widget<QTabWidget>(window, "tabWidget")->tabText(1), QStringLiteral("Uploaded files (%1)").arg(count));
}

void TestMainWindowCommands::chooseFilesStartFolder_data()
{
    // Relative to the store folder; an empty string stores an empty folder.
    QTest::addColumn<QString>("stored"); // "files/": a folder that exists; "gone/": one that does not
    QTest::addColumn<bool>("home");

    QTest::newRow("nothing stored: home folder") << "" << true;
    QTest::newRow("existing folder") << "files/" << false;
    QTest::newRow("removed folder: home folder") << "gone/" << true;
    // A path that names a file is not used as a start folder.
    QTest::newRow("a file, not a folder: home folder") << "files/a.txt" << true;
}

void TestMainWindowCommands::chooseFilesStartFolder()
{
    QFETCH(QString, stored);
    QFETCH(bool, home);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    SilentServer silent;
    // Signed in for the uploader's user id, with uploads going to the silent server, so a started
    // upload stays RUNNING.
    QVERIFY(net.signIn());
    FileUploader::uploadUrl = silent.url(QStringLiteral("/upload/index3.php"));
    const QString dir = folder.path() + QStringLiteral("files/");
    QVERIFY(QDir().mkpath(dir));
    writeFile(dir + QStringLiteral("a.txt"), 100);
    const QString storedFolder = stored.isEmpty() ? QString() : folder.path() + stored;
    g_db->setConfiguration(UPLOAD_FOLDER, storedFolder);
    // A queued upload that the window does not start by itself (checked just below).
    g_db->insertUpload(storedUpload(0, QStringLiteral("a.txt"), dir, READY));

    MainWindow window(false, true);
    QCOMPARE(window.uploadList().at(0)->status(), int(READY));
    // Cancelled (no answer scripted): nothing is added and the folder stays,
    // but the upload queue runs all the same.
    widget<QToolButton>(window, "btnUploadChoose")->click();
    const QList<ScriptedPrompter::Call> dialogs = prompter.calls(ScriptedPrompter::OpenFileNames);
    QCOMPARE(dialogs.size(), 1);
    // The first line of the call's text is the start folder: the stored one if it is an existing
    // folder, otherwise the home folder.
    QCOMPARE(dialogs.at(0).text.section(QLatin1Char('\n'), 0, 0), home ? QDir::homePath() : storedFolder);
    QCOMPARE(window.uploadList().size(), 1);
    QCOMPARE(g_db->getConfiguration(UPLOAD_FOLDER), storedFolder);
    // The choose command starts the upload queue even when nothing was chosen.
    QCOMPARE(window.uploadList().at(0)->status(), int(RUNNING));
}

// With QtWidgets included, QTEST_MAIN makes a QApplication, which the window and its dialogs need.
QTEST_MAIN(TestMainWindowCommands)
#include "tst_mainwindowcommands.moc"
