#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>

class Ui_ShutdownDialog;

// The count-down before a power action: counts 60 seconds down and then
// carries the action out (0 shut down, 1 sleep, 2 hibernate) through the
// platform's power management. Its own button carries it out at once; Cancel,
// Escape and the window's close button reject.
//
// Ends Accepted when the action was carried out, Rejected when it was
// cancelled or failed (the failure is shown first, with the system's reason),
// and CalledOff when the go-ahead check said no right before the action.
class ShutdownDialog : public QDialog
{
    Q_OBJECT

public:
    enum { CalledOff = 2 };

    ShutdownDialog(int action, QWidget* parent);
    ~ShutdownDialog() override;

    // Asked right before the action runs, after the count-down or the button;
    // returning false calls the action off (the dialog ends CalledOff).
    void setGoAhead(std::function<bool()> check);

    // The widgets of the form (labelShutdown, btnShutdown, btnCancel).
    Ui_ShutdownDialog* form() const;

    // A system message as the failure box shows it: white space trimmed at
    // both ends and one final full stop removed.
    static QString systemErrorText(const QString& message);

    // Test seam: the interval of the count-down tick in milliseconds for
    // dialogs made from now on (default 1000). The count stays 60 ticks.
    static void setTickInterval(int ms);
    static int tickInterval();

private slots:
    void accept() override;
    void reject() override;
    void updateRemainingTime();

private:
    Ui_ShutdownDialog* ui = nullptr;
    QTimer countdownTimer;
    int action = 0;
    int remainingSeconds = 61;
    std::function<bool()> goAhead;
};
