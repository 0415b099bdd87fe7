#pragma once

#include <QString>

// The computer's power actions the client can carry out once every transfer
// is done: power off, suspend (sleep) and hibernate.
//
// The program reaches them only through PowerManagement::instance() and the
// two free functions below; the default instance asks systemd-logind on the
// system bus, where polkit decides who may do what. Tests install one of
// their own.
class PowerManagement
{
public:
    // The numbers are those the client stores for the chosen action.
    enum Action { PowerOff = 0, Suspend = 1, Hibernate = 2 };

    virtual ~PowerManagement();

    // Whether this session may power the computer off, possibly after the
    // user has authorised it. False also when nobody on the bus answers.
    virtual bool canPowerOff() = 0;

    // Whether suspend and hibernation are offered. Returns false (outputs
    // untouched) when the system could not be asked.
    virtual bool queryCapabilities(bool* canSuspend, bool* canHibernate) = 0;

    // Carries `action` out, letting the system ask the user for
    // authorisation. Blocks until the system has answered. On failure
    // returns false with the system's own message in `*reason`.
    virtual bool carryOut(Action action, QString* reason) = 0;

    // The installed instance, or the systemd-logind one on the system bus.
    static PowerManagement* instance();
    // Installs `management` (not owned); nullptr restores the default.
    static void setInstance(PowerManagement* management);
};

// systemd-logind (org.freedesktop.login1) through D-Bus. "yes" and
// "challenge" (the user will be asked) count as offered; "no", "na" and any
// error as not offered.
class LogindPowerManagement : public PowerManagement
{
public:
    // `busAddress` empty means the system bus, which DBUS_SYSTEM_BUS_ADDRESS
    // can point elsewhere; otherwise a private connection to that address.
    explicit LogindPowerManagement(const QString& busAddress = QString());
    ~LogindPowerManagement() override;

    LogindPowerManagement(const LogindPowerManagement&) = delete;
    LogindPowerManagement& operator=(const LogindPowerManagement&) = delete;

    bool canPowerOff() override;
    bool queryCapabilities(bool* canSuspend, bool* canHibernate) override;
    bool carryOut(Action action, QString* reason) override;

private:
    // Asks one of the Can* questions; false when there was no answer.
    bool ask(const char* method, QString* answer, QString* error) const;

    QString m_connectionName; // empty: the system bus
};

// Makes the power actions ready and reports which ones the computer offers:
// true when the power-off is offered (the precondition of every action).
// All three outputs are false whenever it returns false. When the other two
// cannot be asked for, both are offered and the system decides when one is
// carried out.
bool preparePowerActions(bool* canShutdown, bool* canSleep, bool* canHibernate);

// Whether this session may power the computer off now (asks the system anew).
bool hasShutdownPrivilege();
