// Upload benchmark: one large file sent through FileUploader and by
// `curl -T` to the same loopback server, in alternating rounds. Prints time,
// CPU time (also per GiB) and peak memory of both side by side.
//
//   brivantel-upload-bench [--size-mib N] [--rounds N] [--dir PATH]
//
// The server is the stand-in's upload route in a process of its own
// (single-threaded), counting the bodies without keeping them; after every
// upload it reports the bytes it received and its answer, and a round counts
// only when the whole body arrived and was answered 200. Every measured client
// runs as a child process of its own, so that its CPU time and peak memory
// belong to it alone.

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tools/bench/ChildRun.h"
#include "tools/bench/Median.h"
#include "tools/bench/ProcStatus.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/UploadHandler.h"
#include "transfer/FileUploader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

const qint64 MiB = 1024 * 1024;
const double GiB = 1024.0 * 1024 * 1024;
// The targets: the client's CPU per GiB and its time against curl's.
const double CpuTarget = 2.0;
const double TimeTarget = 1.5;
// The one name the generated file gets, that curl's target is built from and that the client looks
// for inside the folder it is given.
const QString FileName = QStringLiteral("upload-bench.bin");

// User plus system CPU time of this process so far; the client subtracts a reading taken just
// before the upload starts.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return timevalSeconds(usage.ru_utime) + timevalSeconds(usage.ru_stime);
}

// ---------------------------------------------------------------------------
// The server process: "PORT <n>" first, then one "UPLOAD <bytes> <complete>
// <status>" line for every upload that ended.
int serve()
{
    StandInService service;
    // Port 0 lets the system pick a free port, which is then reported on the first line that
    // orchestrate waits for; exit code 2 when listening fails.
    if (!service.listen(0))
        return 2;
    auto* uploads = new UploadHandler(&service);
    // Bodies are only counted, so a 1 GiB upload every round fills neither memory nor disk of the
    // server process.
    uploads->setDiscardBodies(true);
    uploads->setRequireKnownUser(false);
    service.addHandler(uploads);
    QTextStream out(stdout);
    // Qt::endl flushes, so the parent reading the pipe sees each line as soon as it is written.
    out << "PORT " << service.port() << Qt::endl;
    // Capturing `out` by reference holds up because the event loop runs inside
    // serveUntilStdinCloses, before serve() returns.
    QObject::connect(uploads, &UploadHandler::uploadEnded, &service, [&out](const StandInUpload& upload) {
        out << "UPLOAD " << upload.received << ' ' << (upload.complete ? 1 : 0) << ' ' << upload.status << Qt::endl;
    });
    // Returns once the parent closes the server's stdin, which orchestrate does after the last
    // round.
    return serveUntilStdinCloses(&service);
}

// ---------------------------------------------------------------------------
// A client process: FileUploader sends `folder`/FileName to `uploadUrl`.
int client(const QString& uploadUrl, const QString& folder, const QString& resultFile)
{
    // The store is made in a fresh temporary folder made current, so every client run starts from
    // an empty store; the folder is removed when client() returns.
    QTemporaryDir storeDir;
    QDir::setCurrent(storeDir.path());
    g_db = new DBManager;
    g_db->initialize();
    g_networkManager = new QNetworkAccessManager;
    g_networkManager->setProxy(QNetworkProxy::NoProxy);
    // The target is a static of FileUploader and has to be set before the uploader is constructed.
    FileUploader::uploadUrl = uploadUrl;

    // FileUploader's constructor takes a table and a list of transfers; here each holds only this
    // one upload.
    QTableWidget table(1, 9);
    QList<FileTransfer*> list;
    TransferInfo info;
    info.fileName = FileName;
    // The uploader is given the folder with a final "/" and the file name apart, so together they
    // name folder/FileName.
    info.filePath = folder + QLatin1Char('/');
    info.status = READY;
    auto* uploader = new FileUploader(info, &list, &table, nullptr);
    list.append(uploader);

    // Clock and CPU start only after store and network setup, so those costs stay out of the
    // client's figures.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    uploader->setStatus(RUNNING);
    {
        QEventLoop loop;
        QObject::connect(uploader, &FileTransfer::transferEnded, &loop, &QEventLoop::quit);
        // transferEnded is connected only after setStatus, so a transfer that already ended inside
        // setStatus would never quit the loop; the status check keeps the process from waiting
        // forever.
        if (uploader->status() == RUNNING)
            loop.exec();
    }
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    rusage usage{};
    // ru_maxrss is the peak resident size, in KiB on Linux.
    getrusage(RUSAGE_SELF, &usage);

    QFile file(resultFile);
    if (!file.open(QIODevice::WriteOnly))
        return 4;
    QTextStream out(&file);
    // One "key value" pair per line, read back by readResult; state is the numeric transfer status
    // that orchestrate compares with FINISHED.
    out << "state " << uploader->status() << "\nwall " << wall << "\ncpu " << cpu << "\npeak_kib " << usage.ru_maxrss
        << "\n";
    out.flush();
    delete uploader;
    delete g_networkManager;
    delete g_db;
    return 0;
}

// ---------------------------------------------------------------------------
// The orchestrating process.

struct Round {
    // One client's figures for one round: wall and cpu in seconds, peakKiB in KiB.
    double wall = 0;
    double cpu = 0;
    double peakKiB = 0;
    bool complete = false; // the server took the whole body and answered 200
};

bool writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // One 4 MiB block of bytes from a linear congruential generator, each byte the top 8 bits of
    // the state, written over and over.
    QByteArray block(int(4 * MiB), Qt::Uninitialized);
    quint32 x = 12345;
    for (char& c : block) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    for (qint64 written = 0; written < size; written += block.size()) {
        // The last write is cut to what is left: 10 MiB goes out as 4, 4 and 2 MiB.
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return file.flush();
}

// The server's report of the upload that just ended.
bool serverTookWhole(QProcess& server, qint64 size)
{
    // Waits up to 30 s at a time for a whole line; silence gives false, so the round counts as
    // incomplete instead of hanging. Every call takes the next report, so calls must follow the
    // uploads one to one.
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(30000))
            return false;
    }
    const QList<QByteArray> words = server.readLine().trimmed().split(' ');
    // Whole only for exactly four words with the file's size, complete flag 1 and status 200, e.g.
    // "UPLOAD 1073741824 1 200" for 1024 MiB.
    return words.size() == 4 && words.at(0) == "UPLOAD" && words.at(1).toLongLong() == size && words.at(2) == "1"
           && words.at(3) == "200";
}

QString fixed(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

int orchestrate(qint64 size, int rounds, const QString& baseDir)
{
    QTextStream out(stdout);
    // QTemporaryDir fills in the XXXXXX; the folder and the test file in it are removed when
    // orchestrate returns.
    QTemporaryDir dir(baseDir + QStringLiteral("/brivantel-upload-bench-XXXXXX"));
    if (!dir.isValid()) {
        out << "cannot make a folder under " << baseDir << Qt::endl;
        return 1;
    }
    const QString path = dir.filePath(FileName);
    if (!writeFile(path, size)) {
        out << "cannot write " << path << Qt::endl;
        return 1;
    }
    // Server and client both run as this same executable, chosen by --serve or --client.
    const QString self = QCoreApplication::applicationFilePath();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(self, {QStringLiteral("--serve")});
    // Waits up to 20 s for the first output, which has to be the "PORT <n>" line.
    if (!server.waitForReadyRead(20000)) {
        out << "the stand-in did not start" << Qt::endl;
        return 1;
    }
    const QList<QByteArray> words = server.readLine().trimmed().split(' ');
    if (words.size() != 2 || words.at(0) != "PORT") {
        out << "unexpected answer of the stand-in" << Qt::endl;
        return 1;
    }
    // The port reported by the server goes into the URL that both the client and curl's target
    // use.
    const QString uploadUrl =
        QStringLiteral("http://127.0.0.1:%1/upload/index3.php").arg(QString::fromLatin1(words.at(1)));
    // The same request as the client's: its target, its content type.
    const QString target = FileUploader::uploadTarget(uploadUrl, FileName, QString()).toString(QUrl::FullyEncoded);
    out << "File: " << size / MiB << " MiB to the stand-in at " << uploadUrl << Qt::endl;

    QList<Round> curlRounds;
    QList<Round> clientRounds;
    for (int round = 0; round < rounds; ++round) {
        // Each round runs curl first and then FileUploader; -s mutes progress output, -o /dev/null
        // drops the response body, and -T sends the file as the request body.
        const ChildResult curl = runChild({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
                                           QStringLiteral("/dev/null"), QStringLiteral("-H"),
                                           QStringLiteral("Content-Type: application/x-www-form-urlencoded"),
                                           // No waiting for a "100 Continue" that the stand-in never sends.
                                           QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-T"),
                                           path, target});
        Round c;
        c.wall = curl.wall;
        c.cpu = curl.cpu;
        c.peakKiB = double(curl.maxRssKiB);
        // For curl, runChild's own figures count; the round is whole only when curl exits 0 and
        // the server reports the whole body.
        c.complete = curl.exitCode == 0 && serverTookWhole(server, size);
        curlRounds.append(c);

        const QString resultFile = dir.filePath(QStringLiteral("client.txt"));
        // The client's wall and CPU come from its result file and cover the upload alone, while
        // its peak memory comes from runChild for the whole child process.
        const ChildResult uploaded = runChild({self, QStringLiteral("--client"), uploadUrl, dir.path(), resultFile});
        const QMap<QString, double> r = readResult(resultFile);
        // Removing the file keeps a later round from reading this round's figures when its client
        // writes none.
        QFile::remove(resultFile);
        Round u;
        u.wall = r.value(QStringLiteral("wall"));
        u.cpu = r.value(QStringLiteral("cpu"));
        u.peakKiB = double(uploaded.maxRssKiB);
        // A missing state reads as -1, which never equals FINISHED.
        u.complete = uploaded.exitCode == 0 && int(r.value(QStringLiteral("state"), -1)) == FINISHED
                     && serverTookWhole(server, size);
        clientRounds.append(u);

        // Per-round CPU per GiB: with 1024 MiB (1 GiB), 0.8 CPU seconds print as 0.80.
        out << "round " << round + 1 << ": curl " << fixed(c.wall) << " s, " << fixed(c.cpu / (size / GiB))
            << " CPU s/GiB" << (c.complete ? "" : " (INCOMPLETE)") << "; FileUploader " << fixed(u.wall) << " s, "
            << fixed(u.cpu / (size / GiB)) << " CPU s/GiB" << (u.complete ? "" : " (INCOMPLETE)") << Qt::endl;
    }
    // Closing stdin ends serveUntilStdinCloses in the server; a server still running after 10 s is
    // killed.
    server.closeWriteChannel();
    if (!server.waitForFinished(10000))
        server.kill();

    // Median of one Round field over a list of rounds, picked through a pointer to member.
    auto figures = [&](const QList<Round>& list, double Round::*field) {
        QList<double> values;
        for (const Round& r : list)
            values.append(r.*field);
        return median(values);
    };
    const double gib = size / GiB;
    const double curlCpu = figures(curlRounds, &Round::cpu) / gib;
    const double clientCpu = figures(clientRounds, &Round::cpu) / gib;
    const double curlWall = figures(curlRounds, &Round::wall);
    const double clientWall = figures(clientRounds, &Round::wall);
    // KiB to MiB for the table.
    const double curlPeak = figures(curlRounds, &Round::peakKiB) / 1024;
    const double clientPeak = figures(clientRounds, &Round::peakKiB) / 1024;
    bool complete = true;
    // The run counts as whole only when every round of both clients was.
    for (const Round& r : curlRounds + clientRounds)
        complete = complete && r.complete;

    out << Qt::endl;
    out << "| run (median of " << rounds << ") | time s | MiB/s | CPU s/GiB | peak RSS MiB |" << Qt::endl;
    out << "|---|---|---|---|---|" << Qt::endl;
    // MiB/s is the size in MiB over the median time: 1024 MiB in 2.0 s gives 512.
    out << "| curl -T | " << fixed(curlWall) << " | " << fixed(size / MiB / curlWall, 0) << " | " << fixed(curlCpu)
        << " | " << fixed(curlPeak, 1) << " |" << Qt::endl;
    out << "| FileUploader | " << fixed(clientWall) << " | " << fixed(size / MiB / clientWall, 0) << " | "
        << fixed(clientCpu) << " | " << fixed(clientPeak, 1) << " |" << Qt::endl;
    out << Qt::endl;

    // A zero curl figure makes the ratio 0, and a ratio of 0 never meets a target, so a missing
    // measurement cannot pass.
    const double cpuRatio = curlCpu > 0 ? clientCpu / curlCpu : 0;
    const double timeRatio = curlWall > 0 ? clientWall / curlWall : 0;
    const bool cpuMet = cpuRatio > 0 && cpuRatio <= CpuTarget;
    const bool timeMet = timeRatio > 0 && timeRatio <= TimeTarget;
    auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("MISSED"); };
    out << "CPU per GiB: " << fixed(clientCpu) << " s against curl's " << fixed(curlCpu) << " s, " << fixed(cpuRatio)
        << " times (target <= " << fixed(CpuTarget, 1) << "): " << verdict(cpuMet) << Qt::endl;
    out << "time: " << fixed(clientWall) << " s against curl's " << fixed(curlWall) << " s, " << fixed(timeRatio)
        << " times (target <= " << fixed(TimeTarget, 1) << "): " << verdict(timeMet) << Qt::endl;
    out << "peak memory: " << fixed(clientPeak, 1) << " MiB against curl's " << fixed(curlPeak, 1) << " MiB"
        << Qt::endl;
    out << "every upload whole at the server: " << (complete ? "yes" : "NO") << Qt::endl;
    // Exit code 0 only when both targets are met and every upload arrived whole; 1 otherwise.
    return cpuMet && timeMet && complete ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets QApplication, which the uploader's QTableWidget needs, start
    // without a display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    measureLoopbackOnly();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child modes are checked before the parser, which would reject --serve and --client as
    // unknown options; --client with other than three arguments falls through to the parser.
    if (args.value(1) == QLatin1String("--serve"))
        return serve();
    if (args.value(1) == QLatin1String("--client") && args.size() == 5)
        return client(args.at(2), args.at(3), args.at(4));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Upload benchmark: FileUploader against curl -T."));
    parser.addHelpOption();
    QCommandLineOption sizeOption(QStringLiteral("size-mib"), QStringLiteral("File size in MiB (1024)."),
                                  QStringLiteral("n"), QStringLiteral("1024"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                    QStringLiteral("Alternating curl / FileUploader rounds; medians count (5)."),
                                    QStringLiteral("n"), QStringLiteral("5"));
    QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder for the file (the temp folder)."),
                                 QStringLiteral("path"), QDir::tempPath());
    parser.addOptions({sizeOption, roundsOption, dirOption});
    parser.process(app);
    // A value that is not a number parses as 0, so the size becomes at least 1 MiB and the round
    // count at least 1.
    const qint64 size = qMax<qint64>(1, parser.value(sizeOption).toLongLong()) * MiB;
    const int rounds = qMax(1, parser.value(roundsOption).toInt());
    return orchestrate(size, rounds, parser.value(dirOption));
}
