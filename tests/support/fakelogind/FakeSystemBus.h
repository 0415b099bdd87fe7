#pragma once

// A private message bus that stands in for the system bus of a test, with a
// fake systemd-logind on it (the brivantel_fake_logind helper):
//
//   FakeSystemBus bus;                 // starts dbus-daemon
//   QVERIFY2(bus.start(), ...);        // and points DBUS_SYSTEM_BUS_ADDRESS at it
//   QVERIFY(bus.startLogind({{"CanPowerOff", "yes"}}));
//   ... code under test ...
//   QCOMPARE(bus.recordedCalls(), QStringList{"PowerOff true true"});
//
// Qt connects to the system bus once per process, on first use: start() must
// run before anything in the test asks for it. The daemon and the helper end
// with this object (and with the test process, should it die first).

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class FakeSystemBus
{
public:
    FakeSystemBus();
    ~FakeSystemBus();

    FakeSystemBus(const FakeSystemBus&) = delete;
    FakeSystemBus& operator=(const FakeSystemBus&) = delete;

    // Starts the bus and sets DBUS_SYSTEM_BUS_ADDRESS; false (with
    // errorText()) when dbus-daemon could not be started.
    bool start();
    QString address() const { return m_address; }
    QString errorText() const { return m_error; }

    // Starts the fake logind anew with these answers to CanPowerOff,
    // CanSuspend and CanHibernate (missing ones answer "na", "error" gives
    // a D-Bus error), and these refusals of PowerOff, Suspend or Hibernate
    // (method -> error message). Forgets the calls recorded so far.
    bool startLogind(const QMap<QString, QString>& answers, const QMap<QString, QString>& failures = {});
    // Takes the fake logind off the bus: nobody answers for the name.
    void stopLogind();

    // The power calls received, one line each: "<method> <interactive>
    // <interactive flag>", e.g. "Suspend true true".
    QStringList recordedCalls() const;

private:
    static void endProcess(QProcess* process);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_daemon;
    std::unique_ptr<QProcess> m_logind;
    QString m_address;
    QString m_error;
};
