// The main window's status bar (account, credit, summed speeds), the tab
// titles with their counts and the download tab's animation.

#include "ui/MainWindow.h"

#include "api/ServerApi.h"
#include "store/TransferStatus.h"
#include "transfer/FileTransfer.h"
#include "transfer/Formatting.h"
#include "transfer/OutsideText.h"
#include "ui_MainWindow.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QStatusBar>

// Two rich-text labels share one row: user info on the left, and the summed speeds pushed to the
// right by an expanding spacer. The speeds label is filled at once; the user info label stays
// empty until updateUserInfo runs.
void MainWindow::setupStatusBar()
{
    QWidget* container = new QWidget;
    QHBoxLayout* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const QFont font(QStringLiteral("Segoe UI"), 10);
    labelUserInfo = new QLabel(ui->statusBar);
    labelUserInfo->setObjectName(QStringLiteral("labelUserInfo"));
    labelUserInfo->setFont(font);
    // Rich text is needed because the texts carry &nbsp; entities and <b> tags, which a plain
    // label would show literally.
    labelUserInfo->setTextFormat(Qt::RichText);
    labelSpeeds = new QLabel(ui->statusBar);
    labelSpeeds->setObjectName(QStringLiteral("labelSpeeds"));
    labelSpeeds->setFont(font);
    labelSpeeds->setTextFormat(Qt::RichText);
    updateTotalSpeeds();

    layout->addWidget(labelUserInfo);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(labelSpeeds);
    // A permanent widget: temporary status messages do not cover it.
    ui->statusBar->addPermanentWidget(container, 1);
}

void MainWindow::updateUserInfo()
{
    const QString format = tr("User: <b>%1</b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Credit: %2");
    if (g_loggedIn && g_serverApi) {
        // The name comes from outside: it is shown, never read as markup, and
        // it cannot turn the credit that follows around.
        labelUserInfo->setText(format.arg(OutsideText::isolated(g_serverApi->userName()).toHtmlEscaped(),
                                          formatSize(g_serverApi->credit(), 2)));
    } else {
        // The translated placeholder is escaped as well, since it lands in rich text.
        labelUserInfo->setText(format.arg(tr("Not signed in").toHtmlEscaped(), QStringLiteral("--")));
    }
    updateTotalSpeeds();
}

void MainWindow::updateTotalSpeeds()
{
    // Only RUNNING transfers count: two running at speeds 100 and 50 plus a paused one give 150,
    // shown with no decimals.
    qint64 downloadSum = 0;
    for (const FileTransfer* download : std::as_const(downloaders)) {
        if (download->status() == RUNNING)
            downloadSum += download->speed();
    }
    qint64 uploadSum = 0;
    for (const FileTransfer* upload : std::as_const(uploaders)) {
        if (upload->status() == RUNNING)
            uploadSum += upload->speed();
    }
    labelSpeeds->setText(tr("Download: %1&nbsp;&nbsp;&nbsp;&nbsp;Upload: %2")
                             .arg(formatSize(downloadSum, 0) + QStringLiteral("/s"),
                                  formatSize(uploadSum, 0) + QStringLiteral("/s")));
}

// Counts every transfer that is not FINISHED, whatever its other state: five downloads of which
// two finished make the tab read (3).
static int unfinishedCount(const QList<FileTransfer*>& transfers)
{
    int count = 0;
    for (const FileTransfer* transfer : transfers) {
        if (transfer->status() != FINISHED)
            ++count;
    }
    return count;
}

void MainWindow::updateDownloadTabText()
{
    ui->tabWidget->setTabText(0, tr("Downloaded files (%1)").arg(unfinishedCount(downloaders)));
}

void MainWindow::updateUploadTabText()
{
    ui->tabWidget->setTabText(1, tr("Uploaded files (%1)").arg(unfinishedCount(uploaders)));
}

// Each call shows the next frame. The icons are built on the first call: index 0 is the still
// icon, and 1 to 7 are the animation frames. From frame 0 a run takes eight calls: frames 1 to 7,
// then the eighth puts the still icon back and stops tabHighlightTimer.
void MainWindow::downloadTabHighlight()
{
    if (tabHighlightIcons.isEmpty()) {
        tabHighlightIcons.append(QIcon(QStringLiteral(":/download")));
        for (int frame = 1; frame <= 7; ++frame)
            tabHighlightIcons.append(QIcon(QStringLiteral(":/dlAnimation/download_%1").arg(frame)));
    }
    // A run started while another one is under way goes on from the frame
    // shown, so it ends sooner.
    ++tabHighlightFrame;
    if (tabHighlightFrame >= 1 && tabHighlightFrame <= 7) {
        ui->tabWidget->setTabIcon(0, tabHighlightIcons.at(tabHighlightFrame));
        return;
    }
    // Back at rest on frame 0, so the next run starts again from frame 1.
    tabHighlightFrame = 0;
    ui->tabWidget->setTabIcon(0, tabHighlightIcons.at(0));
    ui->tabWidget->repaint();
    ui->tabWidget->setStyleSheet(QStringLiteral("QTabBar::tab {height: 30px;}"));
    tabHighlightTimer.stop();
}
