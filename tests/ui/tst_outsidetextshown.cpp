// Outside text in the main window's sentences, against the stand-in service:
// the user name in the status bar and a file name in the tray message of a
// finished upload, each hostile (an override that is never ended) and
// ordinary. Qt's own text layout says how the sentence then reads.

#include "tst_mainwindow_service.h"

#include "tests/support/ScriptedPrompter.h"
#include "tests/support/VisualOrder.h"

#include <QLabel>

namespace {

const QString Override(QChar(0x202E));

QString isolate(const QString& inner)
{
    return QChar(0x2068) + inner + QChar(0x2069);
}

} // namespace

class TestOutsideTextShown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void userNameInTheStatusBar_data();
    void userNameInTheStatusBar();
    void fileNameInTheTrayMessage_data();
    void fileNameInTheTrayMessage();
};

void TestOutsideTextShown::initTestCase()
{
    setUpWindowProcess();
}

void TestOutsideTextShown::userNameInTheStatusBar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownName"); // as the label's text holds it
    QTest::newRow("ordinary") << "queue" << "queue";
    QTest::newRow("Czech") << QStringLiteral("Žluťoučký") << QStringLiteral("Žluťoučký");
    QTest::newRow("unterminated override") << Override + "BP 2918 :tiderC" << isolate(Override + "BP 2918 :tiderC");
    QTest::newRow("override and markup") << Override + "<i>x</i>" << isolate(Override + "&lt;i&gt;x&lt;/i&gt;");
}

void TestOutsideTextShown::userNameInTheStatusBar()
{
    QFETCH(QString, name);
    QFETCH(QString, shownName);
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    net.service.accounts().add(name, ServiceFixture::password(), qint64(1) << 30);

    MainWindow window(true, true);
    QSignalSpy results(net.api, &ServerApi::loginResultReceived);
    net.api->login(name, StandInAccounts::digestOf(ServiceFixture::password()));
    QVERIFY(results.wait(Patience));
    QCOMPARE(results.at(0).at(0).value<ServerApi::LoginResult>(), ServerApi::LoginSucceeded);

    // Whatever the name holds, the credit reads as it is written.
    const QString text = widget<QLabel>(window, "labelUserInfo")->text();
    const QString shown = shownText(text);
    QVERIFY2(readsLeftToRight(shown, QStringLiteral("Credit: 1 GB")), qPrintable(shown));
    QVERIFY2(readsLeftToRight(shown, QStringLiteral("User:")), qPrintable(shown));
    QCOMPARE(text, QStringLiteral("User: <b>%1</b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Credit: 1 GB").arg(shownName));
    QVERIFY(prompter.calls().isEmpty());
}

void TestOutsideTextShown::fileNameInTheTrayMessage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownName"); // as the message holds it
    QTest::newRow("ordinary") << "report.txt" << "report.txt";
    QTest::newRow("Czech") << QStringLiteral("Příliš žluťoučký kůň.txt") << QStringLiteral("Příliš žluťoučký kůň.txt");
    QTest::newRow("unterminated override") << "photo" + Override + "gpj.sh" << isolate("photo" + Override + "gpj.sh");
}

// A local file's name is outside text too: the upload sends it as it is,
// and the message that it went does not read backwards.
void TestOutsideTextShown::fileNameInTheTrayMessage()
{
    QFETCH(QString, name);
    QFETCH(QString, shownName);
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    g_db->setConfiguration(UPLOAD_FINISHINFO, QStringLiteral("1"));
    folder.makeFile(name, 3000);
    g_db->insertUpload(storedUpload(0, name, folder.path(), READY));

    MainWindow window(true, true);
    QVERIFY(net.signIn());
    QTRY_COMPARE_WITH_TIMEOUT(countInState(window.uploadList(), FINISHED), 1, Patience);
    QCOMPARE(net.uploads->uploads().size(), 1);
    QCOMPARE(net.uploads->uploads().at(0).fileName, name);

    QTRY_COMPARE_WITH_TIMEOUT(desktop.trayMessages.size(), 1, Patience);
    const QString message = desktop.trayMessages.at(0).at(1);
    QVERIFY2(readsLeftToRight(message, QStringLiteral("uploaded to server successfully.")), qPrintable(message));
    QCOMPARE(message, QStringLiteral("File %1\nuploaded to server successfully.").arg(shownName));
    QVERIFY(prompter.calls().isEmpty());
}

QTEST_MAIN(TestOutsideTextShown)
#include "tst_outsidetextshown.moc"
