/*
 * Counts down one tick at a time and then carries out the chosen power action: the constructor
 * starts the timer, and each tick lowers the count and rewrites the label. Reaching zero calls
 * accept, as the dialog's own button does. accept stops the timer and hides the window before the
 * optional go-ahead check and the platform call, so a failure box never shows over a running
 * count-down.
 */
#include "ui/ShutdownDialog.h"

#include "api/Prompter.h"
#include "platform/PowerManagement.h"
#include "ui_ShutdownDialog.h"

namespace {

// Shared by all dialogs and read only in the constructor, so a change reaches only dialogs made
// after it.
int g_tickIntervalMs = 1000;

} // namespace

ShutdownDialog::ShutdownDialog(int action, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_ShutdownDialog)
    , action(action)
{
    ui->setupUi(this);

    const QString name = action == PowerManagement::PowerOff ? tr("Shutdown")
                         : action == PowerManagement::Suspend ? tr("Sleep")
                                                              : tr("Hibernate");
    setWindowTitle(name);
    ui->btnShutdown->setText(name);

    // The label shows 60 at once; the action runs 60 ticks later.
    remainingSeconds = 61;
    updateRemainingTime();
    countdownTimer.setInterval(g_tickIntervalMs);
    connect(&countdownTimer, &QTimer::timeout, this, &ShutdownDialog::updateRemainingTime);
    countdownTimer.start();
}

ShutdownDialog::~ShutdownDialog()
{
    delete ui;
}

void ShutdownDialog::setGoAhead(std::function<bool()> check)
{
    goAhead = std::move(check);
}

Ui_ShutdownDialog* ShutdownDialog::form() const
{
    return ui;
}

void ShutdownDialog::setTickInterval(int ms)
{
    // Zero or a negative interval falls back to 1000 ms; setTickInterval(-5) keeps ticks of one
    // second.
    g_tickIntervalMs = ms > 0 ? ms : 1000;
}

int ShutdownDialog::tickInterval()
{
    return g_tickIntervalMs;
}

void ShutdownDialog::updateRemainingTime()
{
    // Keeps the count from going below 0 once accept has been reached.
    if (remainingSeconds <= 0)
        return;
    --remainingSeconds;
    const QString text = action == PowerManagement::PowerOff
                             ? tr("The system will shut down in <b>%1</b> seconds.")
                         : action == PowerManagement::Suspend
                             ? tr("The system will be put to sleep in <b>%1</b> seconds.")
                             : tr("The system will hibernate in <b>%1</b> seconds.");
    ui->labelShutdown->setText(text.arg(remainingSeconds));
    // Sixty ticks after the constructor's own call, the count is 0 and the action starts.
    if (remainingSeconds == 0)
        accept();
}

void ShutdownDialog::accept()
{
    countdownTimer.stop();
    hide();

    QString title;
    QString sentence;
    switch (action) {
    case PowerManagement::PowerOff:
        title = tr("Shutdown failed");
        sentence = tr("Unable to shut down the computer");
        break;
    case PowerManagement::Suspend:
        title = tr("Putting to sleep failed");
        sentence = tr("Unable putting the computer to sleep");
        break;
    case PowerManagement::Hibernate:
        title = tr("Hibernation failed");
        sentence = tr("Unable to hibernate the computer");
        break;
    default:
        // An action number other than the three known ones ends Rejected without asking the check
        // or the platform.
        done(QDialog::Rejected);
        return;
    }

    // With no check set, the action goes ahead.
    if (goAhead && !goAhead()) {
        done(CalledOff);
        return;
    }

    QString reason;
    if (PowerManagement::instance()->carryOut(PowerManagement::Action(action), &reason)) {
        done(QDialog::Accepted);
        return;
    }
    // A reason of " Access denied. " shows as "(Access denied)." with a single full stop.
    Prompter::instance()->critical(this, title,
                                   sentence + QStringLiteral("\n(") + systemErrorText(reason) + QStringLiteral(")."));
    done(QDialog::Rejected);
}

void ShutdownDialog::reject()
{
    // Stopping first keeps a late tick from reaching accept after the dialog has ended.
    countdownTimer.stop();
    done(QDialog::Rejected);
}

QString ShutdownDialog::systemErrorText(const QString& message)
{
    QString text = message.trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}
