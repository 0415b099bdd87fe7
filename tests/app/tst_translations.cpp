#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

// Every text a user can see, of the code and of the forms, has its Czech,
// Slovak and Polish translation: copies of the translation files are
// refreshed from the sources the way scripts/update-translations does it, so
// a text added without a translation shows up as unfinished.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyTextTranslated_data();
    void everyTextTranslated();

private:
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

void TestTranslations::everyTextTranslated()
{
    QFETCH(QString, code);
    QFile file(m_refreshed->filePath(code + QStringLiteral(".ts")));
    QVERIFY(file.open(QIODevice::ReadOnly));

    QXmlStreamReader xml(&file);
    QString context;
    QString sourceText;
    QStringList missing;
    int messages = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            sourceText = xml.readElementText();
            ++messages;
        } else if (xml.name() == QLatin1String("translation")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            if (!type.isEmpty() || text.trimmed().isEmpty()) {
                const QString why = type.isEmpty() ? QStringLiteral("empty") : type;
                missing << QStringLiteral("%1: \"%2\" (%3)").arg(context, sourceText, why);
            }
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(messages > 0);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));

    // And CMake built it where the client is given its translations from.
    QVERIFY(QFile::exists(qEnvironmentVariable("BRIVANTEL_TEST_BINARY_DIR") + QStringLiteral("/transl/") + code
                          + QStringLiteral(".qm")));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
