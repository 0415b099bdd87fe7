// Adding many rows at once: links pasted into the links dialog and files
// chosen for upload, as the user does it in the main window (offscreen, the
// window shown, nobody signed in, automatic start off).
//
// Links: a stand-in service in a process of its own answers every
// file-information request at once. For each count of links (1,000 and
// 5,000) the benchmark presses "Load links" in a fresh window on a fresh
// store and prints
//   - the longest pause of the window's event loop from the click on "Load
//     links" (the links pasted into the dialog before) until the last row is
//     stored (a timer ticks every few milliseconds; a pause is
//     the time between two ticks), with its target;
//   - the time from the stand-in's last answer to the moment the last row has
//     reached the store file (every new download has its file information
//     and no transaction is open), with its target;
//   - how many write transactions the store file saw (the store's count),
//     the most file-information requests the client had open at once, and the peak resident memory so far.
// Every row is then checked: stored, with its name, and each link asked for
// exactly once.
//
// Uploads: 1,000 small files chosen at once in the upload dialog (answered
// by the benchmark) in a fresh window: the time the click holds the window
// until the rows are there, with its target, and the transactions.
//
// With --answer-delay-ms the stand-in answers each request only after that
// time (a slow service); with --stored N the lists hold N finished downloads
// and N uploads from the start (a list grown long, for 10,000 and 30,000).
//
//   brivantel-add-bench [--links 1000,5000] [--uploads 1000] [--stored N] [--answer-delay-ms MS]
//                       [--show-pauses MS]
//   brivantel-add-bench --serve N MS   (the stand-in process; internal)

#include "api/NetworkAccess.h"
#include "api/Prompter.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/StoreTransaction.h"
#include "store/TransferStatus.h"
#include "tools/bench/ChildRun.h"
#include "tools/bench/ProcStatus.h"
#include "tools/standin/StandInService.h"
#include "transfer/FileTransfer.h"
#include "ui/AppGlobals.h"
#include "ui/MainWindow.h"
#include "ui/PasteDialog.h"
#include "ui_pasteDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <functional>

#include <unistd.h>

namespace {

constexpr double PauseTargetMs = 300;
constexpr double StoredTargetMs = 2000;
constexpr double UploadTargetMs = 300;
// The pause monitor's tick.
constexpr int TickMs = 5;

// CLOCK_MONOTONIC in ms, the same in both processes.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString benchName(int i)
{
    return QStringLiteral("bench file %1.bin").arg(i, 5, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------
// The stand-in process: `count` files; prints "PORT p", the links, "END";
// once it has been asked for `count` file informations it prints
// "LAST <ms> DISTINCT <links asked>" (the time of the last answer).

int serve(int count, int delayMs)
{
    StandInService service;
    if (!service.listen(0))
        return 2;
    if (delayMs > 0)
        service.setFault(QStringLiteral("get_info"), StandInFault::delay(delayMs));
    QTextStream out(stdout);
    out << "PORT " << service.port() << Qt::endl;
    for (int i = 0; i < count; ++i) {
        const StandInFile file = service.catalogue().addFile(benchName(i), 1000 + i);
        out << service.baseUrl() << file.pagePath() << '\n';
    }
    out << "END" << Qt::endl;

    int asked = 0;
    int mostOpen = 0;
    QSet<QString> links;
    QObject::connect(&service, &StandInService::requestReceived, &service, [&](const StandInRequest& request) {
        if (request.kind != QLatin1String("get_info"))
            return;
        links.insert(request.queryValue(QStringLiteral("url")));
        // This one among them: the requests the client has open at once.
        mostOpen = qMax(mostOpen, service.connectionsWithRequest());
        // Without a delay the handler answers right after this signal, in
        // the same call.
        if (++asked == count)
            out << "LAST " << nowMs() + delayMs << " DISTINCT " << links.size() << " OPEN " << mostOpen << Qt::endl;
    });
    return serveUntilStdinCloses(&service);
}

// ---------------------------------------------------------------------------
// The client side

// The longest gap between two ticks of a fast timer while it runs.
class PauseMonitor
{
public:
    PauseMonitor()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(TickMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (showPausesMs > 0 && now - lastNs > showPausesMs * 1000000)
                QTextStream(stdout) << "  pause of " << (now - lastNs) / 1000000 << " ms ending "
                                    << now / 1000000 << " ms after the start" << Qt::endl;
            longestNs = qMax(longestNs, now - lastNs);
            lastNs = now;
            if (onTick)
                onTick();
        });
    }
    void start()
    {
        clock.start();
        lastNs = 0;
        longestNs = 0;
        timer.start();
    }
    void stop() { timer.stop(); }
    double longestMs() const { return double(longestNs) / 1e6; }

    std::function<void()> onTick;
    // Every pause longer than this is printed (0: none).
    static inline int showPausesMs = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 longestNs = 0;
};

// Rows already in the lists when the window starts (--stored).
int g_storedRows = 0;
// The download table's sort column (--sort-column; -1 unsorted).
int g_sortColumn = -1;

// `count` finished downloads and as many stopped uploads, as a list that has
// grown for years holds them.
void storeRows(int count, const QString& folder)
{
    StoreTransaction rows(g_db);
    for (int i = 0; i < count; ++i) {
        TransferInfo info;
        info.row = i;
        info.fileName = QStringLiteral("stored %1.bin").arg(i, 6, 10, QLatin1Char('0'));
        info.filePath = folder + QStringLiteral("/stored/");
        info.originalUrl = QStringLiteral("http://127.0.0.1:9/file/%1/x").arg(i);
        info.url = QStringLiteral("http://127.0.0.1:9/dl/%1/x").arg(i);
        info.fileSize = 1000 + i;
        info.transferred = info.fileSize;
        info.status = FINISHED;
        g_db->insertDownload(info);
        info.status = STOPPED;
        g_db->insertUpload(info);
    }
}

// A fresh working folder with its own store, the window on it.
class Client
{
public:
    Client()
    {
        QDir::setCurrent(folder.path());
        g_db = new DBManager;
        g_db->initialize();
        g_db->migrateConfiguration();
        g_db->setConfiguration(DOWNLOAD_AUTOSTART, QStringLiteral("0"));
        g_db->setConfiguration(UPLOAD_AUTOSTART, QStringLiteral("0"));
        g_db->setConfiguration(DOWNLOAD_FOLDER, folder.path() + QStringLiteral("/incoming/"));
        storeRows(g_storedRows, folder.path());
        if (g_sortColumn >= 0) {
            for (int key : {DLHEADERSORTINDEX, ULHEADERSORTINDEX})
                g_db->setConfiguration(key, QString::number(g_sortColumn));
            for (int key : {DLHEADERSORTORDER, ULHEADERSORTORDER})
                g_db->setConfiguration(key, QStringLiteral("0"));
        }
        window = new MainWindow(false, false);
        window->resize(1000, 700);
        window->show();
        QApplication::processEvents();
    }
    ~Client()
    {
        delete window;
        delete g_db;
        g_db = nullptr;
        QDir::setCurrent(QDir::tempPath());
    }
    QString path() const { return folder.path() + QLatin1Char('/'); }

    QTemporaryDir folder;
    MainWindow* window = nullptr;
};

template <typename T>
T* child(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

struct LinkFigures {
    double longestPauseMs = 0;
    double storedAfterLastAnswerMs = 0;
    quint32 transactions = 0;
    qint64 peakKiB = 0;
    bool rowsRight = false;
    bool eachAskedOnce = false;
    int mostOpenRequests = 0;
};

bool pasteLinks(int count, int delayMs, LinkFigures& figures, QTextStream& out)
{
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--serve"), QString::number(count), QString::number(delayMs)});
    if (!server.waitForStarted(20000))
        return false;
    QString port;
    QStringList links;
    bool listed = false;
    while (!listed) {
        if (!server.canReadLine() && !server.waitForReadyRead(20000))
            return false;
        while (!listed && server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PORT ")))
                port = line.mid(5);
            else if (line == QLatin1String("END"))
                listed = true;
            else
                links << line;
        }
    }
    qputenv("BRIVANTEL_API_HOST", ("127.0.0.1:" + port).toUtf8());
    delete g_serverApi;
    g_serverApi = ServerApi::getInstance(nullptr);

    {
        Client client;
        const quint32 countedBefore = g_db->writeTransactions();
        const QList<FileTransfer*>& list = client.window->downloadList();

        PauseMonitor monitor;
        qint64 storedAt = -1;
        const int total = g_storedRows + count;
        monitor.onTick = [&] {
            if (list.size() < total || g_db->inTransaction())
                return;
            for (const FileTransfer* download : list) {
                if (download->status() == CREATING)
                    return;
            }
            storedAt = nowMs();
            QCoreApplication::exit(0);
        };

        // The dialog is answered once it is the active modal window: the
        // text pasted, then (at a later tick, so that the text box's own
        // work is not counted) "Load links" pressed.
        QTimer answer;
        bool pasted = false;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<PasteDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (!pasted) {
                pasted = true;
                dialog->form()->textLinks->setPlainText(links.join(QLatin1Char('\n')));
                return;
            }
            answer.stop();
            monitor.start();
            child<QAbstractButton>(*dialog, "btnAccept")->click();
        });
        answer.start(10);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(120000);
        QTimer::singleShot(0, [&] { child<QToolButton>(*client.window, "btnPaste")->click(); });
        const int result = QCoreApplication::exec();
        monitor.stop();
        if (result != 0) {
            out << "the rows were not all stored within two minutes" << Qt::endl;
            return false;
        }
        figures.longestPauseMs = monitor.longestMs();
        figures.transactions = g_db->writeTransactions() - countedBefore;
        figures.peakKiB = procStatusKiB(QStringLiteral("self"), "VmHWM");

        // Every row stored under the name its link stands for.
        QList<TransferInfo> rows;
        g_db->loadDownloads(rows);
        QSet<QString> names;
        for (const TransferInfo& row : rows) {
            if (row.status == STOPPED && row.url.startsWith(QLatin1String("http://127.0.0.1:")))
                names.insert(row.fileName);
        }
        bool right = rows.size() == g_storedRows + count && names.size() == count;
        for (int i = 0; right && i < count; ++i)
            right = names.contains(benchName(i));
        figures.rowsRight = right;

        // The stand-in's report of the last answer.
        qint64 lastAnswer = -1;
        int distinct = -1;
        while (lastAnswer < 0 && (server.canReadLine() || server.waitForReadyRead(10000))) {
            const QList<QByteArray> words = server.readLine().trimmed().split(' ');
            if (words.size() == 6 && words.at(0) == "LAST") {
                lastAnswer = words.at(1).toLongLong();
                distinct = words.at(3).toInt();
                figures.mostOpenRequests = words.at(5).toInt();
            }
        }
        figures.storedAfterLastAnswerMs = double(storedAt - lastAnswer);
        figures.eachAskedOnce = distinct == count;
        // Nothing further may be asked: all were asked once already.
        QCoreApplication::processEvents();
        figures.eachAskedOnce = figures.eachAskedOnce && !server.canReadLine();
    }
    server.closeWriteChannel();
    server.waitForFinished(10000);
    return true;
}

// Answers the upload dialog with the benchmark's files.
class ChoosingPrompter : public Prompter
{
public:
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override { return files; }
    QStringList files;
};

bool chooseUploads(int count, double& heldMs, quint32& transactions, bool& rowsRight)
{
    Client client;
    const QString dir = client.path() + QStringLiteral("chosen/");
    QDir().mkpath(dir);
    ChoosingPrompter prompter;
    for (int i = 0; i < count; ++i) {
        QFile file(dir + benchName(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(100 + i % 100, 'x')) <= 0)
            return false;
        prompter.files << file.fileName();
    }
    Prompter::setInstance(&prompter);
    const quint32 countedBefore = g_db->writeTransactions();
    QElapsedTimer clock;
    clock.start();
    child<QToolButton>(*client.window, "btnUploadChoose")->click();
    heldMs = double(clock.nsecsElapsed()) / 1e6;
    Prompter::setInstance(nullptr);
    QCoreApplication::processEvents();
    transactions = g_db->writeTransactions() - countedBefore;
    QList<TransferInfo> rows;
    g_db->loadUploads(rows);
    rows = rows.mid(g_storedRows);
    rowsRight = rows.size() == count && client.window->uploadList().size() == g_storedRows + count;
    for (int i = 0; rowsRight && i < count; ++i)
        rowsRight = rows.at(i).fileName == benchName(i) && rows.at(i).filePath == dir
                    && rows.at(i).fileSize == 100 + i % 100 && rows.at(i).status == STOPPED;
    return true;
}

QString verdict(bool met)
{
    return met ? QStringLiteral("ok") : QStringLiteral("MISSED");
}

QList<int> counts(const QString& text)
{
    QList<int> values;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int value = piece.trimmed().toInt();
        if (value > 0)
            values << value;
    }
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 2 < argc; ++i) {
        if (qstrcmp(argv[i], "--serve") == 0) {
            QCoreApplication app(argc, argv);
            return serve(QByteArray(argv[i + 1]).toInt(), QByteArray(argv[i + 2]).toInt());
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption linksOption(QStringLiteral("links"), QStringLiteral("Counts of pasted links (1000,5000)."),
                                   QStringLiteral("N,..."), QStringLiteral("1000,5000"));
    QCommandLineOption uploadsOption(QStringLiteral("uploads"), QStringLiteral("Files chosen to upload (1000)."),
                                     QStringLiteral("N"), QStringLiteral("1000"));
    QCommandLineOption pausesOption(QStringLiteral("show-pauses"),
                                    QStringLiteral("Print every event-loop pause longer than this (ms)."),
                                    QStringLiteral("ms"), QStringLiteral("0"));
    QCommandLineOption delayOption(QStringLiteral("answer-delay-ms"),
                                   QStringLiteral("The stand-in answers each file information after this (0)."),
                                   QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOption(linksOption);
    parser.addOption(uploadsOption);
    parser.addOption(pausesOption);
    QCommandLineOption storedOption(QStringLiteral("stored"),
                                    QStringLiteral("Downloads and uploads listed already at the start (0)."),
                                    QStringLiteral("N"), QStringLiteral("0"));
    QCommandLineOption sortOption(QStringLiteral("sort-column"),
                                  QStringLiteral("Both tables sorted by this column, ascending (-1: unsorted)."),
                                  QStringLiteral("N"), QStringLiteral("-1"));
    parser.addOption(delayOption);
    parser.addOption(storedOption);
    parser.addOption(sortOption);
    parser.process(app);
    PauseMonitor::showPausesMs = parser.value(pausesOption).toInt();

    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    g_appVersion = QStringLiteral("bench");
    g_networkManager = new QNetworkAccessManager;

    QTextStream out(stdout);
    bool allMet = true;
    const int delayMs = qMax(0, parser.value(delayOption).toInt());
    g_storedRows = qMax(0, parser.value(storedOption).toInt());
    g_sortColumn = parser.value(sortOption).toInt();
    if (g_sortColumn >= 0)
        out << "(both tables sorted by column " << g_sortColumn << ")" << Qt::endl;
    if (g_storedRows > 0)
        out << "(" << g_storedRows << " downloads and " << g_storedRows << " uploads listed at the start)" << Qt::endl;
    if (delayMs > 0)
        out << "(the stand-in answers each file information after " << delayMs << " ms)" << Qt::endl;
    for (const int count : counts(parser.value(linksOption))) {
        LinkFigures figures;
        if (!pasteLinks(count, delayMs, figures, out)) {
            out << count << " links: the run failed" << Qt::endl;
            allMet = false;
            continue;
        }
        const bool pauseMet = figures.longestPauseMs <= PauseTargetMs;
        const bool storedMet = figures.storedAfterLastAnswerMs <= StoredTargetMs;
        allMet = allMet && pauseMet && storedMet && figures.rowsRight && figures.eachAskedOnce;
        out << QStringLiteral("%1 links pasted, %2: longest event-loop pause %3 ms (target <= %4 ms) %5")
                   .arg(count)
                   .arg(delayMs > 0 ? QStringLiteral("answered after %1 ms each").arg(delayMs)
                                    : QStringLiteral("answered at once"))
                   .arg(figures.longestPauseMs, 0, 'f', 1)
                   .arg(PauseTargetMs)
                   .arg(verdict(pauseMet))
            << Qt::endl;
        out << QStringLiteral("%1 links: last row stored %2 ms after the last answer (target <= %3 ms) %4")
                   .arg(count)
                   .arg(figures.storedAfterLastAnswerMs, 0, 'f', 0)
                   .arg(StoredTargetMs)
                   .arg(verdict(storedMet))
            << Qt::endl;
        out << QStringLiteral("%1 links: %2 write transactions; rows %3; each link asked once: %4; at most %5 "
                              "requests open at once; peak memory %6 MiB")
                   .arg(count)
                   .arg(figures.transactions)
                   .arg(figures.rowsRight ? QStringLiteral("right") : QStringLiteral("WRONG"))
                   .arg(figures.eachAskedOnce ? QStringLiteral("yes") : QStringLiteral("NO"))
                   .arg(figures.mostOpenRequests)
                   .arg(figures.peakKiB / 1024)
            << Qt::endl;
    }

    const int uploads = parser.value(uploadsOption).toInt();
    if (uploads > 0) {
        double heldMs = 0;
        quint32 transactions = 0;
        bool rowsRight = false;
        if (!chooseUploads(uploads, heldMs, transactions, rowsRight)) {
            out << uploads << " uploads: the run failed" << Qt::endl;
            allMet = false;
        } else {
            const bool met = heldMs < UploadTargetMs;
            allMet = allMet && met && rowsRight;
            out << QStringLiteral("%1 files chosen to upload: added in %2 ms (target < %3 ms) %4; %5 write "
                                  "transactions; rows %6")
                       .arg(uploads)
                       .arg(heldMs, 0, 'f', 1)
                       .arg(UploadTargetMs)
                       .arg(verdict(met))
                       .arg(transactions)
                       .arg(rowsRight ? QStringLiteral("right") : QStringLiteral("WRONG"))
                << Qt::endl;
        }
    }
    delete g_serverApi;
    g_serverApi = nullptr;
    return allMet ? 0 : 1;
}
