// The queues: the sign-in result, the credit refresh, the download scheduler
// (its rules are DownloadScheduler's), the upload queue, the split speed
// limit, the speed display and the end report of every transfer.
//
// The download queue never runs by itself: it runs on every valid credit
// reply (and once after a successful sign-in), so every event that may let a
// queued download start asks the service for the credit first.

#include "ui/MainWindow.h"

#include "api/Prompter.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "transfer/FileDownloader.h"
#include "transfer/FileTransfer.h"
#include "transfer/Formatting.h"
#include "transfer/OutsideText.h"
#include "ui/AppGlobals.h"
#include "ui/DownloadScheduler.h"
#include "ui/LoginDialog.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QPointer>

namespace {
constexpr int DefaultCreditRefreshMs = 300000;
constexpr int DefaultCreditRetryMs = 5000;
int g_creditRefreshMs = DefaultCreditRefreshMs;
int g_creditRetryMs = DefaultCreditRetryMs;
} // namespace

void MainWindow::setCreditIntervals(int refreshMs, int retryMs)
{
    g_creditRefreshMs = refreshMs > 0 ? refreshMs : DefaultCreditRefreshMs;
    g_creditRetryMs = retryMs > 0 ? retryMs : DefaultCreditRetryMs;
}

int MainWindow::creditRefreshInterval()
{
    return g_creditRefreshMs;
}

int MainWindow::creditRetryInterval()
{
    return g_creditRetryMs;
}

void MainWindow::pressedLogin()
{
    LoginDialog dialog;
    const int result = dialog.exec();
    if (quitting)
        return;
    if (result == QDialog::Accepted) {
        loginResultReceived(ServerApi::LoginSucceeded);
    } else if (g_serverApi) {
        // Cancelled while a sign-in may still be on its way: when it succeeds
        // after all, the client is signed in, and the window must say so and
        // run its queues rather than stay "Not signed in" with the buttons
        // off. The slot takes its connection away again on the first result.
        connect(g_serverApi, &ServerApi::loginResultReceived, this, &MainWindow::loginResultReceived,
                Qt::UniqueConnection);
    }
}

void MainWindow::loginResultReceived(ServerApi::LoginResult result)
{
    // The automatic sign-in's connection serves once, whatever its result.
    disconnect(g_serverApi, &ServerApi::loginResultReceived, this, &MainWindow::loginResultReceived);
    updateUserInfo();
    if (result == ServerApi::LoginSucceeded) {
        setTransferButtonsEnabled(true);
        reevaluateDownloads();
        reevaluateUploads();
        creditTimer.start();
    }
    ui->btnLogin->setEnabled(true);
}

void MainWindow::setTransferButtonsEnabled(bool enabled)
{
    const QList<QWidget*> buttons{ui->btnDownloadStart, ui->btnDownloadPause, ui->btnDownloadStop,
                                  ui->btnDownloadDelete, ui->btnMoveUp,       ui->btnMoveDown,
                                  ui->btnUploadStart,    ui->btnUploadStop,   ui->btnUploadDelete};
    for (QWidget* button : buttons)
        button->setEnabled(enabled);
}

void MainWindow::getCurrentCredit()
{
    updateDownloadTabText();
    if (g_loggedIn && g_serverApi)
        g_serverApi->requestCurrentCredit();
}

void MainWindow::currentCreditReceived()
{
    updateUserInfo();
    creditRetryTimer.stop();
    reevaluateDownloads();
}

void MainWindow::connectionError(QNetworkReply::NetworkError code)
{
    qDebug().noquote() << QStringLiteral("Connection error code %1").arg(int(code));
    // Each error starts a new period: the credit is asked for again until a
    // valid answer comes, which also restarts downloads that stalled.
    creditRetryTimer.start();
}

int MainWindow::downloadLimitBytesPerSecond() const
{
    return limitOfSliderValue(ui->sliderDownloadLimit->value());
}

int MainWindow::limitOfSliderValue(int value) const
{
    // KiB/s; the slider's end is no limit at all.
    return value == ui->sliderDownloadLimit->maximum() ? 0 : value * 1024;
}

void MainWindow::reevaluateDownloads()
{
    if (!g_loggedIn)
        return;
    if (schedulerRunning) {
        // Asked for from inside a run (a nested event loop of a question):
        // run once more after it, on the states as they are then.
        schedulerRequested = true;
        return;
    }
    schedulerRunning = true;
    do {
        schedulerRequested = false;
        runDownloadScheduler();
    } while (schedulerRequested && !quitting);
    schedulerRunning = false;
}

void MainWindow::runDownloadScheduler()
{
    int slotCount = setting(DOWNLOAD_MAXSIMULTANEOUS);
    if (slotCount == 0) {
        if (g_db)
            g_db->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QStringLiteral("5"));
        slotCount = 5;
    }

    QList<ScheduledDownload> rows;
    QList<QPointer<FileTransfer>> walked;
    rows.reserve(downloaders.size());
    walked.reserve(downloaders.size());
    for (FileTransfer* download : std::as_const(downloaders)) {
        rows.append({download->status(), download->remainingBytes(), download->info().fileSize});
        walked.append(download);
    }
    const SchedulerDecision decision =
        DownloadScheduler::decide(rows, g_serverApi ? g_serverApi->credit() : 0, slotCount, downloadLimitBytesPerSecond());
    downloadsActive = decision.downloadsActive;

    // A start may ask a question, whose event loop can remove, end or start
    // other downloads: each one is looked up again right before it starts.
    auto current = [this, &walked](int index) -> FileTransfer* {
        FileTransfer* download = walked.at(index);
        if (!download)
            return nullptr;
        if (downloaders.value(index) == download || downloaders.contains(download))
            return download;
        return nullptr;
    };
    // The run's share is handed before any start, to those running and to
    // each one it starts: a start may ask a question, and the downloads that
    // run while its box is open stay within the limit together (one that has
    // not run yet still holds the whole limit).
    changedDownloadLimit(ui->sliderDownloadLimit->value(), decision.runningCount);
    for (int index : decision.start) {
        if (quitting)
            return;
        FileTransfer* download = current(index);
        if (download && download->status() == READY) {
            download->setSpeedLimit(decision.speedShare);
            download->setStatus(RUNNING);
        }
    }
    if (quitting)
        return;

    updateSpeedTimer();
    changedDownloadLimit(ui->sliderDownloadLimit->value(), decision.runningCount);

    if (!decision.showInsufficientMessage)
        return;
    QString names;
    for (int index : decision.insufficient) {
        FileTransfer* download = current(index);
        if (!download || download->status() != READY)
            continue;
        // One name a line: none of them turns the names after it around.
        names += QLatin1Char('\n') + OutsideText::isolated(download->info().fileName);
        static_cast<FileDownloader*>(download)->setInsufficientCredit();
    }
    if (names.isEmpty())
        return;
    Prompter::instance()->critical(this, tr("Insufficient credit"),
                                   tr("Some files could not be downloaded due to insufficient credit")
                                       + QLatin1Char(':') + names);
    if (quitting)
        return;
    checkPowerAction();
}

void MainWindow::reevaluateUploads()
{
    if (!g_loggedIn || quitting)
        return;
    uploadsActive = false;
    for (const FileTransfer* upload : std::as_const(uploaders)) {
        if (upload->status() == RUNNING) {
            uploadsActive = true;
            break;
        }
    }
    const bool failedAtOnce = !uploadsActive && startNextUpload();
    if (quitting)
        return;
    updateSpeedTimer();
    updateUploadTabText();
    // Such a failure sends no end report, so no completion would ever look
    // at the power action again although nothing may be left to transfer.
    if (failedAtOnce && !uploadsActive)
        schedulePowerCheck();
}

bool MainWindow::startNextUpload()
{
    // A start that fails at once (the file gone, empty or unreadable) turns
    // its row into an error without an end report: the walk goes on to the
    // next queued upload, until one runs or none is left. One walk, no
    // recursion, however many fail; a start opens no event loop, so the list
    // stays as it is meanwhile.
    bool failedAtOnce = false;
    for (int i = 0; i < uploaders.size(); ++i) {
        FileTransfer* upload = uploaders.at(i);
        if (upload->status() != READY)
            continue;
        upload->setStatus(RUNNING);
        if (upload->status() == RUNNING) {
            uploadsActive = true;
            break;
        }
        failedAtOnce = true;
    }
    return failedAtOnce;
}

void MainWindow::schedulePowerCheck()
{
    // From the event loop, on the lists as they are once the caller (a
    // sign-in, a user command) has finished: the count-down runs an event
    // loop of its own and must not run inside theirs.
    if (powerCheckScheduled)
        return;
    powerCheckScheduled = true;
    QTimer::singleShot(0, this, [this] {
        powerCheckScheduled = false;
        if (!quitting)
            checkPowerAction();
    });
}

void MainWindow::changedDownloadLimit(int value, int count)
{
    if (count == -1) {
        count = 0;
        for (const FileTransfer* download : std::as_const(downloaders)) {
            if (download->status() == RUNNING)
                ++count;
        }
    }
    const bool unlimited = value == ui->sliderDownloadLimit->maximum();
    if (count >= 1) {
        const int share = DownloadScheduler::speedShare(limitOfSliderValue(value), count);
        for (FileTransfer* download : std::as_const(downloaders)) {
            if (download->status() == RUNNING)
                download->setSpeedLimit(share);
        }
    }
    ui->labelDownloadLimit->setText(unlimited ? tr("Unlimited")
                                              : formatSize(qint64(value) * 1024, 1) + QStringLiteral("/s"));
}

void MainWindow::updateSpeedTimer()
{
    if ((downloadsActive || uploadsActive) && !isMinimized()) {
        updateTotalSpeeds();
        speedTimer.start();
    } else {
        speedTimer.stop();
        // The final sums, shown once.
        updateTotalSpeeds();
    }
}

void MainWindow::downloadEnded(bool ok, QString fileName)
{
    if (quitting)
        return;
    if (ok) {
        if (setting(DOWNLOAD_FINISHINFO) != 0)
            showTrayMessage(tr("File downloaded"),
                            tr("File %1\ndownloaded successfully.").arg(OutsideText::isolated(fileName)));
        if (checkPowerAction())
            return;
    }
    endReportsTimer.start();
}

void MainWindow::afterEndReports()
{
    if (quitting)
        return;
    getCurrentCredit();
    // New names and states of the rows that reported: the sorted table
    // shown keeps its order.
    if (dlSortColumn != -1)
        checkSortConditions();
}

void MainWindow::uploadEnded(bool ok, QString fileName)
{
    if (quitting)
        return;
    if (ok) {
        if (setting(UPLOAD_FINISHINFO) != 0)
            showTrayMessage(tr("File sent"),
                            tr("File %1\nuploaded to server successfully.").arg(OutsideText::isolated(fileName)));
        if (checkPowerAction())
            return;
    }
    reevaluateUploads();
}
