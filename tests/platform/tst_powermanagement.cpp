// The power actions through systemd-logind, against a fake logind on a
// private bus that stands in for the system bus: which answers count as
// offered, what no logind (or no bus) means, and that every action is one
// call with interactive authorisation allowed.

#include "platform/PowerManagement.h"
#include "tests/support/fakelogind/FakeSystemBus.h"

#include <QTemporaryDir>
#include <QtTest>

using Answers = QMap<QString, QString>;

// One fake system bus serves every slot. Slots run in the order they are declared, and each one
// starts or stops the fake logind with its own answers. The power functions under test are free
// functions plus the object returned by PowerManagement::instance(), and all of them talk to that
// bus.
class TestPowerManagement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void offeredActions_data();
    void offeredActions();
    void noLogindOnBus();
    void noBusAtAll();

    void actionIsOneInteractiveCall_data();
    void actionIsOneInteractiveCall();
    void refusedActionGivesSystemMessage();

private:
    FakeSystemBus bus;
};

void TestPowerManagement::initTestCase()
{
    // Before anything asks for the system bus: Qt connects to it once.
    QVERIFY2(bus.start(), qPrintable(bus.errorText()));
    // This confirms that start() pointed the system bus address at a unix socket, which the code
    // under test will connect to as its system bus.
    QVERIFY(qgetenv("DBUS_SYSTEM_BUS_ADDRESS").startsWith("unix:path="));
}

void TestPowerManagement::offeredActions_data()
{
    // The three text columns are the fake logind's answers to CanPowerOff, CanSuspend and
    // CanHibernate; the three bool columns are the results the test expects.
    QTest::addColumn<QString>("powerOff");
    QTest::addColumn<QString>("suspend");
    QTest::addColumn<QString>("hibernate");
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<bool>("canSleep");
    QTest::addColumn<bool>("canHibernate");

    QTest::newRow("all yes") << "yes" << "yes" << "yes" << true << true << true;
    QTest::newRow("challenge counts as offered") << "challenge" << "challenge" << "challenge" << true << true << true;
    QTest::newRow("no sleep, no hibernation") << "yes" << "no" << "na" << true << false << false;
    QTest::newRow("sleep only") << "yes" << "yes" << "no" << true << true << false;
    QTest::newRow("hibernation only") << "challenge" << "na" << "yes" << true << false << true;
    QTest::newRow("unknown answer is not offered") << "yes" << "maybe" << "" << true << false << false;
    // An "error" answer means the question itself fails. When the sleep or hibernation question
    // cannot be read, both sleep actions are still offered, even if the other answer is "no".
    QTest::newRow("capabilities unreadable: both offered") << "yes" << "error" << "no" << true << true << true;
    QTest::newRow("hibernation unreadable: both offered") << "yes" << "no" << "error" << true << true << true;
    // When power-off is not offered, the call returns false and clears the sleep and hibernation
    // flags, whatever logind answered about them.
    QTest::newRow("power-off refused") << "no" << "yes" << "yes" << false << false << false;
    QTest::newRow("power-off not available") << "na" << "yes" << "yes" << false << false << false;
    QTest::newRow("power-off question fails") << "error" << "yes" << "yes" << false << false << false;
}

void TestPowerManagement::offeredActions()
{
    QFETCH(QString, powerOff);
    QFETCH(QString, suspend);
    QFETCH(QString, hibernate);
    QFETCH(bool, prepared);
    QFETCH(bool, canSleep);
    QFETCH(bool, canHibernate);

    QVERIFY2(bus.startLogind({{QStringLiteral("CanPowerOff"), powerOff},
                              {QStringLiteral("CanSuspend"), suspend},
                              {QStringLiteral("CanHibernate"), hibernate}}),
             qPrintable(bus.errorText()));

    // Each output starts as the opposite of its expected value, so a flag the function never wrote
    // would fail the comparison; in "all yes", for example, shutdown starts false and must come
    // back true.
    bool shutdown = !prepared;
    bool sleep = !canSleep;
    bool hibernation = !canHibernate;
    QCOMPARE(preparePowerActions(&shutdown, &sleep, &hibernation), prepared);
    QCOMPARE(shutdown, prepared);
    QCOMPARE(sleep, canSleep);
    QCOMPARE(hibernation, canHibernate);
    // This depends only on the CanPowerOff answer, exactly as the return value of
    // preparePowerActions does.
    QCOMPARE(hasShutdownPrivilege(), prepared);
    // Questions only: nothing was carried out.
    QVERIFY(bus.recordedCalls().isEmpty());
}

void TestPowerManagement::noLogindOnBus()
{
    // The bus keeps running but no logind is on it. All three flags were set to true and must come
    // back false, and carrying out an action must fail with a reason.
    bus.stopLogind();
    bool shutdown = true;
    bool sleep = true;
    bool hibernation = true;
    QVERIFY(!preparePowerActions(&shutdown, &sleep, &hibernation));
    QVERIFY(!shutdown);
    QVERIFY(!sleep);
    QVERIFY(!hibernation);
    QVERIFY(!hasShutdownPrivilege());

    QString reason;
    QVERIFY(!PowerManagement::instance()->carryOut(PowerManagement::PowerOff, &reason));
    QVERIFY(!reason.isEmpty());
}

void TestPowerManagement::noBusAtAll()
{
    QTemporaryDir dir;
    // The address names a socket inside a fresh temporary folder that was never created, so
    // connecting fails; this object does not use the shared fake bus.
    LogindPowerManagement power(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    QVERIFY(!power.canPowerOff());
    bool sleep = true;
    bool hibernation = true;
    QVERIFY(!power.queryCapabilities(&sleep, &hibernation));
    QString reason;
    QVERIFY(!power.carryOut(PowerManagement::Suspend, &reason));
    QVERIFY(!reason.isEmpty());
}

void TestPowerManagement::actionIsOneInteractiveCall_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("recorded");

    // Each recorded call is written as the method name followed by its two boolean arguments.
    QTest::newRow("power off") << int(PowerManagement::PowerOff) << "PowerOff true true";
    QTest::newRow("suspend") << int(PowerManagement::Suspend) << "Suspend true true";
    QTest::newRow("hibernate") << int(PowerManagement::Hibernate) << "Hibernate true true";
}

void TestPowerManagement::actionIsOneInteractiveCall()
{
    QFETCH(int, action);
    QFETCH(QString, recorded);

    // Only CanPowerOff is configured. Each row's comparison allows only that row's call, so every
    // startLogind begins with an empty record.
    QVERIFY2(bus.startLogind({{QStringLiteral("CanPowerOff"), QStringLiteral("yes")}}), qPrintable(bus.errorText()));
    QString reason;
    QVERIFY(PowerManagement::instance()->carryOut(PowerManagement::Action(action), &reason));
    QVERIFY(reason.isEmpty());
    QCOMPARE(bus.recordedCalls(), QStringList{recorded});

    // A number that names no action reaches nobody.
    QVERIFY(!PowerManagement::instance()->carryOut(PowerManagement::Action(3), &reason));
    QCOMPARE(bus.recordedCalls(), QStringList{recorded});
}

void TestPowerManagement::refusedActionGivesSystemMessage()
{
    const QString message = QStringLiteral("Interactive authentication required.\n");
    // The second map tells the fake logind to answer a Hibernate call with this error text.
    QVERIFY2(bus.startLogind({{QStringLiteral("CanPowerOff"), QStringLiteral("challenge")}},
                             {{QStringLiteral("Hibernate"), message}}),
             qPrintable(bus.errorText()));
    QString reason;
    QVERIFY(!PowerManagement::instance()->carryOut(PowerManagement::Hibernate, &reason));
    // The reason must equal the system's message exactly, including the trailing newline, so it is
    // passed on unchanged.
    QCOMPARE(reason, message);
    // The refused call still counts as the one call that was sent.
    QCOMPARE(bus.recordedCalls(), QStringList{QStringLiteral("Hibernate true true")});
}

// Runs the slots without a GUI, starting with initTestCase. noLogindOnBus stops logind, and the
// tests after it start it again before they use it.
QTEST_GUILESS_MAIN(TestPowerManagement)
#include "tst_powermanagement.moc"
