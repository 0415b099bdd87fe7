// The demo's download folder: written into the working folder's store only
// while the store holds none, never over a stored one, and in a store the
// client opens as its own.

#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "tools/demo/DemoDownloadFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

namespace {

// Runs one statement on the store file from outside the store.
bool rawExec(const char* sql)
{
    sqlite3* handle = nullptr;
    bool ok = sqlite3_open_v2("config.db", &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(handle);
    return ok;
}

} // namespace

class TestDemoDownloadFolder : public QObject
{
    Q_OBJECT

private slots:
    void preset_data();
    void preset();
    void folderThatCannotBeMade_data();
    void folderThatCannotBeMade();
};

void TestDemoDownloadFolder::preset_data()
{
    // The store before: "none" (no file), "empty file", "without the
    // setting" (a store whose row was removed), or a stored folder.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("written");

    QTest::newRow("no store yet") << "none" << true;
    QTest::newRow("an empty file") << "empty file" << true;
    QTest::newRow("a store without the setting") << "without the setting" << true;
    QTest::newRow("a folder the user chose") << "/data/films/" << false;
    QTest::newRow("the client's default of an earlier run") << "home default" << false;
}

void TestDemoDownloadFolder::preset()
{
    QFETCH(QString, before);
    QFETCH(bool, written);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

    QString stored;
    if (before == QLatin1String("empty file")) {
        QFile file(QStringLiteral("config.db"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (before != QLatin1String("none")) {
        DBManager store;
        QVERIFY(store.initialize());
        QVERIFY(store.setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QStringLiteral("3")));
        if (before == QLatin1String("home default"))
            stored = store.getConfiguration(DOWNLOAD_FOLDER);
        else if (before != QLatin1String("without the setting"))
            QVERIFY(store.setConfiguration(DOWNLOAD_FOLDER, stored = before));
    }
    if (before == QLatin1String("without the setting"))
        QVERIFY(rawExec("DELETE FROM configurations WHERE name = 'DOWNLOAD_FOLDER';"));

    // Given without its final "/" and with a detour, as a script may.
    const QString demoFolder = work.path() + QStringLiteral("/run/../run/Downloads");
    const QString expected = written ? work.path() + QStringLiteral("/run/Downloads/") : stored;
    QString effective;
    QCOMPARE(DemoDownloadFolder::preset(demoFolder, &effective),
             written ? DemoDownloadFolder::Written : DemoDownloadFolder::Kept);
    QCOMPARE(effective, expected);

    // The client finds a whole store with that folder, and its other
    // settings as they were; a second run changes nothing.
    DBManager client;
    QVERIFY(client.initialize());
    QCOMPARE(client.getConfiguration(DOWNLOAD_FOLDER), expected);
    QCOMPARE(client.getConfiguration(DOWNLOAD_MAXSIMULTANEOUS),
             before == QLatin1String("none") || before == QLatin1String("empty file") ? QStringLiteral("5")
                                                                                     : QStringLiteral("3"));
    QList<TransferInfo> rows;
    QVERIFY(client.loadDownloads(rows));
    QVERIFY(client.loadUploads(rows));
    QCOMPARE(DemoDownloadFolder::preset(work.path() + QStringLiteral("/elsewhere"), &effective),
             DemoDownloadFolder::Kept);
    QCOMPARE(effective, expected);
}

// A download folder that cannot be made (here a file stands where one of its
// parents would be): the set-up says so and fails, and stores no folder, so
// that a run after the cause is gone still writes it.
void TestDemoDownloadFolder::folderThatCannotBeMade_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("no store yet") << "none";
    QTest::newRow("a store without the setting") << "without the setting";
}

void TestDemoDownloadFolder::folderThatCannotBeMade()
{
    QFETCH(QString, before);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
    if (before != QLatin1String("none")) {
        DBManager store;
        QVERIFY(store.initialize());
    }
    if (before == QLatin1String("without the setting"))
        QVERIFY(rawExec("DELETE FROM configurations WHERE name = 'DOWNLOAD_FOLDER';"));
    QFile blocker(QStringLiteral("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString demoFolder = work.path() + QStringLiteral("/blocker/Downloads");

    QString effective;
    QCOMPARE(DemoDownloadFolder::preset(demoFolder, &effective), DemoDownloadFolder::FolderNotMade);
    QCOMPARE(effective, demoFolder + QLatin1Char('/'));
    if (before == QLatin1String("none")) {
        QVERIFY(!QFile::exists(QStringLiteral("config.db")));
    } else {
        DBManager client;
        QVERIFY(client.initialize());
        QVERIFY(!client.configurationExists(DOWNLOAD_FOLDER));
    }

    // The program says what failed, and never where downloads would go.
    QProcess setup;
    setup.start(QStringLiteral(DEMO_SETUP_PATH), {demoFolder});
    QVERIFY(setup.waitForFinished(30000));
    QCOMPARE(setup.exitStatus(), QProcess::NormalExit);
    QCOMPARE(setup.exitCode(), 1);
    QCOMPARE(setup.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromUtf8(setup.readAllStandardError()).trimmed(),
             QStringLiteral("brivantel-demo-setup: the download folder %1/ could not be made").arg(demoFolder));

    // Once the file is gone, the next run makes the folder and stores it.
    QVERIFY(QFile::remove(QStringLiteral("blocker")));
    setup.start(QStringLiteral(DEMO_SETUP_PATH), {demoFolder});
    QVERIFY(setup.waitForFinished(30000));
    QCOMPARE(setup.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(setup.readAllStandardOutput()).trimmed(),
             QStringLiteral("Downloads go to %1/").arg(demoFolder));
    QVERIFY(QFileInfo(demoFolder).isDir());
    DBManager client;
    QVERIFY(client.initialize());
    QCOMPARE(client.getConfiguration(DOWNLOAD_FOLDER), demoFolder + QLatin1Char('/'));
}

QTEST_GUILESS_MAIN(TestDemoDownloadFolder)
#include "tst_demodownloadfolder.moc"
