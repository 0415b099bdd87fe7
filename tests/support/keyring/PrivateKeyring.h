#pragma once

// A desktop keyring of the test's own: a private session bus with a real
// gnome-keyring-daemon on it, its login keyring unlocked from standard input,
// all of its files in a throw-away home.
//
//   PrivateKeyring keyring;
//   QVERIFY2(keyring.startBus(), qPrintable(keyring.errorText()));     // DBUS_SESSION_BUS_ADDRESS -> it
//   QVERIFY2(keyring.startKeyring(), qPrintable(keyring.errorText()));
//   ... code under test ...
//   QCOMPARE(keyring.itemCount(), 1);
//
// The bus activates nothing (it knows no service files unless asked), so that a keyring
// stopped by the test stays stopped and no prompter is ever started: an
// unlock prompt fails at once, as where nobody can answer it. The daemons end
// with this object (and with the test process, should it die first), and
// DBUS_SESSION_BUS_ADDRESS gets its former value back.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PrivateKeyring
{
public:
    static constexpr const char* kPassword = "keyring password";

    PrivateKeyring();
    ~PrivateKeyring();

    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Starts the bus and points DBUS_SESSION_BUS_ADDRESS at it. With
    // `activatable`, the bus knows a service file for the Secret Service,
    // as a desktop with a keyring installed does, whose start only leaves
    // activationMarker() behind (and gives no service).
    bool startBus(bool activatable = false);
    QString activationMarker() const;
    // Ends the bus (and with it the keyring); the address stays pointed at
    // it, a socket that nobody answers on any more.
    void stopBus();

    // Starts gnome-keyring-daemon on the bus and waits until it answers for
    // the Secret Service with the login keyring unlocked. The keyring's files
    // stay between a stop and the next start.
    bool startKeyring();
    void stopKeyring();
    // Stops and continues the daemon's process (SIGSTOP, SIGCONT): a keyring
    // that keeps its name on the bus and answers nothing.
    bool pauseKeyring();
    bool resumeKeyring();

    // Locks the default collection (the login keyring).
    bool lockDefaultCollection();
    // Items of the client's sealing-key schema in the keyring; -1 on failure.
    int itemCount();

    QString address() const { return m_address; }
    QString errorText() const { return m_error; }

private:
    static void endProcess(QProcess* process);
    bool waitForSecretService();

    QTemporaryDir m_dir;
    QByteArray m_oldAddress;
    bool m_hadAddress;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_address;
    QString m_error;
    int m_connections = 0;
    int m_buses = 0;
};
