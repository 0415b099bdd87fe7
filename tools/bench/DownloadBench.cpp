// Download benchmark: one large file, fetched through FileDownloader without
// a limit and at limits, and by curl from the same server (at the same
// limits with its --limit-rate). Prints throughput, CPU time (also per GiB)
// and peak memory side by side; at each limit also the rate of a queue of
// small files downloaded in turn and the most bytes any one second brought
// to the file. Then a session: many small files downloaded in turn by one
// client process, with its resident memory at idle after each hundred,
// thousand, ... of them.
//
//   brivantel-download-bench [--size-mib N] [--limit-kib N,N] [--window-s N] [--rounds N]
//                            [--limited-rounds N] [--queue-ms N] [--small-files N] [--small-kib N]
//                            [--dir PATH]
//   brivantel-download-bench --url URL --size BYTES [same options]
//
// --rounds 0, --limit-kib 0 and --small-files 0 each leave that part out.
//
// Without --url the server is a local stand-in service (its own process,
// single-threaded) with a file of --size-mib MiB. With --url the file comes
// from another server (nginx-bench.sh beside this file starts nginx on
// loopback for it); --size gives its length in bytes, and each round's
// FileDownloader copy is compared whole with curl's copy of the same round.
//
// Every measured client runs as a child process of its own, so that its CPU
// time and peak memory (getrusage through wait4) belong to it alone.

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tools/bench/ChildRun.h"
#include "tools/bench/ProcStatus.h"
#include "tools/standin/DownloadHandler.h"
#include "tools/standin/StandInService.h"
#include "transfer/FileDownloader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const qint64 KiB = 1024;
const qint64 MiB = 1024 * 1024;
const double GiB = 1024.0 * 1024 * 1024;
// The limited runs (the client's and curl's) settle this long before their
// rate is measured.
const int LimitedWarmUpMs = 2000;
// What the downloads of the session may keep, from its first checkpoint to its
// last, beyond the memory of their rows (which stay, as a finished row does).
const double SessionGrowthTargetMiB = 4;
// The queue of small files at a limit: how long each queue run starts new
// files (the stand-in offers enough of them for that, and some more).
const int QueueSeconds = 10;
// The targets at a limit: the queue's rate against the limit, and the most
// bytes of any one second at the file against the limit.
const double QueueBelowTargetPercent = 15;
const double QueueAboveTargetPercent = 10;
const double LargestSecondTarget = 1.5;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return timevalSeconds(usage.ru_utime) + timevalSeconds(usage.ru_stime);
}

// Resident set size now, in KiB.
qint64 residentKiB()
{
    return qMax(qint64(0), procStatusKiB(QStringLiteral("self"), "VmRSS"));
}

// The counts of a file (or of a queue of files) sampled over time, and the
// most bytes between two samples at most a second apart: never more than the
// file received in some second, as late samples only shorten the window.
class SecondSampler
{
public:
    SecondSampler() { m_clock.start(); }
    void add(qint64 bytes)
    {
        const qint64 now = m_clock.elapsed();
        m_samples.append({now, bytes});
        while (!m_samples.isEmpty() && now - m_samples.first().first > 1000)
            m_samples.removeFirst();
        for (const auto& sample : std::as_const(m_samples))
            m_largest = qMax(m_largest, bytes - sample.second);
    }
    qint64 largest() const { return m_largest; }

private:
    QElapsedTimer m_clock;
    QList<QPair<qint64, qint64>> m_samples; // the last second's
    qint64 m_largest = 0;
};

// ---------------------------------------------------------------------------
// The server process: the stand-in with the download route and one file.

// `files` small files of `smallSize` bytes follow the large one, one "FILE
// <path>" line each, then `queueFiles` files of each of `queueSizes` bytes for
// the limited queues, one "QUEUE <size> <path>" line each, then "END".
int serve(qint64 size, int files, qint64 smallSize, int queueFiles, const QList<qint64>& queueSizes)
{
    StandInService service;
    if (!service.listen(0))
        return 2;
    service.addHandler(new DownloadHandler(&service));
    const StandInFile file = service.catalogue().addFile(QStringLiteral("bench.bin"), size);
    StandInAccount* demo = service.accounts().byName(StandInAccounts::demoName());
    demo->credit = Q_INT64_C(1) << 60;
    QTextStream out(stdout);
    out << "PORT " << service.port() << " HASH " << demo->hash << " PATH " << QString::fromUtf8(file.directPath())
        << Qt::endl;
    for (int i = 0; i < files; ++i) {
        const StandInFile small = service.catalogue().addFile(QStringLiteral("small%1.bin").arg(i), smallSize);
        out << "FILE " << QString::fromUtf8(small.directPath()) << '\n';
    }
    for (qint64 queueSize : queueSizes) {
        for (int i = 0; i < queueFiles; ++i) {
            const StandInFile queued =
                service.catalogue().addFile(QStringLiteral("queued%1-%2.bin").arg(queueSize).arg(i), queueSize);
            out << "QUEUE " << queueSize << ' ' << QString::fromUtf8(queued.directPath()) << '\n';
        }
    }
    out << "END" << Qt::endl;
    return serveUntilStdinCloses(&service);
}

// ---------------------------------------------------------------------------
// A client process: FileDownloader, unlimited (until finished) or at a limit
// (over a measuring window after a short warm-up).

// Whether the whole of `path` equals the whole of `reference`.
bool sameContent(const QString& path, const QString& reference)
{
    QFile a(path);
    QFile b(reference);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        if (a.read(4 * MiB) != b.read(4 * MiB))
            return false;
    }
    return true;
}

// Runs the event loop while `downloader` is running, looking every `pollMs`.
void runUntilItStops(FileDownloader* downloader, int pollMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (downloader->status() != RUNNING)
            loop.quit();
    });
    poll.start(pollMs);
    loop.exec();
}

// The process-wide objects a downloader needs, with the store in `dir`;
// signed in to the demo account when `signIn`. false when the sign-in got no
// answer.
bool setUpProcess(const QString& host, bool signIn, const QString& dir)
{
    QDir::setCurrent(dir);
    g_db = new DBManager;
    g_db->initialize();
    g_networkManager = new QNetworkAccessManager;
    g_networkManager->setProxy(QNetworkProxy::NoProxy);
    g_serverApi = new ServerApi(nullptr, host);
    if (!signIn)
        return true;
    QSignalSpy signedIn(g_serverApi, &ServerApi::loginResultReceived);
    g_serverApi->login(StandInAccounts::demoName(), StandInAccounts::digestOf(StandInAccounts::demoPassword()));
    return signedIn.wait(10000);
}

// A client of files listed in `listFile` (one path a line): the paths, and
// the process set up and signed in. 0, or the client's exit code when the
// list cannot be read (4) or the sign-in got no answer (3).
int setUpListClient(const QString& host, const QString& listFile, const QString& dir, QList<QByteArray>* paths)
{
    QFile list(listFile);
    if (!list.open(QIODevice::ReadOnly))
        return 4;
    *paths = list.readAll().split('\n');
    return setUpProcess(host, true, dir) ? 0 : 3;
}

// `signIn`: the stand-in's download route wants the demo account's cookie;
// another server is asked without one. `reference`: a copy of the file to
// compare with, or "-" for the stand-in's own content.
int client(const QString& host, bool signIn, const QString& link, qint64 size, int limit, int windowSeconds,
           const QString& dir, const QString& reference, const QString& resultFile)
{
    if (!setUpProcess(host, signIn, dir))
        return 3;

    QTableWidget table(1, 9);
    QList<FileTransfer*> list;
    TransferInfo info;
    info.fileName = QStringLiteral("bench.bin");
    info.filePath = dir + QLatin1Char('/');
    info.url = link;
    info.originalUrl = link;
    info.fileSize = size;
    info.status = READY;
    QFile::remove(info.filePath + info.fileName);
    auto* downloader = new FileDownloader(info, &list, &table);
    list.append(downloader);
    downloader->setSpeedLimit(limit);
    downloader->initialize();

    const qint64 idleKiB = residentKiB();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    downloader->setStatus(RUNNING);

    QString result;
    QTextStream out(&result);
    double cpu = 0;
    if (limit == 0) {
        runUntilItStops(downloader, 50);
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        // The download's own CPU time, before the content check reads the file.
        cpu = cpuSeconds() - cpuBefore;
        const qint64 bytes = QFileInfo(info.filePath + info.fileName).size();
        bool contentOk = bytes == size;
        QFile written(info.filePath + info.fileName);
        if (contentOk && reference != QLatin1String("-")) {
            contentOk = sameContent(info.filePath + info.fileName, reference);
        } else if (contentOk && written.open(QIODevice::ReadOnly)) {
            // Spot checks of the content: the first, the last and some middle MiB.
            const int fileId = link.section(QLatin1Char('/'), -2, -2).toInt();
            for (int i = 0; i <= 8 && contentOk; ++i) {
                const qint64 at = qMax<qint64>(0, qMin(size - MiB, size / 8 * i));
                written.seek(at);
                contentOk = written.read(MiB) == StandInCatalogue::content(fileId, at, qMin(MiB, size - at));
            }
        }
        out << "state " << downloader->status() << "\nbytes " << bytes << "\nwall " << wall << "\ncontent_ok "
            << (contentOk ? 1 : 0) << "\n";
    } else {
        // Warm-up: the first seconds fill the buffers; the rate counts from
        // then on, the CPU time and the bytes from the request on (as curl's
        // do).
        {
            QEventLoop loop;
            QTimer::singleShot(LimitedWarmUpMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const qint64 startBytes = QFileInfo(info.filePath + info.fileName).size();
        QElapsedTimer window;
        window.start();
        {
            QEventLoop loop;
            QTimer::singleShot(windowSeconds * 1000, &loop, &QEventLoop::quit);
            loop.exec();
        }

        const double wall = double(window.nsecsElapsed()) / 1e9;
        const qint64 allBytes = QFileInfo(info.filePath + info.fileName).size();
        cpu = cpuSeconds() - cpuBefore;
        out << "state " << downloader->status() << "\nbytes " << allBytes - startBytes << "\nwall " << wall
            << "\nall_bytes " << allBytes << "\n";
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out << "cpu " << cpu << "\nidle_kib " << idleKiB << "\npeak_kib " << usage.ru_maxrss << "\n";
    out.flush();

    delete downloader;
    QFile::remove(info.filePath + info.fileName);
    delete g_serverApi;
    delete g_networkManager;
    delete g_db;

    QFile file(resultFile);
    if (!file.open(QIODevice::WriteOnly))
        return 4;
    file.write(result.toUtf8());
    return 0;
}

// ---------------------------------------------------------------------------
// A session: the small files of `listFile` (one direct path a line) downloaded
// in turn, each row kept in the table as the client keeps finished rows (the
// file itself is removed, to spare the disk). At each checkpoint the process
// is left idle for a moment and its resident memory read. With `run` false
// the same rows are made as finished ones that never ran: the rows' own
// memory, which the downloads' must not exceed by much.

// The counts after which the memory is read: 100, 1,000, 3,000, 10,000, ...
// up to `count`, and `count` itself.
QList<int> sessionCheckpoints(int count)
{
    QList<int> points;
    for (int step : {100, 1000, 3000, 10000, 30000}) {
        if (step < count)
            points.append(step);
    }
    points.append(count);
    return points;
}

void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    // What was deleted later is gone by now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int sessionClient(const QString& host, const QString& listFile, int count, qint64 fileSize, bool run,
                  const QString& dir, const QString& resultFile)
{
    QList<QByteArray> paths;
    if (const int notSetUp = setUpListClient(host, listFile, dir, &paths))
        return notSetUp;

    QTableWidget table(0, 9);
    QList<FileTransfer*> rows;
    QString result;
    QTextStream out(&result);
    idleFor(300);
    out << "rss_0 " << residentKiB() << "\n";
    const QList<int> checkpoints = sessionCheckpoints(count);
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count && i < paths.size(); ++i) {
        TransferInfo info;
        info.row = table.rowCount();
        info.fileName = QStringLiteral("small%1.bin").arg(i);
        info.filePath = dir + QLatin1Char('/');
        info.url = QStringLiteral("http://") + host + QString::fromLatin1(paths.at(i));
        info.originalUrl = info.url;
        info.fileSize = fileSize;
        info.status = run ? READY : FINISHED;
        info.transferred = run ? 0 : fileSize;
        table.insertRow(info.row);
        auto* downloader = new FileDownloader(info, &rows, &table);
        rows.append(downloader);
        downloader->initialize();
        if (run) {
            downloader->setStatus(RUNNING);
            runUntilItStops(downloader, 1);
        }
        if (downloader->status() != FINISHED)
            ++failed;
        QFile::remove(info.filePath + info.fileName);
        if (checkpoints.contains(i + 1)) {
            idleFor(300);
            out << "rss_" << i + 1 << ' ' << residentKiB() << "\n";
        }
    }
    out << "failed " << failed << "\nwall " << double(clock.nsecsElapsed()) / 1e9 << "\n";
    out.flush();

    qDeleteAll(rows);
    delete g_serverApi;
    delete g_networkManager;
    delete g_db;
    QFile file(resultFile);
    if (!file.open(QIODevice::WriteOnly))
        return 4;
    file.write(result.toUtf8());
    return 0;
}

// ---------------------------------------------------------------------------
// A queue at a limit: the files of `listFile` downloaded in turn at `limit`,
// each started as the one before it ends, until `seconds` have passed. The
// rate is that of the queue, from the first start to the last end; the
// count of the queue is sampled every 10 ms for its largest second.

int queueClient(const QString& host, const QString& listFile, qint64 fileSize, int limit, int seconds,
                const QString& dir, const QString& resultFile)
{
    QList<QByteArray> paths;
    if (const int notSetUp = setUpListClient(host, listFile, dir, &paths))
        return notSetUp;

    QTableWidget table(0, 9);
    QList<FileTransfer*> rows;
    qint64 done = 0; // bytes of the files that ended
    FileDownloader* current = nullptr;
    SecondSampler samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler,
                     [&] { samples.add(done + (current ? current->info().transferred : 0)); });
    sampler.start(10);
    int failed = 0;
    int files = 0;
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& path : paths) {
        if (path.isEmpty() || clock.elapsed() >= qint64(seconds) * 1000)
            break;
        TransferInfo info;
        info.row = table.rowCount();
        info.fileName = QStringLiteral("queued%1.bin").arg(files);
        info.filePath = dir + QLatin1Char('/');
        info.url = QStringLiteral("http://") + host + QString::fromLatin1(path);
        info.originalUrl = info.url;
        info.fileSize = fileSize;
        info.status = READY;
        table.insertRow(info.row);
        auto* downloader = new FileDownloader(info, &rows, &table);
        rows.append(downloader);
        downloader->setSpeedLimit(limit);
        downloader->initialize();
        current = downloader;
        {
            QEventLoop loop;
            QObject::connect(downloader, &FileTransfer::transferEnded, &loop, &QEventLoop::quit);
            downloader->setStatus(RUNNING);
            if (downloader->status() == RUNNING)
                loop.exec();
        }
        current = nullptr;
        ++files;
        if (downloader->status() == FINISHED)
            done += downloader->info().transferred;
        else
            ++failed;
        samples.add(done);
        QFile::remove(info.filePath + info.fileName);
    }
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    QString result;
    QTextStream out(&result);
    out << "files " << files << "\nfailed " << failed << "\nbytes " << done << "\nwall " << wall
        << "\nlargest_second " << samples.largest() << "\n";
    out.flush();

    qDeleteAll(rows);
    delete g_serverApi;
    delete g_networkManager;
    delete g_db;
    QFile file(resultFile);
    if (!file.open(QIODevice::WriteOnly))
        return 4;
    file.write(result.toUtf8());
    return 0;
}

// ---------------------------------------------------------------------------
// The parent: starts the server, runs each client as a child and reports.

QString mibps(double bytes, double secs)
{
    return secs > 0 ? QString::number(bytes / MiB / secs, 'f', 1) : QStringLiteral("-");
}

QString cpuPerGiB(double cpu, double bytes)
{
    return bytes > 0 ? QString::number(cpu / (bytes / GiB), 'f', 2) : QStringLiteral("-");
}

QString ratioText(double a, double b)
{
    return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

struct Options {
    QString url;          // empty: the stand-in serves the large file
    qint64 size = 0;      // bytes of the large file
    QList<int> limits;    // bytes per second of the limited runs
    int windowSeconds = 20;
    int rounds = 5;       // unlimited rounds
    int limitedRounds = 3;
    int sessionFiles = 3000;
    qint64 sessionFileSize = 0;
    int queueMs = 300;    // each file of a limit's queue lasts this long at the limit
    QString baseDir;
};

// One measured run of either client.
struct Round {
    double bytes = 0;     // the unlimited run's bytes; the limited run's bytes in its window
    double wall = 0;
    double allBytes = 0;  // bytes over the whole run (the limited runs)
    double cpu = 0;
    double peakKiB = 0;
    double idleKiB = 0;
    double largestSecond = 0; // the most bytes of one second at the file (the client's runs)
    int state = -1;
    int exitCode = -1;
    double rate() const { return wall > 0 ? bytes / wall : 0; }
    double cpuPerGiB() const { return allBytes > 0 ? cpu / (allBytes / GiB) : 0; }
};

template<typename Key>
Round medianBy(QList<Round> list, Key key)
{
    std::sort(list.begin(), list.end(), [&key](const Round& a, const Round& b) { return key(a) < key(b); });
    return list.at(list.size() / 2);
}

int orchestrate(const Options& options)
{
    QTextStream out(stdout);
    QTemporaryDir dir(options.baseDir + QStringLiteral("/brivantel-bench-XXXXXX"));
    if (!dir.isValid()) {
        out << "cannot make a folder under " << options.baseDir << Qt::endl;
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const bool standIn = options.url.isEmpty();
    const qint64 size = options.size;

    // The stand-in serves the large file (without --url) and the session's
    // small files.
    QProcess server;
    QString standInHost;
    QString standInPath;
    QString hash;
    const QString sessionList = dir.filePath(QStringLiteral("session.txt"));
    // A limit's queue files hold queueMs at the limit: a queue that moves
    // below the limit shows the pump, not the fixed cost of each file.
    auto queueFileSize = [&options](int limit) { return qMax<qint64>(1, qint64(limit) * options.queueMs / 1000); };
    auto queueList = [&dir](qint64 size) { return dir.filePath(QStringLiteral("queue-%1.txt").arg(size)); };
    QStringList queueSizes;
    for (int limit : options.limits)
        queueSizes << QString::number(queueFileSize(limit));
    const int queueFiles = QueueSeconds * 1000 / options.queueMs + 20;
    if (standIn || options.sessionFiles > 0 || !options.limits.isEmpty()) {
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(self, {QStringLiteral("--serve"), QStringLiteral("--size-mib"),
                            QString::number(standIn ? size / MiB : 1), QStringLiteral("--small-files"),
                            QString::number(options.sessionFiles), QStringLiteral("--small-kib"),
                            QString::number(options.sessionFileSize / KiB), QStringLiteral("--queue-files"),
                            QString::number(queueFiles), QStringLiteral("--queue-sizes"),
                            queueSizes.isEmpty() ? QStringLiteral("-") : queueSizes.join(QLatin1Char(','))});
        if (!server.waitForReadyRead(20000)) {
            out << "the stand-in did not start" << Qt::endl;
            return 1;
        }
        const QList<QByteArray> words = server.readLine().trimmed().split(' ');
        if (words.size() != 6) {
            out << "unexpected answer of the stand-in" << Qt::endl;
            return 1;
        }
        standInHost = QStringLiteral("127.0.0.1:") + QString::fromLatin1(words.at(1));
        hash = QString::fromLatin1(words.at(3));
        standInPath = QString::fromLatin1(words.at(5));
        QFile paths(sessionList);
        if (!paths.open(QIODevice::WriteOnly))
            return 1;
        for (;;) {
            // Whole lines only: a read may end inside one.
            while (!server.canReadLine()) {
                if (!server.waitForReadyRead(20000)) {
                    out << "the stand-in did not list its files" << Qt::endl;
                    return 1;
                }
            }
            const QByteArray line = server.readLine().trimmed();
            if (line == "END")
                break;
            if (line.startsWith("FILE "))
                paths.write(line.mid(5) + '\n');
            if (line.startsWith("QUEUE ")) {
                const QList<QByteArray> fields = line.split(' ');
                QFile queued(queueList(fields.value(1).toLongLong()));
                if (fields.size() != 3 || !queued.open(QIODevice::WriteOnly | QIODevice::Append))
                    return 1;
                queued.write(fields.at(2) + '\n');
            }
        }
    }

    QString host;
    QString link;
    if (standIn) {
        host = standInHost;
        link = QStringLiteral("http://") + host + standInPath;
        out << "File: " << size / MiB << " MiB from the stand-in at " << host << Qt::endl;
    } else {
        const QUrl parsed(options.url);
        host = parsed.host() + QLatin1Char(':') + QString::number(parsed.port(80));
        link = options.url;
        out << "File: " << size << " bytes (" << QString::number(double(size) / MiB, 'f', 1) << " MiB) from "
            << options.url << Qt::endl;
    }
    QStringList curlBase{QStringLiteral("curl"), QStringLiteral("-s")};
    if (standIn)
        curlBase << QStringLiteral("-H") << QStringLiteral("Cookie: BRIVANTEL=") + hash;
    auto clientArguments = [&](int limit, const QString& reference, const QString& resultFile) {
        return QStringList{self, QStringLiteral("--client"), host, standIn ? QStringLiteral("1") : QStringLiteral("0"),
                           link, QString::number(size), QString::number(limit),
                           QString::number(options.windowSeconds), dir.path(), reference, resultFile};
    };

    bool allMet = true;
    QStringList summary;

    // --- Unlimited: curl and the client in alternating rounds: the machine's
    // other load changes from second to second, so each side's median round
    // counts.
    if (options.rounds > 0) {
        QList<Round> curlRounds;
        QList<Round> clientRounds;
        for (int round = 0; round < options.rounds; ++round) {
            const QString curlFile = dir.filePath(QStringLiteral("curl.bin"));
            const ChildResult curl = runChild(QStringList(curlBase) << QStringLiteral("-o") << curlFile << link);
            Round c;
            c.bytes = c.allBytes = double(QFileInfo(curlFile).size());
            c.wall = curl.wall;
            c.cpu = curl.cpu;
            c.peakKiB = double(curl.maxRssKiB);
            c.exitCode = curl.exitCode;
            curlRounds.append(c);
            // Without a stand-in, curl's copy is what the client's must equal.
            if (standIn)
                QFile::remove(curlFile);

            const QString resultFile = dir.filePath(QStringLiteral("unlimited.txt"));
            const ChildResult unlimited =
                runChild(clientArguments(0, standIn ? QStringLiteral("-") : curlFile, resultFile));
            QFile::remove(curlFile);
            const QMap<QString, double> u = readResult(resultFile);
            Round d;
            d.bytes = d.allBytes = u.value(QStringLiteral("bytes"));
            d.wall = u.value(QStringLiteral("wall"));
            d.cpu = u.value(QStringLiteral("cpu"));
            d.peakKiB = u.value(QStringLiteral("peak_kib"));
            d.idleKiB = u.value(QStringLiteral("idle_kib"));
            d.state = u.value(QStringLiteral("content_ok")) == 1 ? int(u.value(QStringLiteral("state"), -1)) : -1;
            d.exitCode = unlimited.exitCode;
            clientRounds.append(d);
            out << "unlimited round " << round + 1 << ": curl " << mibps(c.bytes, c.wall) << " MiB/s, "
                << cpuPerGiB(c.cpu, c.bytes) << " CPU s/GiB; FileDownloader " << mibps(d.bytes, d.wall)
                << " MiB/s, " << cpuPerGiB(d.cpu, d.bytes) << " CPU s/GiB" << Qt::endl;
        }
        const Round curlMedian = medianBy(curlRounds, [](const Round& r) { return r.rate(); });
        const Round clientMedian = medianBy(clientRounds, [](const Round& r) { return r.rate(); });
        double worstAboveIdle = 0;
        bool complete = true;
        for (const Round& d : clientRounds) {
            worstAboveIdle = qMax(worstAboveIdle, (d.peakKiB - d.idleKiB) / 1024);
            complete = complete && qint64(d.bytes) == size && d.state == FINISHED && d.exitCode == 0;
        }
        out << Qt::endl;
        out << QStringLiteral("| run | bytes | time s | MiB/s | CPU s | CPU s/GiB | peak RSS MiB | peak above idle MiB |")
            << Qt::endl;
        out << QStringLiteral("|---|---|---|---|---|---|---|---|") << Qt::endl;
        out << QStringLiteral("| curl (median of %1) | %2 | %3 | %4 | %5 | %6 | %7 | - |")
                   .arg(QString::number(options.rounds), QString::number(qint64(curlMedian.bytes)),
                        QString::number(curlMedian.wall, 'f', 2), mibps(curlMedian.bytes, curlMedian.wall),
                        QString::number(curlMedian.cpu, 'f', 2), cpuPerGiB(curlMedian.cpu, curlMedian.bytes),
                        QString::number(curlMedian.peakKiB / 1024, 'f', 1))
            << Qt::endl;
        out << QStringLiteral("| FileDownloader, no limit (median of %1) | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                   .arg(QString::number(options.rounds), QString::number(qint64(clientMedian.bytes)),
                        QString::number(clientMedian.wall, 'f', 2), mibps(clientMedian.bytes, clientMedian.wall),
                        QString::number(clientMedian.cpu, 'f', 2), cpuPerGiB(clientMedian.cpu, clientMedian.bytes),
                        QString::number(clientMedian.peakKiB / 1024, 'f', 1),
                        QString::number((clientMedian.peakKiB - clientMedian.idleKiB) / 1024, 'f', 1))
            << Qt::endl;
        out << Qt::endl;

        const double ratio = curlMedian.rate() > 0 ? clientMedian.rate() / curlMedian.rate() : 0;
        // Each round's two runs follow each other closely, so their ratio is
        // less swayed by the machine's other load than the two medians are.
        QList<double> roundRatios;
        for (int round = 0; round < options.rounds; ++round) {
            const double curlRate = curlRounds.at(round).rate();
            roundRatios.append(curlRate > 0 ? clientRounds.at(round).rate() / curlRate : 0);
        }
        std::sort(roundRatios.begin(), roundRatios.end());
        out << QStringLiteral("side by side (medians): curl %1 MiB/s, %2 CPU s/GiB; FileDownloader %3 MiB/s, %4 CPU s/GiB")
                   .arg(mibps(curlMedian.bytes, curlMedian.wall), cpuPerGiB(curlMedian.cpu, curlMedian.bytes),
                        mibps(clientMedian.bytes, clientMedian.wall), cpuPerGiB(clientMedian.cpu, clientMedian.bytes))
            << Qt::endl;
        out << QStringLiteral("round by round: FileDownloader / curl throughput from %1 to %2, median %3")
                   .arg(QString::number(roundRatios.first(), 'f', 2), QString::number(roundRatios.last(), 'f', 2),
                        QString::number(roundRatios.at(roundRatios.size() / 2), 'f', 2))
            << Qt::endl;
        const bool rateMet = ratio >= 0.9 && complete;
        const bool memoryMet = worstAboveIdle < 64;
        summary << QStringLiteral("unlimited: %1 of curl's throughput (target >= 0.90): %2; every file complete and "
                                  "correct: %3")
                       .arg(QString::number(ratio, 'f', 2), verdict(ratio >= 0.9),
                            complete ? QStringLiteral("yes") : QStringLiteral("NO"))
                << QStringLiteral("unlimited: at most %1 MiB above idle in any round (target < 64): %2")
                       .arg(QString::number(worstAboveIdle, 'f', 1), verdict(memoryMet));
        allMet = allMet && rateMet && memoryMet;
    }

    // --- Limited: at each limit the client and curl --limit-rate in
    // alternating rounds over the same window; the medians count.
    if (!options.limits.isEmpty()) {
        out << QStringLiteral("| limit KiB/s | run | MiB/s in the window | off the limit % | CPU s | bytes MiB | "
                              "CPU s/GiB | peak RSS MiB | peak above idle MiB | largest 1 s, times the limit |")
            << Qt::endl;
        out << QStringLiteral("|---|---|---|---|---|---|---|---|---|---|") << Qt::endl;
    }
    for (int limit : options.limits) {
        QList<Round> curlRounds;
        QList<Round> clientRounds;
        QList<Round> queueRounds;
        const int totalSeconds = LimitedWarmUpMs / 1000 + options.windowSeconds;
        for (int round = 0; round < options.limitedRounds; ++round) {
            const QString curlFile = dir.filePath(QStringLiteral("curl-limited.bin"));
            const ChildResult curl = runChild(QStringList(curlBase)
                                              << QStringLiteral("--limit-rate")
                                              << QString::number(limit / KiB) + QLatin1Char('K')
                                              << QStringLiteral("--max-time") << QString::number(totalSeconds)
                                              << QStringLiteral("-o") << curlFile << link);
            Round c;
            c.bytes = c.allBytes = double(QFileInfo(curlFile).size());
            c.wall = curl.wall;
            c.cpu = curl.cpu;
            c.peakKiB = double(curl.maxRssKiB);
            c.exitCode = curl.exitCode;
            curlRounds.append(c);
            QFile::remove(curlFile);

            const QString resultFile = dir.filePath(QStringLiteral("limited.txt"));
            // The largest second at the file, sampled from here (the file
            // goes when the child ends, which only lowers the count).
            SecondSampler seconds;
            const QString written = dir.filePath(QStringLiteral("bench.bin"));
            const ChildResult limited = runChild(clientArguments(limit, QStringLiteral("-"), resultFile),
                                                 [&] { seconds.add(QFileInfo(written).size()); });
            const QMap<QString, double> l = readResult(resultFile);
            QFile::remove(resultFile);
            Round d;
            d.bytes = l.value(QStringLiteral("bytes"));
            d.wall = l.value(QStringLiteral("wall"));
            d.allBytes = l.value(QStringLiteral("all_bytes"));
            d.cpu = l.value(QStringLiteral("cpu"));
            d.peakKiB = l.value(QStringLiteral("peak_kib"));
            d.idleKiB = l.value(QStringLiteral("idle_kib"));
            d.largestSecond = double(seconds.largest());
            d.state = int(l.value(QStringLiteral("state"), -1));
            d.exitCode = limited.exitCode;
            clientRounds.append(d);

            // The queue of small files at the same limit.
            const QString queueResult = dir.filePath(QStringLiteral("queue-result.txt"));
            const ChildResult queue = runChild({self, QStringLiteral("--queue-client"), standInHost,
                                                queueList(queueFileSize(limit)),
                                                QString::number(queueFileSize(limit)), QString::number(limit),
                                                QString::number(QueueSeconds), dir.path(), queueResult});
            const QMap<QString, double> q = readResult(queueResult);
            QFile::remove(queueResult);
            Round k;
            k.bytes = k.allBytes = q.value(QStringLiteral("bytes"));
            k.wall = q.value(QStringLiteral("wall"));
            k.largestSecond = q.value(QStringLiteral("largest_second"));
            k.peakKiB = double(queue.maxRssKiB);
            k.state = q.value(QStringLiteral("failed"), -1) == 0 && q.value(QStringLiteral("files")) > 0 ? FINISHED : -1;
            k.exitCode = queue.exitCode;
            queueRounds.append(k);
            out << QStringLiteral("| %1 | round %2: curl | %3 | %4 | %5 | %6 | %7 | %8 | - | - |")
                       .arg(QString::number(limit / KiB), QString::number(round + 1), mibps(c.bytes, c.wall),
                            QString::number((c.rate() - limit) / limit * 100, 'f', 2),
                            QString::number(c.cpu, 'f', 3), QString::number(c.allBytes / MiB, 'f', 1),
                            QString::number(c.cpuPerGiB(), 'f', 2), QString::number(c.peakKiB / 1024, 'f', 1))
                << Qt::endl;
            out << QStringLiteral("| %1 | round %2: FileDownloader | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 |")
                       .arg(QString::number(limit / KiB), QString::number(round + 1), mibps(d.bytes, d.wall),
                            QString::number((d.rate() - limit) / limit * 100, 'f', 2),
                            QString::number(d.cpu, 'f', 3), QString::number(d.allBytes / MiB, 'f', 1),
                            QString::number(d.cpuPerGiB(), 'f', 2), QString::number(d.peakKiB / 1024, 'f', 1),
                            QString::number((d.peakKiB - d.idleKiB) / 1024, 'f', 1),
                            QString::number(d.largestSecond / limit, 'f', 2))
                << Qt::endl;
            out << QStringLiteral("| %1 | round %2: queue of %3 KiB files (%4) | %5 | %6 | - | %7 | - | %8 | - | %9 |")
                       .arg(QString::number(limit / KiB), QString::number(round + 1),
                            QString::number(queueFileSize(limit) / KiB),
                            QString::number(q.value(QStringLiteral("files"))), mibps(k.bytes, k.wall),
                            QString::number((k.rate() - limit) / limit * 100, 'f', 2),
                            QString::number(k.bytes / MiB, 'f', 1), QString::number(k.peakKiB / 1024, 'f', 1),
                            QString::number(k.largestSecond / limit, 'f', 2))
                << Qt::endl;
        }
        auto perGiB = [](const Round& r) { return r.cpuPerGiB(); };
        const Round curlMedian = medianBy(curlRounds, perGiB);
        const Round clientMedian = medianBy(clientRounds, perGiB);
        double worstAboveIdle = 0;
        double worstDeviation = 0;
        bool ran = true;
        for (const Round& d : clientRounds) {
            worstAboveIdle = qMax(worstAboveIdle, (d.peakKiB - d.idleKiB) / 1024);
            const double deviation = (d.rate() - limit) / limit * 100;
            if (qAbs(deviation) > qAbs(worstDeviation))
                worstDeviation = deviation;
            ran = ran && d.exitCode == 0 && d.state == RUNNING;
        }
        double worstQueueBelow = 0;
        double worstQueueAbove = 0;
        double largestSecond = 0;
        bool queuesRan = true;
        for (const Round& k : queueRounds) {
            const double deviation = (k.rate() - limit) / limit * 100;
            worstQueueBelow = qMin(worstQueueBelow, deviation);
            worstQueueAbove = qMax(worstQueueAbove, deviation);
            largestSecond = qMax(largestSecond, k.largestSecond / limit);
            queuesRan = queuesRan && k.exitCode == 0 && k.state == FINISHED;
        }
        for (const Round& d : clientRounds)
            largestSecond = qMax(largestSecond, d.largestSecond / limit);
        const bool queueMet = queuesRan && -worstQueueBelow <= QueueBelowTargetPercent
                              && worstQueueAbove <= QueueAboveTargetPercent;
        const bool secondMet = largestSecond > 0 && largestSecond <= LargestSecondTarget;
        const double cpuRatio = curlMedian.cpuPerGiB() > 0 ? clientMedian.cpuPerGiB() / curlMedian.cpuPerGiB() : 0;
        const bool cpuMet = cpuRatio > 0 && cpuRatio <= 1.5;
        const bool memoryMet = worstAboveIdle < 16;
        const bool limitMet = qAbs(worstDeviation) <= 5 && ran;
        summary << QStringLiteral("limited at %1 KiB/s: CPU per GiB %2 s against curl's %3 s (medians of %4), %5 "
                                  "times curl's (target <= 1.5): %6")
                       .arg(QString::number(limit / KiB), QString::number(clientMedian.cpuPerGiB(), 'f', 2),
                            QString::number(curlMedian.cpuPerGiB(), 'f', 2), QString::number(options.limitedRounds),
                            ratioText(clientMedian.cpuPerGiB(), curlMedian.cpuPerGiB()), verdict(cpuMet))
                << QStringLiteral("limited at %1 KiB/s: at most %2 MiB above idle in any round (target < 16): %3")
                       .arg(QString::number(limit / KiB), QString::number(worstAboveIdle, 'f', 1), verdict(memoryMet))
                << QStringLiteral("limited at %1 KiB/s: at most %2 % off the limit at the file in any round (target "
                                  "within 5 %): %3%4")
                       .arg(QString::number(limit / KiB), QString::number(worstDeviation, 'f', 2), verdict(limitMet),
                            ran ? QString() : QStringLiteral(" (a run failed or ended early)"))
                << QStringLiteral("limited at %1 KiB/s: a queue of %2 KiB files (%9 ms each at the limit) from %3 % "
                                  "to %4 % off the limit over the rounds (target from -%5 % to +%6 %): %7%8")
                       .arg(QString::number(limit / KiB), QString::number(queueFileSize(limit) / KiB),
                            QString::number(worstQueueBelow, 'f', 2), QString::number(worstQueueAbove, 'f', 2),
                            QString::number(QueueBelowTargetPercent), QString::number(QueueAboveTargetPercent),
                            verdict(queueMet), queuesRan ? QString() : QStringLiteral(" (a queue failed)"),
                            QString::number(options.queueMs))
                << QStringLiteral("limited at %1 KiB/s: the largest 1 s at the file %2 times the limit in any round, "
                                  "long download or queue (target <= %3): %4")
                       .arg(QString::number(limit / KiB), QString::number(largestSecond, 'f', 2),
                            QString::number(LargestSecondTarget), verdict(secondMet));
        allMet = allMet && cpuMet && memoryMet && limitMet && queueMet && secondMet;
    }

    // --- Session: many small files in turn in one client process, and the
    // same rows made finished in another, for the rows' own memory.
    if (options.sessionFiles > 0) {
        out << Qt::endl;
        auto runSession = [&](bool run, ChildResult* child) {
            const QString resultFile = dir.filePath(QStringLiteral("session-result.txt"));
            *child = runChild({self, QStringLiteral("--session-client"), standInHost, sessionList,
                               QString::number(options.sessionFiles), QString::number(options.sessionFileSize),
                               run ? QStringLiteral("1") : QStringLiteral("0"), dir.path(), resultFile});
            const QMap<QString, double> r = readResult(resultFile);
            QFile::remove(resultFile);
            return r;
        };
        ChildResult downloaded;
        ChildResult rowsOnly;
        const QMap<QString, double> d = runSession(true, &downloaded);
        const QMap<QString, double> r = runSession(false, &rowsOnly);
        auto mib = [](const QMap<QString, double>& values, int n) {
            return values.value(QStringLiteral("rss_%1").arg(n)) / 1024;
        };
        const QList<int> checkpoints = sessionCheckpoints(options.sessionFiles);
        out << QStringLiteral("session: %1 files of %2 KiB downloaded in turn in one process in %3 s (%4 failed), "
                              "every row kept")
                   .arg(QString::number(options.sessionFiles), QString::number(options.sessionFileSize / KiB),
                        QString::number(d.value(QStringLiteral("wall")), 'f', 1),
                        QString::number(d.value(QStringLiteral("failed"), -1)))
            << Qt::endl;
        out << QStringLiteral("| rows | resident MiB at idle, downloaded | the same rows finished, never run | "
                              "difference |")
            << Qt::endl;
        out << QStringLiteral("|---|---|---|---|") << Qt::endl;
        for (int n : QList<int>{0} + checkpoints) {
            out << QStringLiteral("| %1 | %2 | %3 | %4 |")
                       .arg(QString::number(n), QString::number(mib(d, n), 'f', 1), QString::number(mib(r, n), 'f', 1),
                            QString::number(mib(d, n) - mib(r, n), 'f', 1))
                << Qt::endl;
        }
        const int first = checkpoints.first();
        const int last = checkpoints.last();
        const double growth = mib(d, last) - mib(d, first);
        const double rowsGrowth = mib(r, last) - mib(r, first);
        const double kept = growth - rowsGrowth;
        const bool sessionMet = downloaded.exitCode == 0 && rowsOnly.exitCode == 0
                                && d.value(QStringLiteral("failed"), -1) == 0 && last > first
                                && kept < SessionGrowthTargetMiB;
        summary << QStringLiteral("session: from %1 to %2 downloads %3 MiB more at idle, of which the rows' own %4 "
                                  "MiB; kept by the downloads beyond their rows %5 MiB, %6 KiB a download (target "
                                  "< %7 MiB): %8")
                       .arg(QString::number(first), QString::number(last), QString::number(growth, 'f', 1),
                            QString::number(rowsGrowth, 'f', 1), QString::number(kept, 'f', 1),
                            last > first ? QString::number(kept * 1024 / (last - first), 'f', 2) : QStringLiteral("-"),
                            QString::number(SessionGrowthTargetMiB), verdict(sessionMet));
        allMet = allMet && sessionMet;
    }

    if (server.state() != QProcess::NotRunning) {
        server.closeWriteChannel();
        if (!server.waitForFinished(10000))
            server.kill();
    }

    out << Qt::endl;
    for (const QString& line : std::as_const(summary))
        out << line << Qt::endl;
    return allMet ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    measureLoopbackOnly();
    QApplication app(argc, argv);
    QStringList args = app.arguments();

    if (args.value(1) == QLatin1String("--client") && args.size() == 11) {
        return client(args.at(2), args.at(3) == QLatin1String("1"), args.at(4), args.at(5).toLongLong(),
                      args.at(6).toInt(), args.at(7).toInt(), args.at(8), args.at(9), args.at(10));
    }
    if (args.value(1) == QLatin1String("--queue-client") && args.size() == 9) {
        return queueClient(args.at(2), args.at(3), args.at(4).toLongLong(), args.at(5).toInt(), args.at(6).toInt(),
                           args.at(7), args.at(8));
    }
    if (args.value(1) == QLatin1String("--session-client") && args.size() == 9) {
        return sessionClient(args.at(2), args.at(3), args.at(4).toInt(), args.at(5).toLongLong(),
                             args.at(6) == QLatin1String("1"), args.at(7), args.at(8));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Download benchmark: FileDownloader against curl."));
    parser.addHelpOption();
    QCommandLineOption serveOption(QStringLiteral("serve"), QStringLiteral("Run the stand-in server only."));
    QCommandLineOption sizeOption(QStringLiteral("size-mib"), QStringLiteral("File size in MiB (1024)."),
                                  QStringLiteral("n"), QStringLiteral("1024"));
    QCommandLineOption limitOption(QStringLiteral("limit-kib"),
                                   QStringLiteral("Limits of the limited runs, comma-separated (1024,10240); 0 "
                                                  "leaves them out."),
                                   QStringLiteral("n,n"), QStringLiteral("1024,10240"));
    QCommandLineOption windowOption(QStringLiteral("window-s"), QStringLiteral("Measuring window (20)."),
                                    QStringLiteral("n"), QStringLiteral("20"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                    QStringLiteral("Alternating curl / unlimited rounds; medians count (5); 0 "
                                                   "leaves them out."),
                                    QStringLiteral("n"), QStringLiteral("5"));
    QCommandLineOption limitedRoundsOption(QStringLiteral("limited-rounds"),
                                           QStringLiteral("Alternating curl / client rounds at each limit (3)."),
                                           QStringLiteral("n"), QStringLiteral("3"));
    QCommandLineOption sessionOption(QStringLiteral("small-files"),
                                     QStringLiteral("Small files downloaded in turn by one process (3000); 0 "
                                                    "leaves the session out."),
                                     QStringLiteral("n"), QStringLiteral("3000"));
    QCommandLineOption sessionSizeOption(QStringLiteral("small-kib"),
                                         QStringLiteral("Size of each session file in KiB (256)."),
                                         QStringLiteral("n"), QStringLiteral("256"));
    QCommandLineOption queueOption(QStringLiteral("queue-ms"),
                                   QStringLiteral("Each file of the queue at a limit holds this many ms at the "
                                                  "limit (300)."),
                                   QStringLiteral("n"), QStringLiteral("300"));
    QCommandLineOption queueFilesOption(QStringLiteral("queue-files"),
                                        QStringLiteral("Files of each queue size the stand-in offers (--serve)."),
                                        QStringLiteral("n"), QStringLiteral("0"));
    QCommandLineOption queueSizesOption(QStringLiteral("queue-sizes"),
                                        QStringLiteral("Sizes in bytes of the queues' files, comma-separated, or - "
                                                       "(--serve)."),
                                        QStringLiteral("n,n"), QStringLiteral("-"));
    QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder for the files (the temp folder)."),
                                 QStringLiteral("path"), QDir::tempPath());
    QCommandLineOption urlOption(QStringLiteral("url"),
                                 QStringLiteral("Download this http(s) file from another server instead of the "
                                                "stand-in; needs --size."),
                                 QStringLiteral("url"));
    QCommandLineOption bytesOption(QStringLiteral("size"), QStringLiteral("Size in bytes of the file at --url."),
                                   QStringLiteral("bytes"));
    parser.addOptions({serveOption, sizeOption, limitOption, windowOption, roundsOption, limitedRoundsOption,
                       sessionOption, sessionSizeOption, queueOption, queueFilesOption, queueSizesOption, dirOption,
                       urlOption, bytesOption});
    parser.process(app);

    Options options;
    options.size = parser.value(sizeOption).toLongLong() * MiB;
    options.sessionFiles = qMax(0, parser.value(sessionOption).toInt());
    options.sessionFileSize = qMax<qint64>(1, parser.value(sessionSizeOption).toLongLong()) * KiB;
    options.queueMs = qMax(10, parser.value(queueOption).toInt());
    if (parser.isSet(serveOption)) {
        QList<qint64> queueSizes;
        for (const QString& value : parser.value(queueSizesOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (value.toLongLong() > 0)
                queueSizes.append(value.toLongLong());
        }
        return serve(options.size, options.sessionFiles, options.sessionFileSize,
                     parser.value(queueFilesOption).toInt(), queueSizes);
    }

    if (parser.isSet(urlOption)) {
        options.url = parser.value(urlOption);
        const QUrl parsed(options.url, QUrl::StrictMode);
        const QString scheme = parsed.scheme();
        if (!parsed.isValid() || parsed.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            std::fprintf(stderr, "--url needs an http or https address, not \"%s\"\n", qPrintable(options.url));
            return 2;
        }
        bool ok = false;
        options.size = parser.value(bytesOption).toLongLong(&ok);
        if (!parser.isSet(bytesOption) || !ok || options.size <= 0) {
            std::fprintf(stderr, "--url needs --size, the file's size in bytes (a whole number above 0)\n");
            return 2;
        }
    } else if (parser.isSet(bytesOption)) {
        std::fprintf(stderr, "--size goes with --url; the stand-in's file is sized with --size-mib\n");
        return 2;
    }
    for (const QString& value : parser.value(limitOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int kib = value.trimmed().toInt(&ok);
        if (!ok || kib < 0 || kib > 1024 * 1024) {
            std::fprintf(stderr, "--limit-kib takes whole numbers of KiB/s, not \"%s\"\n", qPrintable(value));
            return 2;
        }
        if (kib > 0)
            options.limits.append(kib * 1024);
    }
    options.windowSeconds = qMax(1, parser.value(windowOption).toInt());
    options.rounds = qMax(0, parser.value(roundsOption).toInt());
    options.limitedRounds = qMax(1, parser.value(limitedRoundsOption).toInt());
    options.baseDir = parser.value(dirOption);
    return orchestrate(options);
}
