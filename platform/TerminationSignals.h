#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the termination signals (SIGTERM, SIGINT, SIGHUP) into a Qt signal, so that
// a request to end the process takes the same orderly way out as a quit from
// the user interface: the event loop ends and the store closes cleanly.
//
// The signal handler only writes the signal number into a pipe (the only
// thing safe to do there); the read end is watched from the event loop.
// At most one object may be installed at a time; while none is, the
// signals have their default effect.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Installs the handlers. Returns false (with a warning) when they cannot
    // be installed, for example while another object is installed.
    bool install();
    bool isInstalled() const;

signals:
    // Emitted from the event loop once per received signal.
    void terminationRequested(int signalNumber);

private:
    void readPipe();
    void uninstall();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};
