// A stand-in for systemd-logind on a test's private bus, reached as the
// system bus (DBUS_SYSTEM_BUS_ADDRESS). It answers the power questions from
// its command line and writes every power call into a file:
//
//   brivantel_fake_logind --record FILE [--answer METHOD=VALUE]... [--fail METHOD=MESSAGE]...
//
// --answer CanPowerOff=yes   the answer to CanPowerOff, CanSuspend or
//                            CanHibernate ("na" when not given); the value
//                            "error" answers with a D-Bus error instead
// --fail PowerOff=MESSAGE    PowerOff, Suspend or Hibernate is recorded and
//                            then refused with a D-Bus error of that message
//
// Each call of PowerOff, Suspend or Hibernate appends one line to FILE:
// "<method> <interactive argument> <interactive flag of the message>", for
// example "PowerOff true true"; the line is in FILE before the call is
// answered, and a call that cannot be recorded is answered with an error.
// The line "ready" on standard output tells that the name is taken.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <cstdio>

class FakeManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QString recordPath;
    QMap<QString, QString> answers;
    QMap<QString, QString> failures;

public slots:
    QString CanPowerOff() { return answer(QStringLiteral("CanPowerOff")); }
    QString CanSuspend() { return answer(QStringLiteral("CanSuspend")); }
    QString CanHibernate() { return answer(QStringLiteral("CanHibernate")); }
    void PowerOff(bool interactive) { record(QStringLiteral("PowerOff"), interactive); }
    void Suspend(bool interactive) { record(QStringLiteral("Suspend"), interactive); }
    void Hibernate(bool interactive) { record(QStringLiteral("Hibernate"), interactive); }

private:
    QString answer(const QString& method)
    {
        const QString value = answers.value(method, QStringLiteral("na"));
        if (value == QLatin1String("error")) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("%1 refused by the test").arg(method));
            return QString();
        }
        return value;
    }

    void record(const QString& method, bool interactive)
    {
        // The caller reads the file as soon as it has its answer. An error
        // reply goes to the bus's own thread at once and can reach the
        // caller before this slot returns, so the line is written, flushed
        // and the file closed before any reply is made.
        if (!writeRecord(method, interactive)) {
            sendErrorReply(QDBusError::Failed,
                           QStringLiteral("fake logind: cannot record %1 in %2").arg(method, recordPath));
            return;
        }
        if (failures.contains(method))
            sendErrorReply(QStringLiteral("org.freedesktop.login1.TestFailure"), failures.value(method));
    }

    bool writeRecord(const QString& method, bool interactive)
    {
        QFile file(recordPath);
        if (!file.open(QIODevice::Append | QIODevice::Text))
            return false;
        const QString line = QStringLiteral("%1 %2 %3\n")
                                 .arg(method, interactive ? QStringLiteral("true") : QStringLiteral("false"),
                                      message().isInteractiveAuthorizationAllowed() ? QStringLiteral("true")
                                                                                    : QStringLiteral("false"));
        const QByteArray bytes = line.toUtf8();
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        return written && file.error() == QFileDevice::NoError;
    }
};

static bool splitPair(const QString& text, QMap<QString, QString>& into)
{
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return false;
    into.insert(text.left(equals), text.mid(equals + 1));
    return true;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeManager manager;
    const QStringList args = app.arguments();
    if (args.size() % 2 == 0) {
        std::fprintf(stderr, "fake logind: every option needs a value\n");
        return 2;
    }
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& option = args.at(i);
        const QString& value = args.at(i + 1);
        bool ok = true;
        if (option == QLatin1String("--record"))
            manager.recordPath = value;
        else if (option == QLatin1String("--answer"))
            ok = splitPair(value, manager.answers);
        else if (option == QLatin1String("--fail"))
            ok = splitPair(value, manager.failures);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "fake logind: bad argument %s %s\n", qPrintable(option), qPrintable(value));
            return 2;
        }
    }
    if (manager.recordPath.isEmpty()) {
        std::fprintf(stderr, "fake logind: --record FILE is needed\n");
        return 2;
    }

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake logind: no bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake logind: cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_logind.moc"
