// The downloader against the in-process stand-in over loopback, with the real
// store on a temporary config.db and a scripted prompter for every question.

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tests/support/ScriptedPrompter.h"
#include "tools/bench/ProcStatus.h"
#include "tools/standin/DownloadHandler.h"
#include "tools/standin/StandInService.h"
#include "transfer/FileDownloader.h"
#include "transfer/Formatting.h"
#include "transfer/ItemRoles.h"
#include "transfer/SafeFileName.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const qint64 KiB = 1024;
const qint64 MiB = 1024 * 1024;
const int Patience = 30000; // ms: generous, so a loaded machine never fails a test

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

TransferInfo storedRow(const QString& fileName, const QString& filePath, bool* found)
{
    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    for (const TransferInfo& row : rows) {
        if (row.fileName == fileName && row.filePath == filePath) {
            *found = true;
            return row;
        }
    }
    *found = false;
    return TransferInfo();
}

// The count of a running download, sampled on the thread the download runs
// on, so that every sample is exact for its moment.
class CountSampler
{
public:
    explicit CountSampler(const FileTransfer* transfer) : m_transfer(transfer)
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { sample(); });
        m_timer.start(10);
        sample();
    }

    void sample() { m_samples.append({m_clock.elapsed(), m_transfer->info().transferred}); }

    // The most bytes between two samples at most a second apart: never more
    // than the file received in some second (late samples only shorten the
    // window).
    qint64 largestSecond() const
    {
        qint64 largest = 0;
        for (int i = 0; i < m_samples.size(); ++i) {
            for (int j = i + 1; j < m_samples.size() && m_samples.at(j).first - m_samples.at(i).first <= 1000; ++j)
                largest = qMax(largest, m_samples.at(j).second - m_samples.at(i).second);
        }
        return largest;
    }

private:
    const FileTransfer* m_transfer;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QList<QPair<qint64, qint64>> m_samples;
};

// `size` bytes of every value, NUL among them, different for each seed.
QByteArray patternBytes(qint64 size, int seed)
{
    QByteArray data(int(size), Qt::Uninitialized);
    quint32 x = 2654435761u * quint32(seed + 1);
    for (int i = 0; i < data.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

// A server of the test's own on 127.0.0.1 that keeps the head of every
// request as it came and answers it with raw bytes, as a broken or hostile
// server might: `answer` once the head has come, then `repeat` again and
// again (`repeatBytes` in all, or for as long as the client reads when -1),
// then it closes (FIN), resets (RST) or keeps the connection; whatever else
// the client sends is read and ignored.
class RawAnswerServer : public QTcpServer
{
public:
    enum Ending { Close, Reset, Keep };

    QByteArray answer;
    QByteArray repeat;
    qint64 repeatBytes = -1;
    Ending ending = Keep;

    QList<QByteArray> heads;
    // What the client's system had acknowledged of the answer when the
    // server reset the connection; -1 before.
    qint64 acknowledgedAtReset = -1;
    bool clientGone = false;

    RawAnswerServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                serve(socket);
        });
    }

    QByteArray url(const QByteArray& path = "/direct/raw.bin") const
    {
        return "http://127.0.0.1:" + QByteArray::number(serverPort()) + path;
    }

private:
    void serve(QTcpSocket* socket)
    {
        auto request = std::make_shared<QByteArray>();
        auto written = std::make_shared<qint64>(0);
        auto repeated = std::make_shared<qint64>(0);
        auto ended = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::disconnected, this, [this] { clientGone = true; });
        // Keeps the system's send buffer busy without holding more than a
        // few pieces here; ends the connection once the last byte is out.
        auto feed = [this, socket, written, repeated, ended] {
            if (*ended || socket->state() != QAbstractSocket::ConnectedState)
                return;
            const bool forEver = repeatBytes < 0;
            while (!repeat.isEmpty() && (forEver || *repeated < repeatBytes) && socket->bytesToWrite() < 256 * 1024) {
                QByteArray piece = repeat.repeated(qMax<qsizetype>(1, 64 * 1024 / repeat.size()));
                if (!forEver)
                    piece.truncate(int(qMin<qint64>(piece.size(), repeatBytes - *repeated)));
                socket->write(piece);
                *repeated += piece.size();
                *written += piece.size();
            }
            if (socket->bytesToWrite() > 0 || (!repeat.isEmpty() && (forEver || *repeated < repeatBytes)))
                return;
            *ended = true;
            if (ending == Close)
                socket->disconnectFromHost();
            else if (ending == Reset)
                resetOnceAcknowledged(socket, *written);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, written, feed] {
            if (request->endsWith("\r\n\r\n")) {
                socket->readAll(); // one request per connection: the rest is not looked at
                return;
            }
            *request += socket->readAll();
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            request->truncate(end + 4);
            heads.append(*request);
            socket->write(answer);
            *written += answer.size();
            feed();
        });
    }

    // Waits until the client's system has acknowledged what it will (or a
    // while has passed), then resets: what it acknowledged is the client's.
    void resetOnceAcknowledged(QTcpSocket* socket, qint64 written)
    {
        auto* timer = new QTimer(socket);
        auto unchanged = std::make_shared<int>(0);
        auto last = std::make_shared<int>(-1);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, written, unchanged, last] {
            const int descriptor = int(socket->socketDescriptor());
            int unacknowledged = 0;
            if (::ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0)
                unacknowledged = int(written);
            *unchanged = unacknowledged == *last ? *unchanged + 1 : 0;
            *last = unacknowledged;
            if (unacknowledged > 0 && *unchanged < 20)
                return;
            timer->stop();
            acknowledgedAtReset = written - unacknowledged;
            const linger now{1, 0};
            ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            socket->abort();
        });
        timer->start(10);
    }
};

// How a download ended, as one line: the state, and the error text of an
// ERROR or the connection error raised for a READY.
QString endState(int state, const QString& errorText, int connectionError)
{
    switch (state) {
    case FINISHED:
        return QStringLiteral("FINISHED");
    case READY:
        return QStringLiteral("READY after connection error %1").arg(connectionError);
    case ERROR:
        return QStringLiteral("ERROR: ") + errorText;
    default:
        return QStringLiteral("state %1").arg(state);
    }
}

// How much of the file's bytes a download's file holds at the end: none (no
// file is left); all of them; only the file's, and not more than given; or
// only the file's, and at least what the client's system had acknowledged
// when the server reset the connection.
enum class FileRule { None, Exact, Prefix, Acknowledged };

} // namespace

class TestFileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void safeFileNames_data();
    void safeFileNames();

    void freshDownload_data();
    void freshDownload();
    void resume_data();
    void resume();
    void alreadyCompleteFinishesWithoutRequest();
    void cookiesOfEarlierAnswersStayBehind();
    void loginHashGoesOutAsOneToken_data();
    void loginHashGoesOutAsOneToken();
    void requestIsTheNetworkLayers_data();
    void requestIsTheNetworkLayers();

    void answersThatAreNotTheFile_data();
    void answersThatAreNotTheFile();
    void encodedAnswersAreRefused_data();
    void encodedAnswersAreRefused();
    void noEmptyFileLeftBehind_data();
    void noEmptyFileLeftBehind();
    void rangeAnswersThatDoNotFit_data();
    void rangeAnswersThatDoNotFit();
    void rangeTotalThatDoesNotAddUp_data();
    void rangeTotalThatDoesNotAddUp();
    void interruptedDownloadResumes_data();
    void interruptedDownloadResumes();
    void shortAnswers_data();
    void shortAnswers();
    void hostileAnswers_data();
    void hostileAnswers();
    void roundedFileSize_data();
    void roundedFileSize();
    void pauseMidDownloadResumesFromDisk();
    void diskFull();
    void crashThenResume_data();
    void crashThenResume();
    void sizeQuestion_data();
    void sizeQuestion();

    void speedLimitHoldsAndChanges();
    void limitSetWhileRunning();
    void shareHandedAgainAndAgain_data();
    void shareHandedAgainAndAgain();
    void queueOfSmallFilesMovesAtTheLimit_data();
    void queueOfSmallFilesMovesAtTheLimit();
    void lateWakeMovesNoBurst_data();
    void lateWakeMovesNoBurst();
    void pumpWakesAsTheLimitNeeds_data();
    void pumpWakesAsTheLimitNeeds();
    void runBuffersGoWhenTheRunEnds_data();
    void runBuffersGoWhenTheRunEnds();

    void fileExistsQuestion_data();
    void fileExistsQuestion();
    void emptyFileLeftByAnAbruptEnd_data();
    void emptyFileLeftByAnAbruptEnd();
    void duplicateQuestion_data();
    void duplicateQuestion();
    void duplicateRenamedAtStartMovesStoreRow();
    void refetchedInformationMovesStoredRow_data();
    void refetchedInformationMovesStoredRow();
    void storedRowWithoutInformationStaysOneRow_data();
    void storedRowWithoutInformationStaysOneRow();
    void whichEntryIsADuplicate_data();
    void whichEntryIsADuplicate();
    void objectGoneOrChangedWhileAsking_data();
    void objectGoneOrChangedWhileAsking();

    void fileInformation_data();
    void fileInformation();
    void fileInformationAskedOnce_data();
    void fileInformationAskedOnce();
    void longNamesAreShortened_data();
    void longNamesAreShortened();
    void formatCharactersStayOffTheDisk_data();
    void formatCharactersStayOffTheDisk();
    void nonWebDirectLinkIsRefused();
    void localFailures_data();
    void localFailures();
    void autoDeleteRemovesRow();

    void stateMatrix_data();
    void stateMatrix();

private:
    StandInFile addFile(const QString& name, qint64 size);
    TransferInfo recordFor(const StandInFile& file, int status = READY, qint64 transferred = 0);
    FileDownloader* make(const TransferInfo& info);
    // A folder of 512 KiB (m_mountPoint) on a tmpfs of its own, for a full
    // disk; false where this machine does not allow the mount.
    bool mountSmallFolder();
    QString folder() const { return m_dir->path() + QStringLiteral("/downloads/"); }
    QList<StandInRequest> downloads() const { return m_service->requests(QStringLiteral("download")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCurrent;
    std::unique_ptr<StandInService> m_service;
    DownloadHandler* m_handler = nullptr;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    std::unique_ptr<QTableWidget> m_table;
    QList<FileTransfer*> m_list;
    QString m_hash;
    QString m_mountPoint;
};

void TestFileDownloader::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(QDir().mkpath(folder()));

    g_db = new DBManager;
    QVERIFY(g_db->initialize());
    g_db->setConfiguration(DOWNLOAD_AUTOSTART, QStringLiteral("1"));
    g_db->setConfiguration(DOWNLOAD_AUTODELETE, QStringLiteral("0"));

    g_networkManager = new QNetworkAccessManager;
    g_networkManager->setProxy(QNetworkProxy::NoProxy);

    m_service = std::make_unique<StandInService>();
    QVERIFY(m_service->listen(0));
    m_handler = new DownloadHandler(m_service.get());
    m_service->addHandler(m_handler);

    g_serverApi = new ServerApi(nullptr, m_service->host());
    QSignalSpy signedIn(g_serverApi, &ServerApi::loginResultReceived);
    g_serverApi->login(StandInAccounts::demoName(), StandInAccounts::digestOf(StandInAccounts::demoPassword()));
    QVERIFY(signedIn.wait(Patience));
    QCOMPARE(signedIn.at(0).at(0).value<ServerApi::LoginResult>(), ServerApi::LoginSucceeded);
    m_hash = g_serverApi->loginHash();
    QVERIFY(!m_hash.isEmpty());

    m_prompter = std::make_unique<ScriptedPrompter>();
    m_table = std::make_unique<QTableWidget>(0, 9);
    FileDownloader::setPumpInterval(0);
    FileDownloader::setStallCheckInterval(0);
}

void TestFileDownloader::cleanup()
{
    const QList<FileTransfer*> list = m_list;
    m_list.clear();
    qDeleteAll(list);
    m_table.reset();
    m_prompter.reset();
    delete g_serverApi;
    g_serverApi = nullptr;
    m_service.reset();
    delete g_networkManager;
    g_networkManager = nullptr;
    delete g_db;
    g_db = nullptr;
    if (!m_mountPoint.isEmpty()) {
        QProcess::execute(QStringLiteral("umount"), {m_mountPoint});
        m_mountPoint.clear();
    }
    QDir::setCurrent(m_oldCurrent);
    m_dir.reset();
    FileDownloader::setPumpInterval(0);
    FileDownloader::setStallCheckInterval(0);
}

StandInFile TestFileDownloader::addFile(const QString& name, qint64 size)
{
    return m_service->catalogue().addFile(name, size);
}

TransferInfo TestFileDownloader::recordFor(const StandInFile& file, int status, qint64 transferred)
{
    TransferInfo info;
    info.row = m_list.size();
    info.fileName = file.name;
    info.filePath = folder();
    info.originalUrl = QString::fromUtf8(m_service->baseUrl() + file.pagePath());
    info.url = QString::fromUtf8(m_service->baseUrl() + file.directPath());
    info.fileSize = file.size;
    info.transferred = transferred;
    info.status = status;
    return info;
}

FileDownloader* TestFileDownloader::make(const TransferInfo& info)
{
    TransferInfo placed = info;
    placed.row = m_table->rowCount();
    m_table->insertRow(placed.row);
    auto* downloader = new FileDownloader(placed, &m_list, m_table.get());
    m_list.append(downloader);
    return downloader;
}

// ---------------------------------------------------------------------------

void TestFileDownloader::safeFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("ordinary") << "report 2024.pdf" << "report 2024.pdf";
    QTest::newRow("nine characters") << "a*b?c|d\\e/f\"g:h>i<j" << "a_b_c_d_e_f_g_h_i_j";
    QTest::newRow("empty") << "" << "download";
    QTest::newRow("dot") << "." << "_";
    QTest::newRow("dot dot") << ".." << "__";
    QTest::newRow("parent path") << "../../etc/passwd" << ".._.._etc_passwd";
    QTest::newRow("control characters") << QStringLiteral("a\tb\nc") + QChar(0x7f) + QChar(0x85) << "a_b_c__";
    QTest::newRow("NUL") << QString(QChar(0)) + QStringLiteral("x") << "_x";
    QTest::newRow("dots inside stay") << "...hidden.." << "...hidden..";
    QTest::newRow("non-ASCII stays") << QStringLiteral("Žluťoučký kůň.mkv") << QStringLiteral("Žluťoučký kůň.mkv");
    // Format characters (bidi controls, invisible ones) go as control characters do.
    QTest::newRow("override") << QStringLiteral("photo\u202Egpj.sh") << "photo_gpj.sh";
    QTest::newRow("bidi controls") << QStringLiteral("\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069x")
                                   << "_________x";
    QTest::newRow("marks") << QStringLiteral("\u200E\u200F\u061Cx") << "___x";
    QTest::newRow("zero width and BOM") << QStringLiteral("\u200Ba\u200Cb\u200Dc\uFEFF\u2060\u00AD") << "_a_b_c___";
    QTest::newRow("format character outside the BMP") << QString::fromUcs4(U"a\U000E0041\U0001D173b") << "a__b";
    QTest::newRow("letters of other scripts stay")
        << QStringLiteral("Příliš žluťoučký kůň שלום عالم 中文 Ελληνικά.txt")
        << QStringLiteral("Příliš žluťoučký kůň שלום عالم 中文 Ελληνικά.txt");
    QTest::newRow("combining marks stay") << QStringLiteral("Cafe\u0301.txt") << QStringLiteral("Cafe\u0301.txt");
    // Longer than 255 bytes of UTF-8: cut where a character ends, the extension kept.
    QTest::newRow("255 bytes stay") << QString(251, 'b') + ".txt" << QString(251, 'b') + ".txt";
    QTest::newRow("256 bytes") << QString(252, 'b') + ".txt" << QString(251, 'b') + ".txt";
    QTest::newRow("300 characters") << QString(296, 'a') + ".bin" << QString(251, 'a') + ".bin";
    const QChar zcaron(0x17E), han(0x4E2D);
    const QString grin = QString::fromUcs4(U"\U0001F600"); // a surrogate pair
    QTest::newRow("two-byte characters") << QString(200, zcaron) + ".mkv" << QString(125, zcaron) + ".mkv";
    QTest::newRow("three-byte characters") << QString(100, han) + ".txt" << QString(83, han) + ".txt";
    QTest::newRow("four-byte characters") << grin.repeated(100) + ".png" << grin.repeated(62) + ".png";
    QTest::newRow("no extension") << QString(300, 'c') << QString(255, 'c');
    QTest::newRow("only the last extension counts") << QString(300, 'd') + ".tar.gz" << QString(252, 'd') + ".gz";
    QTest::newRow("extension too long to keep") << "a." + QString(300, 'e') << "a." + QString(253, 'e');
    QTest::newRow("leading dot is no extension") << "." + QString(300, 'h') << "." + QString(254, 'h');
    QTest::newRow("replaced characters, then cut") << QString(300, ':') + ".x" << QString(253, '_') + ".x";
}

void TestFileDownloader::safeFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(SafeFileName::make(name), safe);
    QVERIFY(SafeFileName::isSafe(safe));
    QVERIFY(safe.toUtf8().size() <= 255);
}

void TestFileDownloader::freshDownload_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("limit");
    QTest::newRow("one byte") << qint64(1) << 0;
    QTest::newRow("odd size") << qint64(100001) << 0;
    QTest::newRow("several MiB unlimited") << 5 * MiB + 7 << 0;
    QTest::newRow("limited below 5 B/s reads all") << qint64(3000) << 3;
    QTest::newRow("limited") << 300 * KiB << int(2 * MiB);
}

void TestFileDownloader::freshDownload()
{
    QFETCH(qint64, size);
    QFETCH(int, limit);
    const StandInFile file = addFile(QStringLiteral("fresh%1.bin").arg(size), size);
    FileDownloader* d = make(recordFor(file));
    d->setSpeedLimit(limit);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    bool found = false;
    QCOMPARE(storedRow(file.name, folder(), &found).status, int(READY));
    QVERIFY(found);

    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, size));
    QCOMPARE(d->info().transferred, size);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(ended.at(0).at(1).toString(), file.name);
    QCOMPARE(m_table->item(0, 4)->data(ItemRole::Progress).toInt(), 100);

    QCOMPARE(downloads().size(), 1);
    const StandInRequest request = downloads().at(0);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.header("Cookie"), QByteArray("BRIVANTEL=") + m_hash.toUtf8());
    QCOMPARE(request.header("User-Agent"), QByteArray("Brivantel Download Manager"));
    QVERIFY(!request.hasHeader("Range"));
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity")); // offsets count in the file's bytes

    const TransferInfo row = storedRow(file.name, folder(), &found);
    QVERIFY(found);
    QCOMPARE(row.status, int(FINISHED));
    QCOMPARE(row.transferred, size);
    QVERIFY(!m_prompter->hadUnscripted());
}

void TestFileDownloader::resume_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<int>("status");
    QTest::newRow("paused at a third") << 3 * MiB << MiB << int(PAUSED);
    QTest::newRow("queued, last byte missing") << qint64(4097) << qint64(4096) << int(READY);
    QTest::newRow("stopped with a partial file") << 2 * MiB + 3 << 123457 * 1LL << int(ERROR);
}

void TestFileDownloader::resume()
{
    QFETCH(qint64, size);
    QFETCH(qint64, onDisk);
    QFETCH(int, status);
    const StandInFile file = addFile(QStringLiteral("resume.bin"), size);
    QVERIFY(writeFile(folder() + file.name, StandInCatalogue::content(file.id, 0, onDisk)));
    FileDownloader* d = make(recordFor(file, status, onDisk));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);

    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, size));
    QCOMPARE(downloads().size(), 1);
    QCOMPARE(downloads().at(0).header("Range"),
             "bytes=" + QByteArray::number(onDisk) + '-' + QByteArray::number(size - 1));
    QCOMPARE(downloads().at(0).header("Cookie"), QByteArray("BRIVANTEL=") + m_hash.toUtf8());
    QCOMPARE(downloads().at(0).header("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(m_prompter->calls().size(), 0);
    QCOMPARE(ended.last().at(0).toBool(), true);
}

void TestFileDownloader::alreadyCompleteFinishesWithoutRequest()
{
    const StandInFile file = addFile(QStringLiteral("complete.bin"), 50000);
    QVERIFY(writeFile(folder() + file.name, StandInCatalogue::content(file.id, 0, file.size)));
    // The store's count lags behind the disk, as after an abrupt end.
    FileDownloader* d = make(recordFor(file, READY, 40000));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QVERIFY(!d->setStatus(RUNNING));
    QCOMPARE(d->status(), int(FINISHED));
    QCOMPARE(d->info().transferred, file.size);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(m_service->requestCount(QStringLiteral("download")), 0);
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
}

// Each start has an empty cookie jar: a cookie that an answer set never
// travels with the next request, which carries the login cookie alone.
void TestFileDownloader::cookiesOfEarlierAnswersStayBehind()
{
    const StandInFile first = addFile(QStringLiteral("first.bin"), 1000);
    const StandInFile second = addFile(QStringLiteral("second.bin"), 1000);
    DownloadHandler::Behaviour setsCookie;
    setsCookie.extraHeaders = {{"Set-Cookie", "tracker=abc; Path=/"}, {"Set-Cookie", "BRIVANTEL=stale; Path=/"}};
    setsCookie.remaining = 1;
    m_handler->setBehaviour(setsCookie);
    for (const StandInFile& file : {first, second}) {
        FileDownloader* d = make(recordFor(file));
        d->initialize();
        QVERIFY(d->setStatus(RUNNING));
        QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);
    }
    QCOMPARE(downloads().size(), 2);
    QCOMPARE(downloads().at(1).header("Cookie"), QByteArray("BRIVANTEL=") + m_hash.toUtf8());
    int cookieHeaders = 0;
    const StandInRequest secondRequest = downloads().at(1);
    for (const auto& header : secondRequest.headers)
        cookieHeaders += header.first.compare("Cookie", Qt::CaseInsensitive) == 0 ? 1 : 0;
    QCOMPARE(cookieHeaders, 1);
}

// The login hash of a sign-in reply goes into the download's cookie as it
// came when it is one token; a hash that would be more (a header line of the
// reply's choosing, another cookie) fails that sign-in, and the download goes
// out with the cookie of the last good one, no header added.
void TestFileDownloader::loginHashGoesOutAsOneToken_data()
{
    QTest::addColumn<QByteArray>("hash"); // as the sign-in reply writes it
    QTest::addColumn<bool>("taken");
    QTest::newRow("ordinary hash") << QByteArray("0f1e2d3c4b5a69788796a5b4c3d2e1f0abcdef12") << true;
    QTest::newRow("CR LF and a header") << QByteArray("abc&#13;&#10;X-Injected: 1") << false;
    QTest::newRow("LF and a header") << QByteArray("abc&#10;X-Injected: 1") << false;
    QTest::newRow("another cookie") << QByteArray("abc; X-Injected=1") << false;
}

void TestFileDownloader::loginHashGoesOutAsOneToken()
{
    QFETCH(QByteArray, hash);
    QFETCH(bool, taken);
    if (taken) {
        StandInAccount other;
        other.name = QStringLiteral("other");
        other.hash = QString::fromLatin1(hash);
        other.credit = qint64(1) << 40;
        m_service->accounts().add(other);
    }
    m_service->setFault(QStringLiteral("login"),
                        StandInFault::document("<?xml version=\"1.0\"?><user><id>5</id><email>o@example.com</email>"
                                               "<data unit=\"GB\">1</data><hash>" + hash + "</hash></user>"));
    QSignalSpy result(g_serverApi, &ServerApi::loginResultReceived);
    g_serverApi->login(QStringLiteral("other"), StandInAccounts::digestOf(QStringLiteral("other")));
    QVERIFY(result.wait(Patience));
    const int prompts = int(m_prompter->calls().size());

    // What the download server gets: the headers of a download, no other.
    const StandInFile file = addFile(QStringLiteral("cookie.bin"), 1000);
    FileDownloader* d = make(recordFor(file));
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);
    QCOMPARE(downloads().size(), 1);
    const StandInRequest request = downloads().at(0);
    QStringList names;
    for (const auto& header : request.headers)
        names << QString::fromLatin1(header.first).toLower();
    names.sort();
    QVERIFY2(!names.contains(QStringLiteral("x-injected")), qPrintable(names.join(QLatin1Char(' '))));
    QCOMPARE(names, QStringList({"accept-encoding", "accept-language", "connection", "cookie", "host", "user-agent"}));
    QCOMPARE(request.header("Cookie"), "BRIVANTEL=" + (taken ? hash : m_hash.toUtf8()));
    QCOMPARE(d->status(), int(FINISHED));

    QCOMPARE(result.at(0).at(0).value<ServerApi::LoginResult>(),
             taken ? ServerApi::LoginSucceeded : ServerApi::LoginFailed);
    QCOMPARE(prompts, taken ? 0 : 1);
    QCOMPARE(m_prompter->titles(), taken ? QStringList() : QStringList{QStringLiteral("Error")});
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
}

void TestFileDownloader::requestIsTheNetworkLayers_data()
{
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<bool>("viaProxy");
    QTest::newRow("fresh, direct") << false << false;
    QTest::newRow("resumed with a Range, direct") << true << false;
    QTest::newRow("fresh, through an HTTP proxy") << false << true;
    QTest::newRow("resumed with a Range, through an HTTP proxy") << true << true;
}

// The downloader's GET and the network access manager's GET of the same
// request (the login cookie, the user agent, the range when resuming, the
// identity coding; a fresh, empty cookie jar, no redirect followed) reach
// the server as the same bytes.
void TestFileDownloader::requestIsTheNetworkLayers()
{
    QFETCH(bool, resumed);
    QFETCH(bool, viaProxy);
    const qint64 size = 3000;
    const qint64 onDisk = resumed ? 1000 : 0;
    const QByteArray content = patternBytes(size, 31);
    RawAnswerServer server;
    server.ending = RawAnswerServer::Close;
    server.answer = resumed ? QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-2999/3000\r\n")
                            : QByteArray("HTTP/1.1 200 OK\r\n");
    server.answer += "Content-Length: " + QByteArray::number(size - onDisk) + "\r\nConnection: close\r\n\r\n"
                     + content.mid(onDisk);
    QUrl url;
    if (viaProxy) {
        g_networkManager->setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.serverPort()));
        url = QUrl(QStringLiteral("http://download.example:8080/direct/7/layers.bin"));
    } else {
        url = QUrl(QString::fromLatin1(server.url("/direct/7/layers.bin")));
    }
    // A cookie that another reply left in the shared jar goes with neither.
    auto leaveCookie = [&url] {
        g_networkManager->cookieJar()->setCookiesFromUrl({QNetworkCookie("tracker", "left-behind")}, url);
    };

    TransferInfo info;
    info.fileName = QStringLiteral("layers.bin");
    info.filePath = folder();
    info.originalUrl = url.toString();
    info.url = url.toString();
    info.fileSize = size;
    info.transferred = onDisk;
    info.status = READY;
    if (resumed)
        QVERIFY(writeFile(folder() + info.fileName, content.left(onDisk)));
    leaveCookie();
    FileDownloader* d = make(info);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);
    QCOMPARE(readFile(folder() + info.fileName), content);

    leaveCookie();
    g_networkManager->setCookieJar(new QNetworkCookieJar);
    QNetworkRequest request(url);
    request.setRawHeader("Cookie", QByteArrayLiteral("BRIVANTEL=") + m_hash.toUtf8());
    request.setRawHeader("User-Agent", "Brivantel Download Manager");
    if (resumed)
        request.setRawHeader("Range", "bytes=1000-2999");
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(g_networkManager->get(request));
    QVERIFY(QTest::qWaitFor([&reply] { return reply->isFinished(); }, Patience));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(reply->readAll() == content.mid(onDisk));

    QCOMPARE(server.heads.size(), 2);
    QCOMPARE(QString::fromLatin1(server.heads.at(0)), QString::fromLatin1(server.heads.at(1)));
    QVERIFY(!server.heads.at(0).contains("left-behind"));
    QVERIFY(!server.heads.at(1).contains("left-behind"));
}

// Error pages, credit refusal and redirects: their bodies never reach the
// file, and none of them is reported as finished.
void TestFileDownloader::answersThatAreNotTheFile_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("boxTitle");

    const QString credit = QStringLiteral("Insufficient credit to download file.");
    QTest::newRow("402 fresh") << 402 << qint64(0) << int(ERROR) << credit << "Insufficient credit";
    QTest::newRow("402 resuming") << 402 << qint64(1000) << int(ERROR) << credit << "Insufficient credit";
    QTest::newRow("500 fresh") << 500 << qint64(0) << int(ERROR)
                               << "Unexpected error during download occurred, error code 401 (HTTP 500)." << "";
    QTest::newRow("500 resuming") << 500 << qint64(777) << int(ERROR)
                                  << "Unexpected error during download occurred, error code 401 (HTTP 500)." << "";
    QTest::newRow("404") << 404 << qint64(0) << int(ERROR)
                         << "Unexpected error during download occurred, error code 203 (HTTP 404)." << "";
    QTest::newRow("302 not followed") << 302 << qint64(500) << int(ERROR)
                                      << "Unexpected error during download occurred, error code 399 (HTTP 302)." << "";
}

void TestFileDownloader::answersThatAreNotTheFile()
{
    QFETCH(int, httpStatus);
    QFETCH(qint64, onDisk);
    QFETCH(int, state);
    QFETCH(QString, errorText);
    QFETCH(QString, boxTitle);

    const StandInFile file = addFile(QStringLiteral("refused.bin"), 64 * KiB);
    const QByteArray page = QByteArray("<html><body>not the file ") + QByteArray(20000, 'E') + "</body></html>";
    if (httpStatus == 402) {
        // The stand-in's own refusal: the credit does not cover the bytes asked for.
        QVERIFY(m_service->accounts().setCredit(m_hash, 10));
    } else if (httpStatus == 302) {
        m_service->setFault(QStringLiteral("download"),
                            StandInFault::redirect(302, m_service->baseUrl() + file.directPath() + "?again"));
    } else {
        m_service->setFault(QStringLiteral("download"), StandInFault::httpError(httpStatus, page));
    }
    const QByteArray before = StandInCatalogue::content(file.id, 0, onDisk);
    if (onDisk > 0)
        QVERIFY(writeFile(folder() + file.name, before));

    FileDownloader* d = make(recordFor(file, READY, onDisk));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    QSignalSpy connectionErrors(g_serverApi, &ServerApi::connectionError);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), state, Patience);

    QCOMPARE(d->info().errorText, errorText);
    QCOMPARE(d->info().transferred, onDisk);
    QCOMPARE(QFileInfo::exists(folder() + file.name), onDisk > 0);
    QCOMPARE(readFile(folder() + file.name), before);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(m_service->requestCount(QStringLiteral("download")), 1);
    if (httpStatus >= 400) {
        QCOMPARE(connectionErrors.size(), 1);
        QCOMPARE(connectionErrors.at(0).at(0).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::RemoteHostClosedError);
    }
    if (boxTitle.isEmpty()) {
        QCOMPARE(m_prompter->calls().size(), 0);
    } else {
        QCOMPARE(m_prompter->titles(), QStringList{boxTitle});
        QCOMPARE(m_prompter->calls().at(0).text,
                 QStringLiteral("You do not have enough credit to download the file:\n") + file.name);
    }
    bool found = false;
    const TransferInfo row = storedRow(file.name, folder(), &found);
    QVERIFY(found);
    QCOMPARE(row.status, state);
    QCOMPARE(row.transferred, onDisk);
}

// The request asks for the file's own bytes. An answer in any other coding
// is refused before a byte of it is written: the compressed bytes would be
// saved as the file, and their length taken for its size. A partial file
// stays as it was, also when the refused answer is a 200 to a ranged request.
void TestFileDownloader::encodedAnswersAreRefused_data()
{
    QTest::addColumn<QByteArray>("coding"); // the Content-Encoding sent; null: none
    QTest::addColumn<bool>("realGzip");     // a compressed body instead of the file's bytes
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<bool>("ignoreRange");
    QTest::addColumn<int>("httpStatus");    // of the answer; 0: accepted, the download finishes

    QTest::newRow("gzip") << QByteArray("gzip") << false << qint64(0) << false << 200;
    QTest::newRow("gzip, a compressed body") << QByteArray("gzip") << true << qint64(0) << false << 200;
    QTest::newRow("deflate") << QByteArray("deflate") << false << qint64(0) << false << 200;
    QTest::newRow("br") << QByteArray("br") << false << qint64(0) << false << 200;
    QTest::newRow("unknown coding") << QByteArray("x-private") << false << qint64(0) << false << 200;
    QTest::newRow("identity, then gzip") << QByteArray("identity, gzip") << false << qint64(0) << false << 200;
    QTest::newRow("gzip, resuming") << QByteArray("gzip") << false << qint64(3000) << false << 206;
    QTest::newRow("gzip, whole file to a ranged request") << QByteArray("gzip") << false << qint64(3000) << true
                                                          << 200;
    QTest::newRow("none") << QByteArray() << false << qint64(0) << false << 0;
    QTest::newRow("identity") << QByteArray("identity") << false << qint64(0) << false << 0;
    QTest::newRow("IDENTITY, resuming") << QByteArray(" IDENTITY ") << false << qint64(3000) << false << 0;
}

void TestFileDownloader::encodedAnswersAreRefused()
{
    QFETCH(QByteArray, coding);
    QFETCH(bool, realGzip);
    QFETCH(qint64, onDisk);
    QFETCH(bool, ignoreRange);
    QFETCH(int, httpStatus);

    const StandInFile file = addFile(QStringLiteral("coded.bin"), 64 * KiB);
    if (realGzip) {
        // "hello\n", as gzip writes it.
        static const char gzipped[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\xe7"
                                      "\x02\x00\x20\x30\x3a\x36\x06\x00\x00\x00";
        StandInFault fault = StandInFault::document(QByteArray(gzipped, sizeof gzipped - 1));
        fault.contentType = "application/octet-stream";
        fault.headers.append({QByteArray("Content-Encoding"), coding});
        m_service->setFault(QStringLiteral("download"), fault.times(1));
    } else {
        DownloadHandler::Behaviour behaviour;
        if (!coding.isNull())
            behaviour.extraHeaders.append({QByteArray("Content-Encoding"), coding});
        behaviour.ignoreRange = ignoreRange;
        behaviour.remaining = 1;
        m_handler->setBehaviour(behaviour);
    }
    const QByteArray before = StandInCatalogue::content(file.id, 0, onDisk);
    if (onDisk > 0)
        QVERIFY(writeFile(folder() + file.name, before));

    FileDownloader* d = make(recordFor(file, READY, onDisk));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);
    QCOMPARE(m_service->requestCount(QStringLiteral("download")), 1);
    QCOMPARE(m_prompter->calls().size(), 0);
    QCOMPARE(ended.size(), 1);
    bool found = false;
    const TransferInfo row = storedRow(file.name, folder(), &found);
    QVERIFY(found);

    if (httpStatus == 0) {
        QCOMPARE(d->status(), int(FINISHED));
        QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
        QCOMPARE(row.status, int(FINISHED));
        return;
    }
    QCOMPARE(d->status(), int(ERROR));
    QCOMPARE(d->info().errorText,
             QStringLiteral("Unexpected error during download occurred, error code %1 (HTTP %2).")
                 .arg(int(QNetworkReply::ProtocolFailure))
                 .arg(httpStatus));
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(QFileInfo::exists(folder() + file.name), onDisk > 0);
    QCOMPARE(readFile(folder() + file.name), before);
    QCOMPARE(d->info().transferred, onDisk);
    QCOMPARE(d->info().fileSize, file.size);
    QCOMPARE(row.status, int(ERROR));
    QCOMPARE(row.transferred, onDisk);
    QCOMPARE(row.fileSize, file.size);
}

// However a run ends before its first byte reaches the disk, the empty file
// it opened goes with it: the next start finds no file of its own to ask
// about, and downloads without a question.
void TestFileDownloader::noEmptyFileLeftBehind_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("state");
    QTest::newRow("redirect answer") << "302" << int(ERROR);
    QTest::newRow("answer in another coding") << "gzip" << int(ERROR);
    QTest::newRow("paused") << "pause" << int(PAUSED);
    QTest::newRow("stopped") << "stop" << int(STOPPED);
    QTest::newRow("queued again") << "ready" << int(READY);
}

void TestFileDownloader::noEmptyFileLeftBehind()
{
    QFETCH(QString, ending);
    QFETCH(int, state);
    const StandInFile file = addFile(QStringLiteral("empty start.bin"), 40 * KiB);
    const QString path = folder() + file.name;
    DownloadHandler::Behaviour behaviour;
    behaviour.remaining = 1;
    if (ending == QLatin1String("302")) {
        m_service->setFault(QStringLiteral("download"),
                            StandInFault::redirect(302, m_service->baseUrl() + file.directPath() + "?again").times(1));
    } else if (ending == QLatin1String("gzip")) {
        behaviour.extraHeaders.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
    } else {
        behaviour.stallAfter = 0; // the head, then silence
    }
    m_handler->setBehaviour(behaviour);

    FileDownloader* d = make(recordFor(file));
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    if (state == ERROR) {
        QTRY_COMPARE_WITH_TIMEOUT(d->status(), state, Patience);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requestCount(QStringLiteral("download")), 1, Patience);
        QVERIFY(QFileInfo::exists(path)); // opened for the bytes to come
        QVERIFY(d->setStatus(state));
        QCOMPARE(d->status(), state);
    }
    QCOMPARE(d->info().transferred, 0);
    QVERIFY(!QFileInfo::exists(path));

    d->setStatus(RUNNING);
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);
    QCOMPARE(m_prompter->calls().size(), 0);
    QCOMPARE(readFile(path), StandInCatalogue::content(file.id, 0, file.size));
    QVERIFY(!downloads().last().hasHeader("Range"));
}

// A 200 to a ranged request, and a 206 that starts before the offset asked
// for: the file starts again from byte 0 and ends byte-identical. The partial
// file holds wrong bytes, so any append to it would show.
void TestFileDownloader::rangeAnswersThatDoNotFit_data()
{
    QTest::addColumn<bool>("ignoreRange");
    QTest::addColumn<bool>("wholeRetryMisplaced");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<int>("state");
    QTest::newRow("200 ignoring Range") << true << false << 1 << int(FINISHED);
    QTest::newRow("206 starting elsewhere") << false << false << 2 << int(FINISHED);
    // The request for the whole file gets a part as well: no second retry,
    // and not one misplaced byte in the file.
    QTest::newRow("206 starting elsewhere, also for the whole file") << false << true << 2 << int(ERROR);
}

void TestFileDownloader::rangeAnswersThatDoNotFit()
{
    QFETCH(bool, ignoreRange);
    QFETCH(bool, wholeRetryMisplaced);
    QFETCH(int, expectedRequests);
    QFETCH(int, state);
    const StandInFile file = addFile(QStringLiteral("range.bin"), MiB + 11);
    const qint64 onDisk = 300000;
    QVERIFY(writeFile(folder() + file.name, QByteArray(onDisk, 'X')));
    DownloadHandler::Behaviour behaviour;
    behaviour.ignoreRange = ignoreRange;
    behaviour.misplacedRange = ignoreRange ? 0 : 1000;
    behaviour.unaskedPartFrom = wholeRetryMisplaced ? 1000 : -1;
    behaviour.remaining = wholeRetryMisplaced ? 2 : 1;
    m_handler->setBehaviour(behaviour);

    FileDownloader* d = make(recordFor(file, READY, onDisk));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), state, Patience);
    const QList<StandInRequest> sent = downloads();
    QCOMPARE(sent.size(), expectedRequests);
    QCOMPARE(sent.at(0).header("Range"), "bytes=300000-" + QByteArray::number(file.size - 1));
    if (expectedRequests == 2)
        QVERIFY(!sent.at(1).hasHeader("Range"));
    QCOMPARE(ended.size(), 1);
    if (state == FINISHED) {
        QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
        return;
    }
    QCOMPARE(d->info().errorText, QStringLiteral("Unexpected error during download occurred, error code 399 (HTTP 206)."));
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(d->info().transferred, qint64(0));
    QVERIFY(!QFileInfo::exists(folder() + file.name)); // emptied for the retry, then not kept
    QTest::qWait(200);
    QCOMPARE(downloads().size(), expectedRequests);
    bool found = false;
    QCOMPARE(storedRow(file.name, folder(), &found).status, int(ERROR));
    QVERIFY(found);
}

// A 206 whose Content-Range total ends before its own range does not add up:
// it is refused as a misplaced part is, the whole file is asked for again,
// and no row finishes with a size the file does not have.
void TestFileDownloader::rangeTotalThatDoesNotAddUp_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("wholeRetryToo");
    QTest::addColumn<int>("state");
    QTest::newRow("resumed") << 0 << false << int(FINISHED);
    QTest::newRow("resumed under a limit") << int(4 * MiB) << false << int(FINISHED);
    // The request for the whole file gets such a part as well.
    QTest::newRow("the whole file too") << 0 << true << int(ERROR);
}

void TestFileDownloader::rangeTotalThatDoesNotAddUp()
{
    QFETCH(int, limit);
    QFETCH(bool, wholeRetryToo);
    QFETCH(int, state);
    const StandInFile file = addFile(QStringLiteral("total.bin"), 816062);
    const qint64 onDisk = 300000;
    QVERIFY(writeFile(folder() + file.name, StandInCatalogue::content(file.id, 0, onDisk)));
    DownloadHandler::Behaviour behaviour;
    behaviour.rangeTotalShortBy = 5000; // "bytes 300000-816061/811057"
    behaviour.unaskedPartFrom = wholeRetryToo ? 0 : -1;
    behaviour.remaining = wholeRetryToo ? 2 : 1;
    m_handler->setBehaviour(behaviour);

    FileDownloader* d = make(recordFor(file, READY, onDisk));
    d->setSpeedLimit(limit);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);
    QCOMPARE(d->status(), state);
    const QList<StandInRequest> sent = downloads();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).header("Range"), "bytes=300000-" + QByteArray::number(file.size - 1));
    QVERIFY(!sent.at(1).hasHeader("Range"));
    QCOMPARE(ended.size(), 1);
    bool found = false;
    const TransferInfo row = storedRow(file.name, folder(), &found);
    QVERIFY(found);
    QCOMPARE(row.status, state);
    if (state == FINISHED) {
        QCOMPARE(d->info().fileSize, file.size);
        QCOMPARE(row.fileSize, file.size);
        QCOMPARE(d->info().transferred, file.size);
        QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
        return;
    }
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(d->info().errorText, QStringLiteral("Unexpected error during download occurred, error code 399 (HTTP 206)."));
    QCOMPARE(d->info().transferred, QFileInfo(folder() + file.name).size());
}

// A dropped connection and a stall both re-queue the download with the bytes
// on disk as the resume point; the next start finishes it byte-identical.
// Without a limit every byte that reached the client is kept; a reset takes
// with it only what the server still queued. Under a limit the network layer
// drops what it read beyond the reply's buffer when it reports the close (on
// a busy machine all but that buffer): the count is still the file's, and the
// rest is asked for again.
void TestFileDownloader::interruptedDownloadResumes_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<qint64>("cut");
    QTest::addColumn<int>("limit");
    QTest::newRow("closed mid-body") << "close" << 700000 * 1LL << 0;
    QTest::newRow("closed mid-body under a limit") << "close" << 700000 * 1LL << int(400 * KiB);
    QTest::newRow("reset mid-body") << "reset" << 700000 * 1LL << 0;
    QTest::newRow("reset mid-body under a limit") << "reset" << 700000 * 1LL << int(400 * KiB);
    QTest::newRow("stalled mid-body") << "stall" << 400000 * 1LL << 0;
    QTest::newRow("stalled before the first byte") << "stall" << qint64(0) << 0;
}

void TestFileDownloader::interruptedDownloadResumes()
{
    QFETCH(QString, ending);
    QFETCH(qint64, cut);
    QFETCH(int, limit);
    const bool stall = ending == QLatin1String("stall");
    const bool reset = ending == QLatin1String("reset");
    // Only a stall needs the check: under a limit it would wait for the pump.
    FileDownloader::setStallCheckInterval(stall ? 400 : 0);
    const StandInFile file = addFile(QStringLiteral("cut.bin"), 2 * MiB);
    DownloadHandler::Behaviour behaviour;
    (stall ? behaviour.stallAfter : behaviour.closeAfter) = cut;
    behaviour.closeWithReset = reset;
    behaviour.remaining = 1;
    m_handler->setBehaviour(behaviour);

    FileDownloader* d = make(recordFor(file));
    d->setSpeedLimit(limit);
    QSignalSpy connectionErrors(g_serverApi, &ServerApi::connectionError);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(connectionErrors.size() == 1, Patience);
    QCOMPARE(d->status(), int(READY));
    QCOMPARE(connectionErrors.at(0).at(0).value<QNetworkReply::NetworkError>(),
             stall ? QNetworkReply::TimeoutError : QNetworkReply::RemoteHostClosedError);
    // Every byte that reached the client is kept, under a limit too: the
    // bytes still waiting for their share are written when the answer ends.
    const qint64 kept = d->info().transferred;
    if (reset) {
        QVERIFY(m_handler->acknowledgedAtReset() > 0);
        QVERIFY2(kept >= m_handler->acknowledgedAtReset() && kept <= cut,
                 qPrintable(QStringLiteral("%1 kept, %2 received").arg(kept).arg(m_handler->acknowledgedAtReset())));
    } else {
        QCOMPARE(kept, cut);
    }
    QCOMPARE(QFileInfo(folder() + file.name).size(), kept); // the resume point is the file's size
    QCOMPARE(QFileInfo::exists(folder() + file.name), kept > 0); // an empty file is not kept
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, kept));

    FileDownloader::setStallCheckInterval(0); // no stall wanted from here on, however loaded the machine
    d->setSpeedLimit(0);
    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
    const QList<StandInRequest> sent = downloads();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1).hasHeader("Range"), kept > 0);
    if (kept > 0)
        QCOMPARE(sent.at(1).header("Range"), "bytes=" + QByteArray::number(kept) + '-' + QByteArray::number(file.size - 1));
    QCOMPARE(m_prompter->calls().size(), 0);
}

// Complete, well-formed answers shorter than the file information said: an
// empty one fails and leaves no file; a shorter one is the file as the
// service has it (its own length is exact, the information's size may be a
// rounded figure), so the download finishes with that size.
void TestFileDownloader::shortAnswers_data()
{
    QTest::addColumn<qint64>("bodyLength");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("a part") << qint64(5000);
}

void TestFileDownloader::shortAnswers()
{
    QFETCH(qint64, bodyLength);
    const StandInFile file = addFile(QStringLiteral("short answer.bin"), 100000);
    DownloadHandler::Behaviour behaviour;
    behaviour.bodyLength = bodyLength;
    behaviour.remaining = 1;
    m_handler->setBehaviour(behaviour);
    FileDownloader* d = make(recordFor(file));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    QSignalSpy connectionErrors(g_serverApi, &ServerApi::connectionError);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);

    if (bodyLength == 0) {
        QVERIFY(ended.isEmpty() || !ended.last().at(0).toBool()); // never reported finished
        QCOMPARE(d->status(), int(ERROR));
        QCOMPARE(d->info().errorText,
                 QStringLiteral("Unexpected error during download occurred, error code 99 (HTTP 410)."));
        QVERIFY(!QFileInfo::exists(folder() + file.name));
        return;
    }
    QCOMPARE(d->status(), int(FINISHED));
    QCOMPARE(d->info().transferred, bodyLength);
    QCOMPARE(d->info().fileSize, bodyLength);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(connectionErrors.size(), 0);
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, bodyLength));
    QCOMPARE(downloads().size(), 1);
}

// What only a raw server sends: odd but valid framing, broken heads and
// chunks, answers that never end, more bytes than announced, connections
// that end mid-body. Whatever comes, the file holds the file's bytes and no
// other, nothing hangs, and a flood does not grow the client's memory.
void TestFileDownloader::hostileAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");    // "$LOCATION" stands for another address of the server
    QTest::addColumn<QByteArray>("repeat");    // sent after it, `repeatBytes` in all
    QTest::addColumn<qint64>("repeatBytes");
    QTest::addColumn<int>("ending");           // RawAnswerServer::Ending
    QTest::addColumn<qint64>("onDisk");        // of `content`, before the start
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("stall");           // a short stall check
    QTest::addColumn<QString>("state");        // the end state, as endState() tells it
    QTest::addColumn<QByteArray>("content");   // the file's bytes (the body sent, where none are expected)
    QTest::addColumn<int>("fileRule");         // FileRule: how much of `content` the file holds

    const int close = RawAnswerServer::Close;
    const int keep = RawAnswerServer::Keep;
    const int reset = RawAnswerServer::Reset;
    const int limit = int(256 * KiB);
    const int exact = int(FileRule::Exact);
    const int noFile = int(FileRule::None);
    const QString finished = endState(FINISHED, QString(), -1);
    const QString closed = endState(READY, QString(), QNetworkReply::RemoteHostClosedError);
    auto failed = [](int code, int httpStatus) {
        return endState(ERROR,
                        QStringLiteral("Unexpected error during download occurred, error code %1 (HTTP %2).")
                            .arg(code)
                            .arg(httpStatus),
                        -1);
    };
    const int protocolFailure = int(QNetworkReply::ProtocolFailure);
    const QByteArray none;

    const QByteArray body = patternBytes(20000, 41); // 0x4e20 bytes
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray whole = ok + "Content-Length: 20000\r\n\r\n" + body;
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    QByteArray tinyChunks = chunked;
    for (char c : body)
        tinyChunks += QByteArray("1\r\n") + c + "\r\n";
    tinyChunks += "0\r\n\r\n";

    // Framings a server may choose: the file, whole.
    QTest::newRow("200 with Content-Length") << whole << none << qint64(0) << keep << qint64(0) << qint64(20000) << 0
        << false << finished << body << exact;
    QTest::newRow("200 up to the close") << "HTTP/1.0 200 OK\r\n\r\n" + body << none << qint64(0) << close << qint64(0)
        << qint64(20000) << 0 << false << finished << body << exact;
    QTest::newRow("chunked, an extension, a trailer")
        << chunked + "4e20;name=value\r\n" + body + "\r\n0\r\nX-Trailer: 1\r\n\r\n" << none << qint64(0) << keep
        << qint64(0) << qint64(20000) << 0 << false << finished << body << exact;
    QTest::newRow("chunked in 1-byte chunks") << tinyChunks << none << qint64(0) << keep << qint64(0) << qint64(20000)
        << 0 << false << finished << body << exact;
    // The chunks frame the body; the length beside them is not its length.
    QTest::newRow("chunked beside a Content-Length")
        << ok + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n4e20\r\n" + body + "\r\n0\r\n\r\n" << none
        << qint64(0) << keep << qint64(0) << qint64(20000) << 0 << false << finished << body << exact;
    QTest::newRow("100 Continue, then 200") << "HTTP/1.1 100 Continue\r\n\r\n" + whole << none << qint64(0) << keep
        << qint64(0) << qint64(20000) << 0 << false << finished << body << exact;
    QTest::newRow("no reason phrase, NUL in a value, a folded line")
        << QByteArray("HTTP/1.1 200\r\nX-A: a\0b\r\nX-B: c\r\n d\r\nContent-Length: 20000\r\n\r\n", 61) + body << none
        << qint64(0) << keep << qint64(0) << qint64(20000) << 0 << false << finished << body << exact;

    // Answers that never end, or never begin: sent for longer than any
    // bound a client would set, then silence. They are not the file.
    QTest::newRow("100 Continue for ever") << none << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << 40 * MiB << keep
        << qint64(0) << qint64(20000) << 0 << true << failed(protocolFailure, 0) << none << noFile;
    QTest::newRow("a head that never ends") << ok << QByteArray("X-Filler: aaaaaaaaaaaaaaaa\r\n") << 40 * MiB << keep
        << qint64(0) << qint64(20000) << 0 << true << failed(protocolFailure, 0) << none << noFile;
    QTest::newRow("a chunk extension for ever") << chunked + "4e20;" << QByteArray("aaaaaaaaaaaaaaaa") << 40 * MiB
        << keep << qint64(0) << qint64(20000) << 0 << true << failed(protocolFailure, 200) << none << noFile;
    // A body without an end: chunks, as an answer up to a close that never
    // comes, have no length, so what comes is the file as the server sends
    // it. Once it falls silent the stall check queues the download again,
    // never as finished; the next start finds a file larger than the
    // download's size and asks before it touches it.
    QTest::newRow("chunks for ever") << chunked << "1000\r\n" + QByteArray(4096, 'x') + "\r\n" << 16 * MiB << keep
        << qint64(0) << qint64(20000) << 0 << true << endState(READY, QString(), QNetworkReply::TimeoutError)
        << QByteArray(16 * MiB, 'x') << int(FileRule::Prefix);

    // Broken heads and chunks: never the file.
    QTest::newRow("closed within the head") << ok + "Content-Len" << none << qint64(0) << close << qint64(0)
        << qint64(20000) << 0 << false << closed << none << noFile;
    QTest::newRow("a status of four digits") << "HTTP/1.1 2000 OK\r\nContent-Length: 20000\r\n\r\n" + body << none
        << qint64(0) << keep << qint64(0) << qint64(20000) << 0 << false
        << failed(protocolFailure, 0) << body << noFile;
    // A length that cannot be read leaves the body without an end.
    QTest::newRow("Content-Length not a number") << ok + "Content-Length: 20000x\r\n\r\n" + body << none << qint64(0)
        << keep << qint64(0) << qint64(20000) << 0 << true << failed(protocolFailure, 0) << body << noFile;
    QTest::newRow("Content-Length negative") << ok + "Content-Length: -20000\r\n\r\n" + body << none << qint64(0)
        << keep << qint64(0) << qint64(20000) << 0 << true << failed(protocolFailure, 0) << body << noFile;
    QTest::newRow("Content-Length beyond 64 bits") << ok + "Content-Length: 99999999999999999999\r\n\r\n" + body
        << none << qint64(0) << keep << qint64(0) << qint64(20000) << 0 << true << failed(protocolFailure, 0)
        << body << noFile;
    QTest::newRow("a chunk size beyond 64 bits") << chunked + "1FFFFFFFFFFFFFFFF\r\n" + body + "\r\n0\r\n\r\n" << none
        << qint64(0) << keep << qint64(0) << qint64(20000) << 0 << false << failed(protocolFailure, 200) << body
        << noFile;
    QTest::newRow("a chunk size negative") << chunked + "-4e20\r\n" + body + "\r\n0\r\n\r\n" << none << qint64(0)
        << keep << qint64(0) << qint64(20000) << 0 << false << failed(protocolFailure, 200) << body << noFile;

    // More than announced: the file holds the announced body only.
    QTest::newRow("bytes after the body, then closed") << whole + "EXTRA BYTES THAT ARE NOT THE FILE" << none
        << qint64(0) << close << qint64(0) << qint64(20000) << 0 << false << finished << body << exact;
    QTest::newRow("bytes after the body, kept open") << whole + "EXTRA BYTES THAT ARE NOT THE FILE" << none
        << qint64(0) << keep << qint64(0) << qint64(20000) << 0 << false << finished << body << exact;

    // A resumed download, and connections that end mid-body: every byte the
    // server sent before a close is the file's; after a reset, every byte
    // the client's system acknowledged.
    auto partOf = [](qint64 from, qint64 size) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + '-'
               + QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\nContent-Length: "
               + QByteArray::number(size - from) + "\r\n\r\n";
    };
    const QByteArray small = patternBytes(301000, 44);
    QTest::newRow("206 to a resumed request") << partOf(1000, small.size()) + small.mid(1000) << none << qint64(0)
        << keep << qint64(1000) << qint64(small.size()) << 0 << false << finished << small << exact;
    QTest::newRow("206 to a resumed request under a limit") << partOf(1000, small.size()) + small.mid(1000) << none
        << qint64(0) << keep << qint64(1000) << qint64(small.size()) << limit << false << finished << small << exact;

    const QByteArray file = patternBytes(2 * MiB + 1000, 43);
    const qint64 size = file.size();
    const QByteArray fresh = ok + "Content-Length: " + QByteArray::number(size) + "\r\n\r\n";
    const qint64 cut = 600000;
    // Under a limit most of what has come waits in buffers for its share
    // when the connection ends: none of it may be lost.
    QTest::newRow("closed mid-body") << fresh + file.left(cut) << none << qint64(0) << close << qint64(0) << size << 0
        << false << closed << file.left(cut) << exact;
    QTest::newRow("closed mid-body under a limit") << fresh + file.left(cut) << none << qint64(0) << close << qint64(0)
        << size << limit << false << closed << file.left(cut) << exact;
    QTest::newRow("closed mid-part of a resumed request") << partOf(1000, size) + file.mid(1000, cut) << none
        << qint64(0) << close << qint64(1000) << size << 0 << false << closed << file.left(1000 + cut) << exact;
    QTest::newRow("closed mid-part of a resumed request under a limit") << partOf(1000, size) + file.mid(1000, cut)
        << none << qint64(0) << close << qint64(1000) << size << limit << false << closed << file.left(1000 + cut)
        << exact;
    QTest::newRow("reset mid-body") << fresh + file.left(cut) << none << qint64(0) << reset << qint64(0) << size << 0
        << false << closed << file.left(cut) << int(FileRule::Acknowledged);
    QTest::newRow("reset mid-body under a limit") << fresh + file.left(cut) << none << qint64(0) << reset << qint64(0)
        << size << limit << false << closed << file.left(cut) << int(FileRule::Acknowledged);

    // Answers that are not the file: read and dropped, or not read at all.
    QTest::newRow("a 500 with a 300 MiB page") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: ")
            + QByteArray::number(300 * MiB) + "\r\n\r\n"
        << QByteArray("<p>an error page</p>\n") << 300 * MiB << keep << qint64(0) << qint64(20000) << 0 << false
        << failed(int(QNetworkReply::InternalServerError), 500) << none << noFile;
    QTest::newRow("302 with a Location") << QByteArray("HTTP/1.1 302 Found\r\nLocation: $LOCATION\r\n"
                                                       "Content-Length: 0\r\n\r\n")
        << none << qint64(0) << keep << qint64(0) << qint64(20000) << 0 << false << failed(protocolFailure, 302)
        << none << noFile;
}

void TestFileDownloader::hostileAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, repeat);
    QFETCH(qint64, repeatBytes);
    QFETCH(int, ending);
    QFETCH(qint64, onDisk);
    QFETCH(qint64, fileSize);
    QFETCH(int, limit);
    QFETCH(bool, stall);
    QFETCH(QString, state);
    QFETCH(QByteArray, content);
    QFETCH(int, fileRule);

    // Only rows that need it have a stall check: else what ends the
    // download is the answer.
    FileDownloader::setStallCheckInterval(stall ? 500 : 3600 * 1000);
    RawAnswerServer server;
    const bool redirect = answer.contains("$LOCATION");
    server.answer = QByteArray(answer).replace("$LOCATION", server.url("/direct/elsewhere.bin"));
    server.repeat = repeat;
    server.repeatBytes = repeatBytes;
    server.ending = RawAnswerServer::Ending(ending);

    TransferInfo info;
    info.fileName = QStringLiteral("hostile.bin");
    info.filePath = folder();
    info.originalUrl = QString::fromLatin1(server.url());
    info.url = info.originalUrl;
    info.fileSize = fileSize;
    info.transferred = onDisk;
    info.status = READY;
    const QString path = folder() + info.fileName;
    if (onDisk > 0)
        QVERIFY(writeFile(path, content.left(onDisk)));
    FileDownloader* d = make(info);
    d->setSpeedLimit(limit);
    QSignalSpy connectionErrors(g_serverApi, &ServerApi::connectionError);
    d->initialize();
    const qint64 before = procStatusKiB(QStringLiteral("self"), "VmRSS");
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);
    const qint64 grown = procStatusKiB(QStringLiteral("self"), "VmRSS") - before;

    const QByteArray kept = readFile(path);
    const bool exists = QFileInfo::exists(path);
    const bool theFiles = kept == content.left(kept.size());
    QString expectedFile;
    QString actualFile = !exists ? QStringLiteral("no file")
                                 : QStringLiteral("%1 bytes, %2").arg(kept.size()).arg(theFiles ? "the file's"
                                                                                                : "NOT the file's");
    switch (FileRule(fileRule)) {
    case FileRule::None:
        expectedFile = QStringLiteral("no file");
        break;
    case FileRule::Exact:
        expectedFile = QStringLiteral("%1 bytes, the file's").arg(content.size());
        break;
    case FileRule::Prefix:
        expectedFile = QStringLiteral("the file's bytes, at most %1").arg(content.size());
        if (exists && theFiles && kept.size() <= content.size())
            actualFile = expectedFile;
        break;
    case FileRule::Acknowledged: {
        // The server's count includes the head of its answer.
        const qint64 acknowledged = onDisk + server.acknowledgedAtReset - (server.answer.indexOf("\r\n\r\n") + 4);
        expectedFile = QStringLiteral("the file's bytes, at least the %1 acknowledged").arg(acknowledged);
        if (server.acknowledgedAtReset > 0 && exists && theFiles && kept.size() >= acknowledged)
            actualFile = expectedFile;
        break;
    }
    }
    const int raised = connectionErrors.isEmpty()
                           ? -1
                           : int(connectionErrors.last().at(0).value<QNetworkReply::NetworkError>());
    QCOMPARE(endState(d->status(), d->info().errorText, raised) + QStringLiteral("; ") + actualFile,
             state + QStringLiteral("; ") + expectedFile);

    QCOMPARE(d->info().transferred, qint64(kept.size()));
    QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(grown)));
    if (redirect)
        QCOMPARE(server.heads.size(), 1); // the redirect is not followed
}

// The file information gives sizes in whole units (KB, MB, GB), so a size
// that does not divide exactly comes rounded, up or down. The answers' own
// figures decide the size shown and when the file is whole: rounded up, the
// download neither waits for bytes that do not exist nor fails on the range
// after the last byte; rounded down, the range's end does not cut off the tail.
void TestFileDownloader::roundedFileSize_data()
{
    QTest::addColumn<bool>("roundUp");
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<QList<QByteArray>>("ranges"); // of the requests, in order; "" = none

    const qint64 size = 1000500; // 977.05 KB: 977 KB down, 978 KB up
    const QByteArray up = QByteArray::number(DownloadHandler::roundedSize(size, true) - 1);
    const QByteArray down = QByteArray::number(DownloadHandler::roundedSize(size, false) - 1);
    QTest::newRow("up, fresh") << true << qint64(0) << QList<QByteArray>{""};
    QTest::newRow("down, fresh") << false << qint64(0) << QList<QByteArray>{""};
    QTest::newRow("up, resumed") << true << qint64(300000) << QList<QByteArray>{"bytes=300000-" + up};
    QTest::newRow("down, resumed: the tail is asked for next")
        << false << qint64(300000)
        << QList<QByteArray>{"bytes=300000-" + down, "bytes=" + QByteArray::number(down.toLongLong() + 1) + "-1000499"};
    QTest::newRow("up, every byte on disk already") << true << size
                                                    << QList<QByteArray>{"bytes=1000500-" + up};
}

void TestFileDownloader::roundedFileSize()
{
    QFETCH(bool, roundUp);
    QFETCH(qint64, onDisk);
    QFETCH(QList<QByteArray>, ranges);
    const StandInFile file = addFile(QStringLiteral("rounded.bin"), 1000500);
    m_service->setFault(QStringLiteral("get_info"),
                        StandInFault::document(DownloadHandler::roundedFileInfo(file, m_service->baseUrl(), roundUp)));
    if (onDisk > 0)
        QVERIFY(writeFile(folder() + file.name, StandInCatalogue::content(file.id, 0, onDisk)));

    // A row whose size is still to be asked for (0), as the size cannot be trusted.
    TransferInfo info;
    info.fileName = file.name;
    info.filePath = folder();
    info.originalUrl = QString::fromUtf8(m_service->baseUrl() + file.pagePath());
    info.transferred = onDisk;
    info.status = READY;
    FileDownloader* d = make(info);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(READY), Patience);
    QCOMPARE(d->info().fileSize, DownloadHandler::roundedSize(file.size, roundUp));
    ended.clear();

    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);
    QCOMPARE(d->status(), int(FINISHED));
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
    QCOMPARE(d->info().transferred, file.size);
    QCOMPARE(d->info().fileSize, file.size);
    QCOMPARE(m_table->item(0, 2)->text(), formatSize(file.size, 1));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    const QList<StandInRequest> sent = downloads();
    QCOMPARE(sent.size(), ranges.size());
    for (int i = 0; i < sent.size(); ++i)
        QCOMPARE(sent.at(i).header("Range"), ranges.at(i));
    QCOMPARE(m_prompter->calls().size(), 0);

    // The store keeps the exact size, for the rows that come back after a restart.
    bool found = false;
    const TransferInfo row = storedRow(file.name, folder(), &found);
    QVERIFY(found);
    QCOMPARE(row.status, int(FINISHED));
    QCOMPARE(row.fileSize, file.size);
    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    QCOMPARE(rows.size(), 1);
}

void TestFileDownloader::pauseMidDownloadResumesFromDisk()
{
    const StandInFile file = addFile(QStringLiteral("paused.bin"), MiB);
    DownloadHandler::Behaviour slow;
    slow.bytesPerSecond = 300 * KiB;
    slow.remaining = 1;
    m_handler->setBehaviour(slow);
    FileDownloader* d = make(recordFor(file));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->info().transferred > 50 * KiB, Patience);
    QVERIFY(d->setStatus(PAUSED));
    QCOMPARE(ended.size(), 1);
    const qint64 onDisk = QFileInfo(folder() + file.name).size();
    QCOMPARE(d->info().transferred, onDisk);
    QVERIFY(onDisk < file.size);
    bool found = false;
    const TransferInfo row = storedRow(file.name, folder(), &found);
    QCOMPARE(row.status, int(PAUSED));
    QCOMPARE(row.transferred, onDisk);

    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
    QCOMPARE(downloads().at(1).header("Range"),
             "bytes=" + QByteArray::number(onDisk) + '-' + QByteArray::number(file.size - 1));
    QCOMPARE(m_prompter->calls().size(), 0);
}

bool TestFileDownloader::mountSmallFolder()
{
    m_mountPoint = m_dir->path() + QStringLiteral("/small");
    QProcess mount;
    if (QDir().mkpath(m_mountPoint)) {
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=512k", "tmpfs", m_mountPoint});
        if (mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0)
            return true;
    }
    m_mountPoint.clear();
    return false;
}

void TestFileDownloader::diskFull()
{
    if (!mountSmallFolder())
        QSKIP("a small size-limited folder needs mounting a tmpfs, which this machine does not allow");
    const StandInFile file = addFile(QStringLiteral("big.bin"), 2 * MiB);
    TransferInfo info = recordFor(file);
    info.filePath = m_mountPoint + QLatin1Char('/');
    FileDownloader* d = make(info);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(ERROR), Patience);

    const QString path = info.filePath + file.name;
    const qint64 onDisk = QFileInfo(path).size();
    QVERIFY(onDisk > 0 && onDisk < file.size);
    QCOMPARE(d->info().transferred, onDisk);
    QVERIFY2(d->info().errorText.contains(QStringLiteral("space"), Qt::CaseInsensitive),
             qPrintable(d->info().errorText));
    QCOMPARE(readFile(path), StandInCatalogue::content(file.id, 0, onDisk));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(m_prompter->titles(), QStringList{QStringLiteral("Error")});
    QCOMPARE(m_prompter->calls().at(0).text,
             QStringLiteral("Unable to save file %1.\n%2").arg(file.name, d->info().errorText));
    bool found = false;
    const TransferInfo row = storedRow(file.name, info.filePath, &found);
    QVERIFY(found);
    QCOMPARE(row.status, int(ERROR));
    QCOMPARE(row.transferred, onDisk);
}

// The process ends abruptly mid-download: the store holds the count of the
// last write, the disk holds more. The next run goes on from the disk
// without asking - also after a crash before the first regular write.
void TestFileDownloader::crashThenResume_data()
{
    QTest::addColumn<int>("stallInterval");
    // Short, so that the regular row write comes soon; long enough that a
    // loaded machine does not pass for a stall.
    QTest::newRow("after a regular write") << 1500;
    // Longer than the test waits: only the write when receiving begins
    // can have stored a count.
    QTest::newRow("before the first regular write") << 600000;
}

void TestFileDownloader::crashThenResume()
{
    QFETCH(int, stallInterval);
    FileDownloader::setStallCheckInterval(stallInterval);
    const StandInFile file = addFile(QStringLiteral("crash.bin"), 2 * MiB);
    DownloadHandler::Behaviour slow;
    slow.bytesPerSecond = 400 * KiB;
    m_handler->setBehaviour(slow);

    FileDownloader* d = make(recordFor(file));
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    bool found = false;
    QTRY_VERIFY_WITH_TIMEOUT(storedRow(file.name, folder(), &found).transferred > 0, Patience);
    const TransferInfo snapshot = storedRow(file.name, folder(), &found);
    QCOMPARE(snapshot.status, int(RUNNING));
    QVERIFY(snapshot.transferred < file.size);

    // What a crash leaves: the snapshot in the store, the file as far as it got.
    m_list.removeOne(d);
    delete d;
    m_table->setRowCount(0);
    const qint64 onDisk = QFileInfo(folder() + file.name).size();
    QVERIFY(onDisk >= snapshot.transferred);
    m_handler->resetBehaviour();
    m_service->clearRequests();
    FileDownloader::setStallCheckInterval(0);

    // Loaded as stored, RUNNING: nothing runs, so it is queued again.
    FileDownloader* again = make(snapshot);
    QCOMPARE(again->status(), int(READY));
    again->initialize();
    QVERIFY(again->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(again->status(), int(FINISHED), Patience);
    QCOMPARE(m_prompter->calls().size(), 0);
    QCOMPARE(downloads().size(), 1);
    QCOMPARE(downloads().at(0).header("Range"),
             "bytes=" + QByteArray::number(onDisk) + '-' + QByteArray::number(file.size - 1));
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
}

// A partial file that cannot be this download's bytes: shorter than the
// record (or gone), or longer than the whole file. The size question; a yes
// starts from byte 0, a no leaves the file as it is.
void TestFileDownloader::sizeQuestion_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<qint64>("onDisk"); // -1: no file
    QTest::addColumn<int>("answer");
    QTest::newRow("shorter, from the beginning") << qint64(200000) << qint64(5000) << qint64(1000)
                                                 << int(QMessageBox::Yes);
    QTest::newRow("shorter, keep") << qint64(200000) << qint64(5000) << qint64(1000) << int(QMessageBox::No);
    QTest::newRow("missing, from the beginning") << qint64(200000) << qint64(5000) << qint64(-1)
                                                 << int(QMessageBox::Yes);
    QTest::newRow("longer than the file, from the beginning") << qint64(10240) << qint64(100) << qint64(20000)
                                                              << int(QMessageBox::Yes);
    QTest::newRow("longer than the file, keep") << qint64(10240) << qint64(100) << qint64(20000)
                                                << int(QMessageBox::No);
    QTest::newRow("one byte longer, every byte counted") << qint64(10240) << qint64(10240) << qint64(10241)
                                                         << int(QMessageBox::Yes);
}

void TestFileDownloader::sizeQuestion()
{
    QFETCH(qint64, size);
    QFETCH(qint64, stored);
    QFETCH(qint64, onDisk);
    QFETCH(int, answer);
    const StandInFile file = addFile(QStringLiteral("short.bin"), size);
    // Not the download's bytes: any of them kept would show in the result.
    const QByteArray before(qMax<qint64>(onDisk, 0), 'x');
    if (onDisk >= 0)
        QVERIFY(writeFile(folder() + file.name, before));
    FileDownloader* d = make(recordFor(file, PAUSED, stored));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    m_prompter->answer(QMessageBox::StandardButton(answer));
    d->setStatus(RUNNING);

    QCOMPARE(m_prompter->calls().size(), 1);
    QCOMPARE(m_prompter->calls().at(0).kind, ScriptedPrompter::Question);
    QCOMPARE(m_prompter->calls().at(0).title, QStringLiteral("Error"));
    QCOMPARE(m_prompter->calls().at(0).text,
             QStringLiteral("Size of file short.bin does not match downloaded content.\nDownload from the beginning?"));
    if (answer == QMessageBox::No) {
        QCOMPARE(d->status(), int(ERROR));
        QCOMPARE(d->info().errorText, QStringLiteral("File size does not match downloaded content."));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(0).toBool(), false);
        QCOMPARE(readFile(folder() + file.name), before);
        QCOMPARE(m_service->requestCount(QStringLiteral("download")), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
    QCOMPARE(d->info().transferred, size);
    QCOMPARE(d->info().fileSize, size);
    QCOMPARE(downloads().size(), 1);
    QVERIFY(!downloads().at(0).hasHeader("Range"));
    QCOMPARE(m_prompter->calls().size(), 1);
}

// The limit holds over a few seconds, and lifting it mid-download takes
// effect at once. The bounds are loose: they catch a limit that is ignored
// or a change that is lost, not timing noise.
void TestFileDownloader::speedLimitHoldsAndChanges()
{
    const int limit = 100 * KiB;
    const StandInFile file = addFile(QStringLiteral("limited.bin"), 8 * MiB);
    FileDownloader* d = make(recordFor(file));
    d->setSpeedLimit(limit);
    d->initialize();
    QElapsedTimer clock;
    QVERIFY(d->setStatus(RUNNING));
    clock.start();
    QTest::qWait(2500);
    const qint64 elapsed = clock.elapsed();
    const qint64 done = d->info().transferred;
    QCOMPARE(d->status(), int(RUNNING));
    QVERIFY2(done <= limit * (elapsed + 600) / 1000 * 13 / 10, qPrintable(QString::number(done)));
    // At least 60 % of the limit once the first 0.6 s are allowed for.
    QVERIFY2(done >= limit * (elapsed - 600) / 1000 * 6 / 10,
             qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(done).arg(elapsed)));

    d->setSpeedLimit(0);
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);
    QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, file.size));
}

// A limit given to a download that runs unlimited takes hold at once: the
// bytes that the reply already holds move at the limit too.
void TestFileDownloader::limitSetWhileRunning()
{
    const int limit = 100 * KiB;
    const StandInFile file = addFile(QStringLiteral("later limited.bin"), 16 * MiB);
    DownloadHandler::Behaviour paced;
    paced.bytesPerSecond = 2 * MiB; // slow enough that the file is far from done
    m_handler->setBehaviour(paced);
    FileDownloader* d = make(recordFor(file));
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->info().transferred > 200 * KiB, Patience);
    d->setSpeedLimit(limit);
    QCOMPARE(d->speedLimit(), limit);
    const qint64 before = d->info().transferred;
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(2500);
    const qint64 moved = d->info().transferred - before;
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(d->status(), int(RUNNING));
    QVERIFY2(moved <= limit * (elapsed + 600) / 1000 * 13 / 10, qPrintable(QString::number(moved)));
    QVERIFY2(moved >= limit * (elapsed - 600) / 1000 * 6 / 10,
             qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(moved).arg(elapsed)));
    QVERIFY(d->info().transferred < file.size);
}

// The main window hands every running download its share at every slider
// move and every scheduler run, the same share or a new one, as often as
// every 100 ms. The download keeps moving at its share all the while and the
// stall check never takes it for a stalled one. The rate's lower bound is
// loose (a busy machine only delays the pump); the stall shows as a state.
void TestFileDownloader::shareHandedAgainAndAgain_data()
{
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<bool>("moving");
    QTest::newRow("the same share every 100 ms") << 100 << false;
    QTest::newRow("the same share every 300 ms") << 300 << false;
    QTest::newRow("a moving share every 150 ms") << 150 << true;
}

void TestFileDownloader::shareHandedAgainAndAgain()
{
    QFETCH(int, everyMs);
    QFETCH(bool, moving);
    const int limit = 200 * KiB;
    // Two checks without a byte between them re-queue the download: far
    // more than any pause of a busy machine.
    FileDownloader::setStallCheckInterval(2000);
    const StandInFile file = addFile(QStringLiteral("handed.bin"), 16 * MiB);
    FileDownloader* d = make(recordFor(file));
    d->setSpeedLimit(limit);
    QSignalSpy connectionErrors(g_serverApi, &ServerApi::connectionError);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    CountSampler sampler(d);

    int handed = 0;
    QTimer hand;
    connect(&hand, &QTimer::timeout, d, [&] {
        ++handed;
        d->setSpeedLimit(moving && handed % 2 ? limit * 9 / 10 : limit);
    });
    hand.start(everyMs);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 5000 || d->status() != RUNNING, Patience);
    hand.stop();
    const qint64 elapsed = clock.elapsed();
    const qint64 done = d->info().transferred;

    QCOMPARE(d->status(), int(RUNNING));
    QCOMPARE(connectionErrors.size(), 0);
    QVERIFY(handed >= 5);
    QVERIFY2(done <= limit * (elapsed + 600) / 1000 * 13 / 10, qPrintable(QString::number(done)));
    QVERIFY2(done >= limit * (elapsed - 1000) / 1000 * 4 / 10,
             qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(done).arg(elapsed)));
    QVERIFY2(sampler.largestSecond() <= limit * 3 / 2 + limit / 100,
             qPrintable(QString::number(sampler.largestSecond())));
}

// A queue of small files, each started as the one before it ends: each file
// moves from its first byte at the limit and ends with its last, so the queue
// moves at about the limit; never above it, however the files divide into
// the pump's steps. Only the lower bound is loose: it catches downloads that
// last whole pump intervals (a quarter of the limit for the smallest files),
// not a busy machine's delays.
void TestFileDownloader::queueOfSmallFilesMovesAtTheLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("limit");
    QTest::newRow("100 KiB files at 400 KiB/s") << 100 * KiB << 12 << int(400 * KiB);
    QTest::newRow("300 KiB files at 400 KiB/s") << 300 * KiB << 5 << int(400 * KiB);
    QTest::newRow("450 KiB files at 400 KiB/s") << 450 * KiB << 4 << int(400 * KiB);
    QTest::newRow("40 KiB files at 100 KiB/s") << 40 * KiB << 8 << int(100 * KiB);
}

void TestFileDownloader::queueOfSmallFilesMovesAtTheLimit()
{
    QFETCH(qint64, size);
    QFETCH(int, count);
    QFETCH(int, limit);
    QList<StandInFile> files;
    QList<FileDownloader*> queue;
    for (int i = 0; i < count; ++i) {
        files.append(addFile(QStringLiteral("small%1.bin").arg(i), size));
        FileDownloader* d = make(recordFor(files.last()));
        d->setSpeedLimit(limit);
        d->initialize();
        queue.append(d);
    }
    int finished = 0;
    for (int i = 0; i < count; ++i) {
        connect(
            queue.at(i), &FileTransfer::transferEnded, this,
            [&, i](bool ok) {
                if (!ok)
                    return;
                ++finished;
                if (i + 1 < count)
                    queue.at(i + 1)->setStatus(RUNNING);
            },
            Qt::QueuedConnection);
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(queue.first()->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(finished == count || queue.at(finished)->status() == ERROR, Patience);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(finished, count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(readFile(folder() + files.at(i).name), StandInCatalogue::content(files.at(i).id, 0, size));

    const qint64 total = size * count;
    const qint64 atTheLimit = limit * elapsed / 1000;
    QVERIFY2(total <= atTheLimit * 11 / 10 + limit / 100,
             qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(total).arg(elapsed)));
    QVERIFY2(total >= atTheLimit / 2, qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(total).arg(elapsed)));
}

// A pump that wakes late, as on a busy machine, never moves the share of the
// time it missed at once: no second brings more than 1.5 times the limit to
// the file. The lateness is made here: the test holds the event loop, as a
// machine too busy to run it would.
void TestFileDownloader::lateWakeMovesNoBurst_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("holdMs");
    QTest::newRow("50 KiB/s, held 1.2 s") << int(50 * KiB) << 1200;
    QTest::newRow("20 KiB/s, held 0.7 s") << int(20 * KiB) << 700;
    QTest::newRow("1 MiB/s, held 1.5 s") << int(MiB) << 1500;
}

void TestFileDownloader::lateWakeMovesNoBurst()
{
    QFETCH(int, limit);
    QFETCH(int, holdMs);
    const StandInFile file = addFile(QStringLiteral("late.bin"), 32 * MiB);
    FileDownloader* d = make(recordFor(file));
    d->setSpeedLimit(limit);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    CountSampler sampler(d);

    int holds = 0;
    QTimer hold;
    connect(&hold, &QTimer::timeout, d, [&] {
        ++holds;
        QThread::msleep(holdMs); // the loop runs nothing meanwhile: the pump's wake comes late
        sampler.sample();
    });
    hold.start(holdMs + 900);
    QTRY_VERIFY_WITH_TIMEOUT(holds >= 4 || d->status() != RUNNING, Patience);
    hold.stop();
    // The pump's wakes after the last hold are measured too.
    const qint64 afterHolds = d->info().transferred;
    QTRY_VERIFY_WITH_TIMEOUT(d->info().transferred >= afterHolds + limit, Patience);
    QCOMPARE(d->status(), int(RUNNING));
    QVERIFY2(sampler.largestSecond() <= qint64(limit) * 3 / 2 + limit / 100,
             qPrintable(QStringLiteral("%1 bytes in a second at %2 B/s").arg(sampler.largestSecond()).arg(limit)));
}

// How often the pump wakes at a limit: about once per read buffer's worth,
// from the pump interval up to two of them.
void TestFileDownloader::pumpWakesAsTheLimitNeeds_data()
{
    QTest::addColumn<int>("pumpInterval");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("interval");
    const int buffer = int(FileDownloader::LimitedReadBuffer);
    QTest::newRow("no limit") << 0 << 0 << 200;
    QTest::newRow("30 MiB/s: several buffers a tick") << 0 << int(30 * MiB) << 200;
    QTest::newRow("one buffer in a tick") << 0 << buffer * 5 << 200;
    QTest::newRow("1 MiB/s") << 0 << int(MiB) << 400;
    QTest::newRow("one buffer a second: at most two intervals") << 0 << buffer << 400;
    QTest::newRow("20 KiB/s: at most two intervals") << 0 << int(20 * KiB) << 400;
    // A shorter pump interval (as tests set) shortens the longest wait too.
    QTest::newRow("20 ms pump, no limit") << 20 << 0 << 20;
    QTest::newRow("20 ms pump, 1 MiB/s") << 20 << int(MiB) << 40;
    QTest::newRow("20 ms pump, 30 MiB/s") << 20 << int(30 * MiB) << 20;
}

void TestFileDownloader::pumpWakesAsTheLimitNeeds()
{
    QFETCH(int, pumpInterval);
    QFETCH(int, limit);
    QFETCH(int, interval);
    FileDownloader::setPumpInterval(pumpInterval);
    QCOMPARE(FileDownloader::pumpIntervalAt(limit), interval);
}

// Whatever ends a run, the download lets go of its read block and its reply,
// so that a finished (or stopped, paused, failed) row holds no buffer.
void TestFileDownloader::runBuffersGoWhenTheRunEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("state");
    QTest::newRow("finished") << "finish" << 0 << int(FINISHED);
    QTest::newRow("finished at a limit") << "finish" << int(4 * MiB) << int(FINISHED);
    QTest::newRow("stopped") << "stop" << 0 << int(STOPPED);
    QTest::newRow("paused") << "pause" << 0 << int(PAUSED);
    QTest::newRow("paused at a limit") << "pause" << int(200 * KiB) << int(PAUSED);
    QTest::newRow("queued again") << "queue" << 0 << int(READY);
    QTest::newRow("connection dropped") << "drop" << 0 << int(READY);
    QTest::newRow("stalled") << "stall" << 0 << int(READY);
    QTest::newRow("disk full") << "full" << 0 << int(ERROR);
    QTest::newRow("removed from the list") << "retire" << 0 << int(RUNNING);
}

void TestFileDownloader::runBuffersGoWhenTheRunEnds()
{
    QFETCH(QString, end);
    QFETCH(int, limit);
    QFETCH(int, state);

    const StandInFile file = addFile(QStringLiteral("buffers.bin"), 2 * MiB);
    TransferInfo info = recordFor(file);
    DownloadHandler::Behaviour behaviour;
    behaviour.bytesPerSecond = 1 * MiB; // running for a while, but not for long
    behaviour.remaining = 1;
    if (end == QLatin1String("drop"))
        behaviour.closeAfter = 300 * KiB;
    if (end == QLatin1String("stall")) {
        behaviour.stallAfter = 300 * KiB;
        // Two checks without a byte between them: a loaded machine still
        // moves the first bytes long before the second.
        FileDownloader::setStallCheckInterval(1000);
    }
    if (end == QLatin1String("full")) {
        if (!mountSmallFolder())
            QSKIP("a small size-limited folder needs mounting a tmpfs, which this machine does not allow");
        info.filePath = m_mountPoint + QLatin1Char('/');
    }
    m_handler->setBehaviour(behaviour);
    FileDownloader* d = make(info);
    d->setSpeedLimit(limit);
    d->initialize();
    QCOMPARE(d->heldBufferBytes(), qint64(0));
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() == RUNNING && d->info().transferred > 0, Patience);
    QVERIFY(d->heldBufferBytes() > 0);

    if (end == QLatin1String("stop"))
        QVERIFY(d->setStatus(STOPPED));
    else if (end == QLatin1String("pause"))
        QVERIFY(d->setStatus(PAUSED));
    else if (end == QLatin1String("queue"))
        QVERIFY(d->setStatus(READY));
    else if (end == QLatin1String("retire"))
        d->retire();
    else
        QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);
    QCOMPARE(d->status(), state);
    QCOMPARE(d->heldBufferBytes(), qint64(0));
    if (end != QLatin1String("full"))
        QVERIFY(!m_prompter->hadUnscripted());
}

// The file-exists question of a fresh start, with the store following the
// rename.
void TestFileDownloader::fileExistsQuestion_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<int>("state");
    QTest::newRow("rewrite") << 1 << "" << int(FINISHED);
    QTest::newRow("rename") << 0 << "renamed copy.bin" << int(FINISHED);
    QTest::newRow("rename cancelled") << 0 << "" << int(ERROR);
    QTest::newRow("cancel") << 2 << "" << int(ERROR);
}

void TestFileDownloader::fileExistsQuestion()
{
    QFETCH(int, choice);
    QFETCH(QString, newName);
    QFETCH(int, state);
    const StandInFile file = addFile(QStringLiteral("exists.bin"), 30000);
    const QByteArray old("an older file of the same name");
    QVERIFY(writeFile(folder() + file.name, old));
    FileDownloader* d = make(recordFor(file));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    m_prompter->answer(choice);
    if (choice == 0)
        m_prompter->answer(newName.isEmpty() ? QString() : folder() + newName);
    d->setStatus(RUNNING);

    const ScriptedPrompter::Call asked = m_prompter->calls().at(0);
    QCOMPARE(asked.kind, ScriptedPrompter::Choice);
    QCOMPARE(asked.title, QStringLiteral("Warning"));
    QCOMPARE(asked.text, QStringLiteral("A file named exists.bin already exists in the same location on your disc."));
    QCOMPARE(asked.buttons, (QStringList{"Rename", "Rewrite", "Cancel"}));
    if (choice == 0) {
        QCOMPARE(m_prompter->calls().at(1).kind, ScriptedPrompter::SaveFileName);
        QCOMPARE(m_prompter->calls().at(1).text, folder() + file.name);
    }
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), state, Patience);
    QVERIFY(!m_prompter->hadUnscripted());

    bool found = false;
    const QString finalName = newName.isEmpty() ? file.name : newName;
    if (state == ERROR) {
        QCOMPARE(d->info().errorText, QStringLiteral("A file with the same name already exists on the disc."));
        QCOMPARE(readFile(folder() + file.name), old);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(m_service->requestCount(QStringLiteral("download")), 0);
        return;
    }
    QCOMPARE(readFile(folder() + finalName), StandInCatalogue::content(file.id, 0, file.size));
    QCOMPARE(d->info().fileName, finalName);
    QCOMPARE(m_table->item(0, 1)->text(), finalName);
    const TransferInfo row = storedRow(finalName, folder(), &found);
    QVERIFY(found);
    QCOMPARE(row.status, int(FINISHED));
    if (!newName.isEmpty()) {
        QCOMPARE(readFile(folder() + file.name), old); // the other file is left alone
        storedRow(file.name, folder(), &found);
        QVERIFY(!found); // the row moved to the new name
    }
}

// An abrupt end after a start made its file but before the first byte
// leaves an empty file and a row with nothing transferred: the next start
// takes the file as its own, without a question, as it does a partial file.
void TestFileDownloader::emptyFileLeftByAnAbruptEnd_data()
{
    QTest::addColumn<int>("status");
    // What the empty file at the download's path is: "plain", "hard link"
    // (a second name of an empty file elsewhere) or "symbolic link" (to one).
    QTest::addColumn<QString>("kind");
    QTest::newRow("queued") << int(READY) << "plain";
    QTest::newRow("stopped") << int(STOPPED) << "plain";
    QTest::newRow("left in ERROR by an earlier question") << int(ERROR) << "plain";
    QTest::newRow("a second name of another file: asked") << int(READY) << "hard link";
    QTest::newRow("a symbolic link: asked") << int(READY) << "symbolic link";
}

void TestFileDownloader::emptyFileLeftByAnAbruptEnd()
{
    QFETCH(int, status);
    QFETCH(QString, kind);
    const StandInFile file = addFile(QStringLiteral("left empty.bin"), 70000);
    const QString path = folder() + file.name;
    const QString other = m_dir->path() + QStringLiteral("/elsewhere.bin");
    if (kind == QLatin1String("plain")) {
        QVERIFY(writeFile(path, QByteArray()));
    } else {
        QVERIFY(writeFile(other, QByteArray()));
        if (kind == QLatin1String("hard link"))
            QVERIFY(::link(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        else
            QVERIFY(QFile::link(other, path));
    }
    const TransferInfo info = recordFor(file, status, 0);
    g_db->insertDownload(info);
    FileDownloader* d = make(info);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize(true);
    const bool taken = kind == QLatin1String("plain");
    if (!taken)
        m_prompter->answer(2); // "Cancel"
    QCOMPARE(d->setStatus(RUNNING), taken);
    // The scripted prompter never blocks: a question asked ends the wait at once.
    QTRY_VERIFY_WITH_TIMEOUT(d->status() == FINISHED || !m_prompter->calls().isEmpty(), Patience);

    if (!taken) {
        // Asked as for any file of the user's; the other name's file is left alone.
        QCOMPARE(m_prompter->calls().size(), 1);
        QCOMPARE(m_prompter->calls().at(0).text,
                 QStringLiteral("A file named left empty.bin already exists in the same location on your disc."));
        QCOMPARE(d->status(), int(ERROR));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(0).toBool(), false);
        QCOMPARE(downloads().size(), 0);
        QCOMPARE(QFileInfo(other).size(), 0);
        return;
    }
    QCOMPARE(m_prompter->calls().size(), 0);
    QCOMPARE(d->status(), int(FINISHED));
    QCOMPARE(readFile(path), StandInCatalogue::content(file.id, 0, file.size));
    QCOMPARE(downloads().size(), 1);
    QVERIFY(!downloads().at(0).hasHeader("Range"));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
}

// Two downloads of one name and folder: the second asks to rename.
void TestFileDownloader::duplicateQuestion_data()
{
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("cancel") << false << "";
    QTest::newRow("rename, dialog cancelled") << true << "";
    QTest::newRow("rename") << true << "second.bin";
    QTest::newRow("rename to a name with %2") << true << "100%2 sure.bin";
}

void TestFileDownloader::duplicateQuestion()
{
    QFETCH(bool, rename);
    QFETCH(QString, chosen);
    const StandInFile file = addFile(QStringLiteral("twice.bin"), 1000);
    FileDownloader* first = make(recordFor(file));
    first->initialize();
    FileDownloader* second = make(recordFor(file, STOPPED));
    QSignalSpy kill(second, &FileTransfer::killMe);
    m_prompter->answer(rename ? 0 : 1);
    if (rename)
        m_prompter->answer(chosen.isEmpty() ? QString() : folder() + chosen);
    second->initialize();

    const ScriptedPrompter::Call asked = m_prompter->calls().at(0);
    QCOMPARE(asked.title, QStringLiteral("Warning"));
    QCOMPARE(asked.text, QStringLiteral("You already are downloading file\n(twice.bin) with the same name and path, "
                                        "do you wish to rename it?"));
    QCOMPARE(asked.buttons, (QStringList{"Rename", "Cancel"}));
    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    if (chosen.isEmpty()) {
        QCOMPARE(kill.size(), 1);
        QCOMPARE(kill.at(0).at(0).value<FileTransfer*>(), static_cast<FileTransfer*>(second));
        QCOMPARE(rows.size(), 1); // nothing stored for the removed one
        return;
    }
    QCOMPARE(kill.size(), 0);
    QCOMPARE(second->info().fileName, chosen);
    QCOMPARE(second->status(), int(READY));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).fileName, chosen);
}

// A download that meets a namesake only when it starts (the other one came
// later): renamed there, its store row moves to the new name.
void TestFileDownloader::duplicateRenamedAtStartMovesStoreRow()
{
    const StandInFile file = addFile(QStringLiteral("met at start.bin"), 3000);
    FileDownloader* d = make(recordFor(file));
    d->initialize();
    bool found = false;
    const int storedRowNumber = storedRow(file.name, folder(), &found).row;
    QVERIFY(found);
    make(recordFor(file, STOPPED)); // the namesake, not set up: no question of its own
    m_prompter->answer(0);          // "Rename"
    m_prompter->answer(folder() + QStringLiteral("met at start (2).bin"));
    QVERIFY(d->setStatus(RUNNING));
    QCOMPARE(m_prompter->calls().size(), 2);
    QCOMPARE(m_prompter->calls().at(0).title, QStringLiteral("Warning"));
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(FINISHED), Patience);

    const QString renamed = QStringLiteral("met at start (2).bin");
    QCOMPARE(readFile(folder() + renamed), StandInCatalogue::content(file.id, 0, file.size));
    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    QCOMPARE(rows.size(), 1); // the old pair's row is gone, not left behind
    QCOMPARE(rows.at(0).fileName, renamed);
    QCOMPARE(rows.at(0).filePath, folder());
    QCOMPARE(rows.at(0).row, storedRowNumber);
    QCOMPARE(rows.at(0).status, int(FINISHED));
    QCOMPARE(rows.at(0).url, recordFor(file).url);
}

// A stored download without its direct link asks for the file information
// again; when that names the file otherwise, the stored row moves to the new
// name, with its state and the information, instead of a second row joining
// it. A name another download holds already goes through the duplicate
// question: renamed, the row moves to the chosen name; removed, its row goes
// too, and the namesake's row stays as it was.
void TestFileDownloader::refetchedInformationMovesStoredRow_data()
{
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<bool>("namesake"); // another download of the list holds the new name
    QTest::addColumn<QString>("chosen"); // in the rename dialog, below folder(); empty: "Cancel"
    QTest::addColumn<QString>("finalName"); // where the row is afterwards, below folder(); empty: gone

    QTest::newRow("the same name") << "news.bin" << false << "" << "news.bin";
    QTest::newRow("another name") << "old name.bin" << false << "" << "news.bin";
    QTest::newRow("a name held already, renamed") << "old name.bin" << true << "third.bin" << "third.bin";
    QTest::newRow("a name held already, renamed into another folder")
        << "old name.bin" << true << "other/third.bin" << "other/third.bin";
    QTest::newRow("a name held already, removed") << "old name.bin" << true << "" << "";
}

void TestFileDownloader::refetchedInformationMovesStoredRow()
{
    QFETCH(QString, storedName);
    QFETCH(bool, namesake);
    QFETCH(QString, chosen);
    QFETCH(QString, finalName);
    const StandInFile file = addFile(QStringLiteral("news.bin"), 2000);

    if (namesake) {
        TransferInfo held = recordFor(file, STOPPED);
        held.errorText = QStringLiteral("the namesake's");
        g_db->insertDownload(held);
        make(held)->initialize(true);
    }
    TransferInfo info;
    info.row = m_list.size();
    info.fileName = storedName;
    info.filePath = folder();
    info.originalUrl = QString::fromUtf8(m_service->baseUrl() + file.pagePath());
    info.status = STOPPED;
    info.errorText = QStringLiteral("stored");
    QVERIFY(g_db->insertDownload(info));

    if (namesake) {
        m_prompter->answer(chosen.isEmpty() ? 1 : 0);
        if (!chosen.isEmpty())
            m_prompter->answer(folder() + chosen);
    }
    FileDownloader* d = make(info);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    QSignalSpy kill(d, &FileTransfer::killMe);
    d->initialize(true);
    QCOMPARE(d->status(), int(CREATING));
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() + kill.size() > 0, Patience);
    QVERIFY(!m_prompter->hadUnscripted());
    QCOMPARE(m_prompter->calls().size(), namesake ? (chosen.isEmpty() ? 1 : 2) : 0);

    // Written as the downloader goes (its row is saved on the way out too).
    m_list.removeOne(d);
    delete d;

    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    QCOMPARE(rows.size(), (namesake ? 1 : 0) + (finalName.isEmpty() ? 0 : 1));
    bool found = false;
    if (namesake) {
        const TransferInfo held = storedRow(file.name, folder(), &found);
        QVERIFY(found);
        QCOMPARE(held.errorText, QStringLiteral("the namesake's"));
        QCOMPARE(held.status, int(STOPPED));
    }
    if (storedName != finalName) {
        storedRow(storedName, folder(), &found);
        QVERIFY(!found);
    }
    if (finalName.isEmpty()) {
        QCOMPARE(kill.size(), 1);
        return;
    }
    const int slash = finalName.lastIndexOf(QLatin1Char('/'));
    const TransferInfo row = storedRow(finalName.mid(slash + 1), folder() + finalName.left(slash + 1), &found);
    QVERIFY(found);
    QCOMPARE(row.row, info.row);
    QCOMPARE(row.originalUrl, info.originalUrl);
    QCOMPARE(row.status, int(READY));
    QCOMPARE(row.errorText, QStringLiteral("In queue"));
    if (storedName != finalName) {
        // Moved with what the information brought, so that it need not be
        // asked for again. (A row that keeps its name keeps what it held.)
        QCOMPARE(row.fileSize, file.size);
        QCOMPARE(row.url, recordFor(file).url);
    }
}

// A stored row without its direct link asks for the file information at
// start; when none can be had (the service unreachable, or an answer that
// cannot be read), the row keeps its name and stays the one row of the
// download, through the downloader's last write and the next start.
void TestFileDownloader::storedRowWithoutInformationStaysOneRow_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("service unreachable") << QStringLiteral("closed");
    QTest::newRow("unreadable answer") << QStringLiteral("unreadable");
}

void TestFileDownloader::storedRowWithoutInformationStaysOneRow()
{
    QFETCH(QString, fault);
    const StandInFile file = addFile(QStringLiteral("kept.bin"), 2000);
    TransferInfo info;
    info.row = 0;
    info.fileName = file.name;
    info.filePath = folder();
    info.originalUrl = QString::fromUtf8(m_service->baseUrl() + file.pagePath());
    info.status = READY;
    info.errorText = QStringLiteral("stored");
    QVERIFY(g_db->insertDownload(info));
    QList<TransferInfo> stored;
    QVERIFY(g_db->loadDownloads(stored));
    QCOMPARE(stored.size(), 1);
    if (fault == QLatin1String("closed"))
        m_service->setFault(QStringLiteral("get_info"), StandInFault::closeConnection());
    else
        m_service->setFault(QStringLiteral("get_info"), StandInFault::document("<html>oops</html>"));

    FileDownloader* d = make(stored.at(0));
    d->initialize(true);
    QTRY_COMPARE_WITH_TIMEOUT(d->status(), int(ERROR), Patience);
    QCOMPARE(d->info().fileName, file.name);
    m_list.removeOne(d);
    delete d;

    QList<TransferInfo> rows;
    QVERIFY(g_db->loadDownloads(rows));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).fileName, file.name);
    QCOMPARE(rows.at(0).status, int(ERROR));
    QCOMPARE(rows.at(0).originalUrl, info.originalUrl);
}

// Which entry of the list counts as another download of the same name and
// folder: exactly the same texts, another row number, listed now. The
// namesakes are found through the index of pairs, which follows renames,
// removals and deletions.
void TestFileDownloader::whichEntryIsADuplicate_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<bool>("duplicate");
    QTest::newRow("same name and folder") << "same" << true;
    QTest::newRow("name differs in case only") << "name case" << false;
    QTest::newRow("folder differs in case only") << "folder case" << false;
    QTest::newRow("same name, other folder") << "other folder" << false;
    QTest::newRow("the entry with the same row") << "same row" << false;
    QTest::newRow("namesake taken out of the list") << "unlisted" << false;
    QTest::newRow("namesake deleted") << "deleted" << false;
    QTest::newRow("namesake renamed away") << "renamed away" << false;
    QTest::newRow("another renamed onto the pair") << "renamed onto" << true;
    QTest::newRow("namesake listed away from its row") << "out of place" << true;
    QTest::newRow("namesake last of 3000") << "long list, namesake" << true;
    QTest::newRow("no namesake among 3000") << "long list" << false;
}

void TestFileDownloader::whichEntryIsADuplicate()
{
    QFETCH(QString, setUp);
    QFETCH(bool, duplicate);

    auto record = [this](const QString& name, const QString& path) {
        TransferInfo info;
        info.fileName = name;
        info.filePath = path;
        info.originalUrl = QStringLiteral("http://127.0.0.1:9/page/") + name;
        info.url = QStringLiteral("http://127.0.0.1:9/file/") + name;
        info.fileSize = 1000;
        info.status = STOPPED;
        return info;
    };
    const QString here = folder();
    std::unique_ptr<FileDownloader> unlisted;

    if (setUp == QLatin1String("same")) {
        make(record(QStringLiteral("a.zip"), here));
    } else if (setUp == QLatin1String("name case")) {
        make(record(QStringLiteral("A.zip"), here));
    } else if (setUp == QLatin1String("folder case")) {
        make(record(QStringLiteral("a.zip"), m_dir->path() + QStringLiteral("/Downloads/")));
    } else if (setUp == QLatin1String("other folder")) {
        make(record(QStringLiteral("a.zip"), here + QStringLiteral("sub/")));
    } else if (setUp == QLatin1String("unlisted")) {
        FileDownloader* other = make(record(QStringLiteral("a.zip"), here));
        m_list.removeOne(other);
        unlisted.reset(other);
    } else if (setUp == QLatin1String("deleted")) {
        FileDownloader* other = make(record(QStringLiteral("a.zip"), here));
        m_list.removeOne(other);
        delete other;
    } else if (setUp == QLatin1String("renamed away")) {
        make(record(QStringLiteral("a.zip"), here));
        FileDownloader* other = make(record(QStringLiteral("a.zip"), here));
        m_prompter->answer(0); // "Rename"
        m_prompter->answer(here + QStringLiteral("b.zip"));
        QVERIFY(!other->resolveDuplicate());
        QCOMPARE(other->info().fileName, QStringLiteral("b.zip"));
        // The first one is the download under test now, the renamed one its
        // former namesake.
        m_prompter->clear();
    } else if (setUp == QLatin1String("renamed onto")) {
        make(record(QStringLiteral("c.zip"), here));
        FileDownloader* other = make(record(QStringLiteral("c.zip"), here));
        m_prompter->answer(0);
        m_prompter->answer(here + QStringLiteral("a.zip"));
        QVERIFY(!other->resolveDuplicate());
        QCOMPARE(other->info().fileName, QStringLiteral("a.zip"));
        m_prompter->clear();
    } else if (setUp == QLatin1String("out of place")) {
        make(record(QStringLiteral("a.zip"), here));
        make(record(QStringLiteral("z.zip"), here));
        m_list.swapItemsAt(0, 1); // rows not renumbered
    } else if (setUp.startsWith(QLatin1String("long list"))) {
        for (int i = 0; i < 3000; ++i)
            make(record(QStringLiteral("file %1.zip").arg(i), here));
        if (setUp.endsWith(QLatin1String("namesake")))
            make(record(QStringLiteral("a.zip"), here));
    }

    FileDownloader* self = nullptr;
    if (setUp == QLatin1String("renamed away")) {
        self = static_cast<FileDownloader*>(m_list.at(0));
    } else {
        self = make(record(QStringLiteral("a.zip"), here));
        if (setUp == QLatin1String("same row")) {
            FileDownloader* other = make(record(QStringLiteral("a.zip"), here));
            other->setRow(self->info().row);
        }
    }

    if (duplicate)
        m_prompter->answer(1); // Cancel: it stays a duplicate
    QCOMPARE(self->resolveDuplicate(), duplicate);
    QCOMPARE(m_prompter->calls().size(), duplicate ? 1 : 0);
    QVERIFY(!m_prompter->hadUnscripted());
    if (duplicate) {
        QCOMPARE(m_prompter->calls().at(0).title, QStringLiteral("Warning"));
        QCOMPARE(self->status(), int(ERROR));
    } else {
        QCOMPARE(self->status(), int(STOPPED));
    }
}

// The object is deleted, or its state changed, while a question is open: it
// acts on nothing afterwards.
void TestFileDownloader::objectGoneOrChangedWhileAsking_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("deleteIt");
    for (const char* question : {"file exists", "non-web link", "duplicate", "size"}) {
        QTest::addRow("%s, deleted", question) << QString::fromLatin1(question) << true;
        QTest::addRow("%s, queued again", question) << QString::fromLatin1(question) << false;
    }
}

void TestFileDownloader::objectGoneOrChangedWhileAsking()
{
    QFETCH(QString, question);
    QFETCH(bool, deleteIt);
    const StandInFile file = addFile(QStringLiteral("asked.bin"), 1000);
    const QByteArray old("keep me");
    QVERIFY(writeFile(folder() + file.name, old));
    TransferInfo info = recordFor(file);
    if (question == QLatin1String("non-web link"))
        info.url = QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("elsewhere.bin"))).toString();
    if (question == QLatin1String("size"))
        info.transferred = 5000; // more than the file on disk holds
    QPointer<FileDownloader> d = make(info);
    d->initialize();
    if (question == QLatin1String("duplicate")) {
        QVERIFY(QFile::remove(folder() + file.name));
        make(recordFor(file, STOPPED)); // a namesake, not set up
        m_prompter->answer(0);          // "Rename" - must not be carried out
    } else if (question == QLatin1String("size")) {
        m_prompter->answer(QMessageBox::Yes); // from the beginning - must not be carried out
    } else {
        m_prompter->answer(1); // "Rewrite" - must not be carried out
    }
    QSignalSpy ended(d.data(), &FileTransfer::transferEnded);
    m_prompter->onCall = [&](const ScriptedPrompter::Call&) {
        if (deleteIt) {
            m_list.removeOne(d.data());
            delete d.data();
        } else {
            d->setStatus(READY);
        }
    };
    d->start();
    m_prompter->onCall = nullptr;
    QCOMPARE(d.isNull(), deleteIt);
    if (!deleteIt) {
        QCOMPARE(d->status(), int(READY));
        QCOMPARE(d->info().fileName, file.name);
    }
    QCOMPARE(m_prompter->calls().size(), 1);
    if (question == QLatin1String("duplicate"))
        QVERIFY(!QFileInfo::exists(folder() + file.name));
    else
        QCOMPARE(readFile(folder() + file.name), old);
    QTest::qWait(200);
    QCOMPARE(m_service->requestCount(QStringLiteral("download")), 0);
}

// The file-information request and its reply: names made safe, non-web
// direct links refused, unreadable replies reported.
void TestFileDownloader::fileInformation_data()
{
    QTest::addColumn<QByteArray>("document"); // empty: the stand-in's own answer
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("boxTitle");
    QTest::addColumn<bool>("autostart");

    auto doc = [](const QByteArray& name, const QByteArray& link) {
        return "<?xml version=\"1.0\"?><info><file><filename>" + name + "</filename><data unit=\"KB\">3</data>"
               "<download_url>" + link + "</download_url></file></info>";
    };
    QTest::newRow("catalogue file") << QByteArray() << int(READY) << "info.bin" << "In queue" << "" << true;
    QTest::newRow("catalogue file, not started by itself") << QByteArray() << int(STOPPED) << "info.bin" << ""
                                                          << "" << false;
    QTest::newRow("name with separators") << doc("a/b:c*.txt", "http://127.0.0.1:9/x") << int(READY)
                                          << "a_b_c_.txt" << "In queue" << "" << true;
    QTest::newRow("name '..'") << doc("..", "http://127.0.0.1:9/x") << int(READY) << "__" << "In queue" << "" << true;
    QTest::newRow("control characters") << doc("a&#9;b", "http://127.0.0.1:9/x") << int(READY) << "a_b"
                                        << "In queue" << "" << true;
    QTest::newRow("file: link") << doc("passwd", "file:///etc/passwd") << int(ERROR) << "passwd"
                                << "Unable to load information about the file. Unknown url." << "Unknown url" << true;
    QTest::newRow("data: link") << doc("x", "data:text/plain,hello") << int(ERROR) << "x"
                                << "Unable to load information about the file. Unknown url." << "Unknown url" << true;
    QTest::newRow("empty name") << doc("", "http://127.0.0.1:9/x") << int(ERROR) << ""
                                << "Unable to load information about the file. Unknown url." << "Unknown url" << true;
    QTest::newRow("unreadable") << QByteArray("<html>oops</html>") << int(ERROR) << ""
                                << "Unable to load information about the file. Please try again." << "Error" << true;
}

void TestFileDownloader::fileInformation()
{
    QFETCH(QByteArray, document);
    QFETCH(int, state);
    QFETCH(QString, fileName);
    QFETCH(QString, errorText);
    QFETCH(QString, boxTitle);
    QFETCH(bool, autostart);
    g_db->setConfiguration(DOWNLOAD_AUTOSTART, autostart ? QStringLiteral("1") : QStringLiteral("0"));
    const StandInFile file = addFile(QStringLiteral("info.bin"), 3 * KiB);
    if (!document.isEmpty())
        m_service->setFault(QStringLiteral("get_info"), StandInFault::document(document));

    TransferInfo info;
    info.originalUrl = QString::fromUtf8(m_service->baseUrl() + file.pagePath());
    info.filePath = folder();
    info.status = CREATING;
    FileDownloader* d = make(info);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    QCOMPARE(d->status(), int(CREATING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != CREATING, Patience);
    QCOMPARE(d->status(), state);
    QCOMPARE(d->info().fileName, fileName);
    QCOMPARE(d->info().errorText, errorText);
    QCOMPARE(m_service->lastRequest(QStringLiteral("get_info")).queryValue(QStringLiteral("url")), info.originalUrl);

    bool found = false;
    storedRow(fileName, folder(), &found);
    QCOMPARE(found, state != ERROR);
    QCOMPARE(ended.size(), state != ERROR ? 1 : 0);
    if (boxTitle.isEmpty()) {
        QCOMPARE(m_prompter->calls().size(), 0);
        QCOMPARE(d->info().fileSize, 3 * KiB);
    } else {
        QCOMPARE(m_prompter->titles(), QStringList{boxTitle});
        QVERIFY(m_prompter->calls().at(0).text.contains(info.originalUrl));
    }
}

// However the file information answers, one start asks for it at most once:
// an empty file (size 0) is a file like any other, and downloads as an empty
// file; a size below zero or too large for 64 bits is unreadable information.
// The queue is played by starting the download again at every end report,
// as the main window's credit request and scheduler run do.
void TestFileDownloader::fileInformationAskedOnce_data()
{
    QTest::addColumn<qint64>("realSize");   // of the file the stand-in serves
    QTest::addColumn<QByteArray>("data");   // the size element; empty: the stand-in's own answer
    QTest::addColumn<bool>("stored");       // a stored row with the information, instead of a pasted link
    QTest::addColumn<int>("infoRequests");
    QTest::addColumn<int>("state");

    QTest::newRow("empty file") << qint64(0) << QByteArray() << false << 1 << int(FINISHED);
    QTest::newRow("empty file, size in KB") << qint64(0) << QByteArray("<data unit=\"KB\">0</data>") << false << 1
                                            << int(FINISHED);
    QTest::newRow("size 0 for a file that has bytes: the answer tells")
        << 5 * KiB << QByteArray("<data unit=\"B\">0</data>") << false << 1 << int(FINISHED);
    QTest::newRow("stored row of an empty file") << qint64(0) << QByteArray() << true << 0 << int(FINISHED);
    QTest::newRow("normal") << 3 * KiB << QByteArray("<data unit=\"KB\">3</data>") << false << 1 << int(FINISHED);
    QTest::newRow("-1") << 3 * KiB << QByteArray("<data unit=\"B\">-1</data>") << false << 1 << int(ERROR);
    QTest::newRow("-1 GB") << 3 * KiB << QByteArray("<data unit=\"GB\">-1</data>") << false << 1 << int(ERROR);
    QTest::newRow("2^63, beyond a long") << 3 * KiB << QByteArray("<data unit=\"B\">9223372036854775808</data>")
                                         << false << 1 << int(ERROR);
    QTest::newRow("overflowing in its unit") << 3 * KiB << QByteArray("<data unit=\"TB\">8388608</data>") << false
                                             << 1 << int(ERROR);
    QTest::newRow("not a number") << 3 * KiB << QByteArray("<data unit=\"B\">many</data>") << false << 1
                                  << int(ERROR);
}

void TestFileDownloader::fileInformationAskedOnce()
{
    QFETCH(qint64, realSize);
    QFETCH(QByteArray, data);
    QFETCH(bool, stored);
    QFETCH(int, infoRequests);
    QFETCH(int, state);
    const StandInFile file = addFile(QStringLiteral("sized.bin"), realSize);
    const QString link = QString::fromUtf8(m_service->baseUrl() + file.directPath());
    if (!data.isEmpty()) {
        m_service->setFault(QStringLiteral("get_info"),
                            StandInFault::document("<?xml version=\"1.0\"?><info><file><filename>sized.bin</filename>"
                                                   + data + "<download_url>" + link.toUtf8()
                                                   + "</download_url></file></info>"));
    }

    TransferInfo info;
    if (stored) {
        info = recordFor(file);
        g_db->insertDownload(info);
    } else {
        info.originalUrl = QString::fromUtf8(m_service->baseUrl() + file.pagePath());
        info.filePath = folder();
        info.status = CREATING;
    }
    FileDownloader* d = make(info);
    connect(d, &FileTransfer::transferEnded, d, [d] {
        if (d->status() == READY)
            d->setStatus(RUNNING);
    }, Qt::QueuedConnection);
    // Connected after the queue's part, so it runs after that has.
    bool finishReportHandled = false;
    connect(d, &FileTransfer::transferEnded, d, [&finishReportHandled](bool successful) {
        if (successful)
            finishReportHandled = true;
    }, Qt::QueuedConnection);
    d->initialize(stored);
    if (stored)
        d->setStatus(RUNNING);

    // Past the last point where the download could ask again: a finished one
    // once the queue has had its end report (it starts only queued ones), a
    // failed one once its box has been shown (a failure sends no report).
    // Asking again turns the row CREATING at once, so its state says whether
    // it did; the stand-in counts every request sent before that point.
    const auto asked = [this] { return m_service->requestCount(QStringLiteral("get_info")); };
    const auto pastLastAsk = [&] {
        return state == FINISHED ? finishReportHandled : !m_prompter->calls().isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(pastLastAsk() || asked() > infoRequests, Patience);
    QCOMPARE(d->status(), state);
    QTRY_VERIFY_WITH_TIMEOUT(asked() >= infoRequests, Patience);
    QCOMPARE(asked(), infoRequests);

    bool found = false;
    const TransferInfo row = storedRow(file.name, folder(), &found);
    if (state == FINISHED) {
        QCOMPARE(m_prompter->calls().size(), 0);
        QVERIFY(QFileInfo(folder() + file.name).isFile());
        QCOMPARE(readFile(folder() + file.name), StandInCatalogue::content(file.id, 0, realSize));
        QCOMPARE(d->info().transferred, realSize);
        QCOMPARE(d->info().fileSize, realSize);
        QVERIFY(found);
        QCOMPARE(row.status, int(FINISHED));
        QCOMPARE(m_table->item(0, 4)->data(ItemRole::Progress).toInt(), 100);
    } else {
        QCOMPARE(d->info().errorText, QStringLiteral("Unable to load information about the file. Please try again."));
        QCOMPARE(m_prompter->titles(), QStringList{QStringLiteral("Error")});
        QVERIFY(d->info().fileName.isEmpty());
        QVERIFY(d->info().url.isEmpty());
        QVERIFY(!found);
        QCOMPARE(m_service->requestCount(QStringLiteral("download")), 0);
        QVERIFY(!QFileInfo::exists(folder() + file.name));
    }
}

// A name longer than a folder entry can be (300 characters here) is cut to
// 255 bytes of UTF-8 before its extension, so that the file can be made; the
// store row is kept under the name the file got.
void TestFileDownloader::longNamesAreShortened_data()
{
    QTest::addColumn<bool>("fromFileInformation"); // else a record with every field, as from a search
    QTest::newRow("from the file information") << true;
    QTest::newRow("from a search result") << false;
}

void TestFileDownloader::longNamesAreShortened()
{
    QFETCH(bool, fromFileInformation);
    const QChar zcaron(0x17E); // two bytes in UTF-8
    const QString longName = QString(296, zcaron) + QStringLiteral(".mkv");
    const QString expected = QString(125, zcaron) + QStringLiteral(".mkv"); // 250 + 4 bytes
    const StandInFile file = addFile(longName, 3 * KiB);

    TransferInfo info = recordFor(file);
    if (fromFileInformation) {
        info.fileName.clear();
        info.url.clear();
        info.fileSize = 0;
        info.status = CREATING;
    }
    FileDownloader* d = make(info);
    d->initialize();
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != CREATING, Patience);
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);
    QCOMPARE(d->info().errorText, QString());
    QCOMPARE(d->status(), int(FINISHED));
    QCOMPARE(d->info().fileName, expected);
    QCOMPARE(m_table->item(0, 1)->text(), expected);
    QCOMPARE(readFile(folder() + expected), StandInCatalogue::content(file.id, 0, file.size));
    QCOMPARE(m_prompter->calls().size(), 0);
    bool found = false;
    const TransferInfo row = storedRow(expected, folder(), &found);
    QVERIFY(found);
    QCOMPARE(row.status, int(FINISHED));
    QList<TransferInfo> rows;
    QVERIFY(g_db->loadDownloads(rows));
    QCOMPARE(rows.size(), 1);
}

// A name from the service (its file information or a search result) reaches
// the disk without format characters: no bidi control can make a file
// manager show "photo<RLO>gpj.sh" as "photohs.jpg", and nothing invisible
// hides in it. Letters of every script stay. A stored row keeps the name it
// was stored under (and the file it has begun).
void TestFileDownloader::formatCharactersStayOffTheDisk_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("onDisk");

    const QString rlo(QChar(0x202E));
    const QString spoof = QStringLiteral("photo") + rlo + QStringLiteral("gpj.sh");
    const QString czech = QStringLiteral("Příliš žluťoučký kůň.txt");
    const QString tag = QString::fromUcs4(U"\U000E0041"); // an invisible tag character, outside the BMP
    for (const char* source : {"file information", "search result"}) {
        const QString from = QString::fromLatin1(source);
        QTest::addRow("%s: override", source) << from << spoof << QStringLiteral("photo_gpj.sh");
        QTest::addRow("%s: isolates and marks", source)
            << from << QStringLiteral("a\u2066b\u2069\u200E\u200F\u061C.txt") << QStringLiteral("a_b____.txt");
        QTest::addRow("%s: embeddings", source)
            << from << QStringLiteral("\u202A\u202B\u202C\u202Dx.txt") << QStringLiteral("____x.txt");
        QTest::addRow("%s: invisible", source)
            << from << QStringLiteral("\uFEFFa\u200Bb\u200C\u200D\u2060\u00AD.txt") + tag
            << QStringLiteral("_a_b____.txt_");
        QTest::addRow("%s: Czech", source) << from << czech << czech;
        QTest::addRow("%s: Hebrew and Arabic", source)
            << from << QStringLiteral("שלום عالم.txt") << QStringLiteral("שלום عالم.txt");
    }
    QTest::newRow("stored row: override") << "stored row" << spoof << spoof;
    QTest::newRow("stored row: Czech") << "stored row" << czech << czech;
}

void TestFileDownloader::formatCharactersStayOffTheDisk()
{
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(QString, onDisk);
    const StandInFile file = addFile(name, 3 * KiB);

    TransferInfo info = recordFor(file);
    if (source == QLatin1String("file information")) {
        info.fileName.clear();
        info.url.clear();
        info.fileSize = 0;
        info.status = CREATING;
    } else if (source == QLatin1String("stored row")) {
        QVERIFY(g_db->insertDownload(info));
        QVERIFY(info.storeId > 0);
    }
    FileDownloader* d = make(info);
    d->initialize();
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != CREATING, Patience);
    QVERIFY(d->setStatus(RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(d->status() != RUNNING, Patience);
    QCOMPARE(d->info().errorText, QString());
    QCOMPARE(d->status(), int(FINISHED));
    QCOMPARE(d->info().fileName, onDisk);
    QCOMPARE(m_table->item(0, 1)->text(), onDisk);

    const QStringList entries = QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(entries, QStringList{onDisk});
    QCOMPARE(readFile(folder() + onDisk), StandInCatalogue::content(file.id, 0, file.size));
    QList<TransferInfo> rows;
    QVERIFY(g_db->loadDownloads(rows));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).fileName, onDisk);
    QCOMPARE(rows.at(0).status, int(FINISHED));
    QCOMPARE(m_prompter->calls().size(), 0);
}

// A stored or search-result record whose direct link is not a web address:
// refused at start, no cookie leaves the process.
void TestFileDownloader::nonWebDirectLinkIsRefused()
{
    const QString secret = QDir(m_dir->path()).filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(secret, "not for the network"));
    TransferInfo info;
    info.fileName = QStringLiteral("copy.txt");
    info.filePath = folder();
    info.originalUrl = QStringLiteral("http://127.0.0.1:9/file/1/copy.txt");
    info.url = QUrl::fromLocalFile(secret).toString();
    info.fileSize = 19;
    info.status = READY;
    FileDownloader* d = make(info);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    d->setStatus(RUNNING);
    QCOMPARE(d->status(), int(ERROR));
    QCOMPARE(d->info().errorText, QStringLiteral("Unable to load information about the file. Unknown url."));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(m_prompter->titles(), QStringList{QStringLiteral("Unknown url")});
    QTest::qWait(100);
    QVERIFY(!QFileInfo::exists(folder() + info.fileName));
}

// The local folder or file cannot be made: the row says why, a box tells,
// nothing is requested.
void TestFileDownloader::localFailures_data()
{
    QTest::addColumn<bool>("folderUnderFile");
    QTest::newRow("folder cannot be created") << true;
    QTest::newRow("file cannot be opened") << false;
}

void TestFileDownloader::localFailures()
{
    QFETCH(bool, folderUnderFile);
    // Outside text goes into the messages as it is, in one pass: "%2" stays.
    const StandInFile file = addFile(QStringLiteral("%2 %1 local.bin"), 1000);
    TransferInfo info = recordFor(file);
    QString expectedText;
    QString expectedBox;
    if (folderUnderFile) {
        // Even root cannot make a folder below a regular file.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("plain")), "x"));
        info.filePath = m_dir->filePath(QStringLiteral("plain/sub/"));
        expectedText = QStringLiteral("Unable to create folder to save the file.");
        expectedBox = QStringLiteral("Folder path (%1) does not exist and cannot be created.").arg(info.filePath);
    } else {
        // A dangling link into a folder that does not exist: not there to
        // ask about, and not openable.
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("missing/target.bin")), folder() + file.name));
    }
    FileDownloader* d = make(info);
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    d->initialize();
    d->setStatus(RUNNING);
    QCOMPARE(d->status(), int(ERROR));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(m_prompter->titles(), QStringList{QStringLiteral("Error")});
    if (folderUnderFile) {
        QCOMPARE(d->info().errorText, expectedText);
        QCOMPARE(m_prompter->calls().at(0).text, expectedBox);
    } else {
        QVERIFY(!d->info().errorText.isEmpty());
        QCOMPARE(m_prompter->calls().at(0).text,
                 QStringLiteral("Unable to save file %2 %1 local.bin.\n") + d->info().errorText);
    }
    QTest::qWait(100);
    QCOMPARE(m_service->requestCount(QStringLiteral("download")), 0);
}

void TestFileDownloader::autoDeleteRemovesRow()
{
    g_db->setConfiguration(DOWNLOAD_AUTODELETE, QStringLiteral("1"));
    const StandInFile file = addFile(QStringLiteral("auto.bin"), 5000);
    FileDownloader* d = make(recordFor(file));
    QSignalSpy ended(d, &FileTransfer::transferEnded);
    QSignalSpy kill(d, &FileTransfer::killMe);
    d->initialize();
    QVERIFY(d->setStatus(RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(kill.size(), 1, Patience);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    bool found = true;
    storedRow(file.name, folder(), &found);
    QVERIFY(!found);
    // Destroyed afterwards, it writes nothing back.
    m_list.removeOne(d);
    delete d;
    storedRow(file.name, folder(), &found);
    QVERIFY(!found);
}

// from-state x requested state -> state, result of setStatus, end reports.
// Requests 0..4 go through setStatus (setCreating, start, setReady, pause,
// stop), 5, 6 and others are not requests, -2 is the scheduler's
// setInsufficientCredit.
void TestFileDownloader::stateMatrix_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("endReports");

    const char* names[] = {"CREATING", "RUNNING", "READY", "PAUSED", "STOPPED", "FINISHED", "ERROR"};
    const int requests[] = {0, 1, 2, 3, 4, 5, 6, -1, 9, -2};
    for (int from = CREATING; from <= ERROR; ++from) {
        for (int requested : requests) {
            int expected = from;
            int reports = 0;
            switch (requested) {
            case CREATING: // the base's, kept
                expected = CREATING;
                break;
            case RUNNING:
                if (from == READY || from == PAUSED || from == STOPPED || from == ERROR)
                    expected = RUNNING;
                break;
            case READY:
                if (from != CREATING && from != FINISHED)
                    expected = READY; // re-queued: no end report
                break;
            case PAUSED:
                if (from == RUNNING || from == READY)
                    expected = PAUSED;
                reports = from == RUNNING ? 1 : 0;
                break;
            case STOPPED:
                if (from != CREATING && from != STOPPED && from != FINISHED)
                    expected = STOPPED;
                reports = from == RUNNING ? 1 : 0;
                break;
            case -2:
                if (from == READY)
                    expected = ERROR;
                break;
            default:
                break;
            }
            const QByteArray asked = requested == -2 ? QByteArray("insufficient credit")
                                     : requested >= 0 && requested <= 6 ? QByteArray(names[requested])
                                                                         : QByteArray::number(requested);
            QTest::addRow("%s asked %s", names[from], asked.constData()) << from << requested << expected << reports;
        }
    }
}

void TestFileDownloader::stateMatrix()
{
    QFETCH(int, from);
    QFETCH(int, requested);
    QFETCH(int, expected);
    QFETCH(int, endReports);

    const StandInFile file = addFile(QStringLiteral("matrix.bin"), 4 * MiB);
    DownloadHandler::Behaviour slow;
    slow.bytesPerSecond = 256 * KiB; // a running download stays running for the test
    m_handler->setBehaviour(slow);
    FileDownloader* d = nullptr;
    if (from == CREATING) {
        m_service->setFault(QStringLiteral("get_info"), StandInFault::noAnswer());
        TransferInfo info;
        info.originalUrl = QString::fromUtf8(m_service->baseUrl() + file.pagePath());
        info.filePath = folder();
        info.status = READY;
        d = make(info);
        d->initialize();
    } else {
        d = make(recordFor(file, from == RUNNING ? READY : from));
        d->initialize();
        if (from == RUNNING) {
            QVERIFY(d->setStatus(RUNNING));
            QTRY_VERIFY_WITH_TIMEOUT(d->info().transferred > 0, Patience);
        }
    }
    QCOMPARE(d->status(), from);
    QVERIFY(!m_prompter->hadUnscripted());

    QSignalSpy ended(d, &FileTransfer::transferEnded);
    if (requested == -2)
        d->setInsufficientCredit();
    else
        QCOMPARE(d->setStatus(requested), expected == requested);
    QCOMPARE(d->status(), expected);
    QCOMPARE(ended.size(), endReports);
    for (const QList<QVariant>& report : ended)
        QCOMPARE(report.at(0).toBool(), false);
    if (requested == -2 && from == READY)
        QCOMPARE(d->info().errorText, QStringLiteral("Insufficient credit to download file."));
    QVERIFY(!m_prompter->hadUnscripted());

    if (from == RUNNING) {
        // Whatever comes of it, the partial file stays on disk; a stop sets
        // the count back to 0, the others keep the bytes on disk as the count.
        const QString path = folder() + file.name;
        const qint64 onDisk = QFileInfo(path).size();
        QVERIFY(onDisk > 0);
        QCOMPARE(d->info().transferred, expected == STOPPED ? qint64(0) : onDisk);
        if (expected != RUNNING && expected != CREATING) {
            // Halted: no byte arrives any more.
            QTest::qWait(300);
            QCOMPARE(QFileInfo(path).size(), onDisk);
        }
    }
}

QTEST_MAIN(TestFileDownloader)
#include "tst_filedownloader.moc"
