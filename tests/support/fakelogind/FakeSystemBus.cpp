/*
 * Runs a private dbus-daemon and the fake logind helper as child processes of a test, with
 * DBUS_SYSTEM_BUS_ADDRESS pointed at that daemon. start() launches the daemon and keeps the
 * address it prints. startLogind() then launches the helper with that address in its environment
 * and its answers and failures as command-line pairs, and waits for its "ready" line.
 * recordedCalls() reads back the file the helper appends to. start() has to come first, since
 * m_address stays empty until it succeeds.
 */
#include "tests/support/fakelogind/FakeSystemBus.h"

#include <QFile>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/prctl.h>

namespace {

// The helpers die with the test process, so that a crashed test leaves no
// daemon behind.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// startLogind() and recordedCalls() both use this path, so the helper writes exactly the file that
// is read back.
QString recordFile(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("power-calls.txt"));
}

} // namespace

FakeSystemBus::FakeSystemBus() = default;

FakeSystemBus::~FakeSystemBus()
{
    // The helper is ended before the daemon it is connected to.
    endProcess(m_logind.get());
    endProcess(m_daemon.get());
}

// Asks for a clean exit, waits up to 5 s, then kills and waits again. A null or already finished
// process is left alone.
void FakeSystemBus::endProcess(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

bool FakeSystemBus::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setChildProcessModifier(dieWithParent);
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    const QString socket = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
    // --print-address writes the bus address to standard output, and --nofork keeps the daemon a
    // direct child that QProcess can wait for and end.
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork"),
                     QStringLiteral("--address=") + socket});
    if (!m_daemon->waitForStarted(30000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon->errorString();
        return false;
    }
    QByteArray line;
    // The address may arrive in pieces, so output is gathered until a newline, or until 30 s pass
    // with nothing new.
    while (!line.contains('\n') && m_daemon->waitForReadyRead(30000))
        line += m_daemon->readAllStandardOutput();
    m_address = QString::fromUtf8(line).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(m_daemon->readAllStandardError());
        return false;
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

bool FakeSystemBus::startLogind(const QMap<QString, QString>& answers, const QMap<QString, QString>& failures)
{
    stopLogind();
    // Removing the old record means the list only holds calls made to this run of the helper.
    QFile::remove(recordFile(m_dir));
    QStringList arguments{QStringLiteral("--record"), recordFile(m_dir)};
    // Each entry becomes one option pair, e.g. {"CanPowerOff", "yes"} gives --answer
    // CanPowerOff=yes, and QMap hands the entries over in key order.
    for (auto it = answers.begin(); it != answers.end(); ++it)
        arguments << QStringLiteral("--answer") << it.key() + QLatin1Char('=') + it.value();
    for (auto it = failures.begin(); it != failures.end(); ++it)
        arguments << QStringLiteral("--fail") << it.key() + QLatin1Char('=') + it.value();

    m_logind = std::make_unique<QProcess>();
    m_logind->setChildProcessModifier(dieWithParent);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_logind->setProcessEnvironment(environment);
    m_logind->start(QStringLiteral(FAKE_LOGIND_PATH), arguments);
    if (!m_logind->waitForStarted(30000)) {
        m_error = QStringLiteral("fake logind did not start: ") + m_logind->errorString();
        return false;
    }
    QByteArray output;
    // The helper prints "ready" only after it owns its name. A helper that exits first makes
    // waitForReadyRead() return false and ends the loop.
    while (!output.contains("ready\n") && m_logind->waitForReadyRead(30000))
        output += m_logind->readAllStandardOutput();
    if (!output.contains("ready\n")) {
        m_error = QStringLiteral("fake logind did not come up: ") + QString::fromUtf8(m_logind->readAllStandardError());
        return false;
    }
    return true;
}

void FakeSystemBus::stopLogind()
{
    endProcess(m_logind.get());
    m_logind.reset();
}

QStringList FakeSystemBus::recordedCalls() const
{
    QFile file(recordFile(m_dir));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // No file, e.g. when nothing was called yet, gives an empty list, and SkipEmptyParts drops the
    // empty piece after the final newline.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
