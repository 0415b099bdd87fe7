/*
 * Tests a settings store kept as an INI file in a folder named after the application, under
 * XDG_CONFIG_HOME. Values written by one instance must be readable by a new instance, keys that
 * were never written fall back to a default, and the file can also be edited by hand. Every test
 * uses the same file, so values written by one test are still there in the tests that run after
 * it.
 */
#include "platform/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestUserSettings : public QObject
{
    Q_OBJECT

private slots:
    void fileLivesInConfigurationFolder();
    void absentValueGivesDefault();
    void valueSurvivesNewInstance_data();
    void valueSurvivesNewInstance();
    void readsValueWrittenByHand();
};

void TestUserSettings::fileLivesInConfigurationFolder()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY2(!config.isEmpty(), "the test runs with its own configuration folder");
    UserSettings settings;
    // The file path is derived from the environment's configuration folder, not the working
    // folder; for example, with XDG_CONFIG_HOME at /tmp/c it lies in a subfolder of /tmp/c.
    QCOMPARE(settings.fileName(), config + QStringLiteral("/Brivantel/Brivantel.ini"));
    settings.setValue(QStringLiteral("Language"), QStringLiteral("cs"));
    QVERIFY(settings.sync());
    QVERIFY(QFile::exists(config + QStringLiteral("/Brivantel/Brivantel.ini")));
    // Nothing lands in the working folder.
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("Brivantel.ini"))));
}

void TestUserSettings::absentValueGivesDefault()
{
    UserSettings settings;
    QCOMPARE(settings.value(QStringLiteral("NeverWritten"), QStringLiteral("en")).toString(), QStringLiteral("en"));
    // A key with no default gives an invalid QVariant, not an empty string.
    QVERIFY(!settings.value(QStringLiteral("NeverWritten")).isValid());
}

void TestUserSettings::valueSurvivesNewInstance_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("language") << "Language"
                              << "sk";
    QTest::newRow("empty") << "Language"
                           << "";
    // The value holds spaces, an apostrophe, double quotes, non-ASCII letters and a leading dash,
    // and it must come back unchanged after being written to and read from the INI file.
    QTest::newRow("path with spaces, quotes and non-ASCII")
        << "Other" << QStringLiteral("/home/O'Brien/Stažené soubory \"x\" -silent");
}

void TestUserSettings::valueSurvivesNewInstance()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    {
        UserSettings settings;
        // There is no sync() here: the test relies on the instance being destroyed at the end of
        // the block to write the value to the file.
        settings.setValue(name, value);
    }
    UserSettings again;
    QCOMPARE(again.value(name, QStringLiteral("default")).toString(), value);
}

void TestUserSettings::readsValueWrittenByHand()
{
    UserSettings settings;
    const QString path = settings.fileName();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Keys that belong to no group are stored under [General] in an INI file written through
    // QSettings, so this file sets the top-level key Language.
    file.write("[General]\nLanguage=pl\n");
    file.close();
    UserSettings fresh;
    QCOMPARE(fresh.value(QStringLiteral("Language"), QStringLiteral("en")).toString(), QStringLiteral("pl"));
}

QTEST_GUILESS_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
