// Commands on many selected rows, in the main window itself (headless unless
// a display is there), over a stored list of real downloads: select all,
// a sort by a column with every row selected, moving every row but the
// first up and every row but the last down, and removing every row. Each
// figure is the time from the command until the window has handled it and
// painted itself again (what the user waits for), the median of --runs
// (removal: once per list). Then, in a new window signed in to an
// in-process stand-in service, every row of a list of stopped downloads is
// selected and started, and the longest pause of the event loop is measured
// while the queue runs: the window must keep repainting.
//
//   brivantel-list-bench [--rows N,N...] [--runs N] [--queue-seconds N]

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tools/bench/Median.h"
#include "tools/standin/DownloadHandler.h"
#include "tools/standin/StandInAccounts.h"
#include "tools/standin/StandInService.h"
#include "transfer/FileTransfer.h"
#include "ui/AppGlobals.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const qint64 MiB = 1024 * 1024;

// Targets in ms: at 10,000 rows, and at 30,000 (linear growth, with room).
double commandTarget(int rows)
{
    return rows <= 10000 ? 300 : rows <= 30000 ? 1000 : 1000.0 * rows / 30000;
}
const double RepaintTargetMs = 100;

void report(QTextStream& out, const QString& what, double ms, double targetMs)
{
    out << qSetFieldWidth(64) << Qt::left << what << qSetFieldWidth(0) << QString::number(ms, 'f', 1)
        << " ms   target < " << targetMs << " ms   " << (ms < targetMs ? "ok" : "MISSED") << Qt::endl;
}

template <typename T>
T* widget(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// The time in ms that `command` takes, with the events it leaves (deferred
// deletions, repaints) handled and the window painted once more.
double timed(QWidget* window, const std::function<void()>& command)
{
    QElapsedTimer clock;
    clock.start();
    command();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    window->repaint();
    return double(clock.nsecsElapsed()) / 1e6;
}

// A working folder with a store of `rows` stopped downloads of `url`, each
// of `size` bytes, or (size 0) of sizes falling with the row, so that a
// sort by size reverses the list.
class StoredList
{
public:
    StoredList(int rows, const QString& url, qint64 size = 0)
        : previous(QDir::currentPath())
    {
        QDir::setCurrent(folder.path());
        g_db = new DBManager;
        g_db->initialize();
        g_db->migrateConfiguration();
        g_db->setConfiguration(DOWNLOAD_WARNCANCEL, QStringLiteral("1"));
        const QString dir = folder.path() + QStringLiteral("/dl/");
        QDir().mkpath(dir);
        // Written past the store, in one transaction: the store's own insert
        // looks for the pair first, and a list of 30,000 would take minutes
        // to set up.
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(DBManager::databaseFileName.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            qFatal("the store could not be opened");
        sqlite3_stmt* insert = nullptr;
        sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(raw,
                           "INSERT INTO downloads(row, status, file_name, file_size, downloaded, file_path, "
                           "original_url, url, error_text) VALUES (?, ?, ?, ?, 0, ?, ?, ?, '');",
                           -1, &insert, nullptr);
        const QByteArray folderText = dir.toUtf8();
        const QByteArray link = url.toUtf8();
        for (int i = 0; i < rows; ++i) {
            const QByteArray name = QStringLiteral("file %1.bin").arg(i, 6, 10, QLatin1Char('0')).toUtf8();
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_int(insert, 2, STOPPED);
            sqlite3_bind_text(insert, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, size > 0 ? size : 64 * MiB - i);
            sqlite3_bind_text(insert, 5, folderText.constData(), int(folderText.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, link.constData(), int(link.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 7, link.constData(), int(link.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                qFatal("a stored row could not be written");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        if (sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("the stored rows could not be written");
        sqlite3_close(raw);
    }
    ~StoredList()
    {
        delete g_db;
        g_db = nullptr;
        QDir::setCurrent(previous);
    }

    int storedRows() const
    {
        QList<TransferInfo> rows;
        g_db->loadDownloads(rows);
        return int(rows.size());
    }

private:
    QTemporaryDir folder;
    QString previous;
};

std::unique_ptr<MainWindow> shownWindow(bool autologin)
{
    auto window = std::make_unique<MainWindow>(autologin, false);
    window->resize(1000, 700);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
    QTableWidget* table = widget<QTableWidget>(*window, "tableDownload");
    table->setFocus();
    QApplication::processEvents();
    if (!table->hasFocus())
        qFatal("the download table did not get the focus");
    return window;
}

void selectRows(QTableWidget* table, int first, int last)
{
    QItemSelection selection(table->model()->index(first, 0), table->model()->index(last, table->columnCount() - 1));
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

bool allSelected(const MainWindow& window, int from, int to)
{
    const QList<FileTransfer*>& list = window.downloadList();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i)->isSelected() != (i >= from && i <= to))
            return false;
    }
    return true;
}

void commands(QTextStream& out, int rows, int runs)
{
    StoredList stored(rows, QStringLiteral("http://127.0.0.1:9/dl/1/file.bin"));
    QElapsedTimer setUp;
    setUp.start();
    std::unique_ptr<MainWindow> window = shownWindow(false);
    QTableWidget* table = widget<QTableWidget>(*window, "tableDownload");
    out << "(" << rows << " stored downloads shown in " << setUp.elapsed() << " ms)" << Qt::endl;
    const double target = commandTarget(rows);
    auto invoke = [&](const char* slot) { QMetaObject::invokeMethod(window.get(), slot); };

    QList<double> selectAll, sort, moveUp, moveDown;
    for (int run = 0; run < runs; ++run) {
        table->clearSelection();
        // Every tenth row selected by hand first, as a user's selection
        // might be: select all replaces it.
        for (int i = 0; i < rows; i += 10)
            window->downloadList().at(i)->setSelected(true);
        selectAll << timed(window.get(), [&] { invoke("selectAll"); });
        if (!allSelected(*window, 0, rows - 1))
            out << "unexpected: not every row selected" << Qt::endl;

        // Size ascending reverses the list; descending reverses it back.
        sort << timed(window.get(), [&] { QMetaObject::invokeMethod(window.get(), "downloadHeaderClicked", Q_ARG(int, 2)); });
        sort << timed(window.get(), [&] { QMetaObject::invokeMethod(window.get(), "downloadHeaderClicked", Q_ARG(int, 2)); });
        QMetaObject::invokeMethod(window.get(), "downloadHeaderClicked", Q_ARG(int, 2)); // unsorted again
        if (!allSelected(*window, 0, rows - 1) || window->downloadList().first()->info().fileName
                                                     != QStringLiteral("file 000000.bin"))
            out << "unexpected: the sort lost the order or the selection" << Qt::endl;

        selectRows(table, 1, rows - 1);
        moveUp << timed(window.get(), [&] { invoke("pressedDownloadMoveUp"); });
        if (!allSelected(*window, 0, rows - 2))
            out << "unexpected: the moved rows are not the selected ones" << Qt::endl;
        moveDown << timed(window.get(), [&] { invoke("pressedDownloadMoveDown"); });
        if (!allSelected(*window, 1, rows - 1)
            || window->downloadList().first()->info().fileName != QStringLiteral("file 000000.bin"))
            out << "unexpected: moving down did not undo moving up" << Qt::endl;
    }
    // A download that removes itself (a finished one, say) from the top: the
    // rows below must change as fast as before, as a sort shows.
    FileTransfer* top = window->downloadList().first();
    g_db->deleteDownload(top->info());
    // As a download that deletes its own row does: it writes no more, or its
    // next write would find its row lost and store it again.
    top->retire();
    const double own = timed(window.get(), [&] {
        QMetaObject::invokeMethod(window.get(), "deleteDownloader", Q_ARG(FileTransfer*, top));
    });
    const double sortAfterOwn = timed(window.get(), [&] {
        QMetaObject::invokeMethod(window.get(), "downloadHeaderClicked", Q_ARG(int, 2));
    });
    if (window->downloadList().size() != rows - 1
        || window->downloadList().first()->info().fileName
               != QStringLiteral("file %1.bin").arg(rows - 1, 6, 10, QLatin1Char('0')))
        out << "unexpected: the list after a download's own removal" << Qt::endl;

    report(out, QStringLiteral("%1 rows: select all (Ctrl+A)").arg(rows), median(selectAll), target);
    report(out, QStringLiteral("%1 rows: sort by size, every row selected").arg(rows), median(sort), target);
    report(out, QStringLiteral("%1 rows: move up, all but the first selected").arg(rows), median(moveUp), target);
    report(out, QStringLiteral("%1 rows: move down, all but the last selected").arg(rows), median(moveDown), target);
    report(out, QStringLiteral("%1 rows: the top row removes itself").arg(rows), own, target);
    report(out, QStringLiteral("%1 rows: then a sort by size").arg(rows), sortAfterOwn, target);

    invoke("selectAll");
    const double removal = timed(window.get(), [&] { invoke("pressedDownloadDelete"); });
    if (!window->downloadList().isEmpty() || table->rowCount() != 0 || stored.storedRows() != 0)
        out << "unexpected: rows left after removing all" << Qt::endl;
    report(out, QStringLiteral("%1 rows: remove all (Del)").arg(rows), removal, target);
}

// Every other row: the most blocks of rows a removal can meet.

void removeEveryOther(QTextStream& out, int rows)
{
    StoredList stored(rows, QStringLiteral("http://127.0.0.1:9/dl/1/file.bin"));
    std::unique_ptr<MainWindow> window = shownWindow(false);
    QTableWidget* table = widget<QTableWidget>(*window, "tableDownload");
    QItemSelection selection;
    for (int i = 0; i < rows; i += 2)
        selection.select(table->model()->index(i, 0), table->model()->index(i, table->columnCount() - 1));
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    const double ms = timed(window.get(), [&] { QMetaObject::invokeMethod(window.get(), "pressedDownloadDelete"); });
    if (window->downloadList().size() != rows / 2 || stored.storedRows() != rows / 2)
        out << "unexpected: not half of the rows left" << Qt::endl;
    report(out, QStringLiteral("%1 rows: remove every other row").arg(rows), ms, commandTarget(rows));
    // The rows that stayed change as fast as before: a sort hands every one
    // of them new cells.
    const double sort = timed(window.get(), [&] {
        QMetaObject::invokeMethod(window.get(), "downloadHeaderClicked", Q_ARG(int, 2));
    });
    if (window->downloadList().first()->info().fileName != QStringLiteral("file %1.bin").arg((rows - 1) % 2 ? rows - 1 : rows - 2, 6, 10, QLatin1Char('0')))
        out << "unexpected: the sort after the removal" << Qt::endl;
    report(out, QStringLiteral("%1 rows: then a sort of the half left").arg(rows), sort, commandTarget(rows));
}

// Starts every one of `rows` stopped downloads and watches the event loop
// while the queue runs for `seconds`.
void startMany(QTextStream& out, int rows, int seconds)
{
    StandInService service;
    if (!service.listen(0))
        qFatal("the stand-in could not listen on 127.0.0.1");
    auto* downloads = new DownloadHandler(&service);
    service.addHandler(downloads);
    // Files that take a few seconds each: the running rows refresh every
    // second, and downloads end every so often, each end asking for the
    // credit, whose answer starts the next.
    DownloadHandler::Behaviour paced;
    paced.bytesPerSecond = 100 * 1024;
    downloads->setBehaviour(paced);
    const QString account = QStringLiteral("bench");
    const QString password = QStringLiteral("secret");
    service.accounts().add(account, password, qint64(1) << 50);
    const StandInFile file = service.catalogue().addFile(QStringLiteral("file.bin"), 256 * 1024);
    qputenv("BRIVANTEL_API_HOST", service.host().toUtf8());
    delete g_serverApi;
    g_serverApi = ServerApi::getInstance(nullptr);

    StoredList stored(rows, QString::fromUtf8(service.baseUrl() + file.directPath()), file.size);
    std::unique_ptr<MainWindow> window = shownWindow(true);
    QSignalSpy signedIn(g_serverApi, &ServerApi::loginResultReceived);
    g_serverApi->login(account, StandInAccounts::digestOf(password));
    if (!signedIn.wait(30000))
        qFatal("no sign-in");
    QApplication::processEvents();

    QMetaObject::invokeMethod(window.get(), "selectAll");
    const double start = timed(window.get(), [&] { QMetaObject::invokeMethod(window.get(), "pressedDownloadStart"); });
    report(out, QStringLiteral("%1 rows: start every stopped row").arg(rows), start, commandTarget(rows));

    // A tick every 10 ms: the longest gap between two is the longest the
    // window could not repaint. Paints of the table are counted to show
    // that it does repaint meanwhile.
    QTableWidget* table = widget<QTableWidget>(*window, "tableDownload");
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    table->viewport()->installEventFilter(&counter);
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    qint64 longestNs = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestNs = qMax(longestNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    clock.start();
    sinceTick.start();
    ticks.start();
    loop.exec();
    int finished = 0;
    int running = 0;
    int queued = 0;
    for (const FileTransfer* transfer : window->downloadList()) {
        finished += transfer->status() == FINISHED;
        running += transfer->status() == RUNNING;
        queued += transfer->status() == READY;
    }
    out << "(queue ran " << seconds << " s: " << finished << " finished, " << running << " running, " << queued
        << " queued, " << counter.paints << " paints of the table)" << Qt::endl;
    if (finished + running == 0)
        out << "unexpected: nothing ran" << Qt::endl;
    report(out, QStringLiteral("%1 rows started: longest pause while the queue runs").arg(rows),
           double(longestNs) / 1e6 - 10, RepaintTargetMs);
    window.reset();
    delete g_serverApi;
    g_serverApi = nullptr;
    g_loggedIn = false;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption rowsOption(QStringLiteral("rows"), QStringLiteral("Rows of the lists, comma-separated (10000,30000)."),
                                  QStringLiteral("N,N..."), QStringLiteral("10000,30000"));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per figure (3)."), QStringLiteral("N"),
                                  QStringLiteral("3"));
    QCommandLineOption queueOption(QStringLiteral("queue-seconds"),
                                   QStringLiteral("How long the started queue is watched (10)."), QStringLiteral("N"),
                                   QStringLiteral("10"));
    parser.addOption(rowsOption);
    parser.addOption(runsOption);
    parser.addOption(queueOption);
    parser.process(app);
    QList<int> rowCounts;
    for (const QString& part : parser.value(rowsOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
        rowCounts << qMax(3, part.toInt());
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const int seconds = qMax(1, parser.value(queueOption).toInt());

    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    g_appVersion = QStringLiteral("bench");
    g_networkManager = new QNetworkAccessManager;

    QTextStream out(stdout);
    out << "commands on every row, median of " << runs << " runs (removal: one run)" << Qt::endl;
    for (int rows : rowCounts) {
        commands(out, rows, runs);
        removeEveryOther(out, rows);
        startMany(out, rows, seconds);
    }
    delete g_networkManager;
    g_networkManager = nullptr;
    return 0;
}
