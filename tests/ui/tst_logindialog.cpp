#include "ui/LoginDialog.h"

#include "api/ServerApi.h"
#include "platform/DataProtection.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/keyring/PrivateKeyring.h"
#include "tools/standin/StandInService.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <sqlite3.h>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("correct horse");
// Milliseconds that the QTRY macros wait for a sign-in reply.
constexpr int kWaitMs = 15000;

// Points the data protection at a folder of the test's own for its lifetime.
class DataHome
{
public:
    // The previous XDG_DATA_HOME is saved before the variable is redirected to the temporary
    // folder, and the destructor puts it back.
    DataHome() : m_old(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path())); }
    ~DataHome() { qputenv("XDG_DATA_HOME", m_old); }
    QString path() const { return m_dir.path(); }

private:
    // Declared before m_old, so the folder exists when the constructor body reads its path, and it
    // outlives the destructor body that restores the environment.
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// How the password field is changed before the sign-in is set off.
enum class Edit { Untouched, OneCharChanged, NewPassword, PlaceholderRetyped };
// Which control sets the sign-in off: the button, or Return in one of the two fields.
enum class Trigger { Button, EnterInUserName, EnterInPassword };

} // namespace

// Lets both enums serve as QTest data columns.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Trigger)

class TestLoginDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void opensWithRememberedSignIn_data();
    void opensWithRememberedSignIn();
    void acceptPaths_data();
    void acceptPaths();
    void blankFieldSendsNothing_data();
    void blankFieldSendsNothing();
    void enterWhileWaitingSendsNothingMore();
    void cancelWhileWaitingClosesAtOnce();
    void keyboard();

    void rememberedDigestReading_data();
    void rememberedDigestReading();
    void legacyDigestUpgradedAndPurged_data();
    void legacyDigestUpgradedAndPurged();
    void failedProtectionNeverStoresClearText_data();
    void failedProtectionNeverStoresClearText();
    void rememberedSignInFollowsTheKeyring();

private:
    // Opens a fresh store in the working folder.
    void openStore();
    void closeStore();
    void remember(const QString& digest);
    QByteArray storeFileBytes() const;

    // Created in initTestCase only after the previous working folder has been saved; DataHome
    // restores XDG_DATA_HOME when the test object is destroyed.
    std::unique_ptr<QTemporaryDir> m_workDir;
    std::unique_ptr<DataHome> m_dataHome;
    // An empty folder whose "no-bus" entry is never created, so the bus address built from it
    // leads nowhere.
    QTemporaryDir m_noBus;
    QString m_oldCwd;
    StandInService* m_service = nullptr;
    ScriptedPrompter* m_prompter = nullptr;
};

void TestLoginDialog::initTestCase()
{
    // Registered so that QSignalSpy can hold LoginResult arguments and value<LoginResult>() can
    // read them back.
    qRegisterMetaType<ServerApi::LoginResult>();
    m_oldCwd = QDir::currentPath();
    m_workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_workDir->isValid());
    QVERIFY(QDir::setCurrent(m_workDir->path())); // the store lives in the working folder
    m_dataHome = std::make_unique<DataHome>();
    // Run by hand as well as by CTest: no keyring but the test's own.
    QVERIFY(m_noBus.isValid());
    // The session bus is pointed at a socket path that does not exist.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_noBus.filePath("no-bus")));

    m_service = new StandInService(this);
    QVERIFY(m_service->listen(0));
    m_service->accounts().add(kUser, kPassword, qint64(1) << 30);

    qputenv("BRIVANTEL_API_HOST", m_service->host().toUtf8());

    m_prompter = new ScriptedPrompter;
}

void TestLoginDialog::cleanupTestCase()
{
    // The prompter has no parent, so it is deleted here.
    delete m_prompter;
    m_prompter = nullptr;
    // m_workDir itself goes away with the test object.
    QDir::setCurrent(m_oldCwd);
}

void TestLoginDialog::init()
{
    // Faults, the request log and the prompter record are reset so that counts such as exactly one
    // login request hold per test.
    m_service->clearFaults();
    m_service->clearRequests();
    m_prompter->clear();
    // A client of its own for every test, so that a sign-in still pending
    // when a test fails cannot swallow the next test's sign-in.
    g_serverApi = new ServerApi(nullptr);
    QVERIFY(g_serverApi->apiUrl().startsWith(m_service->baseUrl()));
    openStore();
}

void TestLoginDialog::cleanup()
{
    // The store is closed before the client is deleted; both globals end null.
    closeStore();
    delete g_serverApi;
    g_serverApi = nullptr;
}

void TestLoginDialog::openStore()
{
    // The file name is relative, so the store sits in the temporary working folder, and removing
    // the file gives each test an empty store.
    QFile::remove(QString::fromLatin1(DBManager::databaseFileName));
    g_db = new DBManager(nullptr);
    QVERIFY(g_db->initialize());
}

void TestLoginDialog::closeStore()
{
    delete g_db;
    g_db = nullptr;
}

// Sets the auto sign-in flag and the user name, stores the digest protected, and checks that it
// reads back, so a failing protection shows here rather than in the later checks.
void TestLoginDialog::remember(const QString& digest)
{
    QVERIFY(g_db->setConfiguration(AUTOLOGIN, "1"));
    QVERIFY(g_db->setConfiguration(USERNAME, kUser));
    LoginDialog::storeRememberedDigest(digest);
    QCOMPARE(LoginDialog::rememberedDigest(), digest);
}

QByteArray TestLoginDialog::storeFileBytes() const
{
    // The file and its write-ahead log: a value lingers in either.
    QByteArray bytes;
    // The write-ahead log may hold values not yet copied into the file; a file that is missing
    // fails to open and adds nothing.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile f(QString::fromLatin1(DBManager::databaseFileName) + suffix);
        if (f.open(QIODevice::ReadOnly))
            bytes += f.readAll();
    }
    return bytes;
}

void TestLoginDialog::opensWithRememberedSignIn_data()
{
    QTest::addColumn<QString>("storedPassword"); // "remember" = a valid protected digest
    QTest::addColumn<QString>("autoLogin");
    QTest::addColumn<bool>("placeholderShown");
    QTest::addColumn<bool>("boxChecked");

    QTest::newRow("remembered") << "remember" << "1" << true << true;
    QTest::newRow("nothing remembered") << "" << "0" << false << false;
    // The value cannot be read as a remembered digest, so no placeholder appears, while AUTOLOGIN
    // "1" still ticks the box.
    QTest::newRow("unreadable value") << "AQIDBAUGBwgJ" << "1" << false << true;
    // Only "1" ticks the box: "yes" leaves it clear even though the digest reads and the
    // placeholder shows.
    QTest::newRow("non-numeric AUTOLOGIN") << "remember" << "yes" << true << false;
}

void TestLoginDialog::opensWithRememberedSignIn()
{
    QFETCH(QString, storedPassword);
    QFETCH(QString, autoLogin);
    QFETCH(bool, placeholderShown);
    QFETCH(bool, boxChecked);

    QVERIFY(g_db->setConfiguration(USERNAME, kUser));
    // The marker stands for a properly stored digest; every other value is written raw into
    // PASSWORD.
    if (storedPassword == "remember")
        LoginDialog::storeRememberedDigest(LoginDialog::passwordDigest(kPassword));
    else
        QVERIFY(g_db->setConfiguration(PASSWORD, storedPassword));
    QVERIFY(g_db->setConfiguration(AUTOLOGIN, autoLogin));

    LoginDialog dialog(nullptr);
    auto* userName = dialog.findChild<QLineEdit*>("lineEditUsername");
    QVERIFY(userName);
    QCOMPARE(userName->text(), kUser);
    auto* password = dialog.findChild<QLineEdit*>("lineEditPassword");
    // With a readable digest the field shows the placeholder, never the digest, and the echo mode
    // hides it either way.
    QCOMPARE(password->text(), placeholderShown ? LoginDialog::placeholderText() : QString());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.findChild<QCheckBox*>("checkBoxAutoLogin")->isChecked(), boxChecked);
    QVERIFY(dialog.findChild<QWidget*>("iconWait")->isHidden());
    QVERIFY(dialog.findChild<QToolButton*>("btnLogin")->isEnabled());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Sign in"));
    // The placeholder is 12 characters long.
    QCOMPARE(LoginDialog::placeholderText().size(), 12);
}

void TestLoginDialog::acceptPaths_data()
{
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<QString>("expectedDigest");
    QTest::addColumn<bool>("succeeds");

    const QString right = LoginDialog::passwordDigest(kPassword);
    // Builds the text that the OneCharChanged edit produces: the placeholder with its last
    // character replaced by 'x'. Its digest is what an edited placeholder sends.
    QString changed = LoginDialog::placeholderText();
    changed.chop(1);
    changed += QLatin1Char('x');
    const QString changedDigest = LoginDialog::passwordDigest(changed);
    const QString placeholderDigest = LoginDialog::passwordDigest(LoginDialog::placeholderText());
    const QString wrongDigest = LoginDialog::passwordDigest("wrong");

    // An untouched placeholder sends the remembered digest, whether the box is ticked or not.
    QTest::newRow("placeholder untouched, ticked") << true << Edit::Untouched << true << Trigger::Button << right << true;
    QTest::newRow("placeholder untouched, unticked") << true << Edit::Untouched << false << Trigger::EnterInUserName << right << true;
    // Once edited, the placeholder counts as a typed password: the digest of the edited text is
    // sent and refused.
    QTest::newRow("placeholder edited, ticked") << true << Edit::OneCharChanged << true << Trigger::Button << changedDigest << false;
    QTest::newRow("placeholder edited, unticked") << true << Edit::OneCharChanged << false << Trigger::EnterInPassword << changedDigest << false;
    QTest::newRow("new password, ticked") << true << Edit::NewPassword << true << Trigger::EnterInPassword << right << true;
    QTest::newRow("new wrong password, ticked") << true << Edit::NewPassword << true << Trigger::Button << wrongDigest << false;
    QTest::newRow("new password, unticked") << true << Edit::NewPassword << false << Trigger::Button << right << true;
    // Typing the placeholder's exact text still counts as a new password: its own digest goes out,
    // not the remembered one, and the server refuses it.
    QTest::newRow("placeholder text typed as password, remembered") << true << Edit::PlaceholderRetyped << true << Trigger::Button << placeholderDigest << false;
    QTest::newRow("placeholder text typed as password, nothing remembered") << false << Edit::PlaceholderRetyped << true << Trigger::Button << placeholderDigest << false;
    QTest::newRow("first sign-in, ticked") << false << Edit::NewPassword << true << Trigger::EnterInUserName << right << true;
    QTest::newRow("first sign-in, unticked") << false << Edit::NewPassword << false << Trigger::Button << right << true;
}

void TestLoginDialog::acceptPaths()
{
    QFETCH(bool, remembered);
    QFETCH(Edit, edit);
    QFETCH(bool, ticked);
    QFETCH(Trigger, trigger);
    QFETCH(QString, expectedDigest);
    QFETCH(bool, succeeds);

    if (remembered)
        remember(LoginDialog::passwordDigest(kPassword));

    LoginDialog dialog(nullptr);
    dialog.show();
    auto* userName = dialog.findChild<QLineEdit*>("lineEditUsername");
    auto* password = dialog.findChild<QLineEdit*>("lineEditPassword");
    auto* box = dialog.findChild<QCheckBox*>("checkBoxAutoLogin");
    auto* btnLogin = dialog.findChild<QToolButton*>("btnLogin");
    auto* iconWait = dialog.findChild<QWidget*>("iconWait");
    QVERIFY(userName && password && box && btnLogin && iconWait);

    // A remembered sign-in already fills in the user name, so it is typed only when nothing is
    // remembered.
    if (!remembered)
        QTest::keyClicks(userName, kUser);
    password->setFocus();
    // With the cursor at the end, Backspace removes the placeholder's last character.
    password->end(false);
    switch (edit) {
    case Edit::Untouched:
        break;
    case Edit::OneCharChanged:
        QTest::keyClick(password, Qt::Key_Backspace);
        QTest::keyClick(password, Qt::Key_X);
        break;
    case Edit::NewPassword: {
        // The "wrong" row is recognised by its expected digest; every other row types the right
        // password.
        const QString typed = expectedDigest == LoginDialog::passwordDigest("wrong") ? QStringLiteral("wrong") : kPassword;
        // Ctrl+A selects the whole field, so the typed text replaces it.
        QTest::keyClick(password, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(password, typed);
        break;
    }
    case Edit::PlaceholderRetyped:
        QTest::keyClick(password, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(password, LoginDialog::placeholderText());
        // The field shows exactly the placeholder, so its text alone cannot tell this case apart
        // from an untouched one.
        QCOMPARE(password->text(), LoginDialog::placeholderText());
        break;
    }
    box->setChecked(ticked);

    // Both spies are set up before the trigger, so no signal is missed.
    QSignalSpy results(g_serverApi, &ServerApi::loginResultReceived);
    QSignalSpy finished(&dialog, &QDialog::finished);
    switch (trigger) {
    case Trigger::Button:
        QTest::mouseClick(btnLogin, Qt::LeftButton);
        break;
    case Trigger::EnterInUserName:
        QTest::keyClick(userName, Qt::Key_Return);
        break;
    case Trigger::EnterInPassword:
        QTest::keyClick(password, Qt::Key_Return);
        break;
    }

    // Waiting; the remembered sign-in is written before any reply.
    QVERIFY(!btnLogin->isEnabled());
    QVERIFY(!iconWait->isHidden());
    QCOMPARE(results.count(), 0);
    // AUTOLOGIN becomes "1" or "0" according to the box, and the user name is kept only when the
    // box is ticked.
    QCOMPARE(g_db->getConfiguration(AUTOLOGIN), ticked ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(g_db->getConfiguration(USERNAME), ticked ? kUser : QString());
    const QString stored = g_db->getConfiguration(PASSWORD);
    if (ticked) {
        // The stored value is the protected form: it neither contains the digest text nor passes
        // as a plain digest, yet it reads back as the digest.
        QVERIFY(!stored.contains(expectedDigest));
        QVERIFY(!LoginDialog::isPlainDigest(stored));
        QCOMPARE(LoginDialog::rememberedDigest(), expectedDigest);
    } else {
        QCOMPARE(stored, QString());
    }

    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, kWaitMs);
    QCOMPARE(m_service->requestCount("login"), 1);
    const StandInRequest sent = m_service->lastRequest("login");
    QCOMPARE(sent.queryValue("login"), kUser);
    QCOMPARE(sent.queryValue("password"), expectedDigest);

    const auto result = results.at(0).at(0).value<ServerApi::LoginResult>();
    QCOMPARE(result, succeeds ? ServerApi::LoginSucceeded : ServerApi::LoginRejected);
    QVERIFY(iconWait->isHidden());
    QVERIFY(btnLogin->isEnabled());
    if (succeeds) {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        // A successful sign-in shows no message.
        QCOMPARE(m_prompter->calls().size(), 0);
    } else {
        // Refused: the dialog stays open; the message comes from the client.
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.isVisible());
        // A refusal shows exactly one critical message.
        QCOMPARE(m_prompter->calls(ScriptedPrompter::Critical).size(), 1);
    }
    // The remembered sign-in stays as written, whatever the outcome.
    QCOMPARE(g_db->getConfiguration(AUTOLOGIN), ticked ? QStringLiteral("1") : QStringLiteral("0"));
    // Outcome aside, the remembered digest is the one that was sent, and it is empty when the box
    // was clear.
    QCOMPARE(LoginDialog::rememberedDigest(), ticked ? expectedDigest : QString());
}

void TestLoginDialog::blankFieldSendsNothing_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::newRow("both empty") << "" << "";
    QTest::newRow("no user name") << "" << "pw";
    QTest::newRow("no password") << kUser << "";
}

void TestLoginDialog::blankFieldSendsNothing()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    // Values already in the store, so the test can show that the refused attempt overwrote none of
    // them.
    QVERIFY(g_db->setConfiguration(AUTOLOGIN, "1"));
    QVERIFY(g_db->setConfiguration(USERNAME, "before"));

    LoginDialog dialog(nullptr);
    dialog.show();
    auto* userEdit = dialog.findChild<QLineEdit*>("lineEditUsername");
    auto* passwordEdit = dialog.findChild<QLineEdit*>("lineEditPassword");
    // Clears the prefilled user name so that only the row's text remains.
    userEdit->selectAll();
    QTest::keyClick(userEdit, Qt::Key_Delete);
    QTest::keyClicks(userEdit, userName);
    QTest::keyClicks(passwordEdit, password);
    QTest::mouseClick(dialog.findChild<QToolButton*>("btnLogin"), Qt::LeftButton);

    const auto criticals = m_prompter->calls(ScriptedPrompter::Critical);
    QCOMPARE(criticals.size(), 1);
    QCOMPARE(criticals.at(0).title, QStringLiteral("Blank field"));
    QCOMPARE(criticals.at(0).text, QStringLiteral("Username and password required."));
    // The message is parented to the dialog itself.
    QCOMPARE(criticals.at(0).parent, static_cast<QWidget*>(&dialog));
    // Unchanged, and nothing written.
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.findChild<QToolButton*>("btnLogin")->isEnabled());
    QVERIFY(dialog.findChild<QWidget*>("iconWait")->isHidden());
    QCOMPARE(userEdit->text(), userName);
    QCOMPARE(g_db->getConfiguration(USERNAME), QStringLiteral("before"));
    QCOMPARE(g_db->getConfiguration(AUTOLOGIN), QStringLiteral("1"));

    // Nothing was sent: the next real sign-in is the first request to arrive.
    QSignalSpy results(g_serverApi, &ServerApi::loginResultReceived);
    // A direct sign-in, sent after the blank attempt, must be the only login request on record;
    // anything sent by the blank attempt would raise the count to two.
    g_serverApi->login(kUser, LoginDialog::passwordDigest(kPassword));
    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, kWaitMs);
    QCOMPARE(m_service->requestCount("login"), 1);
}

void TestLoginDialog::enterWhileWaitingSendsNothingMore()
{
    // The login reply is held back, so the second Return falls while the first request is still
    // pending.
    m_service->setFault("login", StandInFault::delay(300));
    LoginDialog dialog(nullptr);
    dialog.show();
    auto* userEdit = dialog.findChild<QLineEdit*>("lineEditUsername");
    auto* passwordEdit = dialog.findChild<QLineEdit*>("lineEditPassword");
    QTest::keyClicks(userEdit, kUser);
    QTest::keyClicks(passwordEdit, kPassword);
    dialog.findChild<QCheckBox*>("checkBoxAutoLogin")->setChecked(true);

    QSignalSpy results(g_serverApi, &ServerApi::loginResultReceived);
    QTest::keyClick(passwordEdit, Qt::Key_Return);
    QTest::keyClick(userEdit, Qt::Key_Return); // while pending: written again, sent not
    QCOMPARE(g_db->getConfiguration(USERNAME), kUser);
    // The second accept re-stores the same user and digest.
    QCOMPARE(LoginDialog::rememberedDigest(), LoginDialog::passwordDigest(kPassword));

    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, kWaitMs);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QTest::qWait(50); // a second request would have had time to go out
    // One request, and one result, despite the two accepts.
    QCOMPARE(m_service->requestCount("login"), 1);
    QCOMPARE(results.count(), 1);
}

void TestLoginDialog::cancelWhileWaitingClosesAtOnce()
{
    m_service->setFault("login", StandInFault::delay(300));
    LoginDialog dialog(nullptr);
    dialog.show();
    QTest::keyClicks(dialog.findChild<QLineEdit*>("lineEditUsername"), kUser);
    QTest::keyClicks(dialog.findChild<QLineEdit*>("lineEditPassword"), "wrong");

    QSignalSpy results(g_serverApi, &ServerApi::loginResultReceived);
    QTest::mouseClick(dialog.findChild<QToolButton*>("btnLogin"), Qt::LeftButton);
    // Cancel while the sign-in is pending closes the dialog at once as Rejected, before any result
    // has arrived.
    QTest::mouseClick(dialog.findChild<QToolButton*>("btnCancel"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(results.count(), 0);

    // The sign-in still completes, with its message; the dialog stays closed.
    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, kWaitMs);
    QCOMPARE(results.at(0).at(0).value<ServerApi::LoginResult>(), ServerApi::LoginRejected);
    // The late refusal still shows its message, and it does not reopen or accept the dialog.
    QCOMPARE(m_prompter->calls(ScriptedPrompter::Critical).size(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestLoginDialog::keyboard()
{
    LoginDialog dialog(nullptr);
    dialog.show();
    // Tab walks the fields in reading order, the two buttons last.
    const QStringList order = {"lineEditUsername", "lineEditPassword", "checkBoxAutoLogin", "btnLogin", "btnCancel"};
    QWidget* widget = dialog.findChild<QWidget*>(order.first());
    for (int i = 1; i < order.size(); ++i) {
        // Widgets without Tab focus are skipped, so only the stops that Tab actually reaches are
        // compared.
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
        QCOMPARE(widget->objectName(), order.at(i));
    }
    // No default button: Enter acts only through the fields; Escape cancels.
    QSignalSpy finished(&dialog, &QDialog::finished);
    // Return on the check box neither closes the dialog nor shows a message.
    QTest::keyClick(dialog.findChild<QCheckBox*>("checkBoxAutoLogin"), Qt::Key_Return);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_prompter->calls().size(), 0);
    // Escape in a field rejects the dialog.
    QTest::keyClick(dialog.findChild<QLineEdit*>("lineEditUsername"), Qt::Key_Escape);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestLoginDialog::rememberedDigestReading_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("keptAsIs");

    QByteArray foreignBlob;
    {
        // Protected under a different data folder; the scope restores XDG_DATA_HOME before the
        // other rows are built.
        DataHome otherAccount;
        QVERIFY(DataProtection::protect(LoginDialog::passwordDigest(kPassword).toLatin1(), &foreignBlob));
    }
    QByteArray notADigest;
    // A value that unprotects without error but is not a digest.
    QVERIFY(DataProtection::protect("not a digest", &notADigest));

    // Every row reads as no digest and leaves the stored value exactly as it was.
    QTest::newRow("empty") << "" << "" << true;
    QTest::newRow("not Base64") << "%%% not base64 %%%" << "" << true;
    QTest::newRow("Base64 of noise") << QString::fromLatin1(QByteArray(60, '\x07').toBase64()) << "" << true;
    // Starts with the key-file version byte, followed by filler.
    QTest::newRow("version byte, then noise")
        << QString::fromLatin1((QByteArray(1, DataProtection::kKeyFileVersion) + QByteArray(60, '\x07')).toBase64()) << ""
        << true;
    QTest::newRow("another account's key") << QString::fromLatin1(foreignBlob.toBase64()) << "" << true;
    QTest::newRow("protected non-digest") << QString::fromLatin1(notADigest.toBase64()) << "" << true;
    QTest::newRow("upper-case hex is not the plain form")
        << LoginDialog::passwordDigest(kPassword).toUpper() << "" << true;
    // One hex digit short of a full digest.
    QTest::newRow("39 hex digits") << LoginDialog::passwordDigest(kPassword).left(39) << "" << true;
}

void TestLoginDialog::rememberedDigestReading()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(bool, keptAsIs);
    // Written raw, without going through the dialog's protection.
    QVERIFY(g_db->setConfiguration(PASSWORD, stored));
    QCOMPARE(LoginDialog::rememberedDigest(), expected);
    if (keptAsIs)
        QCOMPARE(g_db->getConfiguration(PASSWORD), stored);

    // The same after a restart (the store read again from the file).
    closeStore();
    g_db = new DBManager(nullptr);
    QVERIFY(g_db->initialize());
    QCOMPARE(LoginDialog::rememberedDigest(), expected);
}

void TestLoginDialog::legacyDigestUpgradedAndPurged_data()
{
    QTest::addColumn<bool>("olderTraces");
    QTest::newRow("plain digest") << false;
    QTest::newRow("plain digest over older replaced ones") << true;
}

// A store as an older version left it: the digest in the clear, written by
// an engine that left deleted rows in the file as they were.
void TestLoginDialog::legacyDigestUpgradedAndPurged()
{
    QFETCH(bool, olderTraces);
    const QString digest = LoginDialog::passwordDigest(kPassword);
    const QString older = LoginDialog::passwordDigest("an older password");
    // The store must be closed before the file is written directly through SQLite.
    closeStore();
    {
        sqlite3* raw = nullptr;
        QCOMPARE(sqlite3_open(DBManager::databaseFileName.constData(), &raw), SQLITE_OK);
        auto run = [raw](const QByteArray& sql) { return sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr); };
        // With secure_delete off, replaced rows keep their bytes in freed space, as the older
        // engine left them.
        QCOMPARE(run("PRAGMA secure_delete = OFF;"), SQLITE_OK);
        if (olderTraces) {
            // An earlier digest, then enough other rows that the later digest
            // lands on another page and the earlier one's space is not reused.
            QCOMPARE(run("INSERT OR REPLACE INTO configurations (name, value) VALUES ('PASSWORD', '" + older.toLatin1() + "');"), SQLITE_OK);
            // 60 rows of 200 bytes each, about 12 KB, push the later digest onto another page.
            for (int i = 0; i < 60; ++i)
                QCOMPARE(run("INSERT INTO configurations (name, value) VALUES ('OLD_SETTING_" + QByteArray::number(i) + "', '"
                             + QByteArray(200, 'v') + "');"),
                         SQLITE_OK);
        }
        // The later digest replaces the older PASSWORD row, while the older bytes remain in the
        // file.
        QCOMPARE(run("INSERT OR REPLACE INTO configurations (name, value) VALUES ('PASSWORD', '" + digest.toLatin1() + "');"), SQLITE_OK);
        // Fills every key from WINDOW_STATE to SEARCHSIZE_URL with key × 17, so later checks can
        // tell that these rows survived the rewrite.
        for (int key = WINDOW_STATE; key <= SEARCHSIZE_URL; ++key)
            QCOMPARE(run("INSERT OR REPLACE INTO configurations (name, value) VALUES ('" + DBManager::configurationNames[key]
                         + "', '" + QByteArray::number(key * 17) + "');"),
                     SQLITE_OK);
        sqlite3_close(raw);
    }
    // Precondition: the clear digest is in the file, and the older one is there only when traces
    // were written.
    QVERIFY(storeFileBytes().contains(digest.toLatin1()));
    QCOMPARE(storeFileBytes().contains(older.toLatin1()), olderTraces);
    g_db = new DBManager(nullptr);
    QVERIFY(g_db->initialize());

    // The first read returns the clear digest, and from then on the store holds only the protected
    // form.
    QCOMPARE(LoginDialog::rememberedDigest(), digest);
    const QString upgraded = g_db->getConfiguration(PASSWORD);
    QVERIFY(!upgraded.isEmpty());
    QVERIFY(!LoginDialog::isPlainDigest(upgraded));
    QCOMPARE(LoginDialog::rememberedDigest(), digest);
    QCOMPARE(g_db->getConfiguration(PASSWORD), upgraded); // read again: no second rewrite

    // The store still works after the rewrite.
    QVERIFY(g_db->configurationExists(WINDOW_STATE));
    // Writing and reading still work after the rewrite; a key never set reads as empty.
    QVERIFY(g_db->setConfiguration(ACTIVE_TAB, "2"));
    QCOMPARE(g_db->getConfiguration(TURNOFF_OPTION), QString());

    // No copy of the clear digest anywhere in the file, nor in a journal.
    const QByteArray bytes = storeFileBytes();
    // The protected form is on disk, neither digest is, and no rollback journal is left that could
    // still hold them.
    QVERIFY(!bytes.isEmpty());
    QVERIFY(bytes.contains(upgraded.toLatin1()));
    QVERIFY(!QFile::exists(QString::fromLatin1(DBManager::databaseFileName) + "-journal"));
    QVERIFY(!bytes.contains(digest.toLatin1()));
    QVERIFY(!bytes.contains(older.toLatin1()));

    // And after a restart it reads as the protected form.
    closeStore();
    g_db = new DBManager(nullptr);
    QVERIFY(g_db->initialize());
    QCOMPARE(g_db->getConfiguration(PASSWORD), upgraded);
    QCOMPARE(LoginDialog::rememberedDigest(), digest);
    // A row written before the upgrade still reads back after the restart.
    QCOMPARE(g_db->getConfiguration(WINDOW_STATE), QString::number(WINDOW_STATE * 17));
}

void TestLoginDialog::failedProtectionNeverStoresClearText_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::newRow("storing a new digest") << false;
    QTest::newRow("upgrading a plain digest") << true;
}

void TestLoginDialog::failedProtectionNeverStoresClearText()
{
    QFETCH(bool, legacy);
    const QString digest = LoginDialog::passwordDigest(kPassword);
    // A protected value is stored under a working key first, so that PASSWORD is not already empty
    // when protection breaks.
    remember(LoginDialog::passwordDigest("earlier"));

    // No key can be made: our folder's name is taken by a plain file.
    DataHome broken;
    // keyFolderPath is resolved under the broken data home just set.
    QFile blocker(DataProtection::keyFolderPath());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    if (legacy) {
        // The plain digest is written raw, as a legacy store would hold it.
        QVERIFY(g_db->setConfiguration(PASSWORD, digest));
        QCOMPARE(LoginDialog::rememberedDigest(), digest); // still usable for this run
    } else {
        LoginDialog::storeRememberedDigest(digest);
    }
    // In both branches PASSWORD ends empty, and the earlier protected value is gone too: neither
    // the old value nor the clear one is left behind.
    QCOMPARE(g_db->getConfiguration(PASSWORD), QString());
    QVERIFY(!storeFileBytes().contains(digest.toLatin1()));
    QCOMPARE(LoginDialog::rememberedDigest(), QString());
}

// A sign-in remembered under the key file moves to the keyring when the
// dialog stores it again; with the keyring gone the remembered sign-in is not
// there (the password is asked for), and it is back with the keyring.
void TestLoginDialog::rememberedSignInFollowsTheKeyring()
{
    const QString digest = LoginDialog::passwordDigest(kPassword);
    // Returns the first byte of the Base64-decoded value, which names the protection that sealed
    // it, or 0 when the value is not Base64 or is empty.
    const auto sealedWith = [](const QString& stored) {
        const auto blob = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return blob && !(*blob).isEmpty() ? (*blob).at(0) : char(0);
    };
    remember(digest);
    const QString underKeyFile = g_db->getConfiguration(PASSWORD);
    // With no reachable bus, remember() seals the digest under the key file.
    QCOMPARE(sealedWith(underKeyFile), DataProtection::kKeyFileVersion);

    PrivateKeyring keyring;
    QVERIFY2(keyring.startBus(), qPrintable(keyring.errorText()));
    QVERIFY2(keyring.startKeyring(), qPrintable(keyring.errorText()));
    {
        LoginDialog dialog(nullptr);
        dialog.show();
        QCOMPARE(dialog.findChild<QLineEdit*>("lineEditPassword")->text(), LoginDialog::placeholderText());
        QSignalSpy results(g_serverApi, &ServerApi::loginResultReceived);
        // Accepting the untouched placeholder stores the digest again, now with the keyring
        // running.
        QTest::mouseClick(dialog.findChild<QToolButton*>("btnLogin"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, kWaitMs);
        QCOMPARE(results.at(0).at(0).value<ServerApi::LoginResult>(), ServerApi::LoginSucceeded);
    }
    QCOMPARE(m_service->lastRequest("login").queryValue("password"), digest);
    const QString underKeyring = g_db->getConfiguration(PASSWORD);
    QCOMPARE(sealedWith(underKeyring), DataProtection::kKeyringVersion);
    // Exactly one item in the private keyring.
    QCOMPARE(keyring.itemCount(), 1);
    QVERIFY(!storeFileBytes().contains(digest.toLatin1()));
    QCOMPARE(LoginDialog::rememberedDigest(), digest);

    keyring.stopKeyring();
    // With the keyring stopped, the sealed value can no longer be read, so no digest is
    // remembered.
    QCOMPARE(LoginDialog::rememberedDigest(), QString());
    {
        LoginDialog dialog(nullptr);
        QCOMPARE(dialog.findChild<QLineEdit*>("lineEditUsername")->text(), kUser);
        // The user name and the ticked box remain; only the placeholder is missing.
        QCOMPARE(dialog.findChild<QLineEdit*>("lineEditPassword")->text(), QString());
        QVERIFY(dialog.findChild<QCheckBox*>("checkBoxAutoLogin")->isChecked());
    }
    // Kept as it is for the keyring's return, never replaced by a clear copy.
    QCOMPARE(g_db->getConfiguration(PASSWORD), underKeyring);
    QVERIFY(!storeFileBytes().contains(digest.toLatin1()));

    QVERIFY2(keyring.startKeyring(), qPrintable(keyring.errorText()));
    // Once the keyring is back, the unchanged value reads as the digest again.
    QCOMPARE(LoginDialog::rememberedDigest(), digest);
}

// QTEST_MAIN rather than the GUI-less form, because the dialog's widgets need a QApplication.
QTEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
