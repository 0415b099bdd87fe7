#pragma once

#include <QObject>
#include <QString>

class QEvent;

// Opt-in measuring hook for the start-up benchmark (tools/bench): when the
// environment variable BRIVANTEL_STARTUP_REPORT names a file, the client
// appends to it one line per moment, "<what> <ns>", <ns> being the monotonic
// clock (CLOCK_MONOTONIC, the one std::chrono::steady_clock reads) in
// nanoseconds:
//
//   start  the process's main() began
//   shown  the main window received its first Show event
//   idle   the event loop first had nothing to do after that: the last time
//          it was about to wait for events before a quiet spell of
//          QuietMs in which no event at all was delivered
//
// Without the variable nothing is installed and nothing is measured.
class StartupReport : public QObject
{
    Q_OBJECT

public:
    // Writes "start" now when the variable is set; no application object
    // is needed yet.
    static void markStart();
    // Installs the hook on the application when the variable is set.
    static void installIfRequested();

    static constexpr int QuietMs = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    explicit StartupReport(const QString& fileName, QObject* parent);
    void aboutToBlock();

    static void write(const QString& fileName, const char* what, qint64 ns);

    QString fileName;
    bool shown = false;
    qint64 lastBlockNs = 0;
    quint64 events = 0;          // events delivered to anything but this hook
    quint64 eventsAtBlock = 0;
    int quietTimer = 0;
};
