// The stand-in service itself: request recording, fault injection, the
// catalogue and its paging, the documents it sends (valid against the
// client's schemas), the handler extension point with streamed answers and
// bodies, the accounts file, and the program's start-up lines with the
// links it offers to try.

#include "api/ServerApi.h"
#include "tools/standin/ApiHandler.h"
#include "tools/standin/StandInConnection.h"
#include "tools/standin/StandInHandler.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/ThumbnailHandler.h"

#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Sends raw bytes and reads until the server closes; returns everything.
QByteArray exchange(quint16 port, const QByteArray& bytes, int timeoutMs = 10000)
{
    // Talks raw TCP so the test controls every byte of the request, including a fragment and odd
    // escapes that a URL class would rewrite; an empty result means the connection never came up.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeoutMs))
        return QByteArray();
    socket.write(bytes);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // waitForReadyRead blocks this thread, and the service answers in the same thread, so
    // processEvents gives it time to accept and answer; the loop ends once the server closes the
    // socket or the limit passes.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (socket.waitForReadyRead(50))
            answer += socket.readAll();
    }
    // Picks up bytes that arrived together with the close, after the loop's last read.
    answer += socket.readAll();
    return answer;
}

// What one request made through the network manager came back with, read after the reply ended or
// the wait ran out.
struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    // The header text as the server sent it, empty when the answer had none.
    QByteArray contentLength;
    bool finished = false; // false: no answer within the limit
};

// Only "PUT" sends the body; any other method value is sent as a GET without one.
Fetched fetch(QNetworkAccessManager& manager, const QByteArray& url, const QByteArray& method = "GET",
              const QByteArray& body = QByteArray())
{
    // The URL is taken as already encoded, so the percent escapes built by the tests reach the
    // server as written.
    QNetworkRequest request(QUrl::fromEncoded(url, QUrl::StrictMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = method == "PUT" ? manager.put(request, body) : manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Fetched result;
    // isFinished covers a reply that is already done; otherwise wait runs the event loop for up to
    // 30 s, and finished stays false on timeout.
    result.finished = reply->isFinished() || finished.wait(30000);
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentLength = reply->rawHeader("Content-Length");
    // The reply is freed once control returns to the event loop, after its data has been copied
    // out.
    reply->deleteLater();
    return result;
}

// A handler for tests: streams `size` bytes of file `fileId`'s content,
// one piece at a time as the socket drains, and can drop the connection
// after `abortAfter` bytes.
class StreamingHandler : public QObject, public StandInHandler
{
public:
    explicit StreamingHandler(StandInService* service)
        : StandInHandler(service)
    {
    }

    // A non-empty kind claims the request and names it in the service's records; an empty one
    // leaves it to other handlers.
    QString kindOf(const StandInRequest& request) const override
    {
        return request.path.startsWith("/stream/") ? QStringLiteral("stream") : QString();
    }

    void handle(StandInConnection* connection, const StandInRequest&) override
    {
        // The pump outlives this call through the drained connection, so the guarded pointer lets
        // it notice a connection object that is already gone.
        QPointer<StandInConnection> c(connection);
        // Each call of the copied lambda must advance one shared counter, so the position lives in
        // a shared pointer.
        auto position = std::make_shared<qint64>(0);
        // The full size is declared as the length up front, before any body bytes exist, so a
        // dropped connection leaves the client a body shorter than announced.
        connection->beginResponse(200, size, {{"Content-Type", "application/octet-stream"}});
        // Writes at most one piece per call; it runs once now and again on each drained signal, so
        // data is produced only as fast as the socket sends it.
        auto pump = [this, c, position] {
            if (!c || c->isClosed())
                return;
            // Checked before the end test so writing stops exactly at the limit: with 300000 and
            // 64 KiB pieces, four full pieces give 262144, a fifth of 37856 reaches 300000, and
            // the next drain aborts with abortedAt 300000.
            if (abortAfter >= 0 && *position >= abortAfter) {
                abortedAt = *position;
                c->abort();
                return;
            }
            if (*position >= size) {
                c->finish();
                return;
            }
            // Read before writing, this is what still waits from earlier pieces; streamedAnswer
            // checks it never exceeds one piece.
            maxPending = qMax(maxPending, c->pendingBytes());
            // The last piece is cut to what remains: for 24 MiB + 7 bytes that is 384 full pieces,
            // then one of 7.
            qint64 n = qMin<qint64>(Piece, size - *position);
            if (abortAfter >= 0)
                n = qMin(n, abortAfter - *position);
            // Content comes from the catalogue by file id and offset, so the client's bytes can be
            // checked against a fresh copy.
            c->writeBody(StandInCatalogue::content(fileId, *position, n));
            *position += n;
        };
        // The handler is the context object, so the pump is disconnected when either the handler
        // or the connection is destroyed.
        connect(connection, &StandInConnection::drained, this, pump);
        pump();
    }

    static constexpr qint64 Piece = 64 * 1024;
    qint64 size = 0;
    int fileId = 1;
    // -1 means the body is sent whole; any value of 0 or more drops the connection at that body
    // offset.
    qint64 abortAfter = -1;
    qint64 abortedAt = -1; // body bytes written when the connection was dropped
    qint64 maxPending = 0;
};

// A handler that takes its request body piece by piece.
class UploadSink : public QObject, public StandInHandler
{
public:
    explicit UploadSink(StandInService* service)
        : StandInHandler(service)
    {
    }

    QString kindOf(const StandInRequest& request) const override
    {
        return request.path == "/sink" ? QStringLiteral("sink") : QString();
    }

    // Claiming the body as streamed means it arrives through bodyReceived rather than in
    // request.body, as streamedRequestBody checks on both sides.
    bool streamsBody(const StandInRequest&) const override { return true; }

    void handle(StandInConnection* connection, const StandInRequest& request) override
    {
        // Shows that handle runs before any of the body has been buffered into the request.
        bodyWasEmpty = request.body.isEmpty();
        QPointer<StandInConnection> c(connection);
        // The chunk count lets the test show the body came in more than one piece.
        connect(connection, &StandInConnection::bodyReceived, this, [this](const QByteArray& chunk) {
            received += chunk;
            ++chunks;
        });
        // The answer waits for the end of the body; its text "got N" gives the byte count the
        // handler saw.
        connect(connection, &StandInConnection::bodyFinished, this, [this, c] {
            if (c)
                c->respond(200, "got " + QByteArray::number(received.size()), "text/plain");
        });
    }

    QByteArray received;
    int chunks = 0;
    bool bodyWasEmpty = false;
};

// Answers every API request with its own text: shows precedence over the
// built-in route.
class OverrideHandler : public StandInHandler
{
public:
    using StandInHandler::StandInHandler;
    QString kindOf(const StandInRequest& request) const override
    {
        // The value is looked up decoded, so any credit request matches whatever else its query
        // holds; others get an empty kind and fall through to the built-in route.
        return request.queryValue(QStringLiteral("process")) == QLatin1String("credit") ? QStringLiteral("mine")
                                                                                         : QString();
    }
    void handle(StandInConnection* connection, const StandInRequest&) override
    {
        connection->respond(200, "overridden", "text/plain");
    }
};

}

// Each test starts its own service on a free port, so requests, faults and accounts never leak
// between tests.
class TestStandIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listensOnLoopback();
    void recordsRequests();
    void recordsBufferedBody();
    void faults_data();
    void faults();
    void faultCountsDown();
    void signInAndCredit();
    void searchPaging_data();
    void searchPaging();
    void documentsAreValid();
    void fileInfoForOwnLinks();
    void thumbnails();
    void laterHandlersComeFirst();
    void streamedAnswer();
    void streamedAnswerAbortedMidBody();
    void streamedRequestBody();
    void catalogueContentIsDeterministic();
    void accountsFile_data();
    void accountsFile();
    void accountsCharge();
    void programOffersLinksToTry();
    void programSaysWhyItCannotListen();

private:
    // Shared by all tests; created once in initTestCase with this object as its parent.
    QNetworkAccessManager* manager = nullptr;
};

void TestStandIn::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    manager = new QNetworkAccessManager(this);
}

void TestStandIn::init()
{
    // A warning from a failed signal connection, such as in the test handlers, fails the running
    // test instead of passing unnoticed.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
}

void TestStandIn::listensOnLoopback()
{
    StandInService service;
    // Port 0 asks the system for any free port; the service reports the one it got.
    QVERIFY(service.listen(0));
    QVERIFY(service.port() != 0);
    QCOMPARE(service.host(), QStringLiteral("127.0.0.1:%1").arg(service.port()));
    QCOMPARE(service.baseUrl(), "http://127.0.0.1:" + QByteArray::number(service.port()));
    // A second one gets a port of its own.
    StandInService other;
    QVERIFY(other.listen(0));
    QVERIFY(other.port() != service.port());
}

void TestStandIn::recordsRequests()
{
    StandInService service;
    QVERIFY(service.listen(0));
    QSignalSpy received(&service, &StandInService::requestReceived);
    // The query mixes an escaped ampersand, a plus, an escaped space, a two-byte UTF-8 escape and
    // a bare flag, and the fragment must not reach rawQuery.
    const QByteArray answer = exchange(service.port(),
                                       "GET /api/api.php?process=search2&term=a%26b+c%20%C5%BE&page=2&flag#frag HTTP/1.1\r\n"
                                       "Host: 127.0.0.1\r\nCookie: a=1; BRIVANTEL=xyz\r\nX-Test: one\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    QCOMPARE(received.count(), 1);
    const QList<StandInRequest> all = service.requests();
    QCOMPARE(all.size(), 1);
    const StandInRequest& r = all.at(0);
    // Serials count from 1 in each service.
    QCOMPARE(r.serial, quint64(1));
    // The kind of an API request is its process value.
    QCOMPARE(r.kind, QStringLiteral("search2"));
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.path, QByteArray("/api/api.php"));
    QCOMPARE(r.rawQuery, QByteArray("process=search2&term=a%26b+c%20%C5%BE&page=2&flag"));
    // Decoding turns %26 into a literal ampersand that does not split the value, keeps the plus as
    // a plus, and makes %20 a space.
    QCOMPARE(r.queryValue(QStringLiteral("term")), QStringLiteral("a&b+c ž"));
    QVERIFY(r.hasQueryItem(QStringLiteral("flag")));
    QVERIFY(!r.hasQueryItem(QStringLiteral("none")));
    // Header names are matched without regard to case: sent as X-Test, asked for as x-test.
    QCOMPARE(r.header("x-test"), QByteArray("one"));
    QCOMPARE(r.cookie(QStringLiteral("BRIVANTEL")), QStringLiteral("xyz"));
    QCOMPARE(r.cookie(QStringLiteral("a")), QStringLiteral("1"));

    // A path no handler claims is recorded under the kind "unknown", and its serial 2 shows
    // numbering goes on across connections.
    exchange(service.port(), "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(service.lastRequest(QStringLiteral("unknown")).serial, quint64(2));
    QCOMPARE(service.requestCount(QStringLiteral("search2")), 1);
    service.clearRequests();
    QVERIFY(service.requests().isEmpty());
}

void TestStandIn::recordsBufferedBody()
{
    StandInService service;
    QVERIFY(service.listen(0));
    // The API refuses a PUT with 400, yet the request is still recorded under its kind with its
    // buffered body.
    const Fetched got = fetch(*manager, service.baseUrl() + "/api/api.php?process=credit", "PUT", "hello body");
    QCOMPARE(got.status, 400); // the API takes GET only
    const StandInRequest r = service.lastRequest(QStringLiteral("credit"));
    QCOMPARE(r.method, QByteArray("PUT"));
    QCOMPARE(r.body, QByteArray("hello body"));
    // 10 is the length of "hello body".
    QCOMPARE(r.bodySize, qint64(10));
}

void TestStandIn::faults_data()
{
    // The fault type is carried as an int, which both selects the factory below and stays
    // comparable with the enum.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");

    // The given status and body reach the client, and Qt turns 503 into ServiceUnavailableError.
    QTest::newRow("HTTP error") << int(StandInFault::HttpError) << 503 << QByteArray("down")
                                << int(QNetworkReply::ServiceUnavailableError);
    QTest::newRow("document") << int(StandInFault::Document) << 200 << QByteArray("<x/>") << int(QNetworkReply::NoError);
    // Status 0 means no HTTP answer at all, so the status comparison below is skipped for this
    // row.
    QTest::newRow("close connection") << int(StandInFault::CloseConnection) << 0 << QByteArray()
                                      << int(QNetworkReply::RemoteHostClosedError);
}

void TestStandIn::faults()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, error);

    StandInService service;
    QVERIFY(service.listen(0));
    StandInFault fault;
    if (type == StandInFault::HttpError)
        fault = StandInFault::httpError(status, body);
    else if (type == StandInFault::Document)
        fault = StandInFault::document(body, status);
    else
        fault = StandInFault::closeConnection();
    // Faults are keyed by kind, so only login requests are hit.
    service.setFault(QStringLiteral("login"), fault);

    const QByteArray login = service.baseUrl() + "/api/api.php?process=login&login=demo&password=x";
    const Fetched got = fetch(*manager, login);
    QCOMPARE(int(got.error), error);
    if (status)
        QCOMPARE(got.status, status);
    QCOMPARE(got.body, body);
    // Other kinds are not touched.
    QCOMPARE(fetch(*manager, service.baseUrl() + "/api/api.php?process=credit&hash=").status, 200);
    service.clearFault(QStringLiteral("login"));
    // With the fault cleared the real route answers, and demo with password x is refused.
    QVERIFY(fetch(*manager, login).body.contains("<response>Invalid login</response>"));
}

void TestStandIn::faultCountsDown()
{
    StandInService service;
    QVERIFY(service.listen(0));
    // times(2) limits the fault to the next two credit requests; the third gets the real answer.
    service.setFault(QStringLiteral("credit"), StandInFault::httpError(500).times(2));
    const QByteArray url = service.baseUrl() + "/api/api.php?process=credit&hash=";
    QCOMPARE(fetch(*manager, url).status, 500);
    QCOMPARE(fetch(*manager, url).status, 500);
    QCOMPARE(fetch(*manager, url).status, 200);

    // A delayed answer is still the real one; a request left unanswered keeps
    // its connection open until the client gives up.
    service.setFault(QStringLiteral("credit"), StandInFault::delay(200));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(fetch(*manager, url).body.contains("<response>Invalid hash</response>"));
    // The answer must come no sooner than most of the 200 ms delay.
    QVERIFY(clock.elapsed() >= 150);

    service.setFault(QStringLiteral("credit"), StandInFault::noAnswer());
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl::fromEncoded(url)));
    // Five credit requests reach this service: three for the countdown, one delayed, and this
    // unanswered one.
    QTRY_COMPARE_WITH_TIMEOUT(service.requestCount(QStringLiteral("credit")), 5, 10000);
    QTest::qWait(200);
    QVERIFY(reply->isRunning());
    // The unanswered request's connection is still counted as open.
    QCOMPARE(service.openConnections(), 1);
    reply->abort();
    reply->deleteLater();
    // After the client aborts, the service notices the close and the count falls back to zero.
    QTRY_COMPARE_WITH_TIMEOUT(service.openConnections(), 0, 10000);
}

void TestStandIn::signInAndCredit()
{
    StandInService service;
    QVERIFY(service.listen(0));
    // 3 << 20 is 3145728 bytes of credit, which the login answer shows as 3 MB.
    const StandInAccount& added = service.accounts().add(QStringLiteral("jana"), QStringLiteral("tajné heslo"), 3 << 20);
    const int id = added.id;
    const QString hash = added.hash;
    // The client sends this digest, not the plain password, as its login password.
    const QByteArray digest = StandInAccounts::digestOf(QStringLiteral("tajné heslo")).toLatin1();

    Fetched got = fetch(*manager, service.baseUrl() + "/api/api.php?process=login&login=jana&password=" + digest);
    QVERIFY2(got.body.contains("<id>" + QByteArray::number(id) + "</id>"), got.body.constData());
    QVERIFY(got.body.contains("<data unit=\"MB\">3</data>"));
    QVERIFY(got.body.contains("<hash>" + hash.toLatin1() + "</hash>"));

    got = fetch(*manager, service.baseUrl() + "/api/api.php?process=login&login=jana&password="
                              + StandInAccounts::digestOf(QStringLiteral("wrong")).toLatin1());
    QVERIFY(got.body.contains("<response>Invalid login</response>"));
    got = fetch(*manager, service.baseUrl() + "/api/api.php?process=login&login=nobody&password=" + digest);
    QVERIFY(got.body.contains("<response>Invalid login</response>"));

    // Charging 1 byte leaves 3145728 - 1 = 3145727, which the credit answer gives in bytes.
    QVERIFY(service.accounts().charge(hash, 1));
    got = fetch(*manager, service.baseUrl() + "/api/api.php?process=credit&hash=" + hash.toLatin1());
    QVERIFY2(got.body.contains("<data unit=\"B\">3145727</data>"), got.body.constData());
}

void TestStandIn::searchPaging_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("pagination");
    QTest::addColumn<int>("type");

    QTest::newRow("all, first page") << QString() << 1 << 10 << 0;
    QTest::newRow("all, middle page of 40") << QStringLiteral("*") << 3 << 40 << 0;
    // Expectations come from the catalogue's own search, so rows such as this partial last page
    // hold whatever the catalogue size.
    QTest::newRow("all, last partial page") << QString() << 3 << 80 << 0;
    QTest::newRow("beyond the last page") << QString() << 99 << 80 << 0;
    // The expected first index uses qMax, so page 0 and page 1 must return the same slice.
    QTest::newRow("page 0 is page 1") << QString() << 0 << 20 << 0;
    QTest::newRow("videos") << QString() << 1 << 20 << 1;
    QTest::newRow("two words, any case") << QStringLiteral("quiet RIVER") << 1 << 10 << 0;
    QTest::newRow("nothing found") << QStringLiteral("no-such-file") << 1 << 10 << 0;
}

void TestStandIn::searchPaging()
{
    QFETCH(QString, term);
    QFETCH(int, page);
    QFETCH(int, pagination);
    QFETCH(int, type);

    StandInService service;
    QVERIFY(service.listen(0));
    // The catalogue's search is the reference the sent document must agree with, in total count
    // and order.
    const QList<const StandInFile*> found = service.catalogue().search(term, type);
    // The term is encoded as a query value, so the space in "quiet RIVER" and an empty term both
    // survive the trip.
    const Fetched got = fetch(*manager, service.baseUrl() + "/api/api.php?process=search2&term="
                                            + ServerApi::encodeQueryValue(term) + "&page=" + QByteArray::number(page)
                                            + "&pagination=" + QByteArray::number(pagination)
                                            + "&type=" + QByteArray::number(type));
    QXmlStreamReader xml(got.body);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QLatin1String("search"));
    QCOMPARE(xml.attributes().value(QLatin1String("total")).toInt(), int(found.size()));
    // Page count is rounded up: 95 found at 40 per page gives (95 + 39) / 40 = 3, and nothing
    // found gives 0.
    QCOMPARE(xml.attributes().value(QLatin1String("total_pages")).toInt(), int((found.size() + pagination - 1) / pagination));
    QStringList names;
    QList<int> positions;
    // Each child of the search element is one file with a position attribute; its first child
    // element's text is taken as the name.
    while (xml.readNextStartElement()) {
        positions.append(xml.attributes().value(QLatin1String("position")).toInt());
        xml.readNextStartElement();
        names.append(xml.readElementText());
        // readElementText leaves the reader at the end of the name, so this skips the rest of the
        // file element before the next one is read.
        xml.skipCurrentElement(); // the rest of <file>
    }
    // Zero-based index of the page's first file: page 3 at 40 per page starts at 80, and page 0
    // starts at 0 like page 1.
    const int first = (qMax(page, 1) - 1) * pagination;
    QStringList expected;
    QList<int> expectedPositions;
    // A page past the end gives an empty expectation, so the document must then list no files.
    for (int i = first; i < found.size() && i < first + pagination; ++i) {
        expected.append(found.at(i)->name);
        // Positions are one-based over the whole result, so page 3 at 40 per page starts at
        // position 81.
        expectedPositions.append(i + 1);
    }
    QCOMPARE(names, expected);
    QCOMPARE(positions, expectedPositions);
    // Type 0 means no filter and is not checked; any other type must hold for every file found.
    for (const StandInFile* file : found) {
        if (type)
            QCOMPARE(int(file->type), type);
    }
}

void TestStandIn::documentsAreValid()
{
    StandInService service;
    QVERIFY(service.listen(0));
    ServerApi api(nullptr, service.host());
    ApiHandler handler(&service);
    // Zero credit checks that an empty account still gives documents the schemas accept.
    StandInAccount& poor = service.accounts().add(QStringLiteral("poor"), QStringLiteral("x"), 0);

    QVERIFY(api.validateXml("login", handler.loginDocument(StandInAccounts::demoName())));
    QVERIFY(api.validateXml("login", handler.loginDocument(QStringLiteral("poor"))));
    // The refusal must fail the login schema, so a client cannot take a refusal for a sign-in.
    QVERIFY(!api.validateXml("login", ApiHandler::refusalDocument()));
    QVERIFY(api.validateXml("currentCredit", handler.creditDocument(poor.hash)));
    QVERIFY(!api.validateXml("currentCredit", handler.creditDocument(QStringLiteral("unknown"))));
    // Every page of the whole catalogue, odd names included.
    for (int page = 1; page <= (StandInCatalogue::GeneratedFiles + 79) / 80; ++page)
        QVERIFY2(api.validateXml("searchResult", handler.searchDocument(QString(), page, 80, 0)), qPrintable(QString::number(page)));
    QVERIFY(api.validateXml("searchResult", handler.searchDocument(QStringLiteral("nothing-matches"), 1, 10, 0)));
    for (const StandInFile& file : service.catalogue().files()) {
        const QByteArray doc = handler.fileInfoDocument(QString::fromLatin1(service.baseUrl() + file.pagePath()));
        QVERIFY2(api.validateXml("fileAttributes", doc), doc.constData());
    }
}

void TestStandIn::fileInfoForOwnLinks()
{
    StandInService service;
    QVERIFY(service.listen(0));
    ApiHandler handler(&service);
    // 7 << 10 is 7168 bytes, shown as 7 KB, and the name holds a space that links must encode.
    const StandInFile file = service.catalogue().addFile(QStringLiteral("a b.zip"), 7 << 10);
    // The page link and the direct link must both lead to the same file's information.
    for (const QByteArray& path : {file.pagePath(), file.directPath()}) {
        const QByteArray doc = handler.fileInfoDocument(QString::fromLatin1(service.baseUrl() + path));
        QVERIFY2(doc.contains("<filename>a b.zip</filename><data unit=\"KB\">7</data>"), doc.constData());
        // The space is sent as %20 in the download link, and the closing "<" shows nothing follows
        // the name.
        QVERIFY(doc.contains("<download_url>" + service.baseUrl() + "/dl/" + QByteArray::number(file.id) + "/a%20b.zip<"));
    }
    // A wrong name with a right id, and foreign paths, are not found.
    QVERIFY(handler.fileInfoDocument(QString::fromLatin1(service.baseUrl() + "/file/" + QByteArray::number(file.id) + "/other.zip"))
                .contains("File not found"));
    QVERIFY(handler.fileInfoDocument(QStringLiteral("http://example.com/elsewhere")).contains("File not found"));
}

void TestStandIn::thumbnails()
{
    StandInService service;
    QVERIFY(service.listen(0));
    // The final true makes this file's thumbnail path non-empty, unlike the plain file added next.
    const StandInFile with = service.catalogue().addFile(QStringLiteral("p.jpg"), 100, StandInFile::Image, -1, true);
    const StandInFile without = service.catalogue().addFile(QStringLiteral("q.txt"), 100);
    const Fetched got = fetch(*manager, service.baseUrl() + with.thumbnailPath());
    QCOMPARE(got.status, 200);
    QImage image;
    QVERIFY(image.loadFromData(got.body, "PNG"));
    QCOMPARE(image.size(), QSize(120, 90));
    QVERIFY(without.thumbnailPath().isEmpty());
    // A hand-built thumbnail path for a file without one gets 404 but is still recorded under the
    // thumbnail kind, making two.
    QCOMPARE(fetch(*manager, service.baseUrl() + "/thumb/" + QByteArray::number(without.id) + ".png").status, 404);
    QCOMPARE(service.requestCount(QStringLiteral("thumbnail")), 2);
}

void TestStandIn::laterHandlersComeFirst()
{
    StandInService service;
    QVERIFY(service.listen(0));
    // The service is given the handler; being added last, it is asked before the built-in API
    // route.
    service.addHandler(new OverrideHandler(&service));
    QCOMPARE(fetch(*manager, service.baseUrl() + "/api/api.php?process=credit&hash=").body, QByteArray("overridden"));
    QCOMPARE(service.requestCount(QStringLiteral("mine")), 1);
    // Others still reach the built-in route.
    QVERIFY(fetch(*manager, service.baseUrl() + "/api/api.php?process=login&login=x&password=y").body.contains("Invalid login"));
}

void TestStandIn::streamedAnswer()
{
    StandInService service;
    QVERIFY(service.listen(0));
    auto* handler = new StreamingHandler(&service);
    // 24 MiB + 7 is large enough that the socket must drain many times, and the odd 7 tests the
    // short last piece.
    handler->size = 24 * 1024 * 1024 + 7;
    handler->fileId = 5;
    service.addHandler(handler);
    const Fetched got = fetch(*manager, service.baseUrl() + "/stream/x");
    QCOMPARE(int(got.error), int(QNetworkReply::NoError));
    QCOMPARE(got.contentLength, QByteArray::number(handler->size));
    QCOMPARE(got.body.size(), handler->size);
    // Catalogue content depends only on file id and offset, so the received body can be checked
    // against a fresh copy.
    QVERIFY(got.body == StandInCatalogue::content(5, 0, handler->size));
    // Written only as the socket drained: never more than one piece waiting.
    QVERIFY2(handler->maxPending <= StreamingHandler::Piece, qPrintable(QString::number(handler->maxPending)));
}

void TestStandIn::streamedAnswerAbortedMidBody()
{
    StandInService service;
    QVERIFY(service.listen(0));
    auto* handler = new StreamingHandler(&service);
    handler->size = 4 * 1024 * 1024;
    // 300000 is not a multiple of the 64 KiB piece, so the last piece before the drop is cut to
    // 37856 bytes.
    handler->abortAfter = 300000;
    service.addHandler(handler);
    const Fetched got = fetch(*manager, service.baseUrl() + "/stream/x");
    // The client must see some end to the reply, not run into fetch's 30 s limit.
    QVERIFY(got.finished);
    // The stand-in dropped the connection after part of the declared body.
    QCOMPARE(handler->abortedAt, qint64(300000));
    QCOMPARE(got.contentLength, QByteArray::number(handler->size));
    // The client can have at most what was written before the drop, and those bytes must be the
    // file's first ones.
    QVERIFY(got.body.size() <= 300000);
    QVERIFY(got.body == StandInCatalogue::content(1, 0, got.body.size()));
    // Qt's HTTP client mostly reports this as RemoteHostClosedError, but now
    // and then (when it sees the closed socket before the error) as a clean
    // end with a short body: a client has to compare the body with the
    // declared length itself, and so does this test.
    QVERIFY2(got.error == QNetworkReply::RemoteHostClosedError
                 || (got.error == QNetworkReply::NoError && got.body.size() < handler->size),
             qPrintable(QStringLiteral("error %1, %2 bytes").arg(int(got.error)).arg(got.body.size())));
    // The dropped connection must leave the service's count.
    QTRY_COMPARE_WITH_TIMEOUT(service.openConnections(), 0, 10000);
}

void TestStandIn::streamedRequestBody()
{
    StandInService service;
    QVERIFY(service.listen(0));
    auto* sink = new UploadSink(&service);
    service.addHandler(sink);
    // 3 MiB + 1 is large enough to arrive in several pieces and not a round size.
    const QByteArray body = StandInCatalogue::content(9, 0, 3 * 1024 * 1024 + 1);
    const Fetched got = fetch(*manager, service.baseUrl() + "/sink", "PUT", body);
    QCOMPARE(got.body, "got " + QByteArray::number(body.size()));
    // handle ran before any body was buffered, as streaming requires.
    QVERIFY(sink->bodyWasEmpty);
    QVERIFY(sink->received == body);
    QVERIFY(sink->chunks > 1);
    const StandInRequest recorded = service.lastRequest(QStringLiteral("sink"));
    // The record still gives the full size though the streamed bytes themselves are not kept.
    QCOMPARE(recorded.bodySize, qint64(body.size()));
    QVERIFY(recorded.body.isEmpty()); // streamed bodies are not kept
}

void TestStandIn::catalogueContentIsDeterministic()
{
    // Two catalogues built separately must list the same files with the same sizes.
    StandInCatalogue a;
    StandInCatalogue b;
    QCOMPARE(a.files().size(), StandInCatalogue::GeneratedFiles);
    for (int i = 0; i < a.files().size(); ++i) {
        QCOMPARE(a.files().at(i).name, b.files().at(i).name);
        QCOMPARE(a.files().at(i).size, b.files().at(i).size);
    }
    const QByteArray whole = StandInCatalogue::content(3, 0, 5000);
    // Bytes depend only on their position, so a range read at an offset equals that slice of a
    // read from 0.
    QCOMPARE(StandInCatalogue::content(3, 1234, 777), whole.mid(1234, 777));
    // byteAt must agree with content at a single offset.
    QCOMPARE(StandInCatalogue::content(3, 4095, 1), QByteArray(1, StandInCatalogue::byteAt(3, 4095)));
    // A different file id must give different bytes, so content from the wrong file shows.
    QVERIFY(StandInCatalogue::content(4, 0, 5000) != whole);
    // Shifted ranges differ, so a client that resumes at the wrong offset shows.
    QVERIFY(StandInCatalogue::content(3, 256, 1000) != whole.left(1000));
    // A shift of only 8 bytes must also change the data.
    QVERIFY(StandInCatalogue::content(3, 8, 1000) != whole.left(1000));
    // A zero length gives an empty result.
    QVERIFY(StandInCatalogue::content(3, 0, 0).isEmpty());
}

void TestStandIn::accountsFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("names");

    // Each line is name, password, credit and an optional email; a password written as "sha1:"
    // with a digest, here in capitals, is stored as the digest that digestOf gives, and the demo
    // account always comes first.
    QTest::newRow("two accounts, comment and blank line")
        << QByteArray("# test accounts\nalice secret 1000\n\nbob sha1:" + StandInAccounts::digestOf("pw").toUpper().toLatin1()
                      + " 5 bob@example.org\n")
        << true << QStringList{"demo", "alice", "bob"};
    // A line without a credit fails the whole file, leaving only the demo account.
    QTest::newRow("credit missing") << QByteArray("alice secret\n") << false << QStringList{"demo"};
    QTest::newRow("credit not a number") << QByteArray("alice secret lots\n") << false << QStringList{"demo"};
    QTest::newRow("negative credit") << QByteArray("alice secret -1\n") << false << QStringList{"demo"};
    // One bad line rejects the file even after a good one: the good account is not kept either.
    QTest::newRow("bad line after good one") << QByteArray("alice secret 1\nbroken\n") << false << QStringList{"demo"};
}

void TestStandIn::accountsFile()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QStringList, names);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("accounts.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    StandInAccounts accounts;
    QString error;
    // loadFile reports success, and the error text is filled exactly when it fails.
    QCOMPARE(accounts.loadFile(file.fileName(), &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    QStringList got;
    for (const StandInAccount& account : accounts.all())
        got.append(account.name);
    QCOMPARE(got, names);
    if (ok) {
        // A plain password in the file is stored as its digest.
        QCOMPARE(accounts.byName(QStringLiteral("alice"))->passwordDigest, StandInAccounts::digestOf(QStringLiteral("secret")));
        QCOMPARE(accounts.byName(QStringLiteral("bob"))->passwordDigest, StandInAccounts::digestOf(QStringLiteral("pw")));
        QCOMPARE(accounts.byName(QStringLiteral("bob"))->email, QStringLiteral("bob@example.org"));
        QCOMPARE(accounts.byName(QStringLiteral("alice"))->credit, qint64(1000));
        // Each account gets a hash of its own.
        QVERIFY(accounts.byName(QStringLiteral("alice"))->hash != accounts.byName(QStringLiteral("bob"))->hash);
    }
    // A file that does not exist fails to load.
    QVERIFY(!accounts.loadFile(dir.filePath(QStringLiteral("missing.txt")), &error));
}

void TestStandIn::accountsCharge()
{
    StandInAccounts accounts;
    StandInAccount& a = accounts.add(QStringLiteral("a"), QStringLiteral("p"), 100);
    const QString hash = a.hash;
    QCOMPARE(accounts.byHash(hash)->name, QStringLiteral("a"));
    QCOMPARE(accounts.byId(accounts.byHash(hash)->id)->name, QStringLiteral("a"));
    // 100 - 60 leaves 40, so a charge of 41 is refused and the credit stays at 40.
    QVERIFY(accounts.charge(hash, 60));
    QVERIFY(!accounts.charge(hash, 41)); // short: nothing taken
    QCOMPARE(accounts.byHash(hash)->credit, qint64(40));
    QVERIFY(!accounts.charge(QStringLiteral("nope"), 1));
    // An empty hash finds no account.
    QVERIFY(!accounts.byHash(QString()));
}

void TestStandIn::programOffersLinksToTry()
{
    QProcess program;
    // STANDIN_PROGRAM gives the program's path; port 0 lets it pick a free port, which it prints.
    program.start(QStringLiteral(STANDIN_PROGRAM), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    // The guard kills the program on every exit from this test, including an early return from a
    // failed check.
    auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });
    QByteArray output;
    // Reads until the line about pointing the client appears, or until 10 s pass with no output.
    while (!output.contains("Point the client") && program.waitForReadyRead(10000))
        output += program.readAllStandardOutput();

    QString host;
    QList<QByteArray> links;
    for (const QByteArray& line : output.split('\n')) {
        // The text after the prefix is the host and port a client must use.
        if (line.startsWith("Brivantel stand-in listening on http://"))
            host = QString::fromLatin1(line.mid(int(qstrlen("Brivantel stand-in listening on http://"))));
        else if (line.startsWith("Link to try: "))
            links << line.mid(int(qstrlen("Link to try: ")));
    }
    QVERIFY2(!host.isEmpty(), output.constData());
    // Printed with the account, before the line that tells how to point a
    // client at the stand-in.
    QVERIFY(output.indexOf("Demo account") < output.indexOf("Link to try"));
    QCOMPARE(links.size(), 3);
    // Building a set from the links shows all three differ.
    QCOMPARE(QSet<QByteArray>(links.begin(), links.end()).size(), 3);

    // Each is one link to the links dialog (nothing in it splits it), a
    // page of this stand-in, and the stand-in tells the client's file
    // information request which file of a few megabytes it is.
    ServerApi api(nullptr, host);
    for (const QByteArray& link : links) {
        // Whitespace would split the text into more than one link in the dialog.
        QVERIFY2(!QString::fromLatin1(link).contains(QRegularExpression(QStringLiteral("\\s"))), link.constData());
        QVERIFY2(link.startsWith("http://" + host.toLatin1() + "/file/"), link.constData());
        // The client's own file-information request for the link, sent to the running program.
        QNetworkReply* reply = manager->get(QNetworkRequest(api.fileInfoUrl(QString::fromLatin1(link))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(reply->isFinished() || finished.wait(10000));
        QString name;
        qint64 size = 0;
        QString downloadUrl;
        api.parseFileAttributes(reply, name, size, downloadUrl);
        QVERIFY2(!name.isEmpty(), link.constData());
        // The file must be between 1 MiB and 20 MiB.
        QVERIFY2(size >= (qint64(1) << 20) && size <= (qint64(20) << 20), qPrintable(QString::number(size)));
        QVERIFY2(downloadUrl.startsWith(QStringLiteral("http://%1/dl/").arg(host)), qPrintable(downloadUrl));
    }
}

// The demo keeps the stand-in on one port: when another program holds it,
// the stand-in says which port and why, and ends.
void TestStandIn::programSaysWhyItCannotListen()
{
    // Holding a loopback port keeps the program from listening on it.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(holder.serverPort());
    QProcess program;
    program.start(QStringLiteral(STANDIN_PROGRAM), {QStringLiteral("--port"), port});
    // The program must end on its own within 30 s instead of going on to serve.
    QVERIFY2(program.waitForFinished(30000), "the stand-in went on without its port");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // It fails with exit code 1 and writes nothing to standard output.
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    const QString error = QString::fromLocal8Bit(program.readAllStandardError());
    // The message names the address and port and gives a reason that contains "in use".
    QVERIFY2(error.startsWith(QStringLiteral("brivantel-standin: cannot listen on 127.0.0.1:%1: ").arg(port))
                 && error.contains(QStringLiteral("in use")),
             qPrintable(error));
}

// QTEST_MAIN creates the application and runs every slot; the moc include is needed because the
// test class with Q_OBJECT is in this file.
QTEST_MAIN(TestStandIn)
#include "tst_standin.moc"
