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

// List that captureMessage appends to; it is null whenever no MessageCapture is alive, and then
// messages are only passed on.
QStringList* capturedMessages = nullptr;
// Handler that was installed before the current MessageCapture. captureMessage forwards to it, and
// the destructor puts it back. These two globals hold one capture at a time.
QtMessageHandler previousHandler = nullptr;

// Stores only the message text; type and context are ignored here. The call is then forwarded
// unchanged, so output still reaches the previous handler while it is being recorded.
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
    // Sets the target list before installing the handler, so the handler has a list from its first
    // call.
    MessageCapture()
    {
        capturedMessages = &lines;
        previousHandler = qInstallMessageHandler(captureMessage);
    }
    // Restores the saved handler first and only then clears the list pointer, so a message logged
    // during teardown still finds the list.
    ~MessageCapture()
    {
        qInstallMessageHandler(previousHandler);
        capturedMessages = nullptr;
    }
    // Plain substring search over every captured line, in order. It is true as soon as one line
    // holds `text`.
    bool anyContains(const QString& text) const
    {
        for (const QString& line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    // Each captured message in arrival order; a multi-line message stays one entry.
    QStringList lines;
};

// Valid sign-in document with its own XML declaration and a credit of 2 GB. It is also cut to 60
// bytes for the "truncated" row.
const char* const LoginValid =
    "<?xml version=\"1.0\"?><user><id>42</id><email>a@example.com</email><data unit=\"GB\">2</data><hash>h</hash></user>";

QByteArray searchFile(const QByteArray& duration, const QByteArray& extra = QByteArray(),
                      const QByteArray& data = "<data unit=\"MB\">3</data>")
{
    return "<file" + extra + "><filename>a.avi</filename>" + data
           + "<download_url>http://x/dl/1/a.avi</download_url><original_url>http://x/file/1/a.avi</original_url>"
           "<duration unit=\"s\">" + duration + "</duration><thumbnail>http://x/thumb/1.png</thumbnail></file>";
}

// The valid body of each kind of reply (without its XML declaration); sizes
// are 7 GB, so that a credit that was read shows.
QByteArray validBody(const QString& kind)
{
    // Any kind other than the first three falls through to the file-information body, which is why
    // "file information" in ReplyKinds needs no branch of its own.
    if (kind == QLatin1String("login"))
        return "<user><id>42</id><email>a@example.com</email><data unit=\"GB\">7</data><hash>h</hash></user>";
    if (kind == QLatin1String("credit"))
        return "<user><data unit=\"GB\">7</data></user>";
    if (kind == QLatin1String("search"))
        return "<search total=\"1\" total_pages=\"1\">" + searchFile("5") + "</search>";
    return "<info><file><filename>n.zip</filename><data unit=\"GB\">7</data>"
           "<download_url>http://x/dl/1/n.zip</download_url></file></info>";
}

// The 38-byte declaration that paddedTo and the hostile rows put in front of a body.
const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// `body` with a comment after the declaration that makes the whole `size` bytes.
QByteArray paddedTo(const QByteArray& body, qint64 size)
{
    // The head is Declaration plus "<!--", 42 bytes, and the tail is "-->" plus the body. For the
    // 37-byte credit body the tail is 40 bytes, so padding is size - 82 'x' bytes. `size` must be
    // at least head plus tail. The comment keeps the body, and so the values read from it,
    // identical across sizes.
    const QByteArray head = Declaration + "<!--";
    const QByteArray tail = "-->" + body;
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// `text` (printable ASCII) in EBCDIC code page 037.
QByteArray ibm037(const QByteArray& text)
{
    // Indexed by character minus 0x20: 95 entries, one for each printable ASCII character from
    // space to '~'.
    static const char table[] =
        "\x40\x5A\x7F\x7B\x5B\x6C\x50\x7D\x4D\x5D\x5C\x4E\x6B\x60\x4B\x61\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7"
        "\xF8\xF9\x7A\x5E\x4C\x7E\x6E\x6F\x7C\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4\xD5\xD6"
        "\xD7\xD8\xD9\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xBA\xE0\xBB\xB0\x6D\x79\x81\x82\x83\x84\x85\x86\x87"
        "\x88\x89\x91\x92\x93\x94\x95\x96\x97\x98\x99\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xC0\x4F\xD0\xA1";
    // Builds the output one byte per input character, so the result has the same length as `text`.
    QByteArray out;
    for (const char c : text) {
        // In debug builds this keeps the index inside the 95-entry table. Callers pass only
        // declarations and validBody bodies.
        Q_ASSERT(c >= 0x20 && c < 0x7F);
        out += table[c - 0x20];
    }
    return out;
}

// Latin-1 text widened to QString, whose UTF-16 code units are copied as they lie in memory, two
// bytes each.
QByteArray utf16WithByteOrderMark(const QByteArray& text)
{
    const QString s = QString::fromLatin1(text);
    // FF FE is the little-endian UTF-16 byte order mark. It is prepended to the raw code units, so
    // the reply starts with a mark and then a declaration that names UTF-16.
    return "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// `body` with a byte that is no UTF-8 (a letter in windows-1250) inside a
// text value, or in a comment where the reply has no text.
QByteArray withStrayByte(const QString& kind, QByteArray body)
{
    // `body` arrives by value, so replace changes only this copy. Sign-in replies get the byte
    // inside the e-mail address.
    if (kind == QLatin1String("login"))
        return body.replace("a@example.com", "a\x9A@example.com");
    // A credit reply has no text value besides its number, so the byte goes into a comment in
    // front of `<data`.
    if (kind == QLatin1String("credit"))
        return body.replace("<data", "<!--\x9A--><data");
    // Search and file-information replies get the byte at the start of the first file name.
    return body.replace("<filename>", "<filename>\x9A");
}

// `body` whose root start tag holds `count` more attributes.
QByteArray withRootAttributes(QByteArray body, int count)
{
    // Each attribute is ` a<i>="1"`. With count 3 that gives ` a0="1" a1="1" a2="1"`, so names
    // never repeat.
    QByteArray attributes;
    for (int i = 0; i < count; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    // End of the root name: the first space if it lies inside the first tag, otherwise the first
    // '>'. For `<search total=...` that is the space at 7; for `<user><id>...` the first space
    // comes later, so the '>' at 5 is used. The body must not start with a declaration.
    const qsizetype rootNameEnd = body.indexOf(' ') > 0 && body.indexOf(' ') < body.indexOf('>') ? body.indexOf(' ')
                                                                                                  : body.indexOf('>');
    return body.insert(rootNameEnd, attributes);
}

// The stand-in's file-information answer, made `document`, once it has
// finished; null when it did not come.
QNetworkReply* fileInfoAnswer(ApiFixture& f, QNetworkAccessManager& manager, const QByteArray& document)
{
    // Makes the service answer get_info with exactly `document`, then asks for the information of
    // a fixed link. The link only selects the answer; the document decides what is read.
    f.service.setFault(QStringLiteral("get_info"), StandInFault::document(document));
    QNetworkReply* answer = manager.get(QNetworkRequest(f.api->fileInfoUrl(QStringLiteral("http://x/file/1/n.zip"))));
    QSignalSpy finished(answer, &QNetworkReply::finished);
    // Waits up to ten seconds for finished. On timeout the caller gets null, but the request
    // itself is left running.
    return finished.wait(10000) ? answer : nullptr;
}

// The four kinds that validBody, withStrayByte and checkReply tell apart, by exactly these
// strings.
const QStringList ReplyKinds = {QStringLiteral("login"), QStringLiteral("credit"), QStringLiteral("search"),
                                QStringLiteral("file information")};

}

// Drives ServerApi against the fixture's service. The *_data slots build tables and each matching
// slot runs once per row; init runs before every row.
class TestReplyReaders : public QObject
{
    Q_OBJECT

    // Sends `reply` as the answer of `kind` and checks that it is read (the
    // values of validBody) or ends on the path of an unreadable reply.
    static void checkReply(const QString& kind, const QByteArray& reply, bool readable);

private slots:
    // Runs before each test function and each data row.
    void init();

    void schemas_data();
    void schemas();
    void compiledSchemaServesEveryDocument();
    void toBytes_data();
    void toBytes();
    void creditReplyUnits_data();
    void creditReplyUnits();

    void signInReaderStoresAccount();
    void signInHashIsOneHeaderToken_data();
    void signInHashIsOneHeaderToken();
    void searchReader_data();
    void searchReader();
    void searchReaderMatchesCatalogue();
    void fileAttributes_data();
    void fileAttributes();

    // Each hostile row runs through checkReply with readable false, for all four kinds.
    void hostileReplies_data();
    void hostileReplies();
    void replySizeLimits_data();
    void replySizeLimits();
    void readableReplyForms_data();
    void readableReplyForms();
    void valuesStartingWithByteOrderMark_data();
    void valuesStartingWithByteOrderMark();
    void validatorLimits_data();
    void validatorLimits();
    void hashFilter_data();
    void hashFilter();

    void debugOutputHidesSecrets_data();
    void debugOutputHidesSecrets();
    void debugOutputTakesReplyBytesLiterally();
};

void TestReplyReaders::init()
{
    // Any "QObject::connect" warning printed during a test, such as a failed signal connection in
    // the code under test, fails that test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
}

// Columns: the schema name passed to validateXml, the document, and whether it must pass. Rows
// cover order, extra and missing elements, number ranges, units and DOCTYPE.
void TestReplyReaders::schemas_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("valid");

    // Same bytes as Declaration, used to put a declaration in front of the DOCTYPE rows.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    QTest::newRow("login valid") << QByteArray("login") << QByteArray(LoginValid) << true;
    // Empty e-mail and hash text still pass, so emptiness is left to the readers.
    QTest::newRow("login without declaration") << QByteArray("login")
        << QByteArray("<user><id>1</id><email></email><data unit=\"B\">0</data><hash></hash></user>") << true;
    QTest::newRow("login missing hash") << QByteArray("login")
        << QByteArray("<user><id>1</id><email>e</email><data unit=\"B\">0</data></user>") << false;
    QTest::newRow("login reordered") << QByteArray("login")
        << QByteArray("<user><email>e</email><id>1</id><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("login extra element") << QByteArray("login")
        << QByteArray("<user><id>1</id><email>e</email><data unit=\"B\">0</data><hash>h</hash><x/></user>") << false;
    // 2147483648 is one above the largest 32-bit int, so the id type is int-bounded.
    QTest::newRow("login id above int") << QByteArray("login")
        << QByteArray("<user><id>2147483648</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("login id not a number") << QByteArray("login")
        << QByteArray("<user><id>x</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("login unit missing") << QByteArray("login")
        << QByteArray("<user><id>1</id><email>e</email><data>5</data><hash>h</hash></user>") << false;
    QTest::newRow("login with namespace") << QByteArray("login")
        << QByteArray("<user xmlns=\"urn:x\"><id>1</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    // The service's refusal answer is a different document, so it must fail the sign-in schema
    // rather than be read as an account.
    QTest::newRow("refusal is not a login document") << QByteArray("login") << ApiHandler::refusalDocument() << false;
    QTest::newRow("truncated") << QByteArray("login") << QByteArray(LoginValid).left(60) << false;
    QTest::newRow("empty") << QByteArray("login") << QByteArray() << false;
    // Every DOCTYPE is refused, whether it declares an internal entity, an external one, or
    // nothing at all ("DOCTYPE alone").
    QTest::newRow("DOCTYPE with an entity") << QByteArray("login")
        << QByteArray(head + "<!DOCTYPE user [<!ENTITY n \"42\">]>"
                             "<user><id>&n;</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("DOCTYPE with an external entity") << QByteArray("login")
        << QByteArray(head + "<!DOCTYPE user [<!ENTITY f SYSTEM \"file:///etc/hostname\">]>"
                             "<user><id>1</id><email>&f;</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;
    QTest::newRow("DOCTYPE alone") << QByteArray("login")
        << QByteArray(head + "<!DOCTYPE user><user><id>1</id><email>e</email><data unit=\"B\">0</data><hash>h</hash></user>") << false;

    // Exactly these six unit strings are accepted. Case matters except that kB and KB both pass;
    // "mB", "b" and "KiB" fail below.
    for (const char* unit : {"B", "kB", "KB", "MB", "GB", "TB"}) {
        QTest::newRow(qPrintable(QStringLiteral("credit unit %1").arg(QLatin1String(unit))))
            << QByteArray("currentCredit") << QByteArray("<user><data unit=\"") + unit + "\">1</data></user>" << true;
    }
    // Includes the empty string, a leading space and a doubled letter, so the unit must match one
    // allowed value exactly.
    for (const char* unit : {"b", "mB", "KiB", "PB", "", " B", "BB"}) {
        QTest::newRow(qPrintable(QStringLiteral("credit bad unit '%1'").arg(QLatin1String(unit))))
            << QByteArray("currentCredit") << QByteArray("<user><data unit=\"") + unit + "\">1</data></user>" << false;
    }
    // 9223372036854775807 is the largest qint64. One more, on the next row, is refused by the
    // schema itself.
    QTest::newRow("credit largest long") << QByteArray("currentCredit")
        << QByteArray("<user><data unit=\"B\">9223372036854775807</data></user>") << true;
    QTest::newRow("credit above long") << QByteArray("currentCredit")
        << QByteArray("<user><data unit=\"B\">9223372036854775808</data></user>") << false;
    // Only whole numbers are taken, even in a unit where 1.5 would be a whole number of bytes.
    QTest::newRow("credit fraction") << QByteArray("currentCredit")
        << QByteArray("<user><data unit=\"MB\">1.5</data></user>") << false;
    QTest::newRow("credit wrong root") << QByteArray("currentCredit")
        << QByteArray("<info><data unit=\"B\">1</data></info>") << false;

    // An empty search element with both counts is a valid reply with no files.
    QTest::newRow("search no files") << QByteArray("searchResult")
        << QByteArray("<search total=\"0\" total_pages=\"0\"/>") << true;
    // Two files: the first carries a position attribute and a 12 s duration, the second has an
    // empty duration. Both forms are valid.
    QTest::newRow("search two files") << QByteArray("searchResult")
        << QByteArray("<search total=\"2\" total_pages=\"1\">" + searchFile("12", " position=\"1\"") + searchFile("")
                      + "</search>") << true;
    QTest::newRow("search total missing") << QByteArray("searchResult")
        << QByteArray("<search total_pages=\"0\"/>") << false;
    // total is unsigned: -1 is refused, and 4294967296 (one above the 32-bit unsigned range) on
    // the next row is refused too.
    QTest::newRow("search total negative") << QByteArray("searchResult")
        << QByteArray("<search total=\"-1\" total_pages=\"0\"/>") << false;
    QTest::newRow("search total above unsignedInt") << QByteArray("searchResult")
        << QByteArray("<search total=\"4294967296\" total_pages=\"0\"/>") << false;
    QTest::newRow("search duration not digits") << QByteArray("searchResult")
        << QByteArray("<search total=\"1\" total_pages=\"1\">" + searchFile("1m") + "</search>") << false;
    // Only the unit "s" is allowed for durations.
    QTest::newRow("search duration unit ms") << QByteArray("searchResult")
        << QByteArray("<search total=\"1\" total_pages=\"1\">" + QByteArray(searchFile("1")).replace("unit=\"s\"", "unit=\"ms\"")
                      + "</search>") << false;
    // Positions start at 1, so 0 is refused.
    QTest::newRow("search position 0") << QByteArray("searchResult")
        << QByteArray("<search total=\"1\" total_pages=\"1\">" + searchFile("1", " position=\"0\"") + "</search>") << false;
    // Every search file must carry a thumbnail element.
    QTest::newRow("search file without thumbnail") << QByteArray("searchResult")
        << QByteArray("<search total=\"1\" total_pages=\"1\">"
                      + QByteArray(searchFile("1")).replace("<thumbnail>http://x/thumb/1.png</thumbnail>", "")
                      + "</search>") << false;

    QTest::newRow("file attributes valid") << QByteArray("fileAttributes")
        << QByteArray("<info><file><filename>a b.zip</filename><data unit=\"KB\">7</data>"
                      "<download_url>http://x/dl/1/a%20b.zip</download_url></file></info>") << true;
    QTest::newRow("file attributes missing link") << QByteArray("fileAttributes")
        << QByteArray("<info><file><filename>a</filename><data unit=\"KB\">7</data></file></info>") << false;
    // A file-information reply holds exactly one file.
    QTest::newRow("file attributes two files") << QByteArray("fileAttributes")
        << QByteArray("<info><file><filename>a</filename><data unit=\"B\">7</data><download_url>u</download_url></file>"
                      "<file><filename>a</filename><data unit=\"B\">7</data><download_url>u</download_url></file></info>")
        << false;
    // A schema name with no compiled schema makes every document invalid.
    QTest::newRow("unknown schema") << QByteArray("nothing") << QByteArray(LoginValid) << false;
}

void TestReplyReaders::schemas()
{
    QFETCH(QByteArray, schema);
    QFETCH(QByteArray, document);
    QFETCH(bool, valid);
    // The address is never contacted: validateXml only checks the document against the named
    // schema.
    ServerApi api(nullptr, QStringLiteral("127.0.0.1:1"));
    QCOMPARE(api.validateXml(schema, document), valid);
}

void TestReplyReaders::compiledSchemaServesEveryDocument()
{
    // The search schema is read from the program's resources under this path.
    QFile file(QStringLiteral(":/xsd/searchResult"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compiled once here. The loop below then checks that one object again and again.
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
    // Three rounds of the same mixed sequence. After a failure the next valid document must still
    // pass, and the error text is filled exactly when the check fails.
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
    // For a schema that never compiled, check reports the schema's own error as the document's
    // error.
    QCOMPARE(error, broken.schemaError());
}

void TestReplyReaders::toBytes_data()
{
    // toBytes takes a count and a unit string. An unknown unit or any result that would not fit in
    // qint64 gives 0.
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("B") << qint64(123) << "B" << qint64(123);
    // kB and KB are both 1024: 3 × 1024 = 3072.
    QTest::newRow("kB") << qint64(3) << "kB" << qint64(3072);
    QTest::newRow("KB") << qint64(3) << "KB" << qint64(3072);
    // 5 × 2^20 = 5242880, and 2 GB below is 2 × 2^30 = 2147483648.
    QTest::newRow("MB") << qint64(5) << "MB" << qint64(5242880);
    QTest::newRow("2 GB") << qint64(2) << "GB" << qint64(2147483648);
    // 7 × 2^40 = 7 × 1099511627776 = 7696581394432.
    QTest::newRow("TB") << qint64(7) << "TB" << qint64(7696581394432);
    QTest::newRow("zero") << qint64(0) << "TB" << qint64(0);
    // Units are case-sensitive, so "mb" is unknown and gives 0, as does an empty unit.
    QTest::newRow("mb is not a unit") << qint64(5) << "mb" << qint64(0);
    QTest::newRow("empty unit") << qint64(5) << "" << qint64(0);
    // 8388607 is 2^23 - 1, and times 2^40 it is 2^63 - 2^40, which still fits. 8388608 × 2^40 is
    // 2^63, one past the largest qint64, so that row gives 0.
    QTest::newRow("largest TB that fits") << qint64(8388607) << "TB" << qint64(8388607) * (qint64(1) << 40);
    QTest::newRow("TB overflow") << qint64(8388608) << "TB" << qint64(0);
    // Any multiplication that would leave the qint64 range gives 0, whether too large or, as with
    // the minimum in KB, too small.
    QTest::newRow("GB overflow") << std::numeric_limits<qint64>::max() << "GB" << qint64(0);
    QTest::newRow("negative overflow") << std::numeric_limits<qint64>::min() << "KB" << qint64(0);
    // Bytes multiply by one, so even the largest qint64 comes back unchanged.
    QTest::newRow("largest B") << std::numeric_limits<qint64>::max() << "B" << std::numeric_limits<qint64>::max();
}

void TestReplyReaders::toBytes()
{
    QFETCH(qint64, value);
    QFETCH(QString, unit);
    QFETCH(qint64, bytes);
    // toBytes is static, so no ServerApi instance is needed.
    QCOMPARE(ServerApi::toBytes(value, unit), bytes);
}

void TestReplyReaders::creditReplyUnits_data()
{
    // Each row wraps `data` in a credit reply. The expected credit is what credit() holds
    // afterwards.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("credit");

    QTest::newRow("2 GB") << QByteArray("<data unit=\"GB\">2</data>") << qint64(2147483648);
    QTest::newRow("kB") << QByteArray("<data unit=\"kB\">10</data>") << qint64(10240);
    QTest::newRow("KB") << QByteArray("<data unit=\"KB\">10</data>") << qint64(10240);
    QTest::newRow("B") << QByteArray("<data unit=\"B\">10</data>") << qint64(10);
    // Values that pass the schema but cannot become a byte count still produce the "credit" event;
    // credit() then reads 0.
    QTest::newRow("overflow is unreadable") << QByteArray("<data unit=\"TB\">9223372036854775807</data>") << qint64(0);
    QTest::newRow("negative is unreadable") << QByteArray("<data unit=\"B\">-5</data>") << qint64(0);
    QTest::newRow("negative in KB is unreadable") << QByteArray("<data unit=\"KB\">-1</data>") << qint64(0);
    // -9223372036854775808 is the smallest qint64.
    QTest::newRow("largest negative is unreadable")
        << QByteArray("<data unit=\"B\">-9223372036854775808</data>") << qint64(0);
}

void TestReplyReaders::creditReplyUnits()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, credit);
    ApiFixture f;
    // Sign in first: a credit request follows an account. events already holds "result:0" from the
    // sign-in, so waiting for 2 means one more event.
    QVERIFY(f.signIn());
    // Only the credit answer is replaced; the sign-in before it used the service's normal reply.
    f.service.setFault(QStringLiteral("credit"), StandInFault::document("<?xml version=\"1.0\"?><user>" + data + "</user>"));
    f.api->requestCurrentCredit();
    QVERIFY(f.waitForEvents(2));
    QCOMPARE(f.events, QStringList({"result:0", "credit"}));
    QCOMPARE(f.api->credit(), credit);
}

void TestReplyReaders::signInReaderStoresAccount()
{
    ApiFixture f;
    // Escaped characters in the reply: &amp; and &lt; must come back as & and < in the stored
    // values.
    f.service.setFault(QStringLiteral("login"),
                       StandInFault::document("<?xml version=\"1.0\"?><user><id>77</id><email>x&amp;y@example.com</email>"
                                              "<data unit=\"GB\">2</data><hash>abc&lt;def</hash></user>"));
    // The user name stored is the one passed to login, not a value from the reply.
    f.api->login(QStringLiteral("someone"), QStringLiteral("digest"));
    QVERIFY(f.waitForEvents(1));
    QCOMPARE(f.events, QStringList({"result:0"}));
    QCOMPARE(f.api->userName(), QStringLiteral("someone"));
    QCOMPARE(f.api->userId(), QStringLiteral("77"));
    QCOMPARE(f.api->email(), QStringLiteral("x&y@example.com"));
    // 2 GB read from the reply, stored in bytes: 2147483648.
    QCOMPARE(f.api->credit(), qint64(2147483648));
    QCOMPARE(f.api->loginHash(), QStringLiteral("abc<def"));
}

// The hash goes into the cookie header of every download: one that is not a
// single token fails the sign-in as an unreadable reply does, and the account
// of the last good sign-in stays as it was.
void TestReplyReaders::signInHashIsOneHeaderToken_data()
{
    QTest::addColumn<QByteArray>("hash"); // as the reply writes it
    QTest::addColumn<QString>("read");    // empty: refused
    // Hex digits pass through unchanged.
    QTest::newRow("hex") << QByteArray("4f9a0c1d2e3b") << QStringLiteral("4f9a0c1d2e3b");
    // Every printable ASCII character but space, ';' and ','. &, < and > are escaped in the XML
    // and read back as plain characters.
    QTest::newRow("printable ASCII") << QByteArray("A-z_0.9~+/=!#$%&amp;'*^`|&lt;&gt;:?@[]{}\\\"")
                                     << QStringLiteral("A-z_0.9~+/=!#$%&'*^`|<>:?@[]{}\\\"");
    // Character references place a real CR and LF into the parsed hash, which would end the cookie
    // header line. The reply must be refused.
    QTest::newRow("CR LF and a header") << QByteArray("abc&#13;&#10;X-Injected: 1") << QString();
    QTest::newRow("LF and a header") << QByteArray("abc&#10;X-Injected: 1") << QString();
    QTest::newRow("CR") << QByteArray("abc&#13;") << QString();
    QTest::newRow("tab") << QByteArray("a&#9;b") << QString();
    // Space, semicolon and comma would split the cookie value, so each is refused even once.
    QTest::newRow("space") << QByteArray("a b") << QString();
    QTest::newRow("leading space") << QByteArray(" ab") << QString();
    QTest::newRow("another cookie") << QByteArray("ab; admin=1") << QString();
    QTest::newRow("semicolon") << QByteArray("a;b") << QString();
    QTest::newRow("comma") << QByteArray("a,b") << QString();
    QTest::newRow("DEL") << QByteArray("a&#127;b") << QString();
    // Raw UTF-8 bytes of a non-ASCII letter; the hash must be ASCII only.
    QTest::newRow("non-ASCII letter") << QByteArray("caf\xc3\xa9") << QString();
    // U+202E given as a reference is still outside printable ASCII.
    QTest::newRow("bidi control") << QByteArray("ab&#x202E;") << QString();
}

void TestReplyReaders::signInHashIsOneHeaderToken()
{
    QFETCH(QByteArray, hash);
    QFETCH(QString, read);
    ApiFixture f;
    // A good sign-in first, so there is an account whose hash, name and credit the refused reply
    // must not change.
    QVERIFY(f.signIn());
    const QString before = f.api->loginHash();
    const qint64 credit = f.api->credit();
    QVERIFY(!before.isEmpty());

    // Clear the events so the counts below cover only this second sign-in.
    f.events.clear();
    f.service.setFault(QStringLiteral("login"),
                       StandInFault::document("<?xml version=\"1.0\" encoding=\"UTF-8\"?><user><id>77</id>"
                                              "<email>x@example.com</email><data unit=\"B\">5</data><hash>"
                                              + hash + "</hash></user>"));
    f.api->login(QStringLiteral("someone"), QStringLiteral("digest"));
    // An empty expected value marks a row that must be refused; otherwise the new hash replaces
    // the old one.
    if (!read.isEmpty()) {
        QVERIFY(f.waitForEvents(1));
        QCOMPARE(f.events, QStringList({"result:0"}));
        QCOMPARE(f.api->loginHash(), read);
        QCOMPARE(f.api->userName(), QStringLiteral("someone"));
        return;
    }
    QVERIFY(f.waitForEvents(2));
    // A refused hash fails like an unreadable reply: an error box, then result 2, with the text
    // checked on the next line.
    QCOMPARE(f.events, QStringList({"box:Error", "result:2"}));
    QCOMPARE(f.prompter.calls().at(0).text,
             QStringLiteral("Signing in failed, server communication error.\nPlease try again."));
    QCOMPARE(f.api->loginHash(), before);
    // Even the user name passed to login is not taken over; the demo account from signIn remains.
    QCOMPARE(f.api->userName(), StandInAccounts::demoName());
    QCOMPARE(f.api->credit(), credit);
    // Nothing from the refused reply is kept, not even its id.
    QVERIFY(f.api->userId() != QLatin1String("77"));
}

void TestReplyReaders::searchReader_data()
{
    // Each row gives a search document, the event it must produce ("search:total,pages"), each
    // file's duration, and one size that every file in it must have.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QList<int>>("durations");
    QTest::addColumn<qint64>("size"); // of every file in the reply

    // 3 << 20 = 3145728, the default size searchFile writes.
    const qint64 threeMB = qint64(3) << 20;
    QTest::newRow("no file") << QByteArray("<search total=\"5\" total_pages=\"1\"/>") << "search:5,1" << QList<int>()
                             << threeMB;
    // An empty duration reads as -1; "0" stays a real 0 and "3600" is read as it stands.
    QTest::newRow("durations empty and zero")
        << QByteArray("<search total=\"3\" total_pages=\"1\">" + searchFile("") + searchFile("0") + searchFile("3600")
                      + "</search>")
        << "search:3,1" << QList<int>{-1, 0, 3600} << threeMB;
    // 4294967295 passes the unsigned schema but is above int, as is 2147483648 pages. Both counts
    // then read as 0, while the file is still read.
    QTest::newRow("total above int is 0")
        << QByteArray("<search total=\"4294967295\" total_pages=\"2147483648\">" + searchFile("5") + "</search>")
        << "search:0,0" << QList<int>{5} << threeMB;
    // 2147483647, the largest int, is kept as it is.
    QTest::newRow("largest int") << QByteArray("<search total=\"2147483647\" total_pages=\"1\"/>")
                                 << "search:2147483647,1" << QList<int>() << threeMB;
    // An unreadable size is unknown (-1), not the 0 of an empty file.
    QTest::newRow("size of 0 is an empty file")
        << QByteArray("<search total=\"1\" total_pages=\"1\">"
                      + searchFile("5", QByteArray(), "<data unit=\"KB\">0</data>") + "</search>")
        << "search:1,1" << QList<int>{5} << qint64(0);
    // Both files carry a negative size (in B and in MB), and each reads as -1.
    QTest::newRow("negative size is unreadable")
        << QByteArray("<search total=\"2\" total_pages=\"1\">" + searchFile("5", QByteArray(), "<data unit=\"B\">-5</data>")
                      + searchFile("6", QByteArray(), "<data unit=\"MB\">-3</data>") + "</search>")
        << "search:2,1" << QList<int>{5, 6} << qint64(-1);
    // 9223372036854775807 GB overflows in toBytes, so the size reads as -1.
    QTest::newRow("overflow is unreadable")
        << QByteArray("<search total=\"1\" total_pages=\"1\">"
                      + searchFile("5", QByteArray(), "<data unit=\"GB\">9223372036854775807</data>") + "</search>")
        << "search:1,1" << QList<int>{5} << qint64(-1);
}

void TestReplyReaders::searchReader()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, event);
    QFETCH(QList<int>, durations);
    QFETCH(qint64, size);
    ApiFixture f;
    f.service.setFault(QStringLiteral("search2"), StandInFault::document(document));
    // searchResults is a static list that each search refills, so the checks read it after the
    // event.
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
    // Every catalogue file in order, used to predict pages and the entries of page 2.
    const QList<const StandInFile*> all = f.service.catalogue().search(QString(), 0);
    // Page 2 with 20 per page holds catalogue entries 20 to 39, so the catalogue needs at least 40
    // files.
    f.api->search(QString(), 2, 20, 0);
    QVERIFY(f.waitForEvents(1));
    // Pages are rounded up: (n + 19) / 20. With 45 files that is 64 / 20 = 3.
    QCOMPARE(f.events, QStringList({QStringLiteral("search:%1,%2").arg(all.size()).arg((all.size() + 19) / 20)}));
    QCOMPARE(ServerApi::searchResults.size(), 20);
    // The service's base URL is put in front of every path it reports, so the same is done here to
    // compare.
    const QString base = QString::fromLatin1(f.service.baseUrl());
    for (int i = 0; i < 20; ++i) {
        const StandInFile& expected = *all.at(20 + i);
        const SearchedFile& got = ServerApi::searchResults.at(i);
        QCOMPARE(got.fileName, expected.name);
        QCOMPARE(got.size, expected.size);
        QCOMPARE(got.duration, expected.duration);
        QCOMPARE(got.downloadUrl, base + QString::fromLatin1(expected.directPath()));
        QCOMPARE(got.originalUrl, base + QString::fromLatin1(expected.pagePath()));
        // A file without a thumbnail reads as an empty thumbnail URL.
        QCOMPARE(got.thumbnailUrl, expected.hasThumbnail ? base + QString::fromLatin1(expected.thumbnailPath()) : QString());
    }
}

void TestReplyReaders::fileAttributes_data()
{
    // `reply` empty: the stand-in's own answer for the link; otherwise that
    // document is the answer, for a file named "n.zip" at "http://x/dl/1/n.zip".
    QTest::addColumn<QString>("link");
    // An empty `reply` lets the service answer normally; any other value replaces its get_info
    // answer.
    QTest::addColumn<QByteArray>("reply");
    // Whether a name and link must come back. `size` is the expected byte count, or -1 when
    // unknown.
    QTest::addColumn<bool>("known");
    QTest::addColumn<qint64>("size");

    // 5 << 20 = 5242880, the size addFile gives the file in fileAttributes.
    QTest::newRow("page link") << QStringLiteral("page") << QByteArray() << true << (qint64(5) << 20);
    QTest::newRow("direct link") << QStringLiteral("direct") << QByteArray() << true << (qint64(5) << 20);
    // A link of the right form that the service does not know: nothing is read and the size is -1.
    QTest::newRow("unknown link") << QStringLiteral("http://127.0.0.1:1/file/99999/none.zip") << QByteArray() << false
                                  << qint64(-1);
    QTest::newRow("not a link") << QStringLiteral("just words & more") << QByteArray() << false << qint64(-1);

    // A file-information reply for n.zip with only the data element varying.
    const auto info = [](const QByteArray& data) {
        return "<?xml version=\"1.0\"?><info><file><filename>n.zip</filename>" + data
               + "<download_url>http://x/dl/1/n.zip</download_url></file></info>";
    };
    // An empty file is sized 0; a size below zero or beyond 64 bits makes
    // the information as unreadable as an invalid reply.
    QTest::newRow("size of 0") << QStringLiteral("page") << info("<data unit=\"KB\">0</data>") << true << qint64(0);
    QTest::newRow("negative size is unreadable")
        << QStringLiteral("page") << info("<data unit=\"B\">-5</data>") << false << qint64(-1);
    QTest::newRow("negative size in GB is unreadable")
        << QStringLiteral("page") << info("<data unit=\"GB\">-1</data>") << false << qint64(-1);
    QTest::newRow("overflow is unreadable")
        << QStringLiteral("page") << info("<data unit=\"TB\">9223372036854775807</data>") << false << qint64(-1);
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
    // "page" and "direct" become the file's real URLs; any other link is sent exactly as given.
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
    // Watches the reply object, which the reader is expected to delete later.
    QPointer<QNetworkReply> watch(answer);
    QString fileName = QStringLiteral("old");
    QString downloadUrl = QStringLiteral("old");
    // Outputs start as "old" and 1, so every check shows that the reader overwrote them, on
    // failure as well.
    qint64 fileSize = 1;
    // The reader clears the caller's reply pointer, which the next line checks.
    f.api->parseFileAttributes(answer, fileName, fileSize, downloadUrl);
    QVERIFY(!answer);
    QCOMPARE(fileSize, size);
    // An unknown or unreadable reply leaves name and link empty, with the size -1 checked above.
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
    // The reply object goes away only after control returns to the event loop, so QTRY_VERIFY
    // keeps spinning until it does.
    QTRY_VERIFY(watch.isNull()); // released later by the reader
}

void TestReplyReaders::checkReply(const QString& kind, const QByteArray& reply, bool readable)
{
    // 7 << 30 = 7516192768, the size every validBody writes. It differs from the demo credit, so a
    // read value shows.
    const qint64 sevenGB = qint64(7) << 30;
    MessageCapture capture;
    ApiFixture f;
    // A sign-in without an earlier one: an unreadable reply gives box and result 2 and leaves
    // every account field empty and the credit 0.
    if (kind == QLatin1String("login")) {
        f.service.setFault(QStringLiteral("login"), StandInFault::document(reply));
        f.api->login(QStringLiteral("someone"), QStringLiteral("digest"));
        QVERIFY(f.waitForEvents(readable ? 1 : 2));
        if (readable) {
            QCOMPARE(f.events, QStringList({"result:0"}));
            QCOMPARE(f.api->userId(), QStringLiteral("42"));
            QCOMPARE(f.api->credit(), sevenGB);
            QCOMPARE(f.api->loginHash(), QStringLiteral("h"));
        } else {
            QCOMPARE(f.events, QStringList({"box:Error", "result:2"}));
            QVERIFY(f.api->userName().isEmpty());
            QVERIFY(f.api->userId().isEmpty());
            QVERIFY(f.api->email().isEmpty());
            QVERIFY(f.api->loginHash().isEmpty());
            QCOMPARE(f.api->credit(), qint64(0));
        }
    } else if (kind == QLatin1String("credit")) {
        // Credit needs an account first. `before` is kept to show that an unreadable reply changes
        // nothing.
        QVERIFY(f.signIn());
        const qint64 before = f.api->credit();
        QVERIFY(before != sevenGB);
        f.service.setFault(QStringLiteral("credit"), StandInFault::document(reply));
        f.api->requestCurrentCredit();
        if (readable) {
            QVERIFY(f.waitForEvents(2));
            QCOMPARE(f.events, QStringList({"result:0", "credit"}));
            QCOMPARE(f.api->credit(), sevenGB);
        } else {
            // An unreadable credit reply leaves nothing but a debug line.
            QTRY_VERIFY_WITH_TIMEOUT(capture.anyContains(QStringLiteral("Error in received current credit xml")), 10000);
            // Then it waits another 100 ms, so an event that came late would appear in the list
            // checked next.
            QTest::qWait(100);
            QCOMPARE(f.events, QStringList({"result:0"}));
            QCOMPARE(f.api->credit(), before);
        }
    } else if (kind == QLatin1String("search")) {
        f.service.setFault(QStringLiteral("search2"), StandInFault::document(reply));
        // Uses the largest page the client asks for, so a valid page of that size is read like a
        // small one.
        f.api->search(QStringLiteral("x"), 1, ServerApi::LargestSearchPage, 0);
        QVERIFY(f.waitForEvents(readable ? 1 : 2));
        if (readable) {
            QCOMPARE(f.events.size(), 1);
            QVERIFY2(f.events.at(0).startsWith(QLatin1String("search:")) && f.events.at(0) != QLatin1String("search:0,0"),
                     qPrintable(f.events.at(0)));
            QCOMPARE(ServerApi::searchResults.size(), reply.count("<file>") + reply.count("<file "));
            QCOMPARE(ServerApi::searchResults.at(0).size, qint64(3) << 20);
        } else {
            // An unreadable search reports "search:0,0" before the error box, and the result list
            // is left empty.
            QCOMPARE(f.events, QStringList({"search:0,0", "box:Error"}));
            QVERIFY(ServerApi::searchResults.isEmpty());
        }
    } else {
        // File information raises no event; the outcome is only in the three outputs.
        QNetworkAccessManager manager;
        QNetworkReply* answer = fileInfoAnswer(f, manager, reply);
        QVERIFY(answer);
        QString fileName = QStringLiteral("old");
        QString downloadUrl = QStringLiteral("old");
        qint64 fileSize = 1;
        f.api->parseFileAttributes(answer, fileName, fileSize, downloadUrl);
        if (readable) {
            QCOMPARE(fileName, QStringLiteral("n.zip"));
            QCOMPARE(fileSize, sevenGB);
            QCOMPARE(downloadUrl, QStringLiteral("http://x/dl/1/n.zip"));
        } else {
            QCOMPARE(fileSize, qint64(-1));
            QVERIFY(fileName.isEmpty());
            QVERIFY(downloadUrl.isEmpty());
        }
    }
}

void TestReplyReaders::hostileReplies_data()
{
    // Answers that libxml2 can be made to read otherwise than a reader of the
    // same bytes would, or that take it long: each is unreadable, for every
    // kind of reply.
    QTest::addColumn<QString>("kind");
    // A reply that each reader must reject, built from that kind's valid body.
    QTest::addColumn<QByteArray>("reply");

    // Every form below is made once per kind, so each row name starts with the kind.
    for (const QString& kind : ReplyKinds) {
        // The "256 KB of hash pairs" row ignores it: 20165 × 13-byte pairs is 262145 bytes, one
        // past 256 KB, plus the user tags.
        const QByteArray body = validBody(kind);
        // newRow returns a reference to the row. The lambda streams the kind into it and returns
        // its address, so `*row(...) << reply` adds the second column.
        const auto row = [&kind](const char* form) {
            return &(QTest::newRow(qPrintable(kind + QStringLiteral(": ") + QLatin1String(form))) << kind);
        };
        *row("XML 1.1") << "<?xml version=\"1.1\"?>" + body;
        *row("XML 1.1 with an encoding") << "<?xml version=\"1.1\" encoding=\"UTF-8\"?>" + body;
        *row("PI with a colon before the root") << "<?xml version=\"1.0\"?><?a:b?>" + body;
        *row("PI with a colon, no declaration") << "<?a:b c?>" + body;
        *row("EBCDIC declared and encoded") << ibm037("<?xml version=\"1.0\" encoding=\"IBM037\"?>" + body);
        *row("EBCDIC declared, ASCII bytes") << "<?xml version=\"1.0\" encoding=\"IBM037\"?>" + body;
        *row("unknown encoding, stray byte in a value")
            << "<?xml version=\"1.0\" encoding=\"x-unknown\"?>" + withStrayByte(kind, body);
        *row("windows-1250, stray byte in a value")
            << "<?xml version=\"1.0\" encoding=\"windows-1250\"?>" + withStrayByte(kind, body);
        *row("UTF-16 with a byte order mark")
            << utf16WithByteOrderMark("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body);
        *row("NUL byte in a value") << Declaration + QByteArray(body).replace("</", QByteArray("\0</", 3));
        *row("25,000 attributes on the root") << Declaration + withRootAttributes(body, 25000);
        *row("256 KB of hash pairs") << Declaration + "<user>" + QByteArray("<hash></hash>").repeated(20165) + "</user>";
    }
}

void TestReplyReaders::hostileReplies()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);
    // Every hostile form must end on the unreadable path of its kind.
    checkReply(kind, reply, false);
}

void TestReplyReaders::replySizeLimits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("readable");

    for (const QString& kind : ReplyKinds) {
        const QByteArray body = validBody(kind);
        // Search replies have their own limit; the other three kinds share SmallReplyBytes.
        const qint64 limit = kind == QLatin1String("search") ? ServerApi::SearchReplyBytes : ServerApi::SmallReplyBytes;
        // paddedTo keeps the body and grows only the comment, so a reply of exactly the limit is
        // read and one byte more is not.
        QTest::newRow(qPrintable(kind + QStringLiteral(": at its limit"))) << kind << paddedTo(body, limit) << true;
        QTest::newRow(qPrintable(kind + QStringLiteral(": one byte over"))) << kind << paddedTo(body, limit + 1) << false;
    }

    // The largest page the client asks for, of names as long as a file
    // system allows, each character one that grows when escaped.
    const QByteArray name = QByteArray("&").repeated(255);
    // Each name is 255 '&', written as "&amp;" in the XML, 1275 bytes, and as "%26" in URLs, 765
    // bytes. Every URL and name is thus near its longest.
    const QByteArray escaped = QByteArray("&amp;").repeated(255);
    const QByteArray encoded = QByteArray("%26").repeated(255);
    // total equals the page size and there is a single page, so the page is the whole result.
    QByteArray page = Declaration + "<search total=\"" + QByteArray::number(ServerApi::LargestSearchPage)
                      + "\" total_pages=\"1\">";
    // Ids run from 1000000 and positions from 1, one file per slot of the largest page.
    for (int i = 0; i < ServerApi::LargestSearchPage; ++i) {
        const QByteArray id = QByteArray::number(1000000 + i);
        page += "<file position=\"" + QByteArray::number(i + 1) + "\"><filename>" + escaped + ".mkv</filename>"
                "<data unit=\"MB\">3</data>"
                "<download_url>http://files.example.com/dl/" + id + "/" + encoded + ".mkv</download_url>"
                "<original_url>http://files.example.com/file/" + id + "/" + encoded + ".mkv</original_url>"
                "<duration unit=\"s\">5400</duration>"
                "<thumbnail>http://img.example.com/thumbnails/" + id + "/" + encoded + ".jpg</thumbnail></file>";
    }
    page += "</search>";
    // A full page of the longest names must still fit under SearchReplyBytes and be read.
    QTest::newRow("search: a full page of the longest names") << QStringLiteral("search") << page << true;
}

void TestReplyReaders::replySizeLimits()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);
    // True for rows at the limit and the full page, false one byte over.
    QFETCH(bool, readable);
    checkReply(kind, reply, readable);
}

void TestReplyReaders::readableReplyForms_data()
{
    // Forms of a valid sign-in reply that are read, and what is read from them.
    QTest::addColumn<QByteArray>("reply");
    // The e-mail and hash expected after reading; the id and 7 GB credit are the same in every
    // row.
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("hash");

    // A sign-in body with id 42 and 7 GB, varying only the e-mail and hash text.
    const auto user = [](const QByteArray& email, const QByteArray& hash) {
        return "<user><id>42</id><email>" + email + "</email><data unit=\"GB\">7</data><hash>" + hash + "</hash></user>";
    };
    const QString plain = QStringLiteral("a@example.com");
    QTest::newRow("no declaration") << user("a@example.com", "h") << plain << "h";
    QTest::newRow("single quotes, lowercase encoding, standalone")
        << "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>" + user("a@example.com", "h") << plain << "h";
    // EF BB BF is the UTF-8 byte order mark. It is accepted before the declaration and also with
    // no declaration.
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + Declaration + user("a@example.com", "h") << plain << "h";
    QTest::newRow("byte order mark, no declaration") << "\xEF\xBB\xBF" + user("a@example.com", "h") << plain << "h";
    // Letters outside ASCII in the e-mail address (a hash is one header
    // token of printable ASCII, or the reply is refused).
    QTest::newRow("UTF-8 letters") << Declaration + user("j\xC3\xA9r\xC3\xB4me\xC5\xBE@example.com", "h")
                                   << QStringLiteral("jérômež@example.com") << "h";
    QTest::newRow("US-ASCII") << "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + user("a@example.com", "h") << plain
                              << "h";
    // Bytes in the declared ISO-8859-1 encoding are read as those characters.
    QTest::newRow("ISO-8859-1 letters")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + user("j\xE9r\xF4me\xFF@example.com", "h")
        << QStringLiteral("jérômeÿ@example.com") << "h";
    // The comment holds '=', '>' and '<', and a processing instruction stands before the root.
    // Neither is mistaken for part of the document's elements.
    QTest::newRow("comment, PI and white space before the root")
        << Declaration + "\n<!-- a = \"b\" > <c -->\n<?note x=\"1\"?>\n" + user("a@example.com", "h") << plain << "h";
    // Hash traced: the CDATA gives "a<b", &amp; gives "&", &#x63; gives "c", the comment adds
    // nothing, then "d", which makes "a<b&cd".
    QTest::newRow("CDATA, references and a comment in the hash")
        << Declaration + user("a@example.com", "<![CDATA[a<b]]>&amp;&#x63;<!-- x -->d") << plain << "a<b&cd";
    // Spaces at both ends stay, and the reply's CR LF comes back as a single LF.
    QTest::newRow("white space and line ends kept")
        << Declaration + user(" a\r\n@example.com ", "h") << QStringLiteral(" a\n@example.com ") << "h";
    // Prefixed declarations that nothing uses are accepted, while a default namespace on user
    // fails the schema ("login with namespace").
    QTest::newRow("unused namespace declarations")
        << Declaration + QByteArray(user("a@example.com", "h")).replace("<user>", "<user xmlns:x=\"urn:x\" xmlns:y='urn:y=1'>")
        << plain << "h";
}

void TestReplyReaders::readableReplyForms()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, email);
    QFETCH(QString, hash);
    ApiFixture f;
    f.service.setFault(QStringLiteral("login"), StandInFault::document(reply));
    f.api->login(QStringLiteral("someone"), QStringLiteral("digest"));
    // A readable form gives exactly one event, result 0.
    QVERIFY(f.waitForEvents(1));
    QCOMPARE(f.events, QStringList({"result:0"}));
    QCOMPARE(f.api->userId(), QStringLiteral("42"));
    QCOMPARE(f.api->email(), email);
    QCOMPARE(f.api->credit(), qint64(7) << 30);
    QCOMPARE(f.api->loginHash(), hash);
}

// U+FEFF at the start of a value is the value's first character, whether it
// stands as bytes or as a reference, and also right after the document's own
// byte order mark: every reader keeps it.
void TestReplyReaders::valuesStartingWithByteOrderMark_data()
{
    // The reader to use, the reply, and the value that must come back with its leading U+FEFF.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("value");

    // The UTF-8 bytes of U+FEFF, the same value as `feff` below.
    const QByteArray bom = "\xEF\xBB\xBF";
    const QString feff = QString(QChar(0xFEFF));
    const auto user = [](const QByteArray& email) {
        return "<user><id>42</id><email>" + email + "</email><data unit=\"GB\">7</data><hash>h</hash></user>";
    };
    const auto info = [](const QByteArray& name) {
        return "<info><file><filename>" + name + "</filename><data unit=\"GB\">7</data>"
               "<download_url>http://x/dl/1/n.zip</download_url></file></info>";
    };
    // A search reply whose one file name is replaced; the rest stays as searchFile writes it.
    const auto search = [](const QByteArray& name) {
        return "<search total=\"1\" total_pages=\"1\">" + QByteArray(searchFile("5")).replace("a.avi</filename>", name + "</filename>")
               + "</search>";
    };
    QTest::newRow("sign-in e-mail") << "login" << Declaration + user(bom + "a@example.com")
                                    << feff + QStringLiteral("a@example.com");
    // The first mark is the document's own and is dropped; the second, at the start of the e-mail,
    // is kept.
    QTest::newRow("sign-in e-mail after the document's mark")
        << "login" << bom + user(bom + "a@example.com") << feff + QStringLiteral("a@example.com");
    QTest::newRow("sign-in e-mail as a reference") << "login" << Declaration + user("&#xFEFF;a@example.com")
                                                   << feff + QStringLiteral("a@example.com");
    QTest::newRow("file name in file information") << "file information" << Declaration + info(bom + "n.zip")
                                                   << feff + QStringLiteral("n.zip");
    // A file name made only of two marks keeps both.
    QTest::newRow("file name of two marks") << "file information" << Declaration + info(bom + bom)
                                            << feff + feff;
    QTest::newRow("search result name") << "search" << Declaration + search(bom + "a.avi")
                                        << feff + QStringLiteral("a.avi");
    // &#65279; is the decimal reference for 0xFEFF, here in an ISO-8859-1 document.
    QTest::newRow("search result name, ISO-8859-1 document with a reference")
        << "search" << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + search("&#65279;a.avi")
        << feff + QStringLiteral("a.avi");
}

void TestReplyReaders::valuesStartingWithByteOrderMark()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);
    QFETCH(QString, value);
    ApiFixture f;
    // Same three read paths as checkReply, each checking only the value that starts with the mark.
    if (kind == QLatin1String("login")) {
        f.service.setFault(QStringLiteral("login"), StandInFault::document(reply));
        f.api->login(QStringLiteral("someone"), QStringLiteral("digest"));
        QVERIFY(f.waitForEvents(1));
        QCOMPARE(f.events, QStringList({"result:0"}));
        QCOMPARE(f.api->email(), value);
    } else if (kind == QLatin1String("search")) {
        f.service.setFault(QStringLiteral("search2"), StandInFault::document(reply));
        f.api->search(QStringLiteral("x"), 1, 10, 0);
        QVERIFY(f.waitForEvents(1));
        QCOMPARE(f.events, QStringList({"search:1,1"}));
        QCOMPARE(ServerApi::searchResults.size(), 1);
        QCOMPARE(ServerApi::searchResults.at(0).fileName, value);
    } else {
        QNetworkAccessManager manager;
        QNetworkReply* answer = fileInfoAnswer(f, manager, reply);
        QVERIFY(answer);
        QString fileName;
        QString downloadUrl;
        // The size must come out as 7 GB, so the whole reply was read and not refused.
        qint64 fileSize = 0;
        f.api->parseFileAttributes(answer, fileName, fileSize, downloadUrl);
        QCOMPARE(fileSize, qint64(7) << 30);
        QCOMPARE(fileName, value);
    }
}

void TestReplyReaders::validatorLimits_data()
{
    // Against a schema that takes any attributes and child elements, so that
    // only the checks before parsing can refuse.
    QTest::addColumn<QByteArray>("document");
    // Whether validate accepts the document and fills in the root element.
    QTest::addColumn<bool>("valid");

    // `count` attributes a0, a1, … all with the same value, written inside double quotes.
    const auto attributes = [](int count, const QByteArray& value = "1") {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += " a" + QByteArray::number(i) + "=\"" + value + "\"";
        return out;
    };
    // Declarations p<from> up to p<from + count - 1>, all for the same namespace URI.
    const auto namespaces = [](int from, int count) {
        QByteArray out;
        for (int i = from; i < from + count; ++i)
            out += " xmlns:p" + QByteArray::number(i) + "=\"urn:x\"";
        return out;
    };
    // At exactly this many attributes an element passes; one more on the root or on any child
    // fails.
    const int most = XmlSchemaValidator::MaxAttributesPerElement;
    QTest::newRow("most attributes") << "<r" + attributes(most) + "/>" << true;
    QTest::newRow("one attribute too many") << "<r" + attributes(most + 1) + "/>" << false;
    QTest::newRow("one too many on a child") << "<r><c" + attributes(most + 1) + "/></r>" << false;
    // most - 2 attributes plus b and c make exactly `most`. Values holding '=', '>' and quotes,
    // and the spaced `c = 'q'`, must each count as one.
    QTest::newRow("most attributes, values holding = > and quotes")
        << "<r" + attributes(most - 2, "x=y>z'") + " b='\"=\"' c = 'q'/>" << true;
    // '=' and '<' in a comment, a PI, CDATA and text are no attributes, so one attribute is
    // counted.
    QTest::newRow("= and < elsewhere are not attributes")
        << QByteArray("<r a=\"1\"><!-- = = = < --><?p = = =?><![CDATA[= = <]]>x=y=z&lt;</r>") << true;
    // A stray quote after the name must not make the attributes after it go uncounted; the element
    // stays over the limit.
    QTest::newRow("quote out of place hides no attributes")
        << "<r \"" + attributes(most + 1) + "/>" << false;
    QTest::newRow("25,000 attributes") << "<r" + attributes(25000) + "/>" << false;

    const int mostNamespaces = XmlSchemaValidator::MaxNamespaceDeclarations;
    // 30 on the root, 30 on the first child, and mostNamespaces - 61 plus a default `xmlns=""` on
    // the second: 30 + 30 + (M - 61) + 1 = M declarations in all. The prefixes repeat, so
    // declarations are counted, not distinct prefixes.
    QByteArray spread = "<r" + namespaces(0, 30) + ">";
    spread += "<c" + namespaces(30, 30) + "/><c" + namespaces(30, mostNamespaces - 61) + " xmlns=\"\"/></r>";
    QTest::newRow("most namespace declarations, spread") << spread << true;
    // One more declaration on the root makes M + 1.
    QTest::newRow("one namespace declaration too many")
        << QByteArray(spread).replace("<r ", "<r xmlns:q=\"urn:q\" ") << false;
    // Many namespaces in scope make libxml2 look each element's up through
    // all of them.
    QByteArray deep = "<r>";
    // 200 nested elements with 20 declarations each (4000 in all), then 10000 elements that use
    // p0.
    for (int i = 0; i < 200; ++i)
        deep += "<c" + namespaces(i * 20, 20) + ">";
    deep += QByteArray("<p0:x/>").repeated(10000) + QByteArray("</c>").repeated(200) + "</r>";
    QTest::newRow("deep namespace declarations") << deep << false;

    // The remaining rows are refused by the checks before parsing, not by the permissive schema.
    QTest::newRow("DOCTYPE") << QByteArray("<!DOCTYPE r><r/>") << false;
    QTest::newRow("declaration after white space") << QByteArray(" <?xml version=\"1.0\"?><r/>") << false;
    QTest::newRow("unclosed declaration") << QByteArray("<?xml version=\"1.0\"") << false;
    QTest::newRow("declaration without version") << QByteArray("<?xml encoding=\"UTF-8\"?><r/>") << false;
    QTest::newRow("standalone maybe") << QByteArray("<?xml version=\"1.0\" standalone=\"maybe\"?><r/>") << false;
    // A byte order mark followed by a declaration naming an encoding other than UTF-8 is refused.
    QTest::newRow("byte order mark, then ISO-8859-1")
        << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>") << false;
    QTest::newRow("text before the root") << QByteArray("x<r/>") << false;
    QTest::newRow("undeclared prefix") << QByteArray("<r><p:c/></r>") << false;
}

void TestReplyReaders::validatorLimits()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, valid);
    // Accepts an "r" root with any content and attributes, skipped unchecked.
    const QByteArray schema =
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"r\"><xs:complexType mixed=\"true\">"
        "<xs:sequence><xs:any minOccurs=\"0\" maxOccurs=\"unbounded\" processContents=\"skip\"/></xs:sequence>"
        "<xs:anyAttribute processContents=\"skip\"/></xs:complexType></xs:element></xs:schema>";
    QString error;
    // Filled only on success: its name is "r" then and empty after a refusal.
    XmlElement root;
    QVERIFY2(XmlSchemaValidator::validate(schema, document, &error, &root) == valid, qPrintable(error));
    QCOMPARE(root.name, valid ? QStringLiteral("r") : QString());
}

void TestReplyReaders::hashFilter_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("shown");

    // What each hash element becomes in debug output, whatever its prefix, attributes or content.
    const QByteArray hidden = "<hash>(not shown)</hash>";
    QTest::newRow("no hash") << QByteArray("<user><id>1</id></user>") << QByteArray("<user><id>1</id></user>");
    QTest::newRow("one hash") << QByteArray("<user><hash>s</hash><id>1</id></user>")
                              << "<user>" + hidden + "<id>1</id></user>";
    // The prefix, the attribute, the content and the spaced end tag all disappear into one marker;
    // the text after it stays.
    QTest::newRow("prefixed, spaced end tag") << QByteArray("<a:hash x=\"s\">s</a:hash >.")
                                              << hidden + ".";
    // A hash never closed is blanked to the end of the text, so the "<id>" after it is dropped
    // too.
    QTest::newRow("cut off") << QByteArray("<user><hash>s<id>") << "<user>" + hidden;
    QTest::newRow("closed, then cut off") << QByteArray("<hash>s</hash>-<hash>t") << hidden + "-" + hidden;
    // 256 KB of pairs: every one blanked, in one pass over the text.
    QTest::newRow("256 KB of pairs") << "<user>" + QByteArray("<hash></hash>").repeated(20165) + "</user>"
                                     << "<user>" + hidden.repeated(20165) + "</user>";
    // 5000 pairs with text in between: 5000 × 15 bytes = 75000 bytes, each pair blanked and each
    // "x" kept.
    QTest::newRow("pairs with text between")
        << QByteArray("<hash>s</hash>x").repeated(5000) << (hidden + "x").repeated(5000);
}

void TestReplyReaders::hashFilter()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, shown);
    // withoutHash is static and works on raw bytes, so cut-off and invalid text can be passed.
    QCOMPARE(ServerApi::withoutHash(reply), shown);
}

void TestReplyReaders::debugOutputHidesSecrets_data()
{
    // Sign-in replies that fail their schema but carry the hash ("HASH" is
    // replaced by the real one).
    QTest::addColumn<QByteArray>("reply");

    // Each form puts the hash where a schema failure would print the reply: a closed element, cut
    // off, in an attribute, or under a prefix.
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
    // The digest sent with each login must not appear in any captured line either.
    const QString digest = ApiFixture::demoDigest();
    // The sign-in and one good credit request make the first two events.
    QVERIFY(f.signIn());
    const QString hash = f.api->loginHash();
    QVERIFY(!hash.isEmpty());
    f.api->requestCurrentCredit();
    QVERIFY(f.waitForEvents(2));

    // A sign-in reply that fails its schema but carries a hash, and failing
    // requests of every kind.
    f.service.setFault(QStringLiteral("login"), StandInFault::document(reply.replace("HASH", hash.toLatin1())));
    f.api->login(QStringLiteral("demo"), digest);
    // The refused login adds two events (error box and result), four in all.
    QVERIFY(f.waitForEvents(4));
    // HTTP 500 for both sign-in and credit, so the error paths that log are taken as well.
    f.service.setFault(QStringLiteral("login"), StandInFault::httpError(500));
    f.service.setFault(QStringLiteral("credit"), StandInFault::httpError(500));
    f.api->login(QStringLiteral("demo"), digest);
    f.api->requestCurrentCredit();
    // All eight events have arrived, so every message of these requests is captured.
    QVERIFY(f.waitForEvents(8));

    // Both error lines are there, so the paths that print ran, yet neither the digest nor the hash
    // appears in any line.
    QVERIFY(capture.anyContains(QStringLiteral("Error in received login xml")));
    QVERIFY(capture.anyContains(QStringLiteral("Server api: login error")));
    QVERIFY2(!capture.anyContains(digest), qPrintable(capture.lines.join('\n')));
    QVERIFY2(!capture.anyContains(hash), qPrintable(capture.lines.join('\n')));
}

void TestReplyReaders::debugOutputTakesReplyBytesLiterally()
{
    MessageCapture capture;
    ApiFixture f;
    // printf-style and QString::arg placeholders. The debug line must show them as written, not
    // filled in.
    const QByteArray odd = "<p>100% %s %n %d %1 %2</p>";
    f.service.setFault(QStringLiteral("search2"), StandInFault::document(odd));
    f.api->search(QStringLiteral("x"), 1, 10, 0);
    // A document that fails the search schema gives two events, as any unreadable search does.
    QVERIFY(f.waitForEvents(2));
    // The debug line must hold the reply's bytes, read as Latin-1, exactly after the fixed prefix.
    QVERIFY2(capture.anyContains(QStringLiteral("Error in received search result xml:\n") + QString::fromLatin1(odd)),
             qPrintable(capture.lines.join('\n')));
}

// Builds a main function that creates the application object the network requests and event loops
// need, then runs every slot.
QTEST_MAIN(TestReplyReaders)
#include "tst_replyreaders.moc"
