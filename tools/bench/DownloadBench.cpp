// Download benchmark: one large file, fetched through FileDownloader without
// a limit and at a limit, and by curl from the same server. Prints
// throughput, CPU time (also per GiB) and peak memory side by side.
//
//   brivantel-download-bench [--size-mib N] [--limit-kib N] [--window-s N] [--rounds N] [--dir PATH]
//   brivantel-download-bench --url URL --size BYTES [--limit-kib N] [--window-s N] [--rounds N] [--dir PATH]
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
#include <QSocketNotifier>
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

const qint64 MiB = 1024 * 1024;
const double GiB = 1024.0 * 1024 * 1024;

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident set size now, in KiB.
qint64 residentKiB()
{
    return qMax(qint64(0), procStatusKiB(QStringLiteral("self"), "VmRSS"));
}

// ---------------------------------------------------------------------------
// The server process: the stand-in with the download route and one file.

int serve(qint64 size)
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
    // Ends when the parent closes stdin.
    QSocketNotifier* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &service);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            qApp->quit();
    });
    return qApp->exec();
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

// `signIn`: the stand-in's download route wants the demo account's cookie;
// another server is asked without one. `reference`: a copy of the file to
// compare with, or "-" for the stand-in's own content.
int client(const QString& host, bool signIn, const QString& link, qint64 size, int limit, int windowSeconds,
           const QString& dir, const QString& reference, const QString& resultFile)
{
    QDir::setCurrent(dir);
    g_db = new DBManager;
    g_db->initialize();
    g_networkManager = new QNetworkAccessManager;
    g_networkManager->setProxy(QNetworkProxy::NoProxy);
    g_serverApi = new ServerApi(nullptr, host);
    if (signIn) {
        QSignalSpy signedIn(g_serverApi, &ServerApi::loginResultReceived);
        g_serverApi->login(StandInAccounts::demoName(), StandInAccounts::digestOf(StandInAccounts::demoPassword()));
        if (!signedIn.wait(10000))
            return 3;
    }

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
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (downloader->status() != RUNNING)
                loop.quit();
        });
        poll.start(50);
        loop.exec();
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
        // Warm-up: the first second fills the buffers.
        const int warmUpMs = 2000;
        {
            QEventLoop loop;
            QTimer::singleShot(warmUpMs, &loop, &QEventLoop::quit);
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
        const qint64 bytes = QFileInfo(info.filePath + info.fileName).size() - startBytes;
        cpu = cpuSeconds() - cpuBefore;
        out << "state " << downloader->status() << "\nbytes " << bytes << "\nwall " << wall << "\n";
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
// The parent: starts the server, runs each client as a child and reports.

struct ChildResult {
    int exitCode = -1;
    double wall = 0;
    double cpu = 0;
    qint64 maxRssKiB = 0;
};

ChildResult runChild(const QStringList& arguments)
{
    ChildResult result;
    QList<QByteArray> bytes;
    for (const QString& a : arguments)
        bytes.append(a.toLocal8Bit());
    QVector<char*> argv;
    for (QByteArray& b : bytes)
        argv.append(b.data());
    argv.append(nullptr);

    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return result;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.wall = double(clock.nsecsElapsed()) / 1e9;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.maxRssKiB = usage.ru_maxrss;
    return result;
}

QMap<QString, double> readResult(const QString& path)
{
    QMap<QString, double> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.insert(QString::fromLatin1(parts.at(0)), parts.at(1).toDouble());
    }
    return values;
}

QString mibps(double bytes, double secs)
{
    return secs > 0 ? QString::number(bytes / MiB / secs, 'f', 1) : QStringLiteral("-");
}

QString cpuPerGiB(double cpu, double bytes)
{
    return bytes > 0 ? QString::number(cpu / (bytes / GiB), 'f', 2) : QStringLiteral("-");
}

// `url` empty: a stand-in of its own serves a file of `size` bytes.
int orchestrate(const QString& url, qint64 size, int limit, int windowSeconds, int rounds, const QString& baseDir)
{
    QTextStream out(stdout);
    QTemporaryDir dir(baseDir + QStringLiteral("/brivantel-bench-XXXXXX"));
    if (!dir.isValid()) {
        out << "cannot make a folder under " << baseDir << Qt::endl;
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const bool standIn = url.isEmpty();

    QProcess server;
    QString host;
    QString link;
    QString hash;
    if (standIn) {
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(self, {QStringLiteral("--serve"), QStringLiteral("--size-mib"), QString::number(size / MiB)});
        if (!server.waitForReadyRead(20000)) {
            out << "the stand-in did not start" << Qt::endl;
            return 1;
        }
        const QList<QByteArray> words = server.readLine().trimmed().split(' ');
        if (words.size() != 6) {
            out << "unexpected answer of the stand-in" << Qt::endl;
            return 1;
        }
        const QString port = QString::fromLatin1(words.at(1));
        hash = QString::fromLatin1(words.at(3));
        host = QStringLiteral("127.0.0.1:") + port;
        link = QStringLiteral("http://") + host + QString::fromLatin1(words.at(5));
        out << "File: " << size / MiB << " MiB from the stand-in at " << host;
    } else {
        const QUrl parsed(url);
        host = parsed.host() + QLatin1Char(':') + QString::number(parsed.port(80));
        link = url;
        out << "File: " << size << " bytes (" << QString::number(double(size) / MiB, 'f', 1) << " MiB) from " << url;
    }
    out << "; limited run: " << limit / 1024 << " KiB/s over " << windowSeconds << " s" << Qt::endl;

    // curl from the same server, into a file as the client does, and the
    // unlimited client, in alternating rounds: the machine's other load
    // changes from second to second, so each side's median round counts.
    struct Round {
        double bytes = 0;
        double wall = 0;
        double cpu = 0;
        double peakKiB = 0;
        double idleKiB = 0;
        int state = -1;
        int exitCode = -1;
        double rate() const { return wall > 0 ? bytes / wall : 0; }
    };
    QList<Round> curlRounds;
    QList<Round> clientRounds;
    for (int round = 0; round < rounds; ++round) {
        const QString curlFile = dir.filePath(QStringLiteral("curl.bin"));
        QStringList curlArguments{QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"), curlFile};
        if (standIn)
            curlArguments << QStringLiteral("-H") << QStringLiteral("Cookie: BRIVANTEL=") + hash;
        const ChildResult curl = runChild(curlArguments << link);
        Round c;
        c.bytes = double(QFileInfo(curlFile).size());
        c.wall = curl.wall;
        c.cpu = curl.cpu;
        c.peakKiB = double(curl.maxRssKiB);
        c.exitCode = curl.exitCode;
        curlRounds.append(c);
        // Without a stand-in, curl's copy is what the client's must equal.
        if (standIn)
            QFile::remove(curlFile);

        const QString unlimitedResult = dir.filePath(QStringLiteral("unlimited.txt"));
        const ChildResult unlimited =
            runChild({self, QStringLiteral("--client"), host, standIn ? QStringLiteral("1") : QStringLiteral("0"),
                      link, QString::number(size), QStringLiteral("0"), QString::number(windowSeconds), dir.path(),
                      standIn ? QStringLiteral("-") : curlFile, unlimitedResult});
        QFile::remove(curlFile);
        const QMap<QString, double> u = readResult(unlimitedResult);
        Round d;
        d.bytes = u.value(QStringLiteral("bytes"));
        d.wall = u.value(QStringLiteral("wall"));
        d.cpu = u.value(QStringLiteral("cpu"));
        d.peakKiB = u.value(QStringLiteral("peak_kib"));
        d.idleKiB = u.value(QStringLiteral("idle_kib"));
        d.state = u.value(QStringLiteral("content_ok")) == 1 ? int(u.value(QStringLiteral("state"), -1)) : -1;
        d.exitCode = unlimited.exitCode;
        clientRounds.append(d);
        out << "round " << round + 1 << ": curl " << mibps(c.bytes, c.wall) << " MiB/s, "
            << cpuPerGiB(c.cpu, c.bytes) << " CPU s/GiB; FileDownloader " << mibps(d.bytes, d.wall) << " MiB/s, "
            << cpuPerGiB(d.cpu, d.bytes) << " CPU s/GiB" << Qt::endl;
    }
    auto median = [](QList<Round> list) {
        std::sort(list.begin(), list.end(), [](const Round& a, const Round& b) { return a.rate() < b.rate(); });
        return list.at(list.size() / 2);
    };
    const Round curlMedian = median(curlRounds);
    const Round clientMedian = median(clientRounds);
    double worstAboveIdle = 0;
    bool complete = true;
    for (const Round& d : clientRounds) {
        worstAboveIdle = qMax(worstAboveIdle, (d.peakKiB - d.idleKiB) / 1024);
        complete = complete && qint64(d.bytes) == size && d.state == FINISHED && d.exitCode == 0;
    }

    const QString limitedResult = dir.filePath(QStringLiteral("limited.txt"));
    const ChildResult limited =
        runChild({self, QStringLiteral("--client"), host, standIn ? QStringLiteral("1") : QStringLiteral("0"), link,
                  QString::number(size), QString::number(limit), QString::number(windowSeconds), dir.path(),
                  QStringLiteral("-"), limitedResult});
    const QMap<QString, double> l = readResult(limitedResult);

    if (standIn) {
        server.closeWriteChannel();
        if (!server.waitForFinished(10000))
            server.kill();
    }

    const double lRate = l.value(QStringLiteral("wall")) > 0
                             ? l.value(QStringLiteral("bytes")) / l.value(QStringLiteral("wall"))
                             : 0;

    out << Qt::endl;
    out << QStringLiteral("| run | bytes | time s | MiB/s | CPU s | CPU s/GiB | peak RSS MiB | peak above idle MiB |")
        << Qt::endl;
    out << QStringLiteral("|---|---|---|---|---|---|---|---|") << Qt::endl;
    out << QStringLiteral("| curl (median of %1) | %2 | %3 | %4 | %5 | %6 | %7 | - |")
               .arg(QString::number(rounds), QString::number(qint64(curlMedian.bytes)),
                    QString::number(curlMedian.wall, 'f', 2), mibps(curlMedian.bytes, curlMedian.wall),
                    QString::number(curlMedian.cpu, 'f', 2), cpuPerGiB(curlMedian.cpu, curlMedian.bytes),
                    QString::number(curlMedian.peakKiB / 1024, 'f', 1))
        << Qt::endl;
    out << QStringLiteral("| FileDownloader, no limit (median of %1) | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
               .arg(QString::number(rounds), QString::number(qint64(clientMedian.bytes)),
                    QString::number(clientMedian.wall, 'f', 2), mibps(clientMedian.bytes, clientMedian.wall),
                    QString::number(clientMedian.cpu, 'f', 2), cpuPerGiB(clientMedian.cpu, clientMedian.bytes),
                    QString::number(clientMedian.peakKiB / 1024, 'f', 1),
                    QString::number((clientMedian.peakKiB - clientMedian.idleKiB) / 1024, 'f', 1))
        << Qt::endl;
    out << QStringLiteral("| FileDownloader, limit %1 KiB/s (%2 s window) | %3 | %4 | %5 | %6 | %7 | %8 | %9 |")
               .arg(QString::number(limit / 1024), QString::number(windowSeconds),
                    QString::number(qint64(l.value(QStringLiteral("bytes")))),
                    QString::number(l.value(QStringLiteral("wall")), 'f', 2),
                    mibps(l.value(QStringLiteral("bytes")), l.value(QStringLiteral("wall"))),
                    QString::number(l.value(QStringLiteral("cpu")), 'f', 2),
                    cpuPerGiB(l.value(QStringLiteral("cpu")), l.value(QStringLiteral("bytes"))),
                    QString::number(l.value(QStringLiteral("peak_kib")) / 1024, 'f', 1),
                    QString::number((l.value(QStringLiteral("peak_kib")) - l.value(QStringLiteral("idle_kib"))) / 1024,
                                    'f', 1))
        << Qt::endl;
    out << Qt::endl;

    const double ratio = curlMedian.rate() > 0 ? clientMedian.rate() / curlMedian.rate() : 0;
    // Each round's two runs follow each other closely, so their ratio is
    // less swayed by the machine's other load than the two medians are.
    QList<double> roundRatios;
    for (int round = 0; round < rounds; ++round) {
        const double curlRate = curlRounds.at(round).rate();
        roundRatios.append(curlRate > 0 ? clientRounds.at(round).rate() / curlRate : 0);
    }
    std::sort(roundRatios.begin(), roundRatios.end());
    const double aboveIdle = worstAboveIdle;
    const double deviation = limit > 0 ? (lRate - limit) / limit * 100 : 0;
    out << QStringLiteral("side by side (medians): curl %1 MiB/s, %2 CPU s/GiB; FileDownloader %3 MiB/s, %4 CPU s/GiB")
               .arg(mibps(curlMedian.bytes, curlMedian.wall), cpuPerGiB(curlMedian.cpu, curlMedian.bytes),
                    mibps(clientMedian.bytes, clientMedian.wall), cpuPerGiB(clientMedian.cpu, clientMedian.bytes))
        << Qt::endl;
    out << QStringLiteral("round by round: FileDownloader / curl throughput from %1 to %2, median %3")
               .arg(QString::number(roundRatios.first(), 'f', 2), QString::number(roundRatios.last(), 'f', 2),
                    QString::number(roundRatios.at(roundRatios.size() / 2), 'f', 2))
        << Qt::endl;
    out << QStringLiteral("unlimited: %1 of curl's throughput (target >= 0.90): %2; every file complete and correct: %3")
               .arg(QString::number(ratio, 'f', 2), ratio >= 0.9 ? QStringLiteral("met") : QStringLiteral("MISSED"),
                    complete ? QStringLiteral("yes") : QStringLiteral("NO"))
        << Qt::endl;
    out << QStringLiteral("unlimited: at most %1 MiB above idle in any round (target < 64): %2")
               .arg(QString::number(aboveIdle, 'f', 1), aboveIdle < 64 ? QStringLiteral("met") : QStringLiteral("MISSED"))
        << Qt::endl;
    out << QStringLiteral("limited: %1 KiB/s at the file, %2 % off the limit (target within 5 %): %3")
               .arg(QString::number(lRate / 1024, 'f', 1), QString::number(deviation, 'f', 2),
                    qAbs(deviation) <= 5 ? QStringLiteral("met") : QStringLiteral("MISSED"))
        << Qt::endl;
    if (limited.exitCode != 0)
        out << "the limited client failed with " << limited.exitCode << Qt::endl;
    return ratio >= 0.9 && aboveIdle < 64 && qAbs(deviation) <= 5 && complete ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only loopback is measured: no proxy may stand in between.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    QApplication app(argc, argv);
    QStringList args = app.arguments();

    if (args.value(1) == QLatin1String("--client") && args.size() == 11) {
        return client(args.at(2), args.at(3) == QLatin1String("1"), args.at(4), args.at(5).toLongLong(),
                      args.at(6).toInt(), args.at(7).toInt(), args.at(8), args.at(9), args.at(10));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Download benchmark: FileDownloader against curl."));
    parser.addHelpOption();
    QCommandLineOption serveOption(QStringLiteral("serve"), QStringLiteral("Run the stand-in server only."));
    QCommandLineOption sizeOption(QStringLiteral("size-mib"), QStringLiteral("File size in MiB (1024)."),
                                  QStringLiteral("n"), QStringLiteral("1024"));
    QCommandLineOption limitOption(QStringLiteral("limit-kib"), QStringLiteral("Limit of the limited run (10240)."),
                                   QStringLiteral("n"), QStringLiteral("10240"));
    QCommandLineOption windowOption(QStringLiteral("window-s"), QStringLiteral("Measuring window (20)."),
                                    QStringLiteral("n"), QStringLiteral("20"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                    QStringLiteral("Alternating curl / unlimited rounds; medians count (5)."),
                                    QStringLiteral("n"), QStringLiteral("5"));
    QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder for the files (the temp folder)."),
                                 QStringLiteral("path"), QDir::tempPath());
    QCommandLineOption urlOption(QStringLiteral("url"),
                                 QStringLiteral("Download this http(s) file from another server instead of the "
                                                "stand-in; needs --size."),
                                 QStringLiteral("url"));
    QCommandLineOption bytesOption(QStringLiteral("size"), QStringLiteral("Size in bytes of the file at --url."),
                                   QStringLiteral("bytes"));
    parser.addOptions({serveOption, sizeOption, limitOption, windowOption, roundsOption, dirOption, urlOption,
                       bytesOption});
    parser.process(app);

    qint64 size = parser.value(sizeOption).toLongLong() * MiB;
    if (parser.isSet(serveOption))
        return serve(size);

    QString url;
    if (parser.isSet(urlOption)) {
        url = parser.value(urlOption);
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme();
        if (!parsed.isValid() || parsed.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            std::fprintf(stderr, "--url needs an http or https address, not \"%s\"\n", qPrintable(url));
            return 2;
        }
        bool ok = false;
        size = parser.value(bytesOption).toLongLong(&ok);
        if (!parser.isSet(bytesOption) || !ok || size <= 0) {
            std::fprintf(stderr, "--url needs --size, the file's size in bytes (a whole number above 0)\n");
            return 2;
        }
    } else if (parser.isSet(bytesOption)) {
        std::fprintf(stderr, "--size goes with --url; the stand-in's file is sized with --size-mib\n");
        return 2;
    }
    return orchestrate(url, size, parser.value(limitOption).toInt() * 1024, parser.value(windowOption).toInt(),
                       qMax(1, parser.value(roundsOption).toInt()), parser.value(dirOption));
}
