// The tray icon with its menu, tooltip and messages, and bringing the window
// back from the tray.

#include "ui/MainWindow.h"

#include "ui/AppGlobals.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

void MainWindow::setupTrayIcon()
{
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/brivantelLogo")), this);
    QMenu* menu = new QMenu(this);
    // Translated once: the menu keeps its language until the next start.
    QAction* quit = menu->addAction(QIcon(QStringLiteral(":/quitTray")), tr("Quit"));
    connect(quit, &QAction::triggered, this, &MainWindow::closeApplication);
    trayIcon->setContextMenu(menu);
    trayIcon->setToolTip(QStringLiteral("Brivantel v") + g_appVersion);
    trayIcon->show();
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::TrayIconActivated);
}

bool MainWindow::trayAvailable() const
{
    if (desktop().trayAvailable)
        return desktop().trayAvailable();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::TrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A single click only; the context menu opens by itself.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    showWindow();
}

void MainWindow::showWindow()
{
    if (windowState() & Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
    activateWindow();
    raise();
}

void MainWindow::showTrayMessage(const QString& title, const QString& text)
{
    trayIcon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
    if (desktop().trayMessageShown)
        desktop().trayMessageShown(title, text);
}

void MainWindow::hideToTrayMessage()
{
    showTrayMessage(tr("Minimized"), tr("Brivantel v%1 now running in background.").arg(g_appVersion));
}
