/*
 * Routes SIGTERM, SIGINT and SIGHUP through a self-pipe into the Qt event loop. install() makes a
 * non-blocking, close-on-exec pipe, watches its read end with a QSocketNotifier, and points all
 * three signals at a handler that only writes the signal number as one byte. readPipe() drains the
 * bytes and emits terminationRequested once per byte. The pipe lives in the file-level g_pipe,
 * together with the dispositions the install replaced, so only one object can own it. uninstall()
 * restores those dispositions before it closes the pipe.
 */
#include "platform/TerminationSignals.h"

#include <QDebug>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler, install() and uninstall() all walk this list by index, so g_previous[i] always
// belongs to kSignals[i].
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The pipe of the installed object: [0] read end, [1] write end.
int g_pipe[2] = {-1, -1};
// Holds the dispositions that were in force before install(), so that uninstall() can put them
// back.
struct sigaction g_previous[kSignalCount];

extern "C" void onTerminationSignal(int signalNumber)
{
    // write() may change errno, and the interrupted code must find its own value unchanged.
    const int savedErrno = errno;
    // Signal numbers fit in one byte, so each signal costs exactly one byte in the pipe.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe means many signals are already waiting: losing one is fine.
    ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

bool makePipe()
{
    if (::pipe(g_pipe) != 0)
        return false;
    // Non-blocking matters on both ends: the handler can never block on a full pipe, and
    // readPipe() stops once read() fails with EAGAIN. Close-on-exec keeps the descriptors out of
    // any program this process executes.
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void closePipe()
{
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
}

TerminationSignals::~TerminationSignals()
{
    uninstall();
}

bool TerminationSignals::isInstalled() const
{
    return m_installed;
}

bool TerminationSignals::install()
{
    if (m_installed)
        return true;
    // A valid read end means some object already owns the shared pipe.
    if (g_pipe[0] >= 0) {
        qWarning() << "Termination signals are already handled elsewhere";
        return false;
    }
    if (!makePipe()) {
        qWarning() << "Cannot create the pipe for termination signals";
        return false;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by these signals are resumed rather than failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    m_installed = true;
    return true;
}

void TerminationSignals::uninstall()
{
    if (!m_installed)
        return;
    // Dispositions go back before the pipe closes, so no handler can run after closePipe() and
    // write into a descriptor number that is already closed.
    for (size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    closePipe();
    m_installed = false;
}

void TerminationSignals::readPipe()
{
    QList<int> received;
    unsigned char bytes[16];
    for (;;) {
        // Reads until the pipe is empty (-1 with EAGAIN) or closed (0). The emits wait until the
        // pipe is fully drained, so a receiver that deletes this object cannot interrupt the
        // reading.
        const ssize_t count = ::read(g_pipe[0], bytes, sizeof(bytes));
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            received.append(bytes[i]);
    }
    // A receiver may end the process's handling (and delete this object).
    const QPointer<TerminationSignals> self(this);
    for (int signalNumber : received) {
        if (!self)
            return;
        emit terminationRequested(signalNumber);
    }
}
