// The power action in the main window: the power button and its menu (only
// where the power-off is offered), the chosen action across restarts, arming,
// which rows hold the count-down back, cancelling, the shut-down's quit path
// before the system is asked, failures, one count-down at a time, transfers
// that come back during the count-down, the language change, and the whole
// way to a fake logind on a private bus.

#include "tests/support/MarkingTranslator.h"
#include "tst_mainwindow_fixture.h"

#include "FakePowerManagement.h"
#include "store/TransferStatus.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/fakelogind/FakeSystemBus.h"
#include "ui/ShutdownDialog.h"
#include "ui_ShutdownDialog.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTranslator>

namespace {

// Null when the window built no power button, which noButtonWithoutPowerOff and the logind tests
// check.
QToolButton* powerButtonOf(const MainWindow& window)
{
    return window.findChild<QToolButton*>(QStringLiteral("powerButton"));
}

// The menu entries: shut down, sleep, hibernate (empty without the button).
QList<QAction*> powerEntries(const MainWindow& window)
{
    // The menu hangs on a separate arrow button; without that button or its menu the list is
    // empty.
    auto* arrow = window.findChild<QToolButton*>(QStringLiteral("powerMenuButton"));
    return arrow && arrow->menu() ? arrow->menu()->actions() : QList<QAction*>();
}

// The checked entry: 0 shut down, 1 sleep, 2 hibernate, -1 none; -2 when
// more than one is checked.
int checkedEntry(const MainWindow& window)
{
    // Example: entries checked, unchecked, checked give 0 after the first and -2 after the third;
    // once at -2, a further checked entry keeps it there because -2 is not -1.
    int checked = -1;
    const QList<QAction*> entries = powerEntries(window);
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i)->isChecked())
            checked = checked == -1 ? i : -2;
    }
    return checked;
}

// Renders both icons at 32 by 23 and compares the pixels. A resource that does not load gives a
// null expected image and false, so two empty images cannot pass as equal.
bool showsPicture(const QToolButton* button, const char* name)
{
    const QSize size(32, 23);
    const QImage shown = button->icon().pixmap(size).toImage();
    const QImage expected = QIcon(QString::fromLatin1(name)).pixmap(size).toImage();
    return !expected.isNull() && shown == expected;
}

// An end report of a finished transfer, as the transfers send it.
void reportEnd(MainWindow& window, bool download = true)
{
    // Called in the window's own thread, the slot runs directly, so reportEnd returns only after
    // the slot, and any count-down it shows, has finished. QVERIFY fails if no slot of that name
    // and signature exists.
    QVERIFY(QMetaObject::invokeMethod(&window, download ? "downloadEnded" : "uploadEnded", Q_ARG(bool, true),
                                      Q_ARG(QString, QStringLiteral("done.bin"))));
}

// Runs `step` on the count-down as soon as it is open, from inside its event
// loop.
void whenCountdownOpens(MainWindow& window, const std::function<void(ShutdownDialog*)>& step)
{
    // Parented to the window, so it goes with the window if no count-down opens. It must be
    // started before reportEnd, which blocks; an interval of 0 fires on every pass of the
    // count-down's own event loop.
    auto* poll = new QTimer(&window);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, &window, [poll, &window, step] {
        ShutdownDialog* dialog = window.findChild<ShutdownDialog*>();
        // A dialog that exists but is not shown yet is left for a later pass.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped and released before step runs, since step may spin event loops itself, as the
        // second end report in oneCountdownAtATime does, and would otherwise run again.
        poll->stop();
        poll->deleteLater();
        step(dialog);
    });
    poll->start();
}

} // namespace

// The bus lives as long as the test object and is started once for all tests; the logind tests
// start or stop the fake logind on it per row.
class TestPowerAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void noButtonWithoutPowerOff();
    void storedChoiceRestored_data();
    void storedChoiceRestored();
    void choosingAndArming();

    void rowStatesHoldCountdownBack_data();
    void rowStatesHoldCountdownBack();
    void cancelDisarms();
    void acceptedShutdownQuitsBeforeTheCall();
    void failedAction_data();
    void failedAction();
    void oneCountdownAtATime();
    void transferDuringCountdownCallsOff_data();
    void transferDuringCountdownCallsOff();
    void languageChangeRetranslatesPowerTexts();

    void logindWithoutPowerOffNoButton_data();
    void logindWithoutPowerOffNoButton();
    void logindCapabilitiesGiveEntries_data();
    void logindCapabilitiesGiveEntries();
    void logindActionIsOneInteractiveCall_data();
    void logindActionIsOneInteractiveCall();

private:
    FakeSystemBus bus;
};

void TestPowerAction::initTestCase()
{
    // Before the first window: Qt connects to the system bus once.
    QVERIFY2(bus.start(), qPrintable(bus.errorText()));
    setUpProcessObjects();
}

// QtTest calls init before every test and every data row, so a tick of 1000 set by one test does
// not carry into the next.
void TestPowerAction::init()
{
    // An unexpected count-down ends at once instead of holding a test for
    // a minute; the tests that act on an open count-down slow it down.
    ShutdownDialog::setTickInterval(1);
}

// ---------------------------------------------------------------------------

void TestPowerAction::noButtonWithoutPowerOff()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    // A power management that offers no power-off.
    power.powerOff = false;
    MainWindow window(false, true);

    QVERIFY(!powerButtonOf(window));
    QVERIFY(powerEntries(window).isEmpty());
    QVERIFY(!window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->cornerWidget(Qt::TopRightCorner));
    // Without the button the choice is not written either, whereas a window with the button writes
    // 0 when nothing was stored.
    QVERIFY(!g_db->configurationExists(TURNOFF_OPTION));

    // End reports and a language change find nothing to do.
    reportEnd(window);
    reportEnd(window, false);
    // MarkingTranslator prefixes texts with TR:, as the expected tab text shows; QTRY_COMPARE
    // processes events until the retranslated tab text appears, which proves the change reached
    // the window.
    MarkingTranslator marking("MainWindow");
    QVERIFY(QCoreApplication::installTranslator(&marking));
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    QTRY_COMPARE(tabs->tabText(0), QStringLiteral("TR:Downloaded files (0)"));
    QVERIFY(QCoreApplication::removeTranslator(&marking));
    // The language change does not add the button afterwards.
    QVERIFY(!tabs->cornerWidget(Qt::TopRightCorner));
    QVERIFY(power.calls.isEmpty());
    QVERIFY(!window.findChild<ShutdownDialog*>());
}

void TestPowerAction::storedChoiceRestored_data()
{
    // Each row: stored choice text, whether capabilities could be read, which of sleep and
    // hibernate are offered, the entry expected checked, and the stored text after the start. A
    // choice not offered, not a number or out of range falls back to 0, which is written back;
    // with unknown capabilities every entry is offered and a stored 2 stays.
    QTest::addColumn<QString>("stored"); // empty: none stored
    QTest::addColumn<bool>("capabilitiesKnown");
    QTest::addColumn<bool>("suspend");
    QTest::addColumn<bool>("hibernate");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("storedAfter");

    QTest::newRow("nothing stored") << "" << true << true << true << 0 << "0";
    QTest::newRow("sleep") << "1" << true << true << true << 1 << "1";
    QTest::newRow("hibernate") << "2" << true << true << true << 2 << "2";
    QTest::newRow("hibernate not offered") << "2" << true << true << false << 0 << "0";
    QTest::newRow("sleep not offered") << "1" << true << false << true << 0 << "0";
    QTest::newRow("capabilities unknown: all offered") << "2" << false << false << false << 2 << "2";
    QTest::newRow("unreadable value") << "sleep" << true << true << true << 0 << "0";
    QTest::newRow("no such action") << "7" << true << true << true << 0 << "0";
}

void TestPowerAction::storedChoiceRestored()
{
    QFETCH(QString, stored);
    QFETCH(bool, capabilitiesKnown);
    QFETCH(bool, suspend);
    QFETCH(bool, hibernate);
    QFETCH(int, chosen);
    QFETCH(QString, storedAfter);

    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    power.capabilitiesKnown = capabilitiesKnown;
    power.suspend = suspend;
    power.hibernate = hibernate;
    // An empty row value leaves the key unwritten, as on a first start.
    if (!stored.isEmpty())
        g_db->setConfiguration(TURNOFF_OPTION, stored);

    MainWindow window(false, true);
    QToolButton* button = powerButtonOf(window);
    QVERIFY(button);
    QCOMPARE(checkedEntry(window), chosen);
    QCOMPARE(g_db->getConfiguration(TURNOFF_OPTION), storedAfter);
    // Never armed at the start.
    QVERIFY(button->isCheckable());
    QVERIFY(!button->isChecked());
    // Indexed by chosen, which every row keeps between 0 and 2.
    static const char* const inactive[] = {":/systemShutdownInactive", ":/systemSleepInactive",
                                           ":/systemHibernateInactive"};
    static const char* const tips[] = {"Shut down computer after completion", "Put computer to sleep after completion",
                                       "Hibernate computer after completion"};
    QVERIFY(showsPicture(button, inactive[chosen]));
    QCOMPARE(button->toolTip(), QString::fromLatin1(tips[chosen]));
    // The corner widget is the button's parent, so the button sits in a container placed at the
    // tab bar's top right.
    QCOMPARE(window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->cornerWidget(Qt::TopRightCorner),
             button->parentWidget());
}

// Picking an entry writes the choice at once and changes tip and picture; a click on the button
// toggles armed, shown by the Active or Inactive picture of the chosen action, and neither calls
// the power management.
void TestPowerAction::choosingAndArming()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    MainWindow window(false, true);
    QToolButton* button = powerButtonOf(window);
    const QList<QAction*> entries = powerEntries(window);
    QCOMPARE(entries.size(), 3);

    entries.at(1)->trigger();
    QCOMPARE(checkedEntry(window), 1);
    QCOMPARE(g_db->getConfiguration(TURNOFF_OPTION), QStringLiteral("1"));
    QCOMPARE(button->toolTip(), QStringLiteral("Put computer to sleep after completion"));
    QVERIFY(showsPicture(button, ":/systemSleepInactive"));

    // Choosing the checked entry again keeps it chosen.
    entries.at(1)->trigger();
    QCOMPARE(checkedEntry(window), 1);

    button->click();
    QVERIFY(button->isChecked());
    QVERIFY(showsPicture(button, ":/systemSleepActive"));
    // Arming starts nothing by itself.
    QVERIFY(!window.findChild<ShutdownDialog*>());

    // Changing the action while armed keeps it armed, so the picture becomes the hibernate Active
    // one.
    entries.at(2)->trigger();
    QCOMPARE(checkedEntry(window), 2);
    QCOMPARE(g_db->getConfiguration(TURNOFF_OPTION), QStringLiteral("2"));
    QVERIFY(showsPicture(button, ":/systemHibernateActive"));
    QCOMPARE(button->toolTip(), QStringLiteral("Hibernate computer after completion"));

    button->click();
    QVERIFY(!button->isChecked());
    QVERIFY(showsPicture(button, ":/systemHibernateInactive"));

    entries.at(0)->trigger();
    QCOMPARE(checkedEntry(window), 0);
    QCOMPARE(g_db->getConfiguration(TURNOFF_OPTION), QStringLiteral("0"));
    QVERIFY(showsPicture(button, ":/systemShutdownInactive"));
    QVERIFY(power.calls.isEmpty());
}

// ---------------------------------------------------------------------------

void TestPowerAction::rowStatesHoldCountdownBack_data()
{
    // Each row: download and upload row states, whether armed, which kind of transfer sends the
    // end report, and whether the action should be carried out. FINISHED, PAUSED, STOPPED and
    // ERROR rows let it go ahead; READY, CREATING and RUNNING rows hold it back.
    QTest::addColumn<QList<int>>("downloads");
    QTest::addColumn<QList<int>>("uploads");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("byUpload"); // the end report comes from an upload
    QTest::addColumn<bool>("countdown");

    using L = QList<int>;
    QTest::newRow("nothing listed") << L{} << L{} << true << false << true;
    QTest::newRow("not armed") << L{} << L{} << false << false << false;
    QTest::newRow("done, paused, stopped, failed downloads")
        << L{FINISHED, PAUSED, STOPPED, ERROR} << L{} << true << false << true;
    QTest::newRow("stopped, finished, failed uploads, upload report")
        << L{} << L{STOPPED, FINISHED, ERROR} << true << true << true;
    QTest::newRow("queued download") << L{FINISHED, READY} << L{} << true << false << false;
    QTest::newRow("download getting its information") << L{CREATING} << L{} << true << false << false;
    QTest::newRow("running download") << L{PAUSED, RUNNING} << L{} << true << false << false;
    QTest::newRow("queued upload") << L{FINISHED} << L{READY} << true << false << false;
    QTest::newRow("running upload, upload report") << L{} << L{FINISHED, RUNNING} << true << true << false;
}

// The stored choice is 1, sleep, so a carried-out action shows as one Suspend call and the
// application keeps running; with the tick of 1 from init the count-down ends within reportEnd.
void TestPowerAction::rowStatesHoldCountdownBack()
{
    QFETCH(QList<int>, downloads);
    QFETCH(QList<int>, uploads);
    QFETCH(bool, armed);
    QFETCH(bool, byUpload);
    QFETCH(bool, countdown);

    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    SilentServer server;
    // Uploads go to the same local server that the download rows' URLs point at.
    FileUploader::uploadUrl = server.url(QStringLiteral("/upload/index3.php"));
    g_db->setConfiguration(TURNOFF_OPTION, QStringLiteral("1"));
    // Rows that must run or fetch their information are stored queued and
    // set going in the window.
    for (int i = 0; i < downloads.size(); ++i) {
        const int status = downloads.at(i);
        const bool live = status == RUNNING || status == CREATING;
        TransferInfo row = storedDownload(i, QStringLiteral("d%1.bin").arg(i), folder.path(), live ? READY : status);
        row.url = server.url(QStringLiteral("/file/d%1.bin").arg(i));
        g_db->insertDownload(row);
    }
    for (int i = 0; i < uploads.size(); ++i) {
        const QString name = QStringLiteral("u%1.bin").arg(i);
        folder.makeFile(name, 100);
        const int status = uploads.at(i);
        g_db->insertUpload(storedUpload(i, name, folder.path(), status == RUNNING ? READY : status));
    }

    MainWindow window(false, true);
    // Live rows are switched to their real status on the window's objects, and every row is
    // checked to hold the status its data row asks for before the end report comes.
    for (int i = 0; i < downloads.size(); ++i) {
        FileTransfer* download = window.downloadList().at(i);
        if (downloads.at(i) == RUNNING || downloads.at(i) == CREATING)
            download->setStatus(downloads.at(i));
        QCOMPARE(download->status(), downloads.at(i));
    }
    for (int i = 0; i < uploads.size(); ++i) {
        FileTransfer* upload = window.uploadList().at(i);
        if (uploads.at(i) == RUNNING)
            upload->setStatus(RUNNING);
        QCOMPARE(upload->status(), uploads.at(i));
    }
    QToolButton* button = powerButtonOf(window);
    button->setChecked(armed);

    // reportEnd takes true for a download, hence the negation.
    reportEnd(window, !byUpload);

    QCOMPARE(power.calls, countdown ? QList<int>{PowerManagement::Suspend} : QList<int>{});
    // A carried-out sleep leaves the button armed for the next time.
    QCOMPARE(button->isChecked(), armed);
    // Sleep never takes the quit path.
    QVERIFY(!window.isQuitting());
}

void TestPowerAction::cancelDisarms()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    ScriptedPrompter prompter;
    // A one-second tick keeps the count-down open for the poll to click Cancel. The window starts
    // silent, so its visibility inside step shows that the count-down raised it.
    ShutdownDialog::setTickInterval(1000);
    MainWindow window(false, true);
    QToolButton* button = powerButtonOf(window);
    button->setChecked(true);

    bool shownAndModal = false;
    whenCountdownOpens(window, [&](ShutdownDialog* dialog) {
        // The window came to the front for it.
        shownAndModal = window.isVisible() && dialog->isModal() && dialog->parentWidget() == &window;
        dialog->form()->btnCancel->click();
    });
    reportEnd(window);

    QVERIFY(shownAndModal);
    QVERIFY(power.calls.isEmpty());
    // Cancel disarms the button as well as dropping the action.
    QVERIFY(!button->isChecked());
    QVERIFY(showsPicture(button, ":/systemShutdownInactive"));
    QVERIFY(!window.isQuitting());
    QVERIFY(!window.findChild<ShutdownDialog*>());
    QVERIFY(prompter.calls().isEmpty());
}

void TestPowerAction::acceptedShutdownQuitsBeforeTheCall()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    ScriptedPrompter prompter;
    // No choice is stored, so the action is shut down. UPLOAD_WARNCANCEL is on with a queued
    // upload, yet the prompter must stay unused: the quit path asks nothing before the power-off.
    g_db->setConfiguration(UPLOAD_WARNCANCEL, QStringLiteral("1"));
    g_db->insertDownload(storedDownload(0, QStringLiteral("later.bin"), folder.path(), READY));
    folder.makeFile(QStringLiteral("up.bin"), 100);
    g_db->insertUpload(storedUpload(0, QStringLiteral("up.bin"), folder.path(), READY));

    // What the store and the window hold when the system is asked.
    bool quitting = false;
    bool transfersGone = false;
    bool settingsWritten = false;
    int downloadStatus = -1;
    int uploadStatus = -1;
    {
        MainWindow window(false, false);
        // QPointer turns null when its object is deleted, so transfersGone means both objects were
        // gone before the call.
        QPointer<FileTransfer> download = window.downloadList().at(0);
        QPointer<FileTransfer> upload = window.uploadList().at(0);
        // Changed in the window only: the store learns of them when the
        // objects are deleted, as the quit path does.
        download->setStatus(PAUSED);
        upload->setStatus(STOPPED);
        // Absent now and present at the call, so the settings were written on the quit path.
        QVERIFY(!g_db->configurationExists(DOWNLOAD_LIMIT));
        powerButtonOf(window)->setChecked(true);

        power.onCall = [&](PowerManagement::Action) {
            quitting = window.isQuitting();
            transfersGone = !download && !upload;
            settingsWritten = g_db->configurationExists(DOWNLOAD_LIMIT) && g_db->configurationExists(WINDOW_WIDTH);
            QList<TransferInfo> rows;
            g_db->loadDownloads(rows);
            downloadStatus = rows.size() == 1 ? rows.at(0).status : -1;
            g_db->loadUploads(rows);
            uploadStatus = rows.size() == 1 ? rows.at(0).status : -1;
        };
        // The count-down ends by itself with the tick of 1, shut-down runs the quit path, and
        // runUntilQuit returns the exit code 0.
        QCOMPARE(runUntilQuit([&] { reportEnd(window); }), 0);
        QVERIFY(window.isQuitting());
    }
    QCOMPARE(power.calls, QList<int>{PowerManagement::PowerOff});
    QVERIFY(quitting);
    QVERIFY(transfersGone);
    QVERIFY(settingsWritten);
    // The stored rows hold the statuses set in the window, not the READY they were inserted with.
    QCOMPARE(downloadStatus, int(PAUSED));
    QCOMPARE(uploadStatus, int(STOPPED));
    QVERIFY(prompter.calls().isEmpty());
}

void TestPowerAction::failedAction_data()
{
    // Each row: the stored choice and the critical message expected. The refusal ends up in
    // brackets on a second line, with its closing full stop after the bracket.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    QTest::newRow("shut down") << 0 << "Shutdown failed"
                               << "Unable to shut down the computer\n(Interactive authentication required).";
    QTest::newRow("sleep") << 1 << "Putting to sleep failed"
                           << "Unable putting the computer to sleep\n(Interactive authentication required).";
    QTest::newRow("hibernate") << 2 << "Hibernation failed"
                               << "Unable to hibernate the computer\n(Interactive authentication required).";
}

void TestPowerAction::failedAction()
{
    QFETCH(int, action);
    QFETCH(QString, title);
    QFETCH(QString, text);

    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    // The fake refuses every action with the text below.
    power.refuses = true;
    power.refusal = QStringLiteral("Interactive authentication required.");
    ScriptedPrompter prompter;
    g_db->setConfiguration(TURNOFF_OPTION, QString::number(action));
    MainWindow window(false, true);
    QToolButton* button = powerButtonOf(window);
    button->setChecked(true);

    // Shut-down takes the quit path before the call, so even its failure ends the application;
    // sleep and hibernate keep running and disarm.
    if (action == PowerManagement::PowerOff) {
        // The quit path ran before the system was asked: the application
        // ends all the same, after the reason was shown.
        QCOMPARE(runUntilQuit([&] { reportEnd(window); }), 0);
        QVERIFY(window.isQuitting());
    } else {
        reportEnd(window);
        QVERIFY(!window.isQuitting());
        QVERIFY(!button->isChecked());
        QVERIFY(showsPicture(button, action == 1 ? ":/systemSleepInactive" : ":/systemHibernateInactive"));
    }
    QCOMPARE(power.calls, QList<int>{action});
    // Exactly one critical prompt per failure, whichever the action.
    QCOMPARE(prompter.calls().size(), 1);
    QCOMPARE(prompter.calls().at(0).kind, ScriptedPrompter::Critical);
    QCOMPARE(prompter.calls().at(0).title, title);
    QCOMPARE(prompter.calls().at(0).text, text);
}

void TestPowerAction::oneCountdownAtATime()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    g_db->setConfiguration(TURNOFF_OPTION, QStringLiteral("2"));
    // A one-second tick keeps the first count-down open while the second report arrives.
    ShutdownDialog::setTickInterval(1000);
    MainWindow window(false, true);
    powerButtonOf(window)->setChecked(true);

    // A second transfer ends while the first one's count-down is open.
    int dialogsDuringSecondReport = -1;
    whenCountdownOpens(window, [&](ShutdownDialog* dialog) {
        // Set to 1 so that a second count-down, if one opened, would end at once instead of
        // blocking step.
        ShutdownDialog::setTickInterval(1);
        reportEnd(window, false);
        dialogsDuringSecondReport = window.findChildren<ShutdownDialog*>().size();
        dialog->form()->btnShutdown->click();
    });
    reportEnd(window);

    // The second report opened no dialog of its own, and the one accepted count-down gives a
    // single Hibernate call.
    QCOMPARE(dialogsDuringSecondReport, 1);
    QCOMPARE(power.calls, QList<int>{PowerManagement::Hibernate});
}

void TestPowerAction::transferDuringCountdownCallsOff_data()
{
    // Each row: what changes while the count-down is open, and whether the accepted action still
    // goes ahead.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("carriedOut");

    QTest::newRow("nothing changes") << "" << true;
    QTest::newRow("download queued") << "queue download" << false;
    QTest::newRow("upload queued") << "queue upload" << false;
    QTest::newRow("download paused: still nothing to do") << "pause download" << true;
}

void TestPowerAction::transferDuringCountdownCallsOff()
{
    QFETCH(QString, change);
    QFETCH(bool, carriedOut);

    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    g_db->setConfiguration(TURNOFF_OPTION, QStringLiteral("1"));
    // Both rows start STOPPED, so nothing holds the count-down back when the end report comes.
    g_db->insertDownload(storedDownload(0, QStringLiteral("d.bin"), folder.path(), STOPPED));
    folder.makeFile(QStringLiteral("u.bin"), 100);
    g_db->insertUpload(storedUpload(0, QStringLiteral("u.bin"), folder.path(), STOPPED));
    ShutdownDialog::setTickInterval(1000);
    MainWindow window(false, true);
    QToolButton* button = powerButtonOf(window);
    button->setChecked(true);

    // The change is made before the go-ahead button is clicked, so whether sleep happens depends
    // on the rows at that moment: a queued row calls it off, a paused one does not.
    whenCountdownOpens(window, [&](ShutdownDialog* dialog) {
        if (change == QLatin1String("queue download"))
            window.downloadList().at(0)->setStatus(READY);
        else if (change == QLatin1String("queue upload"))
            window.uploadList().at(0)->setStatus(READY);
        else if (change == QLatin1String("pause download"))
            window.downloadList().at(0)->setStatus(PAUSED);
        dialog->form()->btnShutdown->click();
    });
    reportEnd(window);

    QCOMPARE(power.calls, carriedOut ? QList<int>{PowerManagement::Suspend} : QList<int>{});
    // Called off, the action waits armed for the next completion.
    QVERIFY(button->isChecked());
    QVERIFY(!window.findChild<ShutdownDialog*>());
}

// Sleep is not offered and hibernate is stored, so the test shows that neither the disabled entry
// nor the choice changes with the language.
void TestPowerAction::languageChangeRetranslatesPowerTexts()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    FakePowerManagement power;
    power.suspend = false;
    g_db->setConfiguration(TURNOFF_OPTION, QStringLiteral("2"));
    MainWindow window(false, true);
    QToolButton* button = powerButtonOf(window);

    // Taken before the translator is installed: the same actions must be retranslated, not
    // replaced.
    const QList<QAction*> entries = powerEntries(window);

    MarkingTranslator marking("MainWindow");
    QVERIFY(QCoreApplication::installTranslator(&marking));
    QTRY_COMPARE(button->toolTip(), QStringLiteral("TR:Hibernate computer after completion"));
    QCOMPARE(entries.at(0)->text(), QStringLiteral("TR:Shutdown"));
    QCOMPARE(entries.at(1)->text(), QStringLiteral("TR:Sleep"));
    QCOMPARE(entries.at(2)->text(), QStringLiteral("TR:Hibernate"));
    // The choice and what is offered stay as they were.
    QCOMPARE(checkedEntry(window), 2);
    QVERIFY(!entries.at(1)->isEnabled());

    QVERIFY(QCoreApplication::removeTranslator(&marking));
    QTRY_COMPARE(button->toolTip(), QStringLiteral("Hibernate computer after completion"));
    QCOMPARE(entries.at(2)->text(), QStringLiteral("Hibernate"));
}

// ---------------------------------------------------------------------------
// The whole way: the default power management on the (private) system bus.

void TestPowerAction::logindWithoutPowerOffNoButton_data()
{
    // An empty value stops logind instead of starting it.
    QTest::addColumn<QString>("powerOff"); // empty: no logind on the bus
    QTest::newRow("power-off refused") << "no";
    QTest::newRow("power-off not available") << "na";
    QTest::newRow("no logind on the bus") << "";
}

// With logind refusing or lacking power-off, or gone from the bus, no button is built and an end
// report makes no call on the bus.
void TestPowerAction::logindWithoutPowerOffNoButton()
{
    QFETCH(QString, powerOff);

    if (powerOff.isEmpty()) {
        bus.stopLogind();
    } else {
        QVERIFY2(bus.startLogind({{QStringLiteral("CanPowerOff"), powerOff},
                                  {QStringLiteral("CanSuspend"), QStringLiteral("yes")},
                                  {QStringLiteral("CanHibernate"), QStringLiteral("yes")}}),
                 qPrintable(bus.errorText()));
    }
    StoreFolder folder;
    FakeDesktop desktop(true);
    MainWindow window(false, true);
    QVERIFY(!powerButtonOf(window));
    QVERIFY(powerEntries(window).isEmpty());
    reportEnd(window);
    QVERIFY(bus.recordedCalls().isEmpty());
}

void TestPowerAction::logindCapabilitiesGiveEntries_data()
{
    // Each row: what the fake logind answers for power-off, suspend and hibernate, and whether
    // sleep and hibernate are offered. challenge counts as offered, no and na do not; an answer
    // that cannot be read makes every entry offered, even one answered no.
    QTest::addColumn<QString>("powerOff");
    QTest::addColumn<QString>("suspend");
    QTest::addColumn<QString>("hibernate");
    QTest::addColumn<bool>("sleepOffered");
    QTest::addColumn<bool>("hibernateOffered");

    QTest::newRow("all offered") << "yes" << "yes" << "yes" << true << true;
    QTest::newRow("all after authorisation") << "challenge" << "challenge" << "challenge" << true << true;
    QTest::newRow("power-off only") << "yes" << "no" << "na" << false << false;
    QTest::newRow("no hibernation") << "yes" << "yes" << "no" << true << false;
    QTest::newRow("capabilities unreadable") << "yes" << "error" << "no" << true << true;
}

// All three entries always exist; one not offered is both disabled and not checkable, shut down is
// the checked default, and reading the capabilities leaves no recorded call.
void TestPowerAction::logindCapabilitiesGiveEntries()
{
    QFETCH(QString, powerOff);
    QFETCH(QString, suspend);
    QFETCH(QString, hibernate);
    QFETCH(bool, sleepOffered);
    QFETCH(bool, hibernateOffered);

    QVERIFY2(bus.startLogind({{QStringLiteral("CanPowerOff"), powerOff},
                              {QStringLiteral("CanSuspend"), suspend},
                              {QStringLiteral("CanHibernate"), hibernate}}),
             qPrintable(bus.errorText()));
    StoreFolder folder;
    FakeDesktop desktop(true);
    MainWindow window(false, true);
    QVERIFY(powerButtonOf(window));
    const QList<QAction*> entries = powerEntries(window);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("Shutdown"));
    QCOMPARE(entries.at(1)->text(), QStringLiteral("Sleep"));
    QCOMPARE(entries.at(2)->text(), QStringLiteral("Hibernate"));
    QVERIFY(entries.at(0)->isEnabled());
    QVERIFY(entries.at(0)->isCheckable());
    QCOMPARE(entries.at(1)->isEnabled(), sleepOffered);
    QCOMPARE(entries.at(1)->isCheckable(), sleepOffered);
    QCOMPARE(entries.at(2)->isEnabled(), hibernateOffered);
    QCOMPARE(entries.at(2)->isCheckable(), hibernateOffered);
    QCOMPARE(checkedEntry(window), 0);
    QVERIFY(bus.recordedCalls().isEmpty());
}

void TestPowerAction::logindActionIsOneInteractiveCall_data()
{
    // Each row: the stored choice and the one call expected on the bus, as the fake records it.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("recorded");

    QTest::newRow("shut down") << 0 << "PowerOff true true";
    QTest::newRow("sleep") << 1 << "Suspend true true";
    QTest::newRow("hibernate") << 2 << "Hibernate true true";
}

// challenge capabilities still let the action go ahead with no prompt shown; after sleep or
// hibernate the button stays armed, while power-off quits before its call.
void TestPowerAction::logindActionIsOneInteractiveCall()
{
    QFETCH(int, action);
    QFETCH(QString, recorded);

    QVERIFY2(bus.startLogind({{QStringLiteral("CanPowerOff"), QStringLiteral("challenge")},
                              {QStringLiteral("CanSuspend"), QStringLiteral("challenge")},
                              {QStringLiteral("CanHibernate"), QStringLiteral("yes")}}),
             qPrintable(bus.errorText()));
    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    g_db->setConfiguration(TURNOFF_OPTION, QString::number(action));
    MainWindow window(false, true);
    powerButtonOf(window)->setChecked(true);

    if (action == PowerManagement::PowerOff) {
        QCOMPARE(runUntilQuit([&] { reportEnd(window); }), 0);
        QVERIFY(window.isQuitting());
    } else {
        reportEnd(window);
        QVERIFY(powerButtonOf(window)->isChecked());
    }
    QCOMPARE(bus.recordedCalls(), QStringList{recorded});
    QVERIFY(prompter.calls().isEmpty());
}

// Supplies main for this test class.
QTEST_MAIN(TestPowerAction)
#include "tst_poweraction.moc"
