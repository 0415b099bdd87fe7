/*
 * Reaches systemd-logind's power manager over D-Bus and gives the rest of the program one
 * replaceable entry point to it. PowerManagement::instance() returns an object installed by
 * setInstance() or, by default, a logind one on the system bus. LogindPowerManagement asks the
 * Can* questions through ask(), which expects one string answer, and offered() turns that answer
 * into yes or no. carryOut() then calls the matching action method. The two free functions go only
 * through instance(), so an installed object replaces logind for them too.
 */
#include "platform/PowerManagement.h"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

// The questions are answered by logind at once; a bus that does not answer
// soon is treated as no logind, so the start of the program never hangs.
constexpr int kQueryTimeoutMs = 5000;
// The actions wait while polkit asks the user for authorisation.
constexpr int kActionTimeoutMs = 120000;

// Not owned; setInstance(nullptr) makes instance() fall back to the logind default again.
PowerManagement* g_installed = nullptr;

// Only these two answers count; "no", "na" or any other string gives false.
bool offered(const QString& answer)
{
    return answer == QLatin1String("yes") || answer == QLatin1String("challenge");
}

} // namespace

PowerManagement::~PowerManagement() = default;

PowerManagement* PowerManagement::instance()
{
    if (g_installed)
        return g_installed;
    // Built on the first call that finds nothing installed, with an empty address, so it uses the
    // system bus; it then lives until the program exits.
    static LogindPowerManagement systemDefault;
    return &systemDefault;
}

void PowerManagement::setInstance(PowerManagement* management)
{
    g_installed = management;
}

LogindPowerManagement::LogindPowerManagement(const QString& busAddress)
{
    if (busAddress.isEmpty())
        return;
    // Gives each instance its own connection name: "brivantel-power-0" for the first, then
    // "brivantel-power-1". Without this, one destructor's disconnectFromBus would also drop the
    // connection of another instance opened under the same name.
    static QAtomicInteger<int> counter;
    m_connectionName = QStringLiteral("brivantel-power-%1").arg(counter.fetchAndAddRelaxed(1));
    QDBusConnection::connectToBus(busAddress, m_connectionName);
}

LogindPowerManagement::~LogindPowerManagement()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

static QDBusConnection busOf(const QString& connectionName)
{
    // An empty name means the constructor opened no private connection.
    return connectionName.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(connectionName);
}

bool LogindPowerManagement::ask(const char* method, QString* answer, QString* error) const
{
    const QDBusConnection bus = busOf(m_connectionName);
    if (!bus.isConnected()) {
        *error = QStringLiteral("no system bus");
        return false;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromLatin1(method));
    // Waits at most kQueryTimeoutMs; both a timeout and an error from the service give a non-reply
    // type.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kQueryTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    const QList<QVariant> arguments = reply.arguments();
    // A Can* method answers with a single string; anything else is refused rather than read as
    // "no".
    if (arguments.isEmpty() || arguments.constFirst().metaType().id() != QMetaType::QString) {
        *error = QStringLiteral("unexpected answer");
        return false;
    }
    *answer = arguments.constFirst().toString();
    return true;
}

bool LogindPowerManagement::canPowerOff()
{
    QString answer;
    QString error;
    if (!ask("CanPowerOff", &answer, &error)) {
        qDebug().noquote() << QStringLiteral("Power-off query failed (%1)").arg(error);
        return false;
    }
    if (!offered(answer)) {
        qDebug().noquote() << QStringLiteral("Power-off not offered (%1)").arg(answer);
        return false;
    }
    return true;
}

bool LogindPowerManagement::queryCapabilities(bool* canSuspend, bool* canHibernate)
{
    QString suspend;
    QString hibernate;
    QString error;
    // If CanSuspend fails, CanHibernate is not asked, and `error` holds the failure of whichever
    // call was made last; the outputs stay untouched.
    if (!ask("CanSuspend", &suspend, &error) || !ask("CanHibernate", &hibernate, &error)) {
        qDebug().noquote() << QStringLiteral("Power capabilities query failed (%1)").arg(error);
        return false;
    }
    *canSuspend = offered(suspend);
    *canHibernate = offered(hibernate);
    return true;
}

bool LogindPowerManagement::carryOut(Action action, QString* reason)
{
    QString method;
    switch (action) {
    case PowerOff:
        method = QStringLiteral("PowerOff");
        break;
    case Suspend:
        method = QStringLiteral("Suspend");
        break;
    case Hibernate:
        method = QStringLiteral("Hibernate");
        break;
    // Catches numbers cast to Action that are outside the enum, such as a stored 3.
    default:
        *reason = QStringLiteral("unknown power action");
        return false;
    }
    // Not checked for a connection here; a call on an unconnected bus returns an error message,
    // which reaches `*reason` like any other failure.
    const QDBusConnection bus = busOf(m_connectionName);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    // Interactive: polkit may ask the user to authorise the action.
    call << true;
    call.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kActionTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    *reason = reply.errorMessage();
    return false;
}

bool hasShutdownPrivilege()
{
    return PowerManagement::instance()->canPowerOff();
}

bool preparePowerActions(bool* canShutdown, bool* canSleep, bool* canHibernate)
{
    *canShutdown = false;
    *canSleep = false;
    *canHibernate = false;
    // Power-off is checked first: when it is refused, the query stops here and all three outputs
    // stay false.
    if (!hasShutdownPrivilege())
        return false;
    *canShutdown = true;
    bool suspend = false;
    bool hibernate = false;
    if (PowerManagement::instance()->queryCapabilities(&suspend, &hibernate)) {
        *canSleep = suspend;
        *canHibernate = hibernate;
    } else {
        qDebug().noquote() << QStringLiteral("Failed to get Power capabilities");
        *canSleep = true;
        *canHibernate = true;
    }
    return true;
}
