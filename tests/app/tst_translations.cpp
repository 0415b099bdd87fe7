#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>
#include <vector>

// Every text a user can see, of the code and of the forms, has its Czech,
// Slovak and Polish translation: copies of the translation files are
// refreshed from the sources the way scripts/update-translations does it, so
// a text added without a translation shows up as unfinished. And one thing
// has one name in each language: every text that speaks of it uses the
// same term.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyTextTranslated_data();
    void everyTextTranslated();
    void oneTermForOneThing_data();
    void oneTermForOneThing();

private:
    struct Message
    {
        QString context;
        QString source;
        QString translation;
        // The translation's type attribute ("unfinished", ...); empty when
        // it is done.
        QString type;
    };
    // The messages of a refreshed translation file, or none after a fault
    // (then the test has failed already).
    std::vector<Message> readMessages(const QString& code);

    std::unique_ptr<QTemporaryDir> m_refreshed;
};

void TestTranslations::initTestCase()
{
    const QString source = qEnvironmentVariable("BRIVANTEL_TEST_SOURCE_DIR");
    QVERIFY(!source.isEmpty());
    m_refreshed = std::make_unique<QTemporaryDir>();
    QVERIFY(m_refreshed->isValid());
    for (const char* code : {"cs", "sk", "pl"}) {
        const QString name = QString::fromLatin1(code) + QStringLiteral(".ts");
        QVERIFY(QFile::copy(source + QStringLiteral("/transl/") + name, m_refreshed->filePath(name)));
    }

    QProcess update;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIVANTEL_TS_DIR"), m_refreshed->path());
    environment.insert(QStringLiteral("LUPDATE"), QStringLiteral(LUPDATE_PATH));
    update.setProcessEnvironment(environment);
    update.setProcessChannelMode(QProcess::MergedChannels);
    update.start(QStringLiteral("bash"), {source + QStringLiteral("/scripts/update-translations")});
    QVERIFY(update.waitForFinished(120000));
    QVERIFY2(update.exitStatus() == QProcess::NormalExit && update.exitCode() == 0,
             update.readAll().constData());
}

void TestTranslations::everyTextTranslated_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("cs") << "cs";
    QTest::newRow("sk") << "sk";
    QTest::newRow("pl") << "pl";
}

std::vector<TestTranslations::Message> TestTranslations::readMessages(const QString& code)
{
    std::vector<Message> messages;
    QFile file(m_refreshed->filePath(code + QStringLiteral(".ts")));
    if (!file.open(QIODevice::ReadOnly)) {
        QTest::qFail(qPrintable(file.fileName() + QStringLiteral(": ") + file.errorString()), __FILE__, __LINE__);
        return {};
    }
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            messages.push_back(Message{context, xml.readElementText(), QString(), QString()});
        } else if (xml.name() == QLatin1String("translation") && !messages.empty()) {
            messages.back().type = xml.attributes().value(QLatin1String("type")).toString();
            messages.back().translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    if (xml.hasError()) {
        QTest::qFail(qPrintable(xml.errorString()), __FILE__, __LINE__);
        return {};
    }
    return messages;
}

void TestTranslations::everyTextTranslated()
{
    QFETCH(QString, code);
    const std::vector<Message> messages = readMessages(code);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!messages.empty());
    QStringList missing;
    for (const Message& message : messages) {
        if (!message.type.isEmpty() || message.translation.trimmed().isEmpty()) {
            const QString why = message.type.isEmpty() ? QStringLiteral("empty") : message.type;
            missing << QStringLiteral("%1: \"%2\" (%3)").arg(message.context, message.source, why);
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));

    // And CMake built it where the client is given its translations from.
    QVERIFY(QFile::exists(qEnvironmentVariable("BRIVANTEL_TEST_BINARY_DIR") + QStringLiteral("/transl/") + code
                          + QStringLiteral(".qm")));
}

void TestTranslations::oneTermForOneThing_data()
{
    // Every finished translation of a source that `source` matches (in
    // `context`, or in any when empty) matches `term` and not `other`, the
    // names that crept in beside it. Case is ignored throughout.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("other");

    const QString credit = QStringLiteral("insufficient credit|enough credit");
    QTest::newRow("cs: credit") << "cs" << QString() << credit << "dostat(ek|ku) kreditu" << "nedostatečn";
    QTest::newRow("sk: credit") << "sk" << QString() << credit << "dostatok kreditu" << "nedostatočn";
    QTest::newRow("pl: credit") << "pl" << QString() << credit << "za mało kredytu" << "niewystarczając";

    // "File sent" is the title of the message of a finished upload.
    const QString upload = QStringLiteral("upload|^File sent$");
    QTest::newRow("cs: upload") << "cs" << QString() << upload << "nahr" << "odesl|odesíl";
    QTest::newRow("sk: upload") << "sk" << QString() << upload << "nahr" << "odosl|odosiel";
    QTest::newRow("pl: upload") << "pl" << QString() << upload << "wys(ył|ła)" << "przes(ył|ła)";

    const QString lost = QStringLiteral("will be lost");
    QTest::newRow("cs: lost") << "cs" << QString() << lost << "budou ztracena" << QString();
    QTest::newRow("sk: lost") << "sk" << QString() << lost << "sa stratia" << "stratené";
    QTest::newRow("pl: lost") << "pl" << QString() << lost << "zostaną utracone" << QString();

    // A row of a list is removed (a file on the disc is deleted: another
    // word in the other contexts).
    const QString window = QStringLiteral("MainWindow");
    const QString remove = QStringLiteral("\\bremove\\b");
    QTest::newRow("cs: remove a row") << "cs" << window << remove << "odebrat" << "odstran";
    QTest::newRow("sk: remove a row") << "sk" << window << remove << "odobrať" << "odstrán";
    QTest::newRow("pl: remove a row") << "pl" << window << remove << "usu(ń|nąć)" << QString();

    const QString audio = QStringLiteral("\\baudio\\b");
    QTest::newRow("cs: audio") << "cs" << window << audio << "\\bzvuk\\b" << "audio";
    QTest::newRow("sk: audio") << "sk" << window << audio << "\\bzvuk\\b" << "audio";
    QTest::newRow("pl: audio") << "pl" << window << audio << "\\bdźwięk\\b" << "audio";

    // Starting a transfer (the program's start is another thing).
    QTest::newRow("pl: start a transfer") << "pl" << QString() << "^start$|automatically start" << "rozpocz"
                                          << "uruchom";

    // The settings' options say what the program does every time.
    const QString settings = QStringLiteral("SettingsDialog");
    const QString automatically = QStringLiteral("^automatically start");
    QTest::newRow("cs: start every time") << "cs" << settings << automatically << "zahajovat" << QString();
    QTest::newRow("sk: start every time") << "sk" << settings << automatically << "začínať" << QString();
    QTest::newRow("pl: start every time") << "pl" << settings << automatically << "rozpoczynaj" << QString();
    const QString deleteLine = QStringLiteral("^delete line automatically");
    QTest::newRow("cs: delete every time") << "cs" << settings << deleteLine << "odstraňovat" << QString();
    QTest::newRow("sk: delete every time") << "sk" << settings << deleteLine << "odstraňovať" << QString();
    QTest::newRow("pl: delete every time") << "pl" << settings << deleteLine << "usuwaj" << QString();
    QTest::newRow("sk: warn every time") << "sk" << settings << "^warn me" << "upozorňovať" << QString();
}

void TestTranslations::oneTermForOneThing()
{
    QFETCH(QString, code);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, term);
    QFETCH(QString, other);

    const auto pattern = [](const QString& text) {
        return QRegularExpression(text, QRegularExpression::CaseInsensitiveOption);
    };
    const QRegularExpression sourcePattern = pattern(source);
    const QRegularExpression termPattern = pattern(term);
    const QRegularExpression otherPattern = pattern(other);
    QVERIFY(sourcePattern.isValid() && termPattern.isValid() && otherPattern.isValid());

    const std::vector<Message> messages = readMessages(code);
    if (QTest::currentTestFailed())
        return;
    int matched = 0;
    QStringList wrong;
    for (const Message& message : messages) {
        if ((!context.isEmpty() && message.context != context) || !sourcePattern.match(message.source).hasMatch())
            continue;
        ++matched;
        // An unfinished one is everyTextTranslated's to report.
        if (!message.type.isEmpty() || message.translation.isEmpty())
            continue;
        if (!termPattern.match(message.translation).hasMatch()
            || (!other.isEmpty() && otherPattern.match(message.translation).hasMatch()))
            wrong << QStringLiteral("%1: \"%2\" -> \"%3\"").arg(message.context, message.source, message.translation);
    }
    // A row whose texts are gone checks nothing: it must be mended too.
    QVERIFY2(matched > 0, "no source text matches");
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
