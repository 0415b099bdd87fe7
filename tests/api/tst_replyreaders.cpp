// Reply schemas, validation and the four readers: which documents pass, how
// sizes with units become bytes, what each reader takes out of a valid reply,
// and what reaches the debug output.

#include "ApiFixture.h"

#include "api/XmlSchemaValidator.h"
#include "tools/standin/ApiHandler.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

QStringList* capturedMessages = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (capturedMessages)
        capturedMessages->append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// Records every debug and warning line while it lives.
class MessageCapture
{
public:
    MessageCapture()
    {
        capturedMessages = &lines;
        previousHandler = qInstallMessageHandler(captureMessage);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(previousHandler);
        capturedMessages = nullptr;
    }
    bool anyContains(const QString& text) const
    {
        for (const QString& line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    QStringList lines;
};

const char* const LoginValid =
    "<?xml version=\"1.0\"?><user><id>42</id><email>a@example.com</email><data unit=\"GB\">2</data><hash>h</hash></user>";

QByteArray searchFile(const QByteArray& duration, const QByteArray& extra = QByteArray(),
                      const QByteArray& data = "<data unit=\"MB\">3</data>")
{
    return "<file" + extra + "><filename>a.avi</filename>" + data
           + "<download_url>http://x/dl/1/a.avi</download_url><original_url>http://x/file/1/a.avi</original_url>"
           "<duration unit=\"s\">" + duration + "</duration><thumbnail>http://x/thumb/1.png</thumbnail></file>";
}

}

class TestReplyReaders : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void schemas_data();
    void schemas();
    void compiledSchemaServesEveryDocument();
    void toBytes_data();
    void toBytes();
    void creditReplyUnits_data();
    void creditReplyUnits();

    void signInReaderStoresAccount();
    void searchReader_data();
    void searchReader();
    void searchReaderMatchesCatalogue();
    void fileAttributes_data();
    void fileAttributes();

    void debugOutputHidesSecrets_data();
    void debugOutputHidesSecrets();
    void debugOutputTakesReplyBytesLiterally();
};

void TestReplyReaders::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
}

void TestReplyReaders::schemas_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("valid");

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    QTest::newRow("login valid") << QByteArray("login") << QByteArray(LoginValid) << true;
    QTest::newRow("login without declaration") << QByteArray("login")
        << QByteArray("<user><id>1</id><email></email><data unit=\"B\">0</data><hash></hash></user>") << true;
    QTest::newRow("login missing hash") << QByteArray("login")
        << QByteArray("<user><id>1</id><email>e</email><data unit=\"B\">0</data></user>") << false;
    QTest::newRow("login reordered") << QByteArray("login")
        << QByteArray("<user><email>e</email><id>1</id><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("login extra element") << QByteArray("login")
        << QByteArray("<user><id>1</id><email>e</email><data unit=\"B\">0</data><hash>h</hash><x/></user>") << false;
    QTest::newRow("login id above int") << QByteArray("login")
        << QByteArray("<user><id>2147483648</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("login id not a number") << QByteArray("login")
        << QByteArray("<user><id>x</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("login unit missing") << QByteArray("login")
        << QByteArray("<user><id>1</id><email>e</email><data>5</data><hash>h</hash></user>") << false;
    QTest::newRow("login with namespace") << QByteArray("login")
        << QByteArray("<user xmlns=\"urn:x\"><id>1</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("refusal is not a login document") << QByteArray("login") << ApiHandler::refusalDocument() << false;
    QTest::newRow("truncated") << QByteArray("login") << QByteArray(LoginValid).left(60) << false;
    QTest::newRow("empty") << QByteArray("login") << QByteArray() << false;
    QTest::newRow("DOCTYPE with an entity") << QByteArray("login")
        << QByteArray(head + "<!DOCTYPE user [<!ENTITY n \"42\">]>"
                             "<user><id>&n;</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("DOCTYPE with an external entity") << QByteArray("login")
        << QByteArray(head + "<!DOCTYPE user [<!ENTITY f SYSTEM \"file:///etc/hostname\">]>"
                             "<user><id>1</id><email>&f;</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("DOCTYPE alone") << QByteArray("login")
        << QByteArray(head + "<!DOCTYPE user><user><id>1</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;

    for (const char* unit : {"B", "kB", "KB", "MB", "GB", "TB"}) {
        QTest::newRow(qPrintable(QStringLiteral("credit unit %1").arg(QLatin1String(unit))))
            << QByteArray("currentCredit") << QByteArray("<user><data unit=\"") + unit + "\">1</data></user>" << true;
    }
    for (const char* unit : {"b", "mB", "KiB", "PB", "", " B", "BB"}) {
        QTest::newRow(qPrintable(QStringLiteral("credit bad unit '%1'").arg(QLatin1String(unit))))
            << QByteArray("currentCredit") << QByteArray("<user><data unit=\"") + unit + "\">1</data></user>" << false;
    }
    QTest::newRow("credit largest long") << QByteArray("currentCredit")
        << QByteArray("<user><data unit=\"B\">9223372036854775807</data></user>") << true;
    QTest::newRow("credit above long") << QByteArray("currentCredit")
        << QByteArray("<user><data unit=\"B\">9223372036854775808</data></user>") << false;
    QTest::newRow("credit fraction") << QByteArray("currentCredit")
        << QByteArray("<user><data unit=\"MB\">1.5</data></user>") << false;
    QTest::newRow("credit wrong root") << QByteArray("currentCredit")
        << QByteArray("<info><data unit=\"B\">1</data></info>") << false;

    QTest::newRow("search no files") << QByteArray("searchResult")
        << QByteArray("<search total=\"0\" total_pages=\"0\"/>") << true;
    QTest::newRow("search two files") << QByteArray("searchResult")
        << QByteArray("<search total=\"2\" total_pages=\"1\">" + searchFile("12", " position=\"1\"") + searchFile("")
                      + "</search>") << true;
    QTest::newRow("search total missing") << QByteArray("searchResult")
        << QByteArray("<search total_pages=\"0\"/>") << false;
    QTest::newRow("search total negative") << QByteArray("searchResult")
        << QByteArray("<search total=\"-1\" total_pages=\"0\"/>") << false;
    QTest::newRow("search total above unsignedInt") << QByteArray("searchResult")
        << QByteArray("<search total=\"4294967296\" total_pages=\"0\"/>") << false;
    QTest::newRow("search duration not digits") << QByteArray("searchResult")
        << QByteArray("<search total=\"1\" total_pages=\"1\">" + searchFile("1m") + "</search>") << false;
    QTest::newRow("search duration unit ms") << QByteArray("searchResult")
        << QByteArray("<search total=\"1\" total_pages=\"1\">" + QByteArray(searchFile("1")).replace("unit=\"s\"", "unit=\"ms\"")
                      + "</search>") << false;
    QTest::newRow("search position 0") << QByteArray("searchResult")
        << QByteArray("<search total=\"1\" total_pages=\"1\">" + searchFile("1", " position=\"0\"") + "</search>") << false;
    QTest::newRow("search file without thumbnail") << QByteArray("searchResult")
        << QByteArray("<search total=\"1\" total_pages=\"1\">"
                      + QByteArray(searchFile("1")).replace("<thumbnail>http://x/thumb/1.png</thumbnail>", "")
                      + "</search>") << false;

    QTest::newRow("file attributes valid") << QByteArray("fileAttributes")
        << QByteArray("<info><file><filename>a b.zip</filename><data unit=\"KB\">7</data>"
                      "<download_url>http://x/dl/1/a%20b.zip</download_url></file></info>") << true;
    QTest::newRow("file attributes missing link") << QByteArray("fileAttributes")
        << QByteArray("<info><file><filename>a</filename><data unit=\"KB\">7</data></file></info>") << false;
    QTest::newRow("file attributes two files") << QByteArray("fileAttributes")
        << QByteArray("<info><file><filename>a</filename><data unit=\"B\">7</data><download_url>u</download_url></file>"
                      "<file><filename>a</filename><data unit=\"B\">7</data><download_url>u</download_url></file></info>")
        << false;
    QTest::newRow("unknown schema") << QByteArray("nothing") << QByteArray(LoginValid) << false;
}

void TestReplyReaders::schemas()
{
    QFETCH(QByteArray, schema);
    QFETCH(QByteArray, document);
    QFETCH(bool, valid);
    ServerApi api(nullptr, QStringLiteral("127.0.0.1:1"));
    QCOMPARE(api.validateXml(schema, document), valid);
}

void TestReplyReaders::compiledSchemaServesEveryDocument()
{
    QFile file(QStringLiteral(":/xsd/searchResult"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const XmlSchemaValidator validator(file.readAll());
    QVERIFY2(validator.isReady(), qPrintable(validator.schemaError()));

    // Failures of every kind in between leave the compiled schema as it was.
    const QList<QPair<QByteArray, bool>> documents = {
        {"<search total=\"1\" total_pages=\"1\">" + searchFile("12") + "</search>", true},
        {"<search total_pages=\"0\"/>", false},
        {"<search total=\"1\"", false},
        {"<!DOCTYPE search [<!ENTITY e \"x\">]><search total=\"0\" total_pages=\"0\"/>", false},
        {QByteArray(), false},
        {"<search total=\"0\" total_pages=\"0\"/>", true},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& document : documents) {
            QString error;
            QCOMPARE(validator.check(document.first, &error), document.second);
            QCOMPARE(error.isEmpty(), document.second);
        }
    }

    // A schema that does not compile makes every document invalid, with its reason.
    const XmlSchemaValidator broken("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element/>");
    QVERIFY(!broken.isReady());
    QVERIFY(!broken.schemaError().isEmpty());
    QString error;
    QVERIFY(!broken.check(documents.at(0).first, &error));
    QCOMPARE(error, broken.schemaError());
}

void TestReplyReaders::toBytes_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("B") << qint64(123) << "B" << qint64(123);
    QTest::newRow("kB") << qint64(3) << "kB" << qint64(3072);
    QTest::newRow("KB") << qint64(3) << "KB" << qint64(3072);
    QTest::newRow("MB") << qint64(5) << "MB" << qint64(5242880);
    QTest::newRow("2 GB") << qint64(2) << "GB" << qint64(2147483648);
    QTest::newRow("TB") << qint64(7) << "TB" << qint64(7696581394432);
    QTest::newRow("zero") << qint64(0) << "TB" << qint64(0);
    QTest::newRow("mb is not a unit") << qint64(5) << "mb" << qint64(0);
    QTest::newRow("empty unit") << qint64(5) << "" << qint64(0);
    QTest::newRow("largest TB that fits") << qint64(8388607) << "TB" << qint64(8388607) * (qint64(1) << 40);
    QTest::newRow("TB overflow") << qint64(8388608) << "TB" << qint64(0);
    QTest::newRow("GB overflow") << std::numeric_limits<qint64>::max() << "GB" << qint64(0);
    QTest::newRow("negative overflow") << std::numeric_limits<qint64>::min() << "KB" << qint64(0);
    QTest::newRow("largest B") << std::numeric_limits<qint64>::max() << "B" << std::numeric_limits<qint64>::max();
}

void TestReplyReaders::toBytes()
{
    QFETCH(qint64, value);
    QFETCH(QString, unit);
    QFETCH(qint64, bytes);
    QCOMPARE(ServerApi::toBytes(value, unit), bytes);
}

void TestReplyReaders::creditReplyUnits_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("credit");

    QTest::newRow("2 GB") << QByteArray("<data unit=\"GB\">2</data>") << qint64(2147483648);
    QTest::newRow("kB") << QByteArray("<data unit=\"kB\">10</data>") << qint64(10240);
    QTest::newRow("KB") << QByteArray("<data unit=\"KB\">10</data>") << qint64(10240);
    QTest::newRow("B") << QByteArray("<data unit=\"B\">10</data>") << qint64(10);
    QTest::newRow("overflow is unreadable") << QByteArray("<data unit=\"TB\">9223372036854775807</data>") << qint64(0);
    QTest::newRow("negative is unreadable") << QByteArray("<data unit=\"B\">-5</data>") << qint64(0);
    QTest::newRow("negative in KB is unreadable") << QByteArray("<data unit=\"KB\">-1</data>") << qint64(0);
    QTest::newRow("largest negative is unreadable")
        << QByteArray("<data unit=\"B\">-9223372036854775808</data>") << qint64(0);
}

void TestReplyReaders::creditReplyUnits()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, credit);
    ApiFixture f;
    QVERIFY(f.signIn());
    f.service.setFault(QStringLiteral("credit"), StandInFault::document("<?xml version=\"1.0\"?><user>" + data + "</user>"));
    f.api->requestCurrentCredit();
    QVERIFY(f.waitForEvents(2));
    QCOMPARE(f.events, QStringList({"result:0", "credit"}));
    QCOMPARE(f.api->credit(), credit);
}

void TestReplyReaders::signInReaderStoresAccount()
{
    ApiFixture f;
    f.service.setFault(QStringLiteral("login"),
                       StandInFault::document("<?xml version=\"1.0\"?><user><id>77</id><email>x&amp;y@example.com</email>"
                                              "<data unit=\"GB\">2</data><hash>abc&lt;def</hash></user>"));
    f.api->login(QStringLiteral("someone"), QStringLiteral("digest"));
    QVERIFY(f.waitForEvents(1));
    QCOMPARE(f.events, QStringList({"result:0"}));
    QCOMPARE(f.api->userName(), QStringLiteral("someone"));
    QCOMPARE(f.api->userId(), QStringLiteral("77"));
    QCOMPARE(f.api->email(), QStringLiteral("x&y@example.com"));
    QCOMPARE(f.api->credit(), qint64(2147483648));
    QCOMPARE(f.api->loginHash(), QStringLiteral("abc<def"));
}

void TestReplyReaders::searchReader_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QList<int>>("durations");
    QTest::addColumn<qint64>("size"); // of every file in the reply

    const qint64 threeMB = qint64(3) << 20;
    QTest::newRow("no file") << QByteArray("<search total=\"5\" total_pages=\"1\"/>") << "search:5,1" << QList<int>()
                             << threeMB;
    QTest::newRow("durations empty and zero")
        << QByteArray("<search total=\"3\" total_pages=\"1\">" + searchFile("") + searchFile("0") + searchFile("3600")
                      + "</search>")
        << "search:3,1" << QList<int>{-1, 0, 3600} << threeMB;
    QTest::newRow("total above int is 0")
        << QByteArray("<search total=\"4294967295\" total_pages=\"2147483648\">" + searchFile("5") + "</search>")
        << "search:0,0" << QList<int>{5} << threeMB;
    QTest::newRow("largest int") << QByteArray("<search total=\"2147483647\" total_pages=\"1\"/>")
                                 << "search:2147483647,1" << QList<int>() << threeMB;
    QTest::newRow("negative size is unreadable")
        << QByteArray("<search total=\"2\" total_pages=\"1\">" + searchFile("5", QByteArray(), "<data unit=\"B\">-5</data>")
                      + searchFile("6", QByteArray(), "<data unit=\"MB\">-3</data>") + "</search>")
        << "search:2,1" << QList<int>{5, 6} << qint64(0);
    QTest::newRow("overflow is unreadable")
        << QByteArray("<search total=\"1\" total_pages=\"1\">"
                      + searchFile("5", QByteArray(), "<data unit=\"GB\">9223372036854775807</data>") + "</search>")
        << "search:1,1" << QList<int>{5} << qint64(0);
}

void TestReplyReaders::searchReader()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, event);
    QFETCH(QList<int>, durations);
    QFETCH(qint64, size);
    ApiFixture f;
    f.service.setFault(QStringLiteral("search2"), StandInFault::document(document));
    f.api->search(QStringLiteral("x"), 1, 10, 0);
    QVERIFY(f.waitForEvents(1));
    QCOMPARE(f.events, QStringList({event}));
    QCOMPARE(ServerApi::searchResults.size(), durations.size());
    for (int i = 0; i < durations.size(); ++i) {
        const SearchedFile& file = ServerApi::searchResults.at(i);
        QCOMPARE(file.duration, durations.at(i));
        QCOMPARE(file.fileName, QStringLiteral("a.avi"));
        QCOMPARE(file.size, size);
        QCOMPARE(file.downloadUrl, QStringLiteral("http://x/dl/1/a.avi"));
        QCOMPARE(file.originalUrl, QStringLiteral("http://x/file/1/a.avi"));
        QCOMPARE(file.thumbnailUrl, QStringLiteral("http://x/thumb/1.png"));
    }
}

void TestReplyReaders::searchReaderMatchesCatalogue()
{
    // The stand-in's own page 2 of 20 results, names with "&", "#", "%" and
    // non-ASCII letters among them: read back exactly, in reply order.
    ApiFixture f;
    const QList<const StandInFile*> all = f.service.catalogue().search(QString(), 0);
    f.api->search(QString(), 2, 20, 0);
    QVERIFY(f.waitForEvents(1));
    QCOMPARE(f.events, QStringList({QStringLiteral("search:%1,%2").arg(all.size()).arg((all.size() + 19) / 20)}));
    QCOMPARE(ServerApi::searchResults.size(), 20);
    const QString base = QString::fromLatin1(f.service.baseUrl());
    for (int i = 0; i < 20; ++i) {
        const StandInFile& expected = *all.at(20 + i);
        const SearchedFile& got = ServerApi::searchResults.at(i);
        QCOMPARE(got.fileName, expected.name);
        QCOMPARE(got.size, expected.size);
        QCOMPARE(got.duration, expected.duration);
        QCOMPARE(got.downloadUrl, base + QString::fromLatin1(expected.directPath()));
        QCOMPARE(got.originalUrl, base + QString::fromLatin1(expected.pagePath()));
        QCOMPARE(got.thumbnailUrl, expected.hasThumbnail ? base + QString::fromLatin1(expected.thumbnailPath()) : QString());
    }
}

void TestReplyReaders::fileAttributes_data()
{
    // `reply` empty: the stand-in's own answer for the link; otherwise that
    // document is the answer, for a file named "n.zip" at "http://x/dl/1/n.zip".
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("known");
    QTest::addColumn<qint64>("size");

    QTest::newRow("page link") << QStringLiteral("page") << QByteArray() << true << (qint64(5) << 20);
    QTest::newRow("direct link") << QStringLiteral("direct") << QByteArray() << true << (qint64(5) << 20);
    QTest::newRow("unknown link") << QStringLiteral("http://127.0.0.1:1/file/99999/none.zip") << QByteArray() << false
                                  << qint64(-1);
    QTest::newRow("not a link") << QStringLiteral("just words & more") << QByteArray() << false << qint64(-1);

    const auto info = [](const QByteArray& data) {
        return "<?xml version=\"1.0\"?><info><file><filename>n.zip</filename>" + data
               + "<download_url>http://x/dl/1/n.zip</download_url></file></info>";
    };
    QTest::newRow("size of 0") << QStringLiteral("page") << info("<data unit=\"KB\">0</data>") << true << qint64(0);
    QTest::newRow("negative size is unreadable")
        << QStringLiteral("page") << info("<data unit=\"B\">-5</data>") << true << qint64(0);
    QTest::newRow("negative size in GB is unreadable")
        << QStringLiteral("page") << info("<data unit=\"GB\">-1</data>") << true << qint64(0);
    QTest::newRow("overflow is unreadable")
        << QStringLiteral("page") << info("<data unit=\"TB\">9223372036854775807</data>") << true << qint64(0);
}

void TestReplyReaders::fileAttributes()
{
    QFETCH(QString, link);
    QFETCH(QByteArray, reply);
    QFETCH(bool, known);
    QFETCH(qint64, size);
    ApiFixture f;
    // A file whose name needs every kind of encoding on the way there and back.
    const StandInFile file = f.service.catalogue().addFile(QStringLiteral("Tom & Jerry #2 100% žluť.mkv"), 5 << 20);
    const QString base = QString::fromLatin1(f.service.baseUrl());
    if (link == QLatin1String("page"))
        link = base + QString::fromLatin1(file.pagePath());
    else if (link == QLatin1String("direct"))
        link = base + QString::fromLatin1(file.directPath());
    if (!reply.isEmpty())
        f.service.setFault(QStringLiteral("get_info"), StandInFault::document(reply));

    QNetworkAccessManager manager;
    QNetworkReply* answer = manager.get(QNetworkRequest(f.api->fileInfoUrl(link)));
    QSignalSpy finished(answer, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QPointer<QNetworkReply> watch(answer);
    QString fileName = QStringLiteral("old");
    QString downloadUrl = QStringLiteral("old");
    qint64 fileSize = 1;
    f.api->parseFileAttributes(answer, fileName, fileSize, downloadUrl);
    QVERIFY(!answer);
    QCOMPARE(fileSize, size);
    if (!known) {
        QVERIFY(fileName.isEmpty());
        QVERIFY(downloadUrl.isEmpty());
    } else if (reply.isEmpty()) {
        QCOMPARE(fileName, file.name);
        QCOMPARE(downloadUrl, base + QString::fromLatin1(file.directPath()));
    } else {
        QCOMPARE(fileName, QStringLiteral("n.zip"));
        QCOMPARE(downloadUrl, QStringLiteral("http://x/dl/1/n.zip"));
    }
    QTRY_VERIFY(watch.isNull()); // released later by the reader
}

void TestReplyReaders::debugOutputHidesSecrets_data()
{
    // Sign-in replies that fail their schema but carry the hash ("HASH" is
    // replaced by the real one).
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("hash element closed") << QByteArray("<user><id>1</id><hash>HASH</hash></user>");
    QTest::newRow("cut off inside the hash")
        << QByteArray("<user><id>1</id><email>e</email><data unit=\"B\">0</data><hash>HASH");
    QTest::newRow("cut off inside the start tag") << QByteArray("<user><id>1</id><hash a=\"HASH");
    QTest::newRow("namespace prefix") << QByteArray("<user xmlns:a=\"urn:x\"><id>1</id><a:hash>HASH</a:hash></user>");
    QTest::newRow("namespace prefix, cut off") << QByteArray("<user xmlns:a=\"urn:x\"><id>1</id><a:hash>HASH");
    QTest::newRow("two hashes, the second cut off")
        << QByteArray("<user><hash>HASH</hash ><id>1</id><hash xml:space=\"preserve\">HASH");
}

void TestReplyReaders::debugOutputHidesSecrets()
{
    QFETCH(QByteArray, reply);
    MessageCapture capture;
    ApiFixture f;
    const QString digest = ApiFixture::demoDigest();
    QVERIFY(f.signIn());
    const QString hash = f.api->loginHash();
    QVERIFY(!hash.isEmpty());
    f.api->requestCurrentCredit();
    QVERIFY(f.waitForEvents(2));

    // A sign-in reply that fails its schema but carries a hash, and failing
    // requests of every kind.
    f.service.setFault(QStringLiteral("login"), StandInFault::document(reply.replace("HASH", hash.toLatin1())));
    f.api->login(QStringLiteral("demo"), digest);
    QVERIFY(f.waitForEvents(4));
    f.service.setFault(QStringLiteral("login"), StandInFault::httpError(500));
    f.service.setFault(QStringLiteral("credit"), StandInFault::httpError(500));
    f.api->login(QStringLiteral("demo"), digest);
    f.api->requestCurrentCredit();
    QVERIFY(f.waitForEvents(8));

    QVERIFY(capture.anyContains(QStringLiteral("Error in received login xml")));
    QVERIFY(capture.anyContains(QStringLiteral("Server api: login error")));
    QVERIFY2(!capture.anyContains(digest), qPrintable(capture.lines.join('\n')));
    QVERIFY2(!capture.anyContains(hash), qPrintable(capture.lines.join('\n')));
}

void TestReplyReaders::debugOutputTakesReplyBytesLiterally()
{
    MessageCapture capture;
    ApiFixture f;
    const QByteArray odd = "<p>100% %s %n %d %1 %2</p>";
    f.service.setFault(QStringLiteral("search2"), StandInFault::document(odd));
    f.api->search(QStringLiteral("x"), 1, 10, 0);
    QVERIFY(f.waitForEvents(2));
    QVERIFY2(capture.anyContains(QStringLiteral("Error in received search result xml:\n") + QString::fromLatin1(odd)),
             qPrintable(capture.lines.join('\n')));
}

QTEST_MAIN(TestReplyReaders)
#include "tst_replyreaders.moc"
