/*
 * Runs a private session bus and a gnome-keyring-daemon on it, so tests can exercise Secret
 * Service storage without touching the user's own keyring. The constructor saves
 * DBUS_SESSION_BUS_ADDRESS and the destructor ends both children and restores it. startBus()
 * writes a bus config into the temporary folder, starts dbus-daemon with it and points the
 * variable at the printed address. startKeyring() needs a started bus: it gives the daemon its own
 * home and runtime folders, feeds it the password on standard input and polls until the default
 * collection is unlocked. The query methods each open a uniquely named connection to m_address for
 * one call and drop it again, while pauseKeyring() and resumeKeyring() stop and continue the
 * daemon with signals.
 */
#include "tests/support/keyring/PrivateKeyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

// Milliseconds allowed for each child to start, and for the whole polling loop of
// waitForSecretService().
constexpr int kStartMs = 30000;
// The Secret Service's well-known bus name, the object path of its service object, and that
// object's interface.
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
// The schema under which the client keeps its sealing key.
const QString kSchema = QStringLiteral("org.brivantel.DataProtection");

// SIGTERM reaches the child when the test process dies, so a crashed test leaves no daemon
// running.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// A session bus config; without a service folder nothing is activated.
QByteArray busConfig(const QString& socket, const QString& serviceFolder)
{
    // An empty folder gives no servicedir line at all.
    const QByteArray services = serviceFolder.isEmpty()
                                    ? QByteArray()
                                    : "  <servicedir>" + QFile::encodeName(serviceFolder) + "</servicedir>\n";
    // The policy lets any client send to any destination and own any name, so the keyring daemon
    // can take org.freedesktop.secrets on this bus.
    return QByteArrayLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=")
           + QFile::encodeName(socket)
           + QByteArrayLiteral("</listen>\n"
                               "  <auth>EXTERNAL</auth>\n")
           + services
           + QByteArrayLiteral(
                               "  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n");
}

} // namespace

// Both the value and whether it was set are kept, so the destructor can tell an empty value from
// an unset variable when restoring.
PrivateKeyring::PrivateKeyring()
    : m_oldAddress(qgetenv("DBUS_SESSION_BUS_ADDRESS")), m_hadAddress(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
{
    // QMap<QString, QString> has to be known to the D-Bus type system before itemCount() can send
    // it as an a{ss} argument.
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

PrivateKeyring::~PrivateKeyring()
{
    // The keyring goes before the bus it is connected to, and the caller's session bus address is
    // put back afterwards.
    endProcess(m_keyring.get());
    endProcess(m_bus.get());
    if (m_hadAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_oldAddress);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void PrivateKeyring::endProcess(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process->processId()), SIGCONT); // a paused keyring too
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

// The activation service file touches this path, so its existence shows the bus tried to start the
// Secret Service.
QString PrivateKeyring::activationMarker() const
{
    return m_dir.filePath(QStringLiteral("secret-service-started"));
}

bool PrivateKeyring::startBus(bool activatable)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QString serviceFolder;
    // With this service file, a call to org.freedesktop.secrets while nobody owns the name makes
    // the bus run a shell that only creates the marker. The name stays unowned, but the test can
    // see that activation was asked for.
    if (activatable) {
        serviceFolder = m_dir.filePath(QStringLiteral("services"));
        QFile service(serviceFolder + QStringLiteral("/org.freedesktop.secrets.service"));
        if (!QDir().mkpath(serviceFolder) || !service.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || service.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c 'touch "
                             + QFile::encodeName(activationMarker()) + "'\n")
                   < 0) {
            m_error = QStringLiteral("service file not written");
            return false;
        }
    }
    // A socket of its own for each start: a bus that ended leaves its name.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(busConfig(m_dir.filePath(QStringLiteral("bus-%1").arg(++m_buses)), serviceFolder)) < 0) {
        m_error = QStringLiteral("bus config not written");
        return false;
    }
    file.close();

    m_bus = std::make_unique<QProcess>();
    m_bus->setChildProcessModifier(dieWithParent);
    m_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                  QStringLiteral("--print-address"), QStringLiteral("--nofork")});
    if (!m_bus->waitForStarted(kStartMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_bus->errorString();
        return false;
    }
    QByteArray line;
    while (!line.contains('\n') && m_bus->waitForReadyRead(kStartMs))
        line += m_bus->readAllStandardOutput();
    m_address = QString::fromUtf8(line).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(m_bus->readAllStandardError());
        return false;
    }
    // Set in this process's environment so later session-bus connections made by the test, and
    // children started afterwards, reach this daemon.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

void PrivateKeyring::stopBus()
{
    // The keyring is stopped first because it lives on this bus.
    stopKeyring();
    endProcess(m_bus.get());
    m_bus.reset();
}

bool PrivateKeyring::startKeyring()
{
    stopKeyring();
    // Every folder the daemon could keep keyrings in is placed under the temporary folder. The
    // login keyring made on the first start therefore stays there and is reused by later starts of
    // the same object.
    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    for (const QString& folder : {home, home + QStringLiteral("/.local/share"), home + QStringLiteral("/.config"),
                                  home + QStringLiteral("/.cache"), runtime}) {
        if (!QDir().mkpath(folder)) {
            m_error = QStringLiteral("cannot make ") + folder;
            return false;
        }
    }
    // Owner-only access, as the XDG base directory rules require for a runtime folder.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // Never a prompt on the developer's screen.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    m_keyring = std::make_unique<QProcess>();
    m_keyring->setChildProcessModifier(dieWithParent);
    m_keyring->setProcessEnvironment(environment);
    // The daemon's error output goes straight to the test's own, while standard output stays
    // readable for the failure message in waitForSecretService().
    m_keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --unlock makes the daemon read a password from standard input, --components=secrets starts
    // only the Secret Service, and --foreground keeps it a child that can be waited for.
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                      QStringLiteral("--components=secrets")});
    if (!m_keyring->waitForStarted(kStartMs)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start (is gnome-keyring installed?): ")
                  + m_keyring->errorString();
        return false;
    }
    // The daemon reads the password up to the end of its input; without an
    // event loop here, the bytes go out only when waited for.
    m_keyring->write(kPassword);
    m_keyring->waitForBytesWritten(kStartMs);
    // Closing the channel gives the daemon the end of input that ends the password.
    m_keyring->closeWriteChannel();
    return waitForSecretService();
}

bool PrivateKeyring::waitForSecretService()
{
    // Up once its name has an owner and the default collection is there,
    // unlocked (the login keyring, made by the first start).
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("keyring-wait-%1").arg(++m_connections));
    const QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired()) {
        // A daemon that already exited cannot come up any more, so the loop stops early and keeps
        // its output in the error text.
        if (m_keyring->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("gnome-keyring-daemon ended: ") + QString::fromUtf8(m_keyring->readAllStandardOutput());
            break;
        }
        QDBusMessage alias = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, kServiceInterface,
                                                            QStringLiteral("ReadAlias"));
        alias << QStringLiteral("default");
        const QDBusReply<QDBusObjectPath> collection = bus.call(alias, QDBus::Block, 5000);
        // The path "/" means no collection holds the alias yet.
        if (collection.isValid() && collection.value().path() != QLatin1String("/")) {
            QDBusMessage locked = QDBusMessage::createMethodCall(kSecrets, collection.value().path(),
                                                                 QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                 QStringLiteral("Get"));
            locked << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
            const QDBusReply<QVariant> reply = bus.call(locked, QDBus::Block, 5000);
            // Ready only once the Locked property reads false.
            if (reply.isValid() && !reply.value().toBool()) {
                QDBusConnection::disconnectFromBus(bus.name());
                return true;
            }
        }
        // Kept on each round so a timeout reports the last reason. When the alias call itself
        // succeeded but the collection was still locked, the message is empty.
        m_error = QStringLiteral("the keyring did not come up: ") + collection.error().message();
        QThread::msleep(50); // polling the daemon's start, no test timing
    }
    QDBusConnection::disconnectFromBus(bus.name());
    return false;
}

void PrivateKeyring::stopKeyring()
{
    endProcess(m_keyring.get());
    m_keyring.reset();
}

bool PrivateKeyring::pauseKeyring()
{
    // A stopped daemon answers no calls until resumeKeyring(). False when no keyring was started
    // or the signal could not be sent.
    return m_keyring && ::kill(pid_t(m_keyring->processId()), SIGSTOP) == 0;
}

bool PrivateKeyring::resumeKeyring()
{
    return m_keyring && ::kill(pid_t(m_keyring->processId()), SIGCONT) == 0;
}

bool PrivateKeyring::lockDefaultCollection()
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("keyring-lock-%1").arg(++m_connections));
    QDBusMessage alias = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, kServiceInterface,
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> collection = bus.call(alias, QDBus::Block, 5000);
    bool locked = false;
    if (collection.isValid()) {
        QDBusMessage lock = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, kServiceInterface,
                                                           QStringLiteral("Lock"));
        // Wrapped in a QVariant so the list goes out as an array of object paths.
        lock << QVariant::fromValue(QList<QDBusObjectPath>{collection.value()});
        const QDBusMessage reply = bus.call(lock, QDBus::Block, 5000);
        // Success is judged only by the reply being a method return; the paths in it are not read.
        locked = reply.type() == QDBusMessage::ReplyMessage;
        if (!locked)
            m_error = reply.errorMessage();
    } else {
        m_error = collection.error().message();
    }
    QDBusConnection::disconnectFromBus(bus.name());
    return locked;
}

int PrivateKeyring::itemCount()
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("keyring-items-%1").arg(++m_connections));
    QDBusMessage search = QDBusMessage::createMethodCall(kSecrets, kSecretsPath, kServiceInterface,
                                                         QStringLiteral("SearchItems"));
    // Matches the items the client stores under its schema attribute.
    search << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("xdg:schema"), kSchema}});
    const QDBusMessage reply = bus.call(search, QDBus::Block, 5000);
    // The reply is already a complete message, so the connection can go before it is read.
    QDBusConnection::disconnectFromBus(bus.name());
    // SearchItems returns two lists, the unlocked and the locked matches, and both are added up.
    // For example, one unlocked item and none locked gives 1, while a failed call gives -1 with
    // the reason in m_error.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        m_error = reply.errorMessage();
        return -1;
    }
    int count = 0;
    for (const QVariant& list : reply.arguments())
        count += int(qdbus_cast<QList<QDBusObjectPath>>(list).size());
    return count;
}
