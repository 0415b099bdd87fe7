// The power action after completion: the power button with its menu in the
// tab widget's corner, the chosen action (kept in TURNOFF_OPTION; whether the
// button is armed is not kept), and the count-down that carries the action
// out once an end report finds nothing left to transfer.

#include "ui/MainWindow.h"

#include "platform/PowerManagement.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "transfer/FileTransfer.h"
#include "ui/AppGlobals.h"
#include "ui/ShutdownDialog.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Per action number: 0 shut down, 1 sleep, 2 hibernate.
struct PowerChoice {
    const char* toolTip;
    const char* activePicture;
    const char* inactivePicture;
};

const PowerChoice kChoices[] = {
    {QT_TRANSLATE_NOOP("MainWindow", "Shut down computer after completion"), ":/systemShutdownActive",
     ":/systemShutdownInactive"},
    {QT_TRANSLATE_NOOP("MainWindow", "Put computer to sleep after completion"), ":/systemSleepActive",
     ":/systemSleepInactive"},
    {QT_TRANSLATE_NOOP("MainWindow", "Hibernate computer after completion"), ":/systemHibernateActive",
     ":/systemHibernateInactive"},
};

QIcon powerPicture(int action, bool armed)
{
    const PowerChoice& choice = kChoices[action];
    return QIcon(QString::fromLatin1(armed ? choice.activePicture : choice.inactivePicture));
}

QString powerToolTip(int action)
{
    return QCoreApplication::translate("MainWindow", kChoices[action].toolTip);
}

} // namespace

void MainWindow::setupPowerMenu()
{
    bool canShutdown = false;
    bool canSleep = false;
    bool canHibernate = false;
    if (!preparePowerActions(&canShutdown, &canSleep, &canHibernate))
        return;

    powerButton = new QToolButton(this);
    powerButton->setObjectName(QStringLiteral("powerButton"));

    auto* corner = new QWidget;
    auto* layout = new QHBoxLayout(corner);
    layout->setContentsMargins(0, 0, 1, 1);
    layout->setSpacing(0);

    auto* menu = new QMenu(this);
    actionShutdown = menu->addAction(tr("Shutdown"));
    connect(actionShutdown, &QAction::triggered, this, &MainWindow::selectedShutdown);
    actionSleep = menu->addAction(tr("Sleep"));
    connect(actionSleep, &QAction::triggered, this, &MainWindow::selectedSleep);
    actionHibernate = menu->addAction(tr("Hibernate"));
    connect(actionHibernate, &QAction::triggered, this, &MainWindow::selectedHibernate);

    actionSleep->setEnabled(canSleep);
    actionHibernate->setEnabled(canHibernate);
    actionShutdown->setCheckable(true);
    actionSleep->setCheckable(canSleep);
    actionHibernate->setCheckable(canHibernate);

    powerButton->setMaximumWidth(38);
    powerButton->setIconSize(QSize(32, 23));
    powerButton->setCheckable(true);

    auto* arrow = new QToolButton(this);
    arrow->setObjectName(QStringLiteral("powerMenuButton"));
    arrow->setMaximumWidth(12);
    arrow->setMinimumHeight(28);
    arrow->setArrowType(Qt::DownArrow);
    arrow->setPopupMode(QToolButton::InstantPopup);
    arrow->setStyleSheet(QStringLiteral("QToolButton::menu-indicator {image:none;}"));
    arrow->setCheckable(true);
    arrow->setMenu(menu);

    layout->addWidget(powerButton);
    layout->addWidget(arrow);

    connect(powerButton, &QToolButton::toggled, this, &MainWindow::pressedShutdownButton);

    // A stored action the computer does not offer (or an unreadable value)
    // falls back to shutting down, which is then stored.
    switch (setting(TURNOFF_OPTION)) {
    case PowerManagement::Hibernate:
        if (canHibernate)
            selectedHibernate();
        else
            selectedShutdown();
        break;
    case PowerManagement::Suspend:
        if (canSleep)
            selectedSleep();
        else
            selectedShutdown();
        break;
    default:
        selectedShutdown();
        break;
    }

    ui->tabWidget->setCornerWidget(corner, Qt::TopRightCorner);
}

void MainWindow::selectedShutdown()
{
    choosePowerAction(PowerManagement::PowerOff);
}

void MainWindow::selectedSleep()
{
    choosePowerAction(PowerManagement::Suspend);
}

void MainWindow::selectedHibernate()
{
    choosePowerAction(PowerManagement::Hibernate);
}

void MainWindow::choosePowerAction(int action)
{
    actionShutdown->setChecked(action == PowerManagement::PowerOff);
    actionSleep->setChecked(action == PowerManagement::Suspend);
    actionHibernate->setChecked(action == PowerManagement::Hibernate);
    powerButton->setIcon(powerPicture(action, powerButton->isChecked()));
    powerButton->setToolTip(powerToolTip(action));
    if (g_db)
        g_db->setConfiguration(TURNOFF_OPTION, QString::number(action));
}

int MainWindow::chosenPowerAction() const
{
    if (actionSleep->isChecked())
        return PowerManagement::Suspend;
    if (actionHibernate->isChecked())
        return PowerManagement::Hibernate;
    return PowerManagement::PowerOff;
}

void MainWindow::pressedShutdownButton(bool checked)
{
    // Arming starts nothing: the next end report with nothing left to
    // transfer does.
    powerButton->setIcon(powerPicture(chosenPowerAction(), checked));
}

void MainWindow::retranslatePowerMenu()
{
    if (!powerButton)
        return;
    powerButton->setToolTip(powerToolTip(chosenPowerAction()));
    actionShutdown->setText(tr("Shutdown"));
    actionSleep->setText(tr("Sleep"));
    actionHibernate->setText(tr("Hibernate"));
}

bool MainWindow::nothingLeftToTransfer() const
{
    // Paused, stopped, finished and failed downloads, and uploads in any
    // state but queued or running, do not hold the action back.
    for (const FileTransfer* download : downloaders) {
        const int status = download->status();
        if (status == READY || status == CREATING || status == RUNNING)
            return false;
    }
    for (const FileTransfer* upload : uploaders) {
        const int status = upload->status();
        if (status == READY || status == RUNNING)
            return false;
    }
    return true;
}

bool MainWindow::checkPowerAction()
{
    if (!powerButton || !powerButton->isChecked())
        return false;
    // Two transfers ending together report one after the other, the second
    // from inside the first one's count-down: one count-down is enough.
    if (powerCountdownOpen)
        return false;
    if (!nothingLeftToTransfer())
        return false;

    updateDownloadTabText();
    updateUploadTabText();

    int action;
    if (actionShutdown->isChecked())
        action = PowerManagement::PowerOff;
    else if (actionSleep->isChecked())
        action = PowerManagement::Suspend;
    else if (actionHibernate->isChecked())
        action = PowerManagement::Hibernate;
    else
        return false;

    showWindow();

    ShutdownDialog dialog(action, this);
    // Right before the action: the count-down ran a minute of event loop, in
    // which transfers may have been added or started; then the action waits
    // for the next completion. A shut-down first takes the quit path, so
    // that the lists and settings are written before the system goes down;
    // the event loop ends only after the system has answered, so that a
    // refusal can still be shown.
    bool quitPathTaken = false;
    dialog.setGoAhead([this, action, &quitPathTaken] {
        if (quitting || !nothingLeftToTransfer())
            return false;
        if (action == PowerManagement::PowerOff) {
            // Nothing runs, so the quit path has nothing to ask about.
            runQuitPath(false, false);
            // The transfer objects write their rows as they are deleted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            quitPathTaken = true;
        }
        return true;
    });

    powerCountdownOpen = true;
    const int result = dialog.exec();
    powerCountdownOpen = false;

    if (quitPathTaken) {
        QCoreApplication::quit();
        return true;
    }
    if (quitting)
        return true;
    if (result == QDialog::Rejected)
        powerButton->setChecked(false);
    return result == QDialog::Accepted;
}
