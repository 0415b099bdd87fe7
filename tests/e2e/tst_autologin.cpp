// The automatic sign-in at start, end to end: a client started with a
// remembered sign-in in its store signs in to the stand-in by itself.

#include "platform/DataProtection.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "tests/support/keyring/PrivateKeyring.h"
#include "tools/standin/StandInService.h"
#include "ui/LoginDialog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("correct horse");
// Bounds each wait for the client: starting, the login request, and ending after terminate.
constexpr int kStartMs = 60000;

QString clientPath()
{
    // The client binary is found under the build folder given in the environment.
    return qEnvironmentVariable("BRIVANTEL_TEST_BINARY_DIR") + QStringLiteral("/app/brivantel");
}

// Puts the working folder and XDG_DATA_HOME back however a test ends.
class Restore
{
public:
    // Captures the working folder and XDG_DATA_HOME when it is built, and the destructor writes
    // them back.
    Restore() : m_cwd(QDir::currentPath()), m_dataHome(qgetenv("XDG_DATA_HOME")) {}
    ~Restore()
    {
        // A QVERIFY that fails between a `new` and the matching delete returns early, so a
        // leftover g_db is deleted here.
        delete g_db;
        g_db = nullptr;
        QDir::setCurrent(m_cwd);
        qputenv("XDG_DATA_HOME", m_dataHome);
    }

private:
    QString m_cwd;
    QByteArray m_dataHome;
};

} // namespace

class TestAutoLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signsInByItself_data();
    void signsInByItself();

private:
    StandInService* m_service = nullptr;
    // DBUS_SESSION_BUS_ADDRESS points at a path in this fresh temporary folder, so a bus inherited
    // from the caller is not used.
    QTemporaryDir m_noBus;
};

void TestAutoLogin::initTestCase()
{
    QVERIFY2(QFile::exists(clientPath()), qPrintable(clientPath()));
    // Run by hand as well as by CTest: no keyring but the test's own.
    QVERIFY(m_noBus.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_noBus.filePath("no-bus")));
    m_service = new StandInService(this);
    // Port 0 lets the service take any free port; its host() goes to the client through
    // BRIVANTEL_API_HOST.
    QVERIFY(m_service->listen(0));
    m_service->accounts().add(kUser, kPassword, qint64(1) << 30);
}

void TestAutoLogin::signsInByItself_data()
{
    QTest::addColumn<QString>("password");     // "protected": the digest in its protected form
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("sentPassword");
    QTest::addColumn<bool>("protectedAfter"); // PASSWORD then holds the digest in its protected form
    QTest::addColumn<QString>("keyring");     // "none", "runs", or "gone" (ran when the digest was stored)

    // This is the exact password value that the login request must carry in rows that sign in.
    const QString digest = LoginDialog::passwordDigest(kPassword);
    QTest::newRow("remembered digest") << "protected" << kUser << digest << true << "none";
    QTest::newRow("plain digest of an older version") << digest << kUser << digest << true << "none";
    QTest::newRow("nothing remembered") << "" << "" << "" << false << "none";
    // A blob protected under another XDG_DATA_HOME cannot be read in this one, so an empty
    // password is sent and PASSWORD is not protected afterwards.
    QTest::newRow("value from another account") << "foreign" << kUser << "" << false << "none";
    QTest::newRow("remembered in the keyring") << "protected" << kUser << digest << true << "runs";
    QTest::newRow("plain digest, moved to the keyring") << digest << kUser << digest << true << "runs";
    // The keyring is running when the digest is stored and is stopped before the client starts, so
    // the client sends no password.
    QTest::newRow("remembered in a keyring that is gone") << "protected" << kUser << "" << false << "gone";
}

void TestAutoLogin::signsInByItself()
{
    QFETCH(QString, password);
    QFETCH(QString, userName);
    QFETCH(QString, sentPassword);
    QFETCH(bool, protectedAfter);
    QFETCH(QString, keyring);
    const QString digest = LoginDialog::passwordDigest(kPassword);
    // Cleared so that requestCount("login") counts this row's requests only.
    m_service->clearRequests();

    QTemporaryDir work;
    QTemporaryDir dataHome;
    QTemporaryDir runtime;
    QVERIFY(work.isValid() && dataHome.isValid() && runtime.isValid());
    // The runtime folder is limited to its owner: read, write and execute.
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Declared after the temporary folders, so it is destroyed first: the working folder is
    // restored before `work` is removed.
    Restore restore;
    // The client finds the test's keyring on the bus it inherits.
    PrivateKeyring desktopKeyring;
    if (keyring != "none") {
        QVERIFY2(desktopKeyring.startBus(), qPrintable(desktopKeyring.errorText()));
        QVERIFY2(desktopKeyring.startKeyring(), qPrintable(desktopKeyring.errorText()));
    }

    // The store the client will find in its working folder, protected with
    // the key of the same (test) user.
    QVERIFY(QDir::setCurrent(work.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    QByteArray foreignBlob;
    if (password == "foreign") {
        // The protect call runs with XDG_DATA_HOME pointing at a throwaway folder, which is then
        // switched back.
        QTemporaryDir otherAccount;
        qputenv("XDG_DATA_HOME", QFile::encodeName(otherAccount.path()));
        QVERIFY(DataProtection::protect(digest.toLatin1(), &foreignBlob));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    }
    g_db = new DBManager(nullptr);
    QVERIFY(g_db->initialize());
    QVERIFY(g_db->setConfiguration(AUTOLOGIN, "1"));
    QVERIFY(g_db->setConfiguration(USERNAME, userName));
    if (password == "protected")
        LoginDialog::storeRememberedDigest(digest);
    else if (password == "foreign")
        QVERIFY(g_db->setConfiguration(PASSWORD, QString::fromLatin1(foreignBlob.toBase64())));
    else
        QVERIFY(g_db->setConfiguration(PASSWORD, password));
    // The store is closed before the client starts, and the keyring is stopped only after the
    // digest has been stored.
    delete g_db;
    g_db = nullptr;
    if (keyring == "gone")
        desktopKeyring.stopKeyring();

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dataHome.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("BRIVANTEL_API_HOST", m_service->host());
    env.insert("BRIVANTEL_NONINTERACTIVE", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    client.setProcessEnvironment(env);
    client.setWorkingDirectory(work.path());
    client.setProcessChannelMode(QProcess::MergedChannels);
    // BRIVANTEL_NONINTERACTIVE and the offscreen platform let the client run with no screen and no
    // person answering it.
    client.start(clientPath(), {"-silent"});
    QVERIFY2(client.waitForStarted(kStartMs), qPrintable(client.errorString()));

    // Waits up to kStartMs for the single login that the client must send by itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requestCount("login"), 1, kStartMs);
    const StandInRequest sent = m_service->lastRequest("login");
    QCOMPARE(sent.queryValue("login"), userName);
    QCOMPARE(sent.queryValue("password"), sentPassword);

    // After a terminate the client must end on its own with exit code 0; if it does not, it is
    // killed and the row fails.
    client.terminate();
    if (!client.waitForFinished(kStartMs)) {
        client.kill();
        client.waitForFinished(kStartMs);
        QFAIL("the client did not end on SIGTERM");
    }
    const QByteArray output = client.readAll();
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0, output.constData());
    // The count is still 1 after the client has ended, so no second sign-in was sent.
    QCOMPARE(m_service->requestCount("login"), 1);

    // What the client left in its store.
    QVERIFY(QDir::setCurrent(work.path()));
    g_db = new DBManager(nullptr);
    QVERIFY(g_db->initialize());
    const QString stored = g_db->getConfiguration(PASSWORD);
    QCOMPARE(LoginDialog::rememberedDigest(), protectedAfter ? digest : QString());
    // In every row, the plain-digest rows included, PASSWORD no longer holds the digest itself.
    QVERIFY(!LoginDialog::isPlainDigest(stored));
    if (keyring == "runs") {
        // With a running keyring, PASSWORD must be strict base64 whose first byte is the keyring
        // version, and the keyring must hold exactly one item.
        const auto blob = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(blob && !(*blob).isEmpty());
        QCOMPARE((*blob).at(0), DataProtection::kKeyringVersion);
        QCOMPARE(desktopKeyring.itemCount(), 1);
    }
    delete g_db;
    g_db = nullptr;
    QFile file(QString::fromLatin1(DBManager::databaseFileName));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The digest's Latin-1 text appears nowhere in the raw bytes of the database file.
    QVERIFY(!file.readAll().contains(digest.toLatin1()));
}

QTEST_GUILESS_MAIN(TestAutoLogin)
#include "tst_autologin.moc"
