// Start-up benchmark: the real client started on a store with a long
// download list. For each list length it builds a config.db with that many
// stored download rows (every state, mostly finished ones, as a list that
// has grown for years), starts the built client executable on it headless and
// prints the time until its window is shown, the time until its event loop is
// first idle, and its resident memory then, next to the targets (at 10,000
// rows: shown in under 1 s, under 150 MB resident). At the end it runs the
// queue benchmark (brivantel-queue-bench: one scheduler run and the sort ticks
// over 10,000 downloads) unless told not to. The start's figures include the
// store's checks of the file (its tables and columns, and the integrity check
// that reads every page).
//
//   brivantel-startup-bench [--rows 0,1000,10000] [--runs N] [--client PATH]
//                           [--queue-bench PATH | --no-queue-bench] [--quit]
//   brivantel-startup-bench --make-store DIR [--rows N]
//
// The second form only builds DIR/work/config.db with N rows (the first of
// --rows) and DIR/home, and exits: for starting the client by hand, under a
// profiler, in the same set-up.
//
// Each run gets a folder of its own: the client's working folder (which holds
// config.db), HOME and the XDG folders (so the single-instance lock and the
// user settings are private to the run), QT_QPA_PLATFORM=offscreen, the
// service addresses on a closed loopback port and no automatic sign-in, so
// nothing leaves the machine and no download starts.
//
// How the client reports its moments: with BRIVANTEL_STARTUP_REPORT=<file> in
// its environment it appends lines "<what> <ns>" to that file, <ns> being
// CLOCK_MONOTONIC in nanoseconds (std::chrono::steady_clock):
//   start  main() began
//   shown  the main window received its first Show event
//   idle   the event loop had nothing left to do: the last time it went to
//          wait for events before 200 ms in which no event was delivered
// (app/StartupReport). The benchmark takes its own clock reading just before
// it starts the process, so the figures include loading the executable. The
// resident memory (VmRSS, and the peak VmHWM) is read from /proc once the
// idle line is there. The figure of each list length is the median of the
// runs. With --quit the client is then ended with SIGTERM (its quit path,
// which writes both lists back in one transaction) and the time until it has
// exited is shown too, with the targets (under 1 s at 10,000 rows, under 3 s
// at 30,000, which --quit adds to the default lengths) and the time per
// stored row, which stays about the same as the list grows; a client that
// has not exited after 300 s shows "> 300". Then the quit is timed once more
// at 10,000 rows with another program (this benchmark's own connection)
// holding a write lock on config.db from before the SIGTERM until the client
// has exited: the quit gives up its writes after its one bound (target:
// exited within 6 s). Without --quit the client is killed.

#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tools/bench/ProcStatus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>

#ifndef BRIVANTEL_CLIENT_PATH
#define BRIVANTEL_CLIENT_PATH ""
#endif
#ifndef BRIVANTEL_QUEUE_BENCH_PATH
#define BRIVANTEL_QUEUE_BENCH_PATH ""
#endif

namespace {

const qint64 MiB = 1024 * 1024;
const int TargetRows = 10000;
const double TargetShownS = 1.0;
const double TargetRssMB = 150.0;
// The quit path's targets: list length and seconds.
const QList<QPair<int, double>> QuitTargets = {{10000, 1.0}, {30000, 3.0}};
// The quit with another program holding a write lock all through it.
const int LockedQuitRows = 10000;
const double LockedQuitTargetS = 6.0;
const int QuitCapS = 300;

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2;
}

// The state of stored row i: half finished, the rest spread over every
// other state, a few left RUNNING by a run that ended abruptly.
int stateOf(int i)
{
    const int k = i % 100;
    if (k < 50)
        return FINISHED;
    if (k < 65)
        return READY;
    if (k < 75)
        return PAUSED;
    if (k < 85)
        return STOPPED;
    if (k < 95)
        return ERROR;
    if (k < 98)
        return RUNNING;
    return CREATING;
}

// A store as the client makes it, then `rows` download rows in one
// transaction.
bool buildStore(const QString& folder, int rows, QString* error)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    {
        DBManager store;
        if (!store.initialize() || !store.migrateConfiguration()) {
            QDir::setCurrent(previous);
            *error = QStringLiteral("the store could not be made");
            return false;
        }
    }
    QDir::setCurrent(previous);

    sqlite3* db = nullptr;
    if (sqlite3_open((folder + QStringLiteral("/config.db")).toUtf8().constData(), &db) != SQLITE_OK) {
        *error = QStringLiteral("config.db does not open");
        sqlite3_close(db);
        return false;
    }
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO downloads(row, status, file_name, file_size, downloaded, file_path, "
                       "original_url, url, error_text) VALUES (?,?,?,?,?,?,?,?,?);",
                       -1, &insert, nullptr);
    bool ok = insert != nullptr;
    for (int i = 0; ok && i < rows; ++i) {
        const int state = stateOf(i);
        const qint64 size = MiB * ((qint64(i) * 7919) % 1000 + 1) + i;
        qint64 done = size * (i % 100) / 100;
        QString text;
        switch (state) {
        case FINISHED:
            done = size;
            break;
        case STOPPED:
        case CREATING:
            done = 0;
            break;
        case READY:
            text = QStringLiteral("In queue");
            break;
        case ERROR:
            text = QStringLiteral("Insufficient credit to download file.");
            break;
        default:
            break;
        }
        const QByteArray name = QStringLiteral("file-%1.bin").arg(i, 6, 10, QLatin1Char('0')).toUtf8();
        const QByteArray path =
            QStringLiteral("%1/downloads/%2/").arg(folder).arg(i % 20, 2, 10, QLatin1Char('0')).toUtf8();
        const QByteArray page = QStringLiteral("http://127.0.0.1:9/file/%1/x").arg(i).toUtf8();
        const QByteArray link = QStringLiteral("http://127.0.0.1:9/dl/%1/x").arg(i).toUtf8();
        const QByteArray errorText = text.toUtf8();
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_int(insert, 2, state);
        sqlite3_bind_text(insert, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, size);
        sqlite3_bind_int64(insert, 5, done);
        sqlite3_bind_text(insert, 6, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, page.constData(), int(page.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 8, link.constData(), int(link.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 9, errorText.constData(), int(errorText.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close(db);
    if (!ok)
        *error = QStringLiteral("the rows could not be written");
    return ok;
}

// DIR/work, the client's working folder, and DIR/home with the XDG folders
// (the runtime folder private to its owner, as the lock there requires).
bool makeFolders(const QString& dir)
{
    const QString home = dir + QStringLiteral("/home");
    bool ok = true;
    for (const QString& folder : {dir + QStringLiteral("/work"), home + QStringLiteral("/config"),
                                  home + QStringLiteral("/data"), home + QStringLiteral("/cache"),
                                  home + QStringLiteral("/runtime")})
        ok = QDir().mkpath(folder) && ok;
    return QFile::setPermissions(home + QStringLiteral("/runtime"),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
           && ok;
}

// "<what> <ns>" lines of the client's report.
std::optional<qint64> reported(const QByteArray& report, const QByteArray& what)
{
    for (const QByteArray& line : report.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && fields.at(0) == what)
            return fields.at(1).toLongLong();
    }
    return std::nullopt;
}

// A field of /proc/<pid>/status in MB ("VmRSS", "VmHWM"); -1 when unreadable.
double statusMB(qint64 pid, const QByteArray& field)
{
    const qint64 kib = procStatusKiB(QString::number(pid), field);
    return kib < 0 ? -1 : double(kib) / 1024.0;
}

struct Run {
    bool ok = false;
    QString error;
    double shownS = -1;
    double idleS = -1;
    double rssMB = -1;
    double peakMB = -1;
    double quitS = -1;
    bool quitCapped = false; // still running when the quit cap ran out
};

// Another program's write lock on the store file, from take() until the
// object goes.
class WriteLock
{
public:
    ~WriteLock()
    {
        if (handle)
            sqlite3_exec(handle, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(handle);
    }
    bool take(const QString& file)
    {
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &handle, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK)
            return false;
        // The client may be writing just then.
        sqlite3_busy_timeout(handle, 10000);
        return sqlite3_exec(handle, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* handle = nullptr;
};

Run runClient(const QString& client, int rows, bool quit, bool lockedQuit = false)
{
    Run run;
    QTemporaryDir base;
    if (!base.isValid()) {
        run.error = QStringLiteral("no temporary folder");
        return run;
    }
    const QString work = base.filePath(QStringLiteral("work"));
    const QString home = base.filePath(QStringLiteral("home"));
    if (!makeFolders(base.path())) {
        run.error = QStringLiteral("the run's folders could not be made");
        return run;
    }
    if (!buildStore(work, rows, &run.error))
        return run;

    const QString reportFile = base.filePath(QStringLiteral("startup-report"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("BRIVANTEL_API_HOST"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("BRIVANTEL_UPLOAD_HOST"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("BRIVANTEL_SITE_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("BRIVANTEL_NONINTERACTIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("BRIVANTEL_STARTUP_REPORT"), reportFile);
    env.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    QProcess process;
    process.setProgram(client);
    process.setWorkingDirectory(work);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    const QString errorLog = base.filePath(QStringLiteral("client-stderr"));
    process.setStandardErrorFile(errorLog);

    const qint64 t0 = monotonicNs();
    process.start();
    if (!process.waitForStarted(10000)) {
        run.error = QStringLiteral("the client did not start: ") + process.errorString();
        return run;
    }

    QByteArray report;
    const qint64 deadline = t0 + qint64(180) * 1000000000;
    while (monotonicNs() < deadline) {
        if (process.state() != QProcess::Running) {
            QFile log(errorLog);
            log.open(QIODevice::ReadOnly);
            run.error = QStringLiteral("the client ended before it was idle: ")
                        + QString::fromLocal8Bit(log.readAll().right(2000));
            return run;
        }
        QFile file(reportFile);
        if (file.open(QIODevice::ReadOnly))
            report = file.readAll();
        if (reported(report, "idle"))
            break;
        QThread::msleep(5);
    }
    const std::optional<qint64> shown = reported(report, "shown");
    const std::optional<qint64> idle = reported(report, "idle");
    if (idle) {
        run.rssMB = statusMB(process.processId(), "VmRSS");
        run.peakMB = statusMB(process.processId(), "VmHWM");
    }

    WriteLock lock;
    if (quit && idle && lockedQuit && !lock.take(work + QStringLiteral("/config.db"))) {
        run.error = QStringLiteral("the store file's write lock could not be taken");
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    if (quit && idle) {
        const qint64 asked = monotonicNs();
        ::kill(pid_t(process.processId()), SIGTERM);
        if (process.waitForFinished(QuitCapS * 1000))
            run.quitS = double(monotonicNs() - asked) / 1e9;
        else
            run.quitCapped = true;
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
    if (!shown || !idle) {
        run.error = QStringLiteral("no report from the client (is it built with the start-up hook?)");
        return run;
    }
    run.shownS = double(*shown - t0) / 1e9;
    run.idleS = double(*idle - t0) / 1e9;
    run.ok = true;
    return run;
}

QString figure(double value, int decimals)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

QString quitFigure(const Run& run)
{
    return run.quitCapped ? QStringLiteral("> %1").arg(QuitCapS) : figure(run.quitS, 3);
}

} // namespace

int main(int argc, char** argv)
{
    // The store's own notes while the benchmark makes it are not results.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            QTextStream(stderr) << message << Qt::endl;
    });
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption rowsOption(QStringLiteral("rows"),
                                  QStringLiteral("List lengths, comma-separated (0,1000,10000; with --quit "
                                                 "also 30000)."),
                                  QStringLiteral("N,N,..."));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per list length (3)."),
                                  QStringLiteral("N"), QStringLiteral("3"));
    QCommandLineOption clientOption(QStringLiteral("client"), QStringLiteral("The client executable."),
                                    QStringLiteral("PATH"), QString::fromUtf8(BRIVANTEL_CLIENT_PATH));
    QCommandLineOption queueOption(QStringLiteral("queue-bench"), QStringLiteral("The queue benchmark executable."),
                                   QStringLiteral("PATH"), QString::fromUtf8(BRIVANTEL_QUEUE_BENCH_PATH));
    QCommandLineOption noQueueOption(QStringLiteral("no-queue-bench"), QStringLiteral("Skip the queue benchmark."));
    QCommandLineOption quitOption(QStringLiteral("quit"),
                                  QStringLiteral("End each client by its quit path and time it."));
    QCommandLineOption makeStoreOption(QStringLiteral("make-store"),
                                       QStringLiteral("Only build DIR/work/config.db and DIR/home."),
                                       QStringLiteral("DIR"));
    parser.addOptions(
        {rowsOption, runsOption, clientOption, queueOption, noQueueOption, quitOption, makeStoreOption});
    parser.process(app);

    const bool quit = parser.isSet(quitOption);
    QString lengthList = parser.value(rowsOption);
    if (!parser.isSet(rowsOption))
        lengthList = quit ? QStringLiteral("0,1000,10000,30000") : QStringLiteral("0,1000,10000");
    QList<int> lengths;
    for (const QString& part : lengthList.split(QLatin1Char(','), Qt::SkipEmptyParts))
        lengths.append(qMax(0, part.trimmed().toInt()));
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const QString client = parser.value(clientOption);

    QTextStream out(stdout);
    if (parser.isSet(makeStoreOption)) {
        const QString dir = QDir(parser.value(makeStoreOption)).absolutePath();
        QString error;
        if (!makeFolders(dir) || !buildStore(dir + QStringLiteral("/work"), lengths.value(0), &error)) {
            out << "failed: " << error << Qt::endl;
            return 1;
        }
        out << "cd " << dir << "/work && HOME=" << dir << "/home XDG_CONFIG_HOME=" << dir
            << "/home/config XDG_DATA_HOME=" << dir << "/home/data XDG_CACHE_HOME=" << dir
            << "/home/cache XDG_RUNTIME_DIR=" << dir
            << "/home/runtime QT_QPA_PLATFORM=offscreen BRIVANTEL_API_HOST=127.0.0.1:9 "
               "BRIVANTEL_UPLOAD_HOST=127.0.0.1:9 BRIVANTEL_SITE_URL=http://127.0.0.1:9 "
               "BRIVANTEL_NONINTERACTIVE=1 "
            << client << Qt::endl;
        return 0;
    }
    if (client.isEmpty() || !QFile::exists(client)) {
        out << "no client executable at '" << client << "' (build the target brivantel, or --client PATH)"
            << Qt::endl;
        return 2;
    }
    out << "client " << client << ", median of " << runs << " runs per list length" << Qt::endl;
    out << qSetFieldWidth(8) << Qt::right << "rows" << qSetFieldWidth(12) << "shown (s)" << qSetFieldWidth(14)
        << "idle (s)" << qSetFieldWidth(12) << "RSS (MB)" << qSetFieldWidth(12) << "peak (MB)";
    if (quit)
        out << qSetFieldWidth(12) << "quit (s)";
    out << qSetFieldWidth(0) << Qt::endl;

    bool allOk = true;
    std::optional<Run> atTarget;
    QList<QPair<int, Run>> quitRuns;
    for (int rows : lengths) {
        QList<double> shown, idle, rss, peak, quitTimes;
        bool quitCapped = false;
        QString error;
        for (int i = 0; i < runs; ++i) {
            const Run run = runClient(client, rows, quit);
            if (!run.ok) {
                error = run.error;
                break;
            }
            shown << run.shownS;
            idle << run.idleS;
            rss << run.rssMB;
            peak << run.peakMB;
            if (run.quitS >= 0)
                quitTimes << run.quitS;
            quitCapped = quitCapped || run.quitCapped;
        }
        if (!error.isEmpty()) {
            out << qSetFieldWidth(8) << rows << qSetFieldWidth(0) << "  failed: " << error << Qt::endl;
            allOk = false;
            continue;
        }
        Run summary;
        summary.ok = true;
        summary.shownS = median(shown);
        summary.idleS = median(idle);
        summary.rssMB = median(rss);
        summary.peakMB = median(peak);
        // One run over the cap makes the figure unknown: it is at least the cap.
        summary.quitCapped = quitCapped;
        summary.quitS = quitCapped ? -1 : median(quitTimes);
        out << qSetFieldWidth(8) << rows << qSetFieldWidth(12) << figure(summary.shownS, 3) << qSetFieldWidth(14)
            << figure(summary.idleS, 3) << qSetFieldWidth(12) << figure(summary.rssMB, 1) << qSetFieldWidth(12)
            << figure(summary.peakMB, 1);
        if (quit)
            out << qSetFieldWidth(12) << quitFigure(summary);
        out << qSetFieldWidth(0) << Qt::endl;
        if (rows == TargetRows)
            atTarget = summary;
        if (quit)
            quitRuns.append({rows, summary});
    }

    if (atTarget) {
        const bool shownOk = atTarget->shownS < TargetShownS;
        const bool rssOk = atTarget->rssMB < TargetRssMB;
        out << "targets at " << TargetRows << " rows: window shown " << figure(atTarget->shownS, 3)
            << " s (target < " << TargetShownS << " s) " << (shownOk ? "ok" : "MISSED") << ", resident "
            << figure(atTarget->rssMB, 1) << " MB (target < " << TargetRssMB << " MB) " << (rssOk ? "ok" : "MISSED")
            << Qt::endl;
        allOk = allOk && shownOk && rssOk;
    }

    if (quit) {
        for (const auto& [rows, summary] : std::as_const(quitRuns)) {
            if (rows > 0 && summary.quitS >= 0)
                out << "quit at " << rows << " rows: " << figure(summary.quitS * 1e6 / rows, 1)
                    << " us per stored row" << Qt::endl;
            for (const auto& [targetRows, targetS] : QuitTargets) {
                if (rows != targetRows)
                    continue;
                const bool quitOk = !summary.quitCapped && summary.quitS >= 0 && summary.quitS < targetS;
                out << "target at " << rows << " rows: quit " << quitFigure(summary) << " s (target < " << targetS
                    << " s) " << (quitOk ? "ok" : "MISSED") << Qt::endl;
                allOk = allOk && quitOk;
            }
        }
    }

    if (quit) {
        const Run locked = runClient(client, LockedQuitRows, true, true);
        if (!locked.ok) {
            out << "quit with a write lock held: " << locked.error << Qt::endl;
            allOk = false;
        } else {
            const bool lockedOk = !locked.quitCapped && locked.quitS >= 0 && locked.quitS < LockedQuitTargetS;
            out << "quit at " << LockedQuitRows << " rows with another program holding a write lock all through: "
                << quitFigure(locked) << " s (target < " << LockedQuitTargetS << " s) " << (lockedOk ? "ok" : "MISSED")
                << Qt::endl;
            allOk = allOk && lockedOk;
        }
    }

    if (!parser.isSet(noQueueOption)) {
        const QString queueBench = parser.value(queueOption);
        if (queueBench.isEmpty() || !QFile::exists(queueBench)) {
            out << "no queue benchmark at '" << queueBench << "' (build brivantel-queue-bench)" << Qt::endl;
        } else {
            out << Qt::endl << "scheduler run and sort ticks (" << queueBench << "):" << Qt::endl;
            out.flush();
            QProcess queue;
            queue.setProcessChannelMode(QProcess::ForwardedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            queue.setProcessEnvironment(env);
            queue.start(queueBench, {QStringLiteral("--rows"), QString::number(TargetRows)});
            queue.waitForFinished(-1);
        }
    }
    return allOk ? 0 : 1;
}
