// The uploader against the in-process stand-in service on 127.0.0.1: the wire
// form of the PUT, the link, the store rows, the state rules and the failures.

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tools/bench/ProcStatus.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/UploadHandler.h"
#include "transfer/ItemRoles.h"
#include "transfer/FileUploader.h"
#include "transfer/HttpPut.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Repeatable pseudo-random content for a seed, so a body that arrives reordered, short or with
// another file's bytes fails the comparison; the size must fit an int.
QByteArray patternBytes(qint64 size, int seed)
{
    QByteArray data(int(size), Qt::Uninitialized);
    // The seed scales the starting state, so different seeds give different sequences while the
    // same seed always gives the same one.
    quint32 x = 2654435761u * quint32(seed + 1);
    for (int i = 0; i < data.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24); // every byte value, NUL among them
    }
    return data;
}

// `data` as a gzip member, made from qCompress's raw deflate.
QByteArray gzipped(const QByteArray& data)
{
    // A bit-at-a-time checksum of the data, complemented at the end; gzip puts it, then the
    // length, after the compressed bytes.
    quint32 crc = 0xffffffffu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    const QByteArray zlibbed = qCompress(data, 9).mid(4); // a 4-byte length, then the zlib stream
    // The fixed ten-byte member header goes first; the raw deflate bytes follow it.
    QByteArray out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    out += zlibbed.mid(2).chopped(4); // less the zlib header and its Adler-32
    // Both trailer values go low byte first; the length is taken modulo 2^32 by the quint32 cast.
    for (quint32 v : {crc, quint32(data.size())})
        for (int k = 0; k < 4; ++k)
            out += char(v >> (8 * k));
    return out;
}

// The bound for every wait in these tests: 20 seconds.
const int WaitMs = 20000;
const qint64 MiB = 1024 * 1024;

// Open descriptors of this process.
int openDescriptors()
{
    // Counts this process's entries under /proc/self/fd; the leak tests compare this count before
    // and after uploads.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// A server that keeps the head and the body of each request as they came
// and answers each with 200 and a short link.
class HeadCapture : public QTcpServer
{
public:
    // One per connection: data holds every byte received, head the part up to and including the
    // blank line, and expected the total of head plus Content-Length, -1 until the head is
    // complete.
    struct Exchange {
        QByteArray data;
        QByteArray head;
        qint64 expected = -1;
        // Set once the answer has been written, so data that arrives later is not answered twice.
        bool answered = false;
    };

    HeadCapture()
    {
        // Port 0 lets the system choose a free port; the tests read it back with serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            // The index is fixed per connection, so each readyRead appends to its own exchange;
            // exchanges are kept in the order the connections came.
            const int index = int(exchanges.size());
            exchanges.append(Exchange());
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
                Exchange& x = exchanges[index];
                x.data += socket->readAll();
                const qsizetype end = x.data.indexOf("\r\n\r\n");
                // The head is cut out only once, on the first read that completes it.
                if (end >= 0 && x.head.isEmpty()) {
                    x.head = x.data.left(end + 4);
                    const QByteArray lower = x.head.toLower();
                    // Skips the 15 characters of "content-length:"; the value runs to the next CR
                    // and is trimmed before parsing.
                    const qsizetype at = lower.indexOf("content-length:") + 15;
                    x.expected = end + 4 + lower.mid(at, lower.indexOf('\r', at) - at).trimmed().toLongLong();
                }
                // Answers only once the whole body is in, then closes, so the client sees a
                // complete exchange with the four-byte link "link".
                if (!x.head.isEmpty() && x.data.size() >= x.expected && !x.answered) {
                    x.answered = true;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlink");
                    socket->disconnectFromHost();
                }
            });
        });
    }
    // Read by the test after both uploads, to compare the heads and bodies.
    QList<Exchange> exchanges;
};


// A server of the test's own that answers a PUT as a hostile one might: with
// `answer` once the request's head (early) or its whole body has come, then
// with `repeat` again and again, and then closes or keeps the connection
// without reading any more.
class HostileServer : public QTcpServer
{
public:
    // When true, the answer goes out as soon as the head is complete, while most of the body is
    // still unsent.
    bool early = false;
    QByteArray answer;
    QByteArray repeat;
    bool closeAfter = false;
    // Reads nothing after the answer: TCP holds the client back.
    bool stopsReading = false;
    // Reads the request slowly.
    bool slow = false;
    // Called once the answer is in the system's hands, before the client
    // had a chance to read it.
    std::function<void()> answered;
    // Set when the client's side of the connection closes; the tests wait on it to see that the
    // connection was let go.
    bool clientGone = false;

    HostileServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            // Qt buffers at most 64 KiB of the socket, so when the server stops reading, the
            // kernel buffers fill and the client's writes are held back.
            socket->setReadBufferSize(64 * 1024);
            connect(socket, &QTcpSocket::disconnected, this, [this] { clientGone = true; });
            auto take = [this, socket] {
                // After answering, a server that stops reading leaves the rest of the body unread
                // in the system buffers.
                if (done && stopsReading)
                    return;
                const QByteArray more = socket->read(64 * 1024);
                // After the answer, whatever still arrives is read and dropped, so the stored data
                // never grows past the request.
                if (done)
                    return;
                data += more;
                const qsizetype end = data.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray lower = data.left(end).toLower();
                const qsizetype at = lower.indexOf("content-length:") + 15;
                const qint64 expected = end + 4 + lower.mid(at, lower.indexOf('\r', at) - at).trimmed().toLongLong();
                // Without early, the answer waits for the whole body; with it, for the head alone.
                if (!early && data.size() < expected)
                    return;
                done = true;
                socket->write(answer);
                // flush hands the answer to the system before the answered callback runs, so the
                // client gets it while the callback acts.
                socket->flush();
                if (answered)
                    answered();
                // Every 2 ms, about 4 KiB of the repeated text is queued while fewer than 64 KiB
                // wait to be written, so the endless stream never grows without bound on the
                // server side. For example, a 6-byte chunk is repeated 682 times, which is 4092
                // bytes.
                if (!repeat.isEmpty()) {
                    auto* timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [this, socket] {
                        if (socket->bytesToWrite() < 64 * 1024)
                            socket->write(repeat.repeated(qMax<qsizetype>(1, 4096 / repeat.size())));
                    });
                    timer->start(2);
                } else if (closeAfter) {
                    socket->disconnectFromHost();
                }
            };
            if (slow) {
                // 64 KiB every 10 ms: the client is mid-body for seconds.
                auto* timer = new QTimer(socket);
                // Slow mode pulls 64 KiB every 10 ms instead of reacting to readyRead, so the
                // client spends seconds mid-body.
                connect(timer, &QTimer::timeout, socket, take);
                timer->start(10);
            } else {
                connect(socket, &QTcpSocket::readyRead, socket, take);
            }
        });
    }

private:
    // The request as received so far, across every take call.
    QByteArray data;
    // True once the answer has been written; later reads are dropped or skipped.
    bool done = false;
};

} // namespace

class TestFileUploader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void newUploadInsertsOneRow();
    void storedUploadInsertsNothing();
    void storedEmptyUploadGetsNoSecondRow();
    void storedUploadOfDeletedFile();
    void localNamesAreUsedAsTheyAre();

    void wireForm_data();
    void wireForm();
    void noCookieOfEarlierReplies();
    void autoDeleteOrder();

    void answers_data();
    void answers();
    void redirectIsNotFollowed();
    void hostileAnswers_data();
    void hostileAnswers();
    void droppedConnection();
    void endedMidUpload_data();
    void endedMidUpload();
    void abortedFromItsProgress();
    void requestIsTheNetworkLayers_data();
    void requestIsTheNetworkLayers();
    void largeAnswers_data();
    void largeAnswers();
    void codedAnswers_data();
    void codedAnswers();
    void failedUploadsKeepNoDescriptor();
    void stalledServer_data();
    void stalledServer();
    void slowServerFinishes();
    void connectionRefused();
    void localFileFailures_data();
    void localFileFailures();
    void restartAfterFailureSendsWholeFile();
    void backToQueueAndAgainFromByteZero();

    void stateMatrix_data();
    void stateMatrix();
    void progressBar_data();
    void progressBar();
    void errorOverrideSelectsItsRow();
    void destructorWritesTheRow();

    void standInKnowsTheLinkItGave();
    void standInStoresInFolder();
    void standInRefusals_data();
    void standInRefusals();

private:
    // A PUT of `body` to the stand-in's upload script with `query`, as sent.
    int rawPut(const QByteArray& query, const QByteArray& body, QByteArray* answer = nullptr);
    // New rows go at the end of the list, with the shared folder, and grow the table by one row.
    FileUploader* make(const QString& name, int status = READY, qint64 fileSize = 0,
                       const QString& url = QString());
    // Returns the full path, or an empty string if the file could not be written completely.
    QString writeFile(const QString& name, const QByteArray& content);
    // True once the status leaves RUNNING, or false after WaitMs; it is also true at once for a
    // transfer that never ran.
    bool waitWhileRunning(FileTransfer* t);
    // Reads every stored upload row back from the store.
    QList<TransferInfo> storedUploads();

    // The working folder for the whole run; the store and the files live inside it.
    QTemporaryDir work;
    QString folder; // ends with "/"
    std::unique_ptr<StandInService> service;
    // The handler registered with the service, which the tests steer to answer, drop or slow down.
    UploadHandler* uploads = nullptr;
    std::unique_ptr<QTableWidget> table;
    // The transfers alive in the current test; cleanup deletes them.
    QList<FileTransfer*> list;
    // The account id from the login; every upload query carries it.
    QString userId;
};

void TestFileUploader::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(QDir::setCurrent(work.path())); // the store lives in the working folder
    folder = work.path() + QStringLiteral("/files/");
    QVERIFY(QDir().mkpath(folder));

    // Requests to the local service go direct instead of through any system proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    service = std::make_unique<StandInService>();
    QVERIFY(service->listen(0));
    // The handler is registered before the login, so the service is complete before the first
    // request.
    uploads = new UploadHandler(service.get());
    service->addHandler(uploads);

    // The store and the network manager are globals through which the uploaders and the server API
    // work, so they are set before any of them is made.
    g_db = new DBManager;
    QVERIFY(g_db->initialize());
    g_networkManager = new QNetworkAccessManager;

    // The host variable is set before getInstance, so the API talks to the local service.
    qputenv("BRIVANTEL_API_HOST", service->host().toUtf8());
    g_serverApi = ServerApi::getInstance(nullptr);
    QSignalSpy result(g_serverApi, &ServerApi::loginResultReceived);
    // Logs in with the demo account, sending the digest of its password; the test waits for the
    // result signal before going on.
    g_serverApi->login(StandInAccounts::demoName(), StandInAccounts::digestOf(StandInAccounts::demoPassword()));
    QVERIFY(result.wait(WaitMs));
    QCOMPARE(result.at(0).at(0).value<ServerApi::LoginResult>(), ServerApi::LoginSucceeded);
    userId = g_serverApi->userId();
    QVERIFY(!userId.isEmpty());

    // The upload address is a static member: tests that point it at their own servers rely on
    // cleanup to set it back.
    FileUploader::uploadUrl = QString::fromLatin1(service->baseUrl()) + QStringLiteral("/upload/index3.php");
}

void TestFileUploader::cleanupTestCase()
{
    delete g_networkManager;
    g_networkManager = nullptr;
    delete g_db;
    g_db = nullptr;
    service.reset();
}

void TestFileUploader::init()
{
    // Each test starts with the handler answering normally with no drop and no slowdown, both
    // intervals at 0, the default proxy, no faults, no recorded requests, auto-delete off and an
    // empty store.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    table = std::make_unique<QTableWidget>(0, 9);
    uploads->answerNormally();
    uploads->dropAfter(-1);
    uploads->slowDownAfter(-1, 0);
    FileTransfer::setStallCheckInterval(0);
    FileTransfer::setProgressInterval(0);
    g_networkManager->setProxy(QNetworkProxy::DefaultProxy);
    service->clearFaults();
    service->clearRequests();
    g_db->setConfiguration(UPLOAD_AUTODELETE, QStringLiteral("0"));
    QList<TransferInfo> rows;
    g_db->loadUploads(rows);
    // Removes every stored row by its name and folder, so each test counts only its own rows.
    for (const TransferInfo& row : rows)
        g_db->deleteUpload(row.fileName, row.filePath);
}

void TestFileUploader::cleanup()
{
    qDeleteAll(list);
    list.clear();
    table.reset();
    // Files of one test must not be found by the next.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // Undoes any test that pointed the upload address at its own server.
    FileUploader::uploadUrl = QString::fromLatin1(service->baseUrl()) + QStringLiteral("/upload/index3.php");
}

FileUploader* TestFileUploader::make(const QString& name, int status, qint64 fileSize, const QString& url)
{
    TransferInfo info;
    // The row is the position in the list, so the record, the table and the list agree.
    info.row = list.size();
    info.fileName = name;
    info.filePath = folder;
    info.fileSize = fileSize;
    info.status = status;
    info.url = url;
    table->setRowCount(list.size() + 1);
    auto* uploader = new FileUploader(info, &list, table.get(), nullptr);
    list.append(uploader);
    return uploader;
}

QString TestFileUploader::writeFile(const QString& name, const QByteArray& content)
{
    QFile f(folder + name);
    // A partial write also yields an empty string; the callers' content comparisons catch that
    // case.
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return QString();
    return f.fileName();
}

bool TestFileUploader::waitWhileRunning(FileTransfer* t)
{
    return QTest::qWaitFor([t] { return t->status() != RUNNING; }, WaitMs);
}

QList<TransferInfo> TestFileUploader::storedUploads()
{
    QList<TransferInfo> rows;
    g_db->loadUploads(rows);
    return rows;
}

void TestFileUploader::newUploadInsertsOneRow()
{
    // 1536 bytes on disk; the record was made with size 0.
    writeFile("report.pdf", patternBytes(1536, 1));
    FileUploader* u = make("report.pdf", READY);

    // A new upload reads its size from disk: 1536 bytes, shown as "1.5 KB".
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("1.5 KB"));
    QCOMPARE(u->info().fileSize, 1536);
    // The upload address at construction becomes the record's originalUrl.
    QCOMPARE(u->info().originalUrl, FileUploader::uploadUrl);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("In queue"));

    // A READY upload inserts exactly one row, with the name, folder, size and state it was made
    // with.
    const QList<TransferInfo> rows = storedUploads();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).fileName, QStringLiteral("report.pdf"));
    QCOMPARE(rows.at(0).filePath, folder);
    QCOMPARE(rows.at(0).fileSize, 1536);
    QCOMPARE(rows.at(0).status, int(READY));
}

void TestFileUploader::storedUploadInsertsNothing()
{
    writeFile("kept.bin", patternBytes(2048, 2));
    // FINISHED with a link is treated as a row loaded from the store, so nothing is inserted.
    FileUploader* u = make("kept.bin", FINISHED, 1000, QStringLiteral("http://127.0.0.1:1/file/9/kept.bin"));
    QVERIFY(storedUploads().isEmpty());
    // The 2048 bytes on disk replace the stored 1000.
    QCOMPARE(u->info().fileSize, 2048); // the size on disk wins
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("2 KB"));
    QCOMPARE(table->item(0, 4)->data(ItemRole::Progress).toInt(), 100);
    QCOMPARE(table->item(0, 8)->text(), QStringLiteral("http://127.0.0.1:1/file/9/kept.bin"));
}

void TestFileUploader::storedEmptyUploadGetsNoSecondRow()
{
    // A row stored for a file that was empty when it was added.
    writeFile("empty.txt", QByteArray());
    // A second empty file, used once the stored row of the first exists.
    writeFile("other.txt", QByteArray());
    // Rows of other pairs: the same name in another folder, another name.
    TransferInfo elsewhere;
    // Same name, another folder: a row that matches only by name must not count.
    elsewhere.fileName = QStringLiteral("empty.txt");
    elsewhere.filePath = folder + QStringLiteral("sub/");
    QVERIFY(g_db->insertUpload(elsewhere));
    const int reads = g_db->listReads();
    make("empty.txt", STOPPED);
    // Making the row did not read the whole list of uploads from the store.
    QCOMPARE(g_db->listReads(), reads);
    // The other folder's row plus the new empty.txt row: 2.
    QCOMPARE(storedUploads().size(), 2);
    qDeleteAll(list);
    list.clear();

    // Loaded again at the next start: the pair is looked up, the list is
    // not read.
    const int readsBefore = g_db->listReads();
    // empty.txt already has its row and gets no second one; other.txt is new and adds one: 2 + 1 =
    // 3.
    make("empty.txt", STOPPED);
    make("other.txt", STOPPED);
    QCOMPARE(g_db->listReads(), readsBefore);
    QCOMPARE(storedUploads().size(), 3);
}

void TestFileUploader::storedUploadOfDeletedFile()
{
    // No file on disk: the size cell shows 0 B whatever size the record stored.
    FileUploader* u = make("gone.zip", STOPPED, 4096);
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("0 B"));
    QSignalSpy ended(u, &FileTransfer::transferEnded);
    // The start fails at once into ERROR, with no end report, since it never ran, and no request.
    QCOMPARE(u->setStatus(RUNNING), false);
    QCOMPARE(u->status(), int(ERROR));
    QCOMPARE(u->info().errorText, QStringLiteral("File gone.zip does not exist or its size is zero."));
    QCOMPARE(table->item(0, 0)->text(), u->info().errorText);
    QCOMPARE(ended.count(), 0);
    QCOMPARE(service->requestCount("upload"), 0);
}

void TestFileUploader::localNamesAreUsedAsTheyAre()
{
    // Legal local names that the row base would otherwise rewrite.
    const QString name = QStringLiteral("notes: draft?.txt");
    const QByteArray content = patternBytes(3000, 3);
    writeFile(name, content);
    FileUploader* u = make(name, READY);
    QCOMPARE(u->info().fileName, name);
    QCOMPARE(table->item(0, 1)->text(), name);
    QCOMPARE(u->info().fileSize, 3000);

    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    QCOMPARE(uploads->lastUpload().fileName, name);
    QCOMPARE(uploads->lastUpload().body, content);
}

void TestFileUploader::wireForm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("mustShow"); // characters the Base64 text has, sent as they are

    // Each name's Base64 form shows the listed characters, which the target must carry exactly as
    // they are.
    QTest::newRow("padding") << "a.txt" << qint64(10) << "=";
    QTest::newRow("plus") << QString::fromUtf8("ü~?.bin") << qint64(4000) << "+=";
    QTest::newRow("slash and padding") << QString::fromUtf8("žluťoučký kůň.txt") << qint64(70000) << "/=";
    QTest::newRow("slash, no padding") << QString::fromUtf8("ÿ?¿.dat") << qint64(1) << "/";
    // Base64 hides the name's query characters, so none of them can split the query.
    QTest::newRow("query characters in the name") << "a&b=c d.txt" << qint64(512) << "";
    // A body of several MiB that is not a whole number of MiB.
    QTest::newRow("several MiB") << "big.iso" << qint64(6 * 1024 * 1024 + 7) << "";
}

void TestFileUploader::wireForm()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, mustShow);

    // The size doubles as the seed, so every row has its own content.
    const QByteArray content = patternBytes(size, int(size));
    writeFile(name, content);
    FileUploader* u = make(name, READY);
    QSignalSpy ended(u, &FileTransfer::transferEnded);

    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));

    const QList<StandInRequest> requests = service->requests(QStringLiteral("upload"));
    QCOMPARE(requests.size(), 1);
    const StandInRequest& put = requests.at(0);
    // The expected Base64 of the UTF-8 name, with no percent-encoding.
    const QByteArray base64 = name.toUtf8().toBase64();
    for (QChar c : mustShow)
        QVERIFY2(base64.contains(char(c.unicode())), base64.constData());
    QCOMPARE(put.method, QByteArray("PUT"));
    // The whole target is compared: the path, then filename, then user-id, in this order.
    QCOMPARE(put.target, "/upload/index3.php?filename=" + base64 + "&user-id=" + userId.toLatin1());
    QCOMPARE(put.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(put.header("Content-Length"), QByteArray::number(size));
    // No Cookie and no Range: each PUT carries the whole file from byte 0, with no session of its
    // own.
    QVERIFY(!put.hasHeader("Cookie"));
    QVERIFY(!put.hasHeader("Range"));

    const StandInUpload received = uploads->lastUpload();
    QVERIFY(received.complete);
    QCOMPARE(received.fileName, name);
    QCOMPARE(received.body.size(), content.size());
    QVERIFY(received.body == content);

    // The answer is the link; the row, the record and the store show it.
    const QString link = QString::fromLatin1(received.answer);
    QVERIFY(link.startsWith(QString::fromLatin1(service->baseUrl()) + "/file/"));
    QCOMPARE(u->info().url, link);
    QCOMPARE(table->item(0, 8)->text(), link);
    QCOMPARE(u->info().transferred, size);
    QCOMPARE(table->item(0, 4)->data(ItemRole::Progress).toInt(), 100);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(ended.at(0).at(1).toString(), name);

    const QList<TransferInfo> rows = storedUploads();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).status, int(FINISHED));
    QCOMPARE(rows.at(0).url, link);

    // A finished upload stays finished.
    QCOMPARE(u->setStatus(RUNNING), false);
    // A finished upload refuses READY and STOPPED as well as RUNNING.
    QCOMPARE(u->setStatus(READY), false);
    QCOMPARE(u->setStatus(STOPPED), false);
    // The refused starts sent nothing: the one request is still the only one.
    QCOMPARE(service->requestCount("upload"), 1);
}

void TestFileUploader::noCookieOfEarlierReplies()
{
    // A cookie that another reply left in the shared manager's jar.
    g_networkManager->cookieJar()->setCookiesFromUrl(
        {QNetworkCookie("BRIVANTEL", "secret-hash")}, QUrl(QString::fromLatin1(service->baseUrl()) + "/"));
    // 100 bytes are enough; only the head matters here.
    writeFile("c.txt", patternBytes(100, 4));
    FileUploader* u = make("c.txt", READY);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    // The cookie left in the shared jar does not go out with the PUT.
    QVERIFY(!service->lastRequest("upload").hasHeader("Cookie"));
}

void TestFileUploader::autoDeleteOrder()
{
    // With auto-delete on, a successful upload removes its stored row.
    g_db->setConfiguration(UPLOAD_AUTODELETE, QStringLiteral("1"));
    writeFile("auto.bin", patternBytes(5000, 5));
    FileUploader* u = make("auto.bin", READY);
    QCOMPARE(storedUploads().size(), 1);

    QStringList order;
    // Records each signal in order with its arguments, to check that the end report comes before
    // the request to be removed.
    connect(u, &FileTransfer::transferEnded, this,
            [&](bool ok, const QString& name) { order << QStringLiteral("ended:%1:%2").arg(ok).arg(name); });
    // killMe must carry the uploader itself.
    connect(u, &FileTransfer::killMe, this, [&](FileTransfer* t) {
        order << QStringLiteral("killMe:%1").arg(t == u ? "this" : "other");
    });
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    // First the successful end with the name, then killMe, each once.
    QCOMPARE(order, QStringList({"ended:1:auto.bin", "killMe:this"}));
    QVERIFY(storedUploads().isEmpty());

    // Its destructor writes nothing back.
    list.removeOne(u);
    // Deleted by the test; the destructor must not write the removed row back.
    delete u;
    QVERIFY(storedUploads().isEmpty());
}

void TestFileUploader::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("reports");

    // Failures show a network error number, not the HTTP status: 500 becomes InternalServerError
    // and 404 ContentNotFoundError.
    const QString unexpected = QStringLiteral("Unexpected error occurred (code %1).");
    // The body of a 2xx answer is the link.
    QTest::newRow("200 with a link") << 200 << QByteArray("http://x.example/file/1/a") << int(FINISHED) << ""
                                     << "http://x.example/file/1/a" << 1;
    // Any 2xx counts as done, not only 200.
    QTest::newRow("201 counts as done") << 201 << QByteArray("http://x.example/f") << int(FINISHED) << ""
                                        << "http://x.example/f" << 1;
    // The length 23 is given so the NUL and what follows it reach the answer; the link is cut at
    // the first NUL.
    QTest::newRow("link ends at the first NUL") << 200 << QByteArray("http://x.example/g\0junk", 23)
                                                << int(FINISHED) << "" << "http://x.example/g" << 1;
    // With a NUL first, the link is empty, but the upload still finishes.
    QTest::newRow("NUL first gives no link") << 200 << QByteArray("\0http://x.example/h", 19) << int(FINISHED)
                                             << "" << "" << 1;
    // No body means no link, and still a success.
    QTest::newRow("204 without body") << 204 << QByteArray() << int(FINISHED) << "" << "" << 1;
    // Failures: the row turns ERROR and reports twice.
    QTest::newRow("500 with a page") << 500 << QByteArray("<h1>broken</h1>") << int(ERROR)
                                     << unexpected.arg(int(QNetworkReply::InternalServerError)) << "" << 2;
    QTest::newRow("404") << 404 << QByteArray("no") << int(ERROR)
                         << unexpected.arg(int(QNetworkReply::ContentNotFoundError)) << "" << 2;
    // 402 has no network error of its own and falls into UnknownContentError.
    QTest::newRow("402") << 402 << QByteArray("pay") << int(ERROR)
                         << unexpected.arg(int(QNetworkReply::UnknownContentError)) << "" << 2;
    // 299 is still in the 2xx range.
    QTest::newRow("299 is still 2xx") << 299 << QByteArray("http://x.example/i") << int(FINISHED) << ""
                                         << "http://x.example/i" << 1;
    // Not an error to the network layer, nor a success: the protocol
    // failure's number, as for every other failure a network error number.
    const int protocolFailure = int(QNetworkReply::ProtocolFailure);
    // 304 and 302 are neither network errors nor successes; both map to ProtocolFailure.
    QTest::newRow("304 is no success") << 304 << QByteArray() << int(ERROR) << unexpected.arg(protocolFailure)
                                       << "" << 2;
    QTest::newRow("302 is no success") << 302 << QByteArray("moved") << int(ERROR)
                                       << unexpected.arg(protocolFailure) << "" << 2;
}

void TestFileUploader::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, state);
    QFETCH(QString, errorText);
    QFETCH(QString, url);
    QFETCH(int, reports);

    // The handler sends this status and body to the next upload.
    uploads->answerWith(status, body);
    // The debug message must appear; QTest fails if an ignored message never comes.
    if (state == ERROR) {
        // The answer's own status stays visible to whoever reads the debug output.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("HTTP status is %1.").arg(status)));
    }
    // 20000 bytes, enough for a real body.
    writeFile("answer.bin", patternBytes(20000, 6));
    // An earlier link is stored, so a success with an empty link can show the cell keeping it.
    FileUploader* u = make("answer.bin", READY, 0, QStringLiteral("http://old.example/link"));
    QSignalSpy ended(u, &FileTransfer::transferEnded);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QTest::qWait(50); // a stray third report would show up here

    QCOMPARE(u->status(), state);
    QCOMPARE(u->info().errorText, errorText);
    // Successes report once; failures report twice, and every report's flag matches the outcome.
    QCOMPARE(ended.count(), reports);
    for (const QList<QVariant>& report : ended)
        QCOMPARE(report.at(0).toBool(), state == FINISHED);
    if (state == FINISHED) {
        QCOMPARE(u->info().url, url);
        // An empty link leaves the cell as it was.
        QCOMPARE(table->item(0, 8)->text(), url.isEmpty() ? QStringLiteral("http://old.example/link") : url);
        QCOMPARE(storedUploads().at(0).status, int(FINISHED));
    } else {
        // A failure sets the count back to 0, so the next attempt starts from byte 0.
        QCOMPARE(u->info().transferred, 0);
        QCOMPARE(table->item(0, 0)->text(), errorText);
        // A failure writes nothing at once.
        QCOMPARE(storedUploads().at(0).status, int(READY));
    }
    QCOMPARE(service->requestCount("upload"), 1);
}

void TestFileUploader::redirectIsNotFollowed()
{
    // A Location back at the same upload script; if it were followed, the service would see a
    // second request.
    const QByteArray elsewhere = service->baseUrl() + "/upload/index3.php?filename=eA%3D%3D&user-id=" + userId.toLatin1();
    // 307 would repeat the PUT with its body if followed; not following it leaves one request and
    // a failure.
    uploads->answerWith(307, "moved", "text/plain", {{"Location", elsewhere}});
    QTest::ignoreMessage(QtDebugMsg, "HTTP status is 307.");
    writeFile("moved.bin", patternBytes(1000, 7));
    FileUploader* u = make("moved.bin", READY);
    QSignalSpy ended(u, &FileTransfer::transferEnded);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    // A pause in which a followed redirect would have arrived.
    QTest::qWait(200);

    QCOMPARE(u->status(), int(ERROR));
    QCOMPARE(u->info().errorText,
             QStringLiteral("Unexpected error occurred (code %1).").arg(int(QNetworkReply::ProtocolFailure)));
    QCOMPARE(ended.count(), 2);
    // Only the one request reached the service.
    QCOMPARE(service->requests().size(), 1);
    // The failed upload shows no link.
    QCOMPARE(table->item(0, 8)->text(), QString());
}

void TestFileUploader::hostileAnswers_data()
{
    QTest::addColumn<bool>("early");      // answered once the head came, not the body
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("repeat"); // sent again and again after it
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<bool>("stopsReading");
    QTest::addColumn<int>("code");        // 0: finished with the link "link"

    // Prefixes shared by several rows: a 200 status line, and the same with chunked coding and an
    // end of head.
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const int protocolFailure = int(QNetworkReply::ProtocolFailure);
    const int closed = int(QNetworkReply::RemoteHostClosedError);

    // Refusals before the body was sent fail with their own status (or, after
    // a reset, as a closed connection), never as a success nor a hang.
    QTest::newRow("early 413, then reads no more") << true << QByteArray("HTTP/1.1 413 Too Large\r\nContent-Length: 3\r\n\r\nbig")
        << QByteArray() << false << true << int(QNetworkReply::UnknownContentError);
    // Answers 500 early, then closes while the client is still sending; the check below also
    // accepts a closed connection for this case.
    QTest::newRow("early 500, then closes") << true << QByteArray("HTTP/1.1 500 No\r\nContent-Length: 2\r\n\r\nno")
        << QByteArray() << true << false << int(QNetworkReply::InternalServerError);
    // No Content-Length: the page runs to the close, and the status still decides the failure.
    QTest::newRow("early 500 up to the close") << true << QByteArray("HTTP/1.1 500 No\r\n\r\nno")
        << QByteArray() << true << false << int(QNetworkReply::InternalServerError);
    // Interim answers come before the real one, and are bounded like a head.
    QTest::newRow("100 Continue, then 200") << false
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 4\r\n\r\nlink") << QByteArray() << false << false << 0;
    // An endless stream of interim answers, with no real one after them, fails instead of waiting
    // for ever.
    QTest::newRow("100 Continue for ever") << true << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n")
        << false << true << protocolFailure;
    // 101 switches protocols and is not taken as a finished upload.
    QTest::newRow("101 is no success") << false << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n")
        << QByteArray() << false << false << protocolFailure;
    // Heads.
    QTest::newRow("a head that never ends") << false << ok << QByteArray("X-Filler: aaaaaaaaaaaaaaaa\r\n") << false
        << false << protocolFailure;
    // A close in the middle of a header name ends as a closed connection, not as a protocol
    // failure.
    QTest::newRow("closed within the head") << false << ok + "Content-Len" << QByteArray() << true << false << closed;
    // The length 61 is given so the NUL inside the value is kept; these odd but readable forms
    // still finish with "link".
    QTest::newRow("no reason phrase, NUL in a value, a folded line") << false
        << QByteArray("HTTP/1.1 200\r\nX-A: a\0b\r\nX-B: c\r\n d\r\nContent-Length: 4\r\n\r\nlink", 61)
        << QByteArray() << false << false << 0;
    // A four-digit status is not a valid status.
    QTest::newRow("a status of four digits") << false << QByteArray("HTTP/1.1 2000 OK\r\nContent-Length: 4\r\n\r\nlink")
        << QByteArray() << false << false << protocolFailure;
    // A length with trailing letters is refused, not read as 4.
    QTest::newRow("Content-Length not a number") << false << ok + "Content-Length: 4x\r\n\r\nlink" << QByteArray()
        << false << false << protocolFailure;
    QTest::newRow("Content-Length negative") << false << ok + "Content-Length: -4\r\n\r\nlink" << QByteArray()
        << false << false << protocolFailure;
    // A length that cannot fit 64 bits is refused instead of wrapping.
    QTest::newRow("Content-Length beyond 64 bits") << false << ok + "Content-Length: 99999999999999999999\r\n\r\nlink"
        << QByteArray() << false << false << protocolFailure;
    // Chunks.
    QTest::newRow("chunked, an extension, a trailer") << false
        << chunked + "4;name=value\r\nlink\r\n0\r\nX-Trailer: 1\r\n\r\n" << QByteArray() << false << false
        << 0;
    // When both headers are present, chunked coding decides the body, and the four bytes "link"
    // are read.
    QTest::newRow("chunked beside a Content-Length") << false
        << ok + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nlink\r\n0\r\n\r\n" << QByteArray() << false << false << 0;
    // Seventeen hex digits overflow 64 bits.
    QTest::newRow("a chunk size beyond 64 bits") << false << chunked + "1FFFFFFFFFFFFFFFF\r\nlink\r\n" << QByteArray()
        << false << false << protocolFailure;
    // A chunk size that fits 64 bits but far exceeds the link bound is refused at once instead of
    // being waited for.
    QTest::newRow("a chunk of 2^63-1 bytes") << false << chunked + "7FFFFFFFFFFFFFFF\r\nlink\r\n" << QByteArray()
        << false << false << protocolFailure;
    // A chunk size with a minus sign is refused.
    QTest::newRow("a chunk size negative") << false << chunked + "-4\r\nlink\r\n0\r\n\r\n" << QByteArray() << false
        << false << protocolFailure;
    // Endless one-byte chunks must end in a failure, not in an answer that grows without end.
    QTest::newRow("chunks for ever") << false << chunked << QByteArray("1\r\nx\r\n") << false << false << protocolFailure;
    // A chunk-size line whose extension never ends must fail like a head that never ends.
    QTest::newRow("a chunk extension for ever") << false << chunked + "4;" << QByteArray("aaaaaaaaaaaaaaaa") << false
        << false << protocolFailure;
}

void TestFileUploader::hostileAnswers()
{
    QFETCH(bool, early);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, repeat);
    QFETCH(bool, closeAfter);
    QFETCH(bool, stopsReading);
    QFETCH(int, code);

    // No stall check: what ends the upload is the answer.
    FileTransfer::setStallCheckInterval(3600 * 1000);
    // Each row's behaviour is set before the upload connects.
    HostileServer server;
    server.early = early;
    server.answer = answer;
    server.repeat = repeat;
    server.closeAfter = closeAfter;
    server.stopsReading = stopsReading;
    // The upload goes to this test's own server instead of the service.
    FileUploader::uploadUrl = QStringLiteral("http://127.0.0.1:%1/upload/index3.php").arg(server.serverPort());
    // Every failing row must produce both debug lines, once each.
    if (code) {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^HTTP status is \\d+\\.$")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Error occured while uploading")));
    }

    // Early answers come while the client still has most of the file to send.
    writeFile("hostile.bin", patternBytes(early ? 16 * MiB : 5000, 27));
    // The name is the same in every row; only the size varies.
    FileUploader* u = make("hostile.bin", READY);
    QSignalSpy ended(u, &FileTransfer::transferEnded);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    if (code) {
        const QString text = QStringLiteral("Unexpected error occurred (code %1).");
        // A server that closes with the body unread resets the connection;
        // the socket layer drops an answer it had not read yet when its
        // next write meets the reset, and the upload fails as a closed one.
        if (early && closeAfter && u->info().errorText == text.arg(int(QNetworkReply::RemoteHostClosedError)))
            code = int(QNetworkReply::RemoteHostClosedError);
        // The error text carries the expected network error number.
        QCOMPARE(u->info().errorText, text.arg(code));
        QCOMPARE(u->status(), int(ERROR));
        // Two reports per failure, as in the plain answers test.
        QCOMPARE(ended.count(), 2);
    } else {
        QCOMPARE(u->info().errorText, QString());
        QCOMPARE(u->status(), int(FINISHED));
        QCOMPARE(u->info().url, QStringLiteral("link"));
    }
    // The connection is let go of either way.
    if (!stopsReading)
        QTRY_VERIFY_WITH_TIMEOUT(server.clientGone, WaitMs);
}

void TestFileUploader::droppedConnection()
{
    // Dropped once the row has shown some progress.
    FileTransfer::setProgressInterval(20);
    // The handler drops the connection once 2 MiB have arrived.
    uploads->dropAfter(2 * MiB);
    // After 1 MiB it reads at 1 MiB a second, so the 20 ms progress refresh shows progress before
    // the drop.
    uploads->slowDownAfter(1 * MiB, 1 * MiB);
    writeFile("dropped.bin", patternBytes(16 * MiB, 8));
    FileUploader* u = make("dropped.bin", READY);
    QSignalSpy ended(u, &FileTransfer::transferEnded);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));

    QCOMPARE(u->status(), int(ERROR));
    // Any positive code is accepted; which one depends on how the drop meets the client.
    QVERIFY2(QRegularExpression(QStringLiteral("^Unexpected error occurred \\(code [1-9][0-9]*\\)\\.$"))
                 .match(u->info().errorText).hasMatch(),
             qPrintable(u->info().errorText));
    QCOMPARE(u->info().transferred, 0);
    // The second report may come after the status has already changed, so it is polled.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, WaitMs);
    QVERIFY(!uploads->lastUpload().complete);
    QCOMPARE(table->item(0, 8)->text(), QString());
    // The bar and the count agree: the next attempt starts from byte 0.
    QCOMPARE(table->item(0, 4)->data(ItemRole::Progress).toInt(), 0);
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("0 B"));
}

void TestFileUploader::endedMidUpload_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("status"); // asked for mid-body; CREATING: destroyed
    // CREATING in this column means the uploader is deleted, not set to a state.
    QTest::newRow("destroyed while it connects") << "connecting" << int(CREATING);
    QTest::newRow("destroyed with the body half sent") << "sending" << int(CREATING);
    QTest::newRow("destroyed with the answer unread") << "answered" << int(CREATING);
    // Stop, back to the queue, and pause are all asked for while the slow server is still taking
    // the body.
    QTest::newRow("stopped with the body half sent") << "sending" << int(STOPPED);
    QTest::newRow("back to the queue with the body half sent") << "sending" << int(READY);
    // An upload cannot be paused, so the request fails and the upload runs to its end.
    QTest::newRow("paused (an upload cannot be) with the body half sent") << "sending" << int(PAUSED);
}

void TestFileUploader::endedMidUpload()
{
    // The row goes (removed, or the program quits) or is stopped while its
    // exchange runs: nothing is touched afterwards, the file and the
    // connection are let go.
    QFETCH(QString, when);
    QFETCH(int, status);
    HostileServer server;
    server.slow = when == QLatin1String("sending");
    server.answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlink";
    FileUploader::uploadUrl = QStringLiteral("http://127.0.0.1:%1/upload/index3.php").arg(server.serverPort());
    writeFile("going.bin", patternBytes(when == QLatin1String("answered") ? 5000 : 16 * MiB, 28));
    FileUploader* u = make("going.bin", READY);
    // Out of the list so cleanup cannot delete it a second time; it goes back only if it is still
    // alive.
    list.removeOne(u);
    // The count before the start; after the end it must fall back to this value or lower.
    const int before = openDescriptors();

    // Before the client could read it: its socket has a signal to come.
    if (when == QLatin1String("answered")) {
        // u is captured by reference, so the test sees the null once the callback has deleted it.
        server.answered = [&u] {
            delete u;
            u = nullptr;
        };
    }
    // The start succeeds before any of the ending steps.
    QVERIFY(u->setStatus(RUNNING));
    if (when == QLatin1String("connecting")) {
        delete u;
        u = nullptr;
    } else if (when == QLatin1String("sending")) {
        // Waits until some of the body has gone, so the upload is truly mid-body.
        QTRY_VERIFY_WITH_TIMEOUT(u->info().transferred > 0, WaitMs);
        if (status == PAUSED) {
            // Nothing to let go of: it runs on, and ends as it would.
            QVERIFY(!u->setStatus(PAUSED));
            QVERIFY(waitWhileRunning(u));
            QCOMPARE(u->status(), int(FINISHED));
        } else if (status != CREATING) {
            QVERIFY(u->setStatus(status));
        } else {
            delete u;
            u = nullptr;
        }
    }
    // In the answered case, u is deleted by the server's callback, which this wait awaits.
    if (status == CREATING)
        QTRY_VERIFY_WITH_TIMEOUT(!u, WaitMs);
    else
        list.append(u);
    // The server must see the client close in every case.
    QTRY_VERIFY_WITH_TIMEOUT(server.clientGone, WaitMs);
    // The socket and the file of the ended exchange are both closed.
    QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= before, qPrintable(QStringLiteral("%1 open after, %2 before")
                                                                          .arg(openDescriptors())
                                                                          .arg(before)),
                              WaitMs);
    // A stopped row stays as it was put: no failure of its ended exchange
    // comes after.
    if (u)
        QCOMPARE(u->status(), status == PAUSED ? int(FINISHED) : status);
}

void TestFileUploader::abortedFromItsProgress()
{
    // A slot of the progress signal that ends the exchange: nothing follows,
    // neither an end nor a failure, and the connection goes.
    HostileServer server;
    // The answer exists but is never reached: the abort comes first.
    server.answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlink";
    const QString path = writeFile("progress.bin", patternBytes(4 * MiB, 29));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The PUT object used on its own: address, no extra headers, the open file, its size and the
    // link bound.
    HttpPut put(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort())), {}, &file, file.size(),
                FileUploader::LinkReplyBytes);
    QSignalSpy finished(&put, &HttpPut::finished);
    QSignalSpy failed(&put, &HttpPut::errorOccurred);
    int progress = 0;
    // Aborting from inside the first progress signal must stop everything at once.
    connect(&put, &HttpPut::uploadProgress, &put, [&] {
        ++progress;
        put.abort();
    });
    put.start(QNetworkProxy(QNetworkProxy::NoProxy));
    QTRY_VERIFY_WITH_TIMEOUT(server.clientGone, WaitMs);
    QCOMPARE(progress, 1);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 0);
    // The abort came before the last byte of the 4 MiB file was sent.
    QVERIFY(put.bytesSent() < file.size());
}

void TestFileUploader::requestIsTheNetworkLayers_data()
{
    QTest::addColumn<bool>("viaProxy");
    QTest::newRow("direct") << false;
    QTest::newRow("through an HTTP proxy") << true;
}

void TestFileUploader::requestIsTheNetworkLayers()
{
    // The uploader's own PUT and the network access manager's PUT of the
    // same address, content type and file: the server sees the same bytes.
    QFETCH(bool, viaProxy);
    // 300000 bytes under a name with letters outside ASCII, a space and a plus.
    const QByteArray content = patternBytes(300000, 21);
    writeFile(QString::fromUtf8("žluť a+b.bin"), content);

    HeadCapture server;
    // A cookie that another reply left in the shared jar goes with neither.
    g_networkManager->cookieJar()->setCookiesFromUrl({QNetworkCookie("BRIVANTEL", "secret-hash")},
                                                     QUrl(QStringLiteral("http://127.0.0.1/")));
    if (viaProxy) {
        // The manager's proxy points at the capturing server, so both PUTs reach it as proxy
        // requests for the host named in the upload address; the uploader follows the manager's
        // proxy.
        g_networkManager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.serverPort()));
        FileUploader::uploadUrl = QStringLiteral("http://upload.example:8080/upload/index3.php");
    } else {
        FileUploader::uploadUrl = QStringLiteral("http://127.0.0.1:%1/upload/index3.php").arg(server.serverPort());
    }

    // The same name as the file written above.
    FileUploader* u = make(QString::fromUtf8("žluť a+b.bin"), READY);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    QCOMPARE(u->info().url, QStringLiteral("link"));

    // uploadTarget gives the same address the uploader sent its PUT to.
    QNetworkRequest request(
        FileUploader::uploadTarget(FileUploader::uploadUrl, QString::fromUtf8("žluť a+b.bin"), userId));
    // The same content type as the uploader's PUT.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // No cookie of the shared jar, none kept, no redirect followed.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QFile file(folder + QString::fromUtf8("žluť a+b.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QNetworkReply* reply = g_networkManager->put(request, &file);
    QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, WaitMs));
    reply->deleteLater();

    // The uploader's exchange comes first, then the manager's.
    QCOMPARE(server.exchanges.size(), 2);
    const HeadCapture::Exchange& mine = server.exchanges.at(0);
    const HeadCapture::Exchange& theirs = server.exchanges.at(1);
    QVERIFY(mine.answered && theirs.answered);
    // The heads must match byte for byte, header order included.
    QCOMPARE(QString::fromLatin1(mine.head), QString::fromLatin1(theirs.head));
    // Both bodies equal the file.
    QVERIFY(mine.data.mid(mine.head.size()) == content);
    QVERIFY(theirs.data.mid(theirs.head.size()) == content);
}

void TestFileUploader::largeAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<int>("code"); // 0: finished

    // The largest answer a link may be.
    const qint64 bound = FileUploader::LinkReplyBytes;
    QTest::newRow("a link as long as the bound") << 200 << bound << true << 0;
    // Without a length, the body runs to the close and still fits the bound.
    QTest::newRow("a link as long as the bound, up to the close") << 200 << bound << false << 0;
    // One byte over the bound fails as a protocol failure.
    QTest::newRow("one byte over the bound") << 200 << bound + 1 << true << int(QNetworkReply::ProtocolFailure);
    QTest::newRow("300 MiB") << 200 << 300 * MiB << true << int(QNetworkReply::ProtocolFailure);
    QTest::newRow("300 MiB up to the close") << 200 << 300 * MiB << false << int(QNetworkReply::ProtocolFailure);
    // A failing status keeps its own code even with a huge page.
    QTest::newRow("a 500 with a 300 MiB page") << 500 << 300 * MiB << true << int(QNetworkReply::InternalServerError);
}

void TestFileUploader::largeAnswers()
{
    QFETCH(int, status);
    QFETCH(qint64, bytes);
    QFETCH(bool, announced);
    QFETCH(int, code);

    // announced decides whether the answer carries a Content-Length.
    uploads->answerWithLargeBody(status, bytes, announced);
    if (code)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("HTTP status is %1.").arg(status)));
    writeFile("large.bin", patternBytes(5000, 22));
    FileUploader* u = make("large.bin", READY);
    // Resident memory in KiB before the upload, to see that a huge answer is not buffered.
    const qint64 before = procStatusKiB(QStringLiteral("self"), "VmRSS");
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    const qint64 grown = procStatusKiB(QStringLiteral("self"), "VmRSS") - before;

    if (!code) {
        QCOMPARE(u->status(), int(FINISHED));
        // A link of exactly the bound in 'x' characters.
        QCOMPARE(u->info().url, QString(int(bytes), QLatin1Char('x')));
        return;
    }
    QCOMPARE(u->status(), int(ERROR));
    QCOMPARE(u->info().errorText, QStringLiteral("Unexpected error occurred (code %1).").arg(code));
    QCOMPARE(u->info().url, QString());
    QCOMPARE(table->item(0, 8)->text(), QString());
    // The client stopped reading near the bound: the server could hand the
    // system no more than its buffers take.
    QTRY_VERIFY_WITH_TIMEOUT(uploads->lastUpload().answerWritten > 0, WaitMs);
    // The server could write far less than 300 MiB: less than 32 MiB went out.
    QVERIFY2(uploads->lastUpload().answerWritten < 32 * MiB, qPrintable(QString::number(uploads->lastUpload().answerWritten)));
    // Under 32 * 1024 KiB, which is 32 MiB, of growth.
    QVERIFY2(grown < 32 * 1024, qPrintable(QString::number(grown)));
    // Nothing of the answer reaches the store, also when the row is written.
    u->saveRow();
    QCOMPARE(storedUploads().at(0).url, QString());
}

void TestFileUploader::codedAnswers_data()
{
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("url"); // empty: the upload fails

    const QByteArray link = "http://x.example/file/7/coded";
    // zlib-wrapped deflate; qCompress puts a 4-byte length before it.
    const QByteArray zlibbed = qCompress(link).mid(4);
    // A zlib-wrapped deflate body is inflated to the link.
    QTest::newRow("deflate") << QByteArray("deflate") << zlibbed << QString::fromLatin1(link);
    QTest::newRow("identity") << QByteArray("identity") << link << QString::fromLatin1(link);
    // Bytes that are not deflate data fail instead of being taken as a link.
    QTest::newRow("damaged deflate") << QByteArray("deflate") << QByteArray("not deflate at all") << QString();
    // A small answer that inflates far beyond the bound.
    const QByteArray bomb = qCompress(QByteArray(int(8 * MiB), 'x'), 9).mid(4);
    QTest::newRow("deflate beyond the bound") << QByteArray("deflate") << bomb << QString();
    // A coding the client does not know fails as a protocol failure.
    QTest::newRow("unknown coding") << QByteArray("compress") << link << QString();
    // A gzip body is inflated to the link, the same as deflate.
    QTest::newRow("gzip") << QByteArray("gzip") << gzipped(link) << QString::fromLatin1(link);
    // 8 MiB of 'x' after gzip fails the bound, just as the deflate bomb does.
    QTest::newRow("gzip beyond the bound") << QByteArray("gzip") << gzipped(QByteArray(int(8 * MiB), 'x')) << QString();
}

void TestFileUploader::codedAnswers()
{
    QFETCH(QByteArray, coding);
    QFETCH(QByteArray, body);
    QFETCH(QString, url);

    // The handler answers with the given Content-Encoding header.
    uploads->answerWith(200, body, "text/plain", {{"Content-Encoding", coding}});
    // Only the failing rows log a status line.
    if (url.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, "HTTP status is 200.");
    writeFile("coded.bin", patternBytes(4000, 23));
    FileUploader* u = make("coded.bin", READY);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    if (url.isEmpty()) {
        QCOMPARE(u->status(), int(ERROR));
        QCOMPARE(u->info().errorText,
                 QStringLiteral("Unexpected error occurred (code %1).").arg(int(QNetworkReply::ProtocolFailure)));
        QCOMPARE(u->info().url, QString());
    } else {
        QCOMPARE(u->status(), int(FINISHED));
        QCOMPARE(u->info().url, url);
    }
}

void TestFileUploader::failedUploadsKeepNoDescriptor()
{
    // A server that fails every upload of a long list: each failure gives
    // its file back, and its connection.
    uploads->answerWith(500, "no");
    // One pattern covers every failure of the loop.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^HTTP status is 500\\.$")));
    // Each call makes a new row with its own file and leaves it in ERROR.
    auto failOnce = [&](int i) {
        const QString name = QStringLiteral("refused%1.bin").arg(i);
        writeFile(name, patternBytes(100000, 24));
        FileUploader* u = make(name, READY);
        QVERIFY(u->setStatus(RUNNING));
        QVERIFY(waitWhileRunning(u));
        QCOMPARE(u->status(), int(ERROR));
    };
    failOnce(0); // the first one makes what the process keeps (threads, notifiers)
    // The baseline is taken after the first failure, so what the process keeps from then on is not
    // counted.
    const int before = openDescriptors();
    const qsizetype received = uploads->uploads().size();
    // Sixty failures, each of which must give its file and connection back.
    const int attempts = 60;
    for (int i = 1; i <= attempts; ++i)
        failOnce(i);
    QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= before, qPrintable(QStringLiteral("%1 open after, %2 before")
                                                                          .arg(openDescriptors())
                                                                          .arg(before)),
                              WaitMs);
    // Every attempt reached the handler.
    QCOMPARE(uploads->uploads().size(), received + attempts);

    // The ordinary counterpart: a failed row goes through afterwards, and
    // holds nothing once finished.
    uploads->answerNormally();
    // The second row, "refused1.bin", still in ERROR, is started again.
    FileTransfer* u = list.at(1);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    // After the success, the count is still no higher than the baseline.
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= before, WaitMs);
}

void TestFileUploader::stalledServer_data()
{
    QTest::addColumn<QString>("stall");
    QTest::newRow("stops reading after 1 MiB of 16 MiB") << "reading";
    QTest::newRow("takes the body and never answers") << "answer";
}

void TestFileUploader::stalledServer()
{
    QFETCH(QString, stall);
    // The stall check runs every 300 ms.
    FileTransfer::setStallCheckInterval(300);
    // A rate of 0 after 1 MiB means reading stops there, for the "reading" row.
    if (stall == QLatin1String("reading"))
        uploads->slowDownAfter(1 * MiB, 0);
    else
        service->setFault(QStringLiteral("upload"), StandInFault::noAnswer());
    // The stall must be logged.
    QTest::ignoreMessage(QtDebugMsg, "Upload stalled");
    writeFile("stalled.bin", patternBytes(16 * MiB, 25));
    FileUploader* u = make("stalled.bin", READY);
    QSignalSpy ended(u, &FileTransfer::transferEnded);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));

    QCOMPARE(u->status(), int(ERROR));
    // A stall fails as TimeoutError.
    QCOMPARE(u->info().errorText,
             QStringLiteral("Unexpected error occurred (code %1).").arg(int(QNetworkReply::TimeoutError)));
    // Two reports, so the queue can move on to the next upload.
    QCOMPARE(ended.count(), 2); // the queue goes on
    QCOMPARE(table->item(0, 4)->data(ItemRole::Progress).toInt(), 0);
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("0 B"));
    if (stall == QLatin1String("reading"))
        QVERIFY(!uploads->lastUpload().complete);

    // A new start sends the whole file again.
    FileTransfer::setStallCheckInterval(0);
    // Reading is restored, and the fault is cleared on the next line.
    uploads->slowDownAfter(-1, 0);
    service->clearFaults();
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    QVERIFY(uploads->lastUpload().complete);
    // The second attempt sends all 16 MiB from byte 0.
    QCOMPARE(uploads->lastUpload().received, 16 * MiB);
}

void TestFileUploader::slowServerFinishes()
{
    // A server that reads 100 kB a second is slow, never stalled, at the
    // stall check's own interval.
    uploads->slowDownAfter(0, 100000);
    const QByteArray content = patternBytes(1 * MiB, 26);
    writeFile("slow.bin", content);
    FileUploader* u = make("slow.bin", READY);
    QVERIFY(u->setStatus(RUNNING));
    // 1 MiB at 100000 B/s takes about 10.5 s, hence the 60 s wait instead of WaitMs.
    QVERIFY(QTest::qWaitFor([u] { return u->status() != RUNNING; }, 60000));
    QCOMPARE(u->info().errorText, QString());
    QCOMPARE(u->status(), int(FINISHED));
    QVERIFY(uploads->lastUpload().body == content);
}

void TestFileUploader::connectionRefused()
{
    QTcpServer probe; // a port that was free a moment ago
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    // Once the probe closes, no one listens on the port, and the connection is refused.
    probe.close();
    FileUploader::uploadUrl = QStringLiteral("http://127.0.0.1:%1/upload/index3.php").arg(port);

    writeFile("nowhere.bin", patternBytes(100, 9));
    FileUploader* u = make("nowhere.bin", READY);
    QSignalSpy ended(u, &FileTransfer::transferEnded);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(ERROR));
    // A refusal fails as ConnectionRefusedError.
    QCOMPARE(u->info().errorText,
             QStringLiteral("Unexpected error occurred (code %1).").arg(int(QNetworkReply::ConnectionRefusedError)));
    QCOMPARE(ended.count(), 2);
}

void TestFileUploader::localFileFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fixture"); // "missing", "empty", "folder"
    QTest::addColumn<QString>("errorPattern");

    // A missing file and an empty file give the same text.
    QTest::newRow("missing") << "missing.txt" << "missing"
                             << "^File missing\\.txt does not exist or its size is zero\\.$";
    // Size zero is refused as if the file were missing.
    QTest::newRow("empty") << "empty.txt" << "empty" << "^File empty\\.txt does not exist or its size is zero\\.$";
    // Root reads every file, so an unreadable file is a folder of that name.
    QTest::newRow("unreadable, with a %2 in its name")
        << "dir%2name" << "folder" << "^Unable to open file dir%2name\\. (?!.*dir%2name).+$";
}

void TestFileUploader::localFileFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, fixture);
    QFETCH(QString, errorPattern);

    // Only the "empty" fixture writes a file before the row is made.
    if (fixture == "empty")
        writeFile(name, QByteArray());
    FileUploader* u = make(name, READY);
    // The folder appears after construction, so the row is made as for a missing file.
    if (fixture == "folder")
        QVERIFY(QDir(folder).mkdir(name));

    QSignalSpy ended(u, &FileTransfer::transferEnded);
    QSignalSpy tab(u, &FileTransfer::setCurrentTab);
    // The local check fails the start itself: false, and no request.
    QCOMPARE(u->setStatus(RUNNING), false);
    QCOMPARE(u->status(), int(ERROR));
    // For the folder case, the pattern wants the name once, literally, and a non-empty reason
    // after it that does not repeat the name.
    QVERIFY2(QRegularExpression(errorPattern).match(u->info().errorText).hasMatch(),
             qPrintable(u->info().errorText));
    QCOMPARE(table->item(0, 0)->text(), u->info().errorText);
    QCOMPARE(ended.count(), 0); // it was not running
    QCOMPARE(tab.count(), 0);   // no tab switch, no selection
    QVERIFY(!u->isSelected());
    QCOMPARE(service->requestCount("upload"), 0);

    // The file appears: a new start goes through.
    QDir(folder).rmdir(name);
    // 777 bytes now exist where nothing readable was.
    writeFile(name, patternBytes(777, 10));
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    // The new start sends the new file whole.
    QCOMPARE(uploads->lastUpload().body.size(), 777);
}

void TestFileUploader::restartAfterFailureSendsWholeFile()
{
    const QByteArray content = patternBytes(300000, 11);
    writeFile("again.bin", content);
    FileUploader* u = make("again.bin", READY);
    // The handler's count before the test's two attempts.
    const int before = uploads->uploads().size();

    // The first attempt meets a 500.
    uploads->answerWith(500, "try later");
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(ERROR));

    // The failed attempt left its file open; the next one reads it anew.
    uploads->answerNormally();
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    const QList<StandInUpload> all = uploads->uploads();
    // Two more uploads: the failed one and the complete one.
    QCOMPARE(all.size(), before + 2);
    QVERIFY(all.last().complete);
    QVERIFY(all.last().body == content);
}

void TestFileUploader::backToQueueAndAgainFromByteZero()
{
    const QByteArray content = patternBytes(200000, 12);
    writeFile("requeued.bin", content);
    FileUploader* u = make("requeued.bin", READY);

    // The first PUT gets no answer; the next is answered normally.
    service->setFault(QStringLiteral("upload"), StandInFault::noAnswer().times(1));
    QSignalSpy ended(u, &FileTransfer::transferEnded);
    QVERIFY(u->setStatus(RUNNING));
    // Waits until the PUT has reached the service, so the upload is truly mid-exchange.
    QVERIFY(QTest::qWaitFor([&] { return service->requestCount("upload") == 1; }, WaitMs));

    // The quit path: back to the queue, no end report, nothing kept.
    QVERIFY(u->setStatus(READY));
    // Back in the queue, the count is 0.
    QCOMPARE(u->info().transferred, 0);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("In queue"));
    // A late end report would show up within this pause.
    QTest::qWait(100);
    QCOMPARE(ended.count(), 0);

    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));
    // The hanging first request and the successful second.
    QCOMPARE(service->requestCount("upload"), 2);
    QVERIFY(uploads->lastUpload().body == content);
}

void TestFileUploader::stateMatrix_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("reports");
    QTest::addColumn<int>("puts"); // PUT requests the call sends

    const char* names[] = {"CREATING", "RUNNING", "READY", "PAUSED", "STOPPED", "FINISHED", "ERROR"};
    for (int from = CREATING; from <= ERROR; ++from) {
        // Only CREATING to STOPPED are requested.
        for (int requested = CREATING; requested <= STOPPED; ++requested) {
            int expected = from;
            int reports = 0;
            int puts = 0;
            switch (requested) {
            // CREATING is taken from any state, FINISHED included.
            case CREATING: // the base's, never asked for an upload
                expected = CREATING;
                break;
            case RUNNING:
                // RUNNING starts a PUT from every state but RUNNING itself and FINISHED; ERROR
                // asked RUNNING sends one.
                if (from != RUNNING && from != FINISHED) {
                    expected = RUNNING;
                    puts = 1;
                }
                break;
            // READY is taken from every state but READY and FINISHED, with no PUT.
            case READY:
                if (from != READY && from != FINISHED)
                    expected = READY;
                break;
            // The state is kept and the call returns false.
            case PAUSED: // an upload cannot be paused
                break;
            // Only a stop from RUNNING reports an end.
            case STOPPED:
                if (from != STOPPED && from != FINISHED) {
                    expected = STOPPED;
                    reports = from == RUNNING ? 1 : 0;
                }
                break;
            }
            // Tags read like "ERROR asked RUNNING".
            const QByteArray tag = QByteArray(names[from]) + " asked " + names[requested];
            QTest::newRow(tag.constData()) << from << requested << expected << reports << puts;
        }
    }
}

void TestFileUploader::stateMatrix()
{
    QFETCH(int, from);
    QFETCH(int, requested);
    QFETCH(int, expected);
    QFETCH(int, reports);
    QFETCH(int, puts);

    // The service takes the body and never answers, so a running upload stays so.
    service->setFault(QStringLiteral("upload"), StandInFault::noAnswer());
    writeFile("matrix.bin", patternBytes(5000, 13));
    // 5000 bytes are stored as the size, equal to the file.
    FileUploader* u = make("matrix.bin", from == RUNNING ? READY : from, 5000);
    // A running upload is reached by a real start, held open by the fault.
    if (from == RUNNING) {
        QVERIFY(u->setStatus(RUNNING));
        QVERIFY(QTest::qWaitFor([&] { return service->requestCount("upload") == 1; }, WaitMs));
        // The start's own PUT is forgotten, so puts counts only what the request sends.
        service->clearRequests();
    }
    QCOMPARE(u->status(), from);

    QSignalSpy ended(u, &FileTransfer::transferEnded);
    // The call returns true exactly when the requested state is reached.
    QCOMPARE(u->setStatus(requested), expected == requested);
    QCOMPARE(u->status(), expected);
    if (puts)
        QVERIFY(QTest::qWaitFor([&] { return service->requestCount("upload") == puts; }, WaitMs));
    // A late PUT would arrive within this pause.
    QTest::qWait(50);
    QCOMPARE(service->requestCount("upload"), puts);
    QCOMPARE(u->status(), expected);
    QCOMPARE(ended.count(), reports);
    // The queue and the stop both set the count back to 0.
    if (expected == READY || expected == STOPPED)
        QCOMPARE(u->info().transferred, 0);
}

void TestFileUploader::progressBar_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("shown");

    // Half sent shows 50.
    QTest::newRow("half") << qint64(50) << qint64(100) << 50;
    // Everything sent still shows 99; the bar reaches 100 only at the finish.
    QTest::newRow("all sent is still 99") << qint64(100) << qint64(100) << 99;
    // An unknown total of 0 shows 0.
    QTest::newRow("unknown total") << qint64(5) << qint64(0) << 0;
    // 3 << 32 of 4 << 32 gives 75; the values need 64 bits.
    QTest::newRow("beyond 32 bits") << (qint64(3) << 32) << (qint64(4) << 32) << 75;
}

void TestFileUploader::progressBar()
{
    QFETCH(qint64, sent);
    QFETCH(qint64, total);
    QFETCH(int, shown);

    writeFile("progress.bin", patternBytes(10, 14));
    FileUploader* u = make("progress.bin", READY);
    // The progress slot is run by name, with 64-bit arguments.
    QVERIFY(QMetaObject::invokeMethod(u, "updateUploadProgress", Qt::DirectConnection, Q_ARG(qint64, sent),
                                      Q_ARG(qint64, total)));
    // The bar shows the percentage and the count takes the sent bytes.
    QCOMPARE(table->item(0, 4)->data(ItemRole::Progress).toInt(), shown);
    QCOMPARE(u->info().transferred, sent);
}

void TestFileUploader::errorOverrideSelectsItsRow()
{
    writeFile("first.bin", patternBytes(10, 15));
    writeFile("second.bin", patternBytes(10, 16));
    make("first.bin", READY);
    FileUploader* u = make("second.bin", READY);
    table->show();

    QStringList order;
    // Records the index and whether the row is selected when the clean signal fires; arg(bool)
    // writes 0 or 1.
    connect(u, &FileTransfer::cleanTableSelections, this, [&](int index) {
        order << QStringLiteral("clean:%1:%2").arg(index).arg(u->isSelected());
    });
    // The same for the tab signal.
    connect(u, &FileTransfer::setCurrentTab, this, [&](int index) {
        order << QStringLiteral("tab:%1:%2").arg(index).arg(u->isSelected());
    });
    u->setError();
    // Selections are cleaned while the row is not yet selected; the tab switch comes with it
    // selected. Both signals carry 1.
    QCOMPARE(order, QStringList({"clean:1:0", "tab:1:1"}));
    QCOMPARE(u->status(), int(ERROR));
    QVERIFY(u->isSelected());
    QVERIFY(!list.at(0)->isSelected());
}

void TestFileUploader::destructorWritesTheRow()
{
    // Every upload here fails.
    uploads->answerWith(500, "no");
    writeFile("later.bin", patternBytes(1000, 17));
    FileUploader* u = make("later.bin", READY);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    // A failure writes nothing at once: the row still says READY.
    QCOMPARE(storedUploads().at(0).status, int(READY));

    const QString text = u->info().errorText;
    list.removeOne(u);
    // The destructor writes the state and the error text.
    delete u;
    const QList<TransferInfo> rows = storedUploads();
    QCOMPARE(rows.size(), 1);
    // The destructor's write replaced READY with ERROR.
    QCOMPARE(rows.at(0).status, int(ERROR));
    QCOMPARE(rows.at(0).errorText, text);
}

// A raw PUT to the service; it returns the HTTP status, or -1 when no answer came within WaitMs.
int TestFileUploader::rawPut(const QByteArray& query, const QByteArray& body, QByteArray* answer)
{
    // The query goes as given, already encoded.
    QNetworkRequest request(QUrl::fromEncoded(service->baseUrl() + "/upload/index3.php?" + query));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    QNetworkReply* reply = g_networkManager->put(request, body);
    // On timeout the reply is left as it is.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, WaitMs))
        return -1;
    if (answer)
        *answer = reply->readAll();
    // A reply without an HTTP status gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

void TestFileUploader::standInKnowsTheLinkItGave()
{
    const QString name = QString::fromUtf8("Fotky z léta 2024.zip");
    writeFile(name, patternBytes(12345, 18));
    // A name with letters outside ASCII and spaces.
    FileUploader* u = make(name, READY);
    QVERIFY(u->setStatus(RUNNING));
    QVERIFY(waitWhileRunning(u));
    QCOMPARE(u->status(), int(FINISHED));

    // The link is one of the stand-in's own: its file information names the upload.
    QNetworkReply* reply = g_networkManager->get(QNetworkRequest(g_serverApi->fileInfoUrl(u->info().url)));
    QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, WaitMs));
    QString fileName;
    QString directLink;
    qint64 size = 0;
    // The file information names the uploaded file and its size.
    g_serverApi->parseFileAttributes(reply, fileName, size, directLink);
    QCOMPARE(fileName, name);
    QCOMPARE(size, 12345);
    QVERIFY(!directLink.isEmpty());
}

void TestFileUploader::standInStoresInFolder()
{
    const QString store = work.path() + QStringLiteral("/received");
    // With a storage folder set, the body is written to disk instead of kept in memory.
    uploads->setStorageFolder(store);
    const QByteArray content = patternBytes(100000, 19);
    QByteArray link;
    const int status = rawPut("filename=" + QByteArray("x.bin").toBase64() + "&user-id=" + userId.toLatin1(),
                              content, &link);
    // Reset at once, so later tests find bodies in memory again.
    uploads->setStorageFolder(QString());
    QCOMPARE(status, 200);
    const StandInUpload received = uploads->lastUpload();
    QVERIFY(received.complete);
    // Stored on disk, the body is not kept in memory.
    QVERIFY(received.body.isEmpty());
    QVERIFY(received.storedPath.startsWith(store + "/"));
    QFile stored(received.storedPath);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == content);
    QCOMPARE(QString::fromLatin1(link), QString::fromLatin1(received.answer));
}

void TestFileUploader::standInRefusals_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<qint64>("memoryCap");
    QTest::addColumn<int>("status");

    const QByteArray name = QByteArray("ok.bin").toBase64();
    const QByteArray user = "&user-id=" + userId.toLatin1();
    // 400 for a bad name, 403 for a bad user, 413 over the memory cap.
    QTest::newRow("accepted") << "filename=" + name + user << qint64(-1) << 200;
    // Without a file name.
    QTest::newRow("no file name") << user.mid(1) << qint64(-1) << 400;
    QTest::newRow("not Base64") << "filename=***" + user << qint64(-1) << 400;
    QTest::newRow("not UTF-8") << "filename=" + QByteArray("\xff\xfe").toBase64() + user << qint64(-1) << 400;
    // An id 4242 above the demo account's, which the service does not know.
    QTest::newRow("unknown user") << "filename=" + name + "&user-id=" + QByteArray::number(userId.toInt() + 4242) << qint64(-1) << 403;
    QTest::newRow("no user") << "filename=" + name << qint64(-1) << 403;
    // A cap of 1000 bytes is below the 5000-byte body.
    QTest::newRow("above the memory cap") << "filename=" + name + user << qint64(1000) << 413;
}

void TestFileUploader::standInRefusals()
{
    QFETCH(QByteArray, query);
    QFETCH(qint64, memoryCap);
    QFETCH(int, status);

    // Only the last row sets a cap.
    if (memoryCap > 0)
        uploads->setMemoryCap(memoryCap);
    const int answered = rawPut(query, patternBytes(5000, 20));
    // The cap is restored before the comparisons, so a failing one cannot leave it lowered for
    // later tests.
    uploads->setMemoryCap(UploadHandler::DefaultMemoryCap);
    QCOMPARE(answered, status);
    QCOMPARE(uploads->lastUpload().status, status);
}

// Builds main() around the test object and runs every private slot in declaration order.
QTEST_MAIN(TestFileUploader)
#include "tst_fileuploader.moc"
