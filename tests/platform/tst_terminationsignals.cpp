/*
 * Tests an object that turns SIGTERM and SIGINT into its terminationRequested Qt signal, which
 * carries the signal number. The process keeps running after raise(), and the Qt signal arrives
 * later through the event loop. Only one object can hold the handling at a time. The handler that
 * was in place before install comes back when that object is destroyed.
 */
#include "platform/TerminationSignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {
// A sig_atomic_t is what C lets a signal handler write; volatile makes the test read the current
// value after raise().
volatile sig_atomic_t g_customHandlerRan = 0;
extern "C" void customHandler(int)
{
    g_customHandlerRan = 1;
}
} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalBecomesQtSignal_data();
    void signalBecomesQtSignal();
    void severalSignalsEachReported();
    void onlyOneObjectInstalled();
    void previousHandlerRestored();
};

void TestTerminationSignals::signalBecomesQtSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestTerminationSignals::signalBecomesQtSignal()
{
    QFETCH(int, signalNumber);
    TerminationSignals handler;
    QVERIFY(handler.install());
    QVERIFY(handler.isInstalled());
    QSignalSpy spy(&handler, &TerminationSignals::terminationRequested);
    // raise() returns 0 once the signal has been delivered; the Qt signal has not been emitted yet
    // at that point.
    QCOMPARE(::raise(signalNumber), 0);
    // The process is still here; the request arrives through the event loop.
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toInt(), signalNumber);
}

void TestTerminationSignals::severalSignalsEachReported()
{
    TerminationSignals handler;
    QVERIFY(handler.install());
    QSignalSpy spy(&handler, &TerminationSignals::terminationRequested);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    // Both signals must be reported separately and in the order they were raised, not merged into
    // one.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 30000);
    QCOMPARE(spy.at(0).first().toInt(), int(SIGTERM));
    QCOMPARE(spy.at(1).first().toInt(), int(SIGINT));
}

void TestTerminationSignals::onlyOneObjectInstalled()
{
    TerminationSignals first;
    QVERIFY(first.install());
    {
        TerminationSignals second;
        QTest::ignoreMessage(QtWarningMsg, "Termination signals are already handled elsewhere");
        // A second install fails and logs a warning, and the test expects that exact text.
        QVERIFY(!second.install());
    }
    // The failed second object did not take the first one's handling away.
    QSignalSpy spy(&first, &TerminationSignals::terminationRequested);
    ::raise(SIGTERM);
    QVERIFY(spy.wait(30000));
}

void TestTerminationSignals::previousHandlerRestored()
{
    struct sigaction custom = {};
    custom.sa_handler = customHandler;
    sigemptyset(&custom.sa_mask);
    struct sigaction original = {};
    // The test's own handler is installed first, and the handler that was there before is saved so
    // it can be put back at the end.
    QCOMPARE(::sigaction(SIGTERM, &custom, &original), 0);
    {
        TerminationSignals handler;
        QVERIFY(handler.install());
        QSignalSpy spy(&handler, &TerminationSignals::terminationRequested);
        ::raise(SIGTERM);
        QVERIFY(spy.wait(30000));
        // While the object is installed, it replaces the earlier handler rather than calling it as
        // well.
        QCOMPARE(int(g_customHandlerRan), 0);
    }
    ::raise(SIGTERM);
    // Once the object is destroyed, raise() runs the test's handler before returning, so the flag
    // is already set.
    QCOMPARE(int(g_customHandlerRan), 1);
    ::sigaction(SIGTERM, &original, nullptr);
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
