#include "app/StartupReport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QTimerEvent>

#include <chrono>

namespace {

const char* const variable = "BRIVANTEL_STARTUP_REPORT";

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void StartupReport::markStart()
{
    const QString fileName = qEnvironmentVariable(variable);
    if (!fileName.isEmpty())
        write(fileName, "start", monotonicNs());
}

void StartupReport::installIfRequested()
{
    const QString fileName = qEnvironmentVariable(variable);
    if (fileName.isEmpty() || !QCoreApplication::instance())
        return;
    new StartupReport(fileName, QCoreApplication::instance());
}

StartupReport::StartupReport(const QString& fileName, QObject* parent)
    : QObject(parent)
    , fileName(fileName)
{
    QCoreApplication::instance()->installEventFilter(this);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &StartupReport::aboutToBlock);
}

bool StartupReport::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this)
        return false;
    ++events;
    if (!shown && event->type() == QEvent::Show && qobject_cast<QMainWindow*>(watched)) {
        shown = true;
        write(fileName, "shown", monotonicNs());
        // Checks for the quiet spell; its own ticks are not counted.
        quietTimer = startTimer(QuietMs / 4, Qt::PreciseTimer);
    }
    return false;
}

void StartupReport::aboutToBlock()
{
    if (!shown)
        return;
    // The loop also goes to wait after this hook's own ticks: only a wait
    // that follows other work moves the moment.
    if (lastBlockNs != 0 && events == eventsAtBlock)
        return;
    lastBlockNs = monotonicNs();
    eventsAtBlock = events;
}

void StartupReport::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != quietTimer)
        return;
    // Nothing delivered since the loop last went to wait, and that was long
    // enough ago: it has been idle since then.
    if (lastBlockNs == 0 || events != eventsAtBlock || monotonicNs() - lastBlockNs < qint64(QuietMs) * 1000000)
        return;
    killTimer(quietTimer);
    quietTimer = 0;
    write(fileName, "idle", lastBlockNs);
    QCoreApplication::instance()->removeEventFilter(this);
    deleteLater();
}

void StartupReport::write(const QString& fileName, const char* what, qint64 ns)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write(QByteArray(what) + ' ' + QByteArray::number(ns) + '\n');
}
