// The user's commands on the two transfer lists: adding downloads from pasted
// links and from chosen search results, choosing files to upload, start,
// pause, stop and remove with their warning questions, select all and Del.
// Start, pause and stop only ask the transfers for a state; the queues
// (MainWindowQueue.cpp) decide what runs.
//
// Every question box, the links dialog and the file dialog run a nested
// event loop, in which end reports, removals and credit replies arrive: the
// walks below hold guarded pointers, never row numbers, across a question,
// and look each transfer up again before they act on it.

#include "ui/MainWindow.h"

#include "api/Prompter.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/StoreTransaction.h"
#include "store/TransferStatus.h"
#include "transfer/FileTransfer.h"
#include "ui/AppGlobals.h"
#include "ui/PasteDialog.h"
#include "ui/SearchManager.h"
#include "ui/SlicedRows.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTableWidget>

namespace {

using Guarded = QList<QPointer<FileTransfer>>;

// The transfers of `list` that `take` accepts, in list order.
Guarded pick(const QList<FileTransfer*>& list, const std::function<bool(const FileTransfer*)>& take)
{
    Guarded picked;
    for (FileTransfer* transfer : list) {
        if (take(transfer))
            picked.append(transfer);
    }
    return picked;
}

// Whether `transfer` still exists and is still one of `list`.
bool stillListed(const QPointer<FileTransfer>& transfer, const QList<FileTransfer*>& list)
{
    return transfer && list.contains(transfer.data());
}

} // namespace

void MainWindow::startTabHighlight()
{
    ui->tabWidget->setStyleSheet(
        QStringLiteral("QTabBar::tab:first {background-image: url(:/downloadTabHighlight);"
                       "background-repeat: no-repeat;}QTabBar::tab {height: 30px;}"));
    tabHighlightTimer.start();
}

void MainWindow::pressedPaste()
{
    PasteDialog dialog;
    if (dialog.exec() != QDialog::Accepted || quitting)
        return;
    const QStringList links = PasteDialog::splitLinks(dialog.linksText());
    if (!links.isEmpty() && ui->tabWidget->currentIndex() != 0)
        startTabHighlight();

    const QString folder = g_db ? g_db->getConfiguration(DOWNLOAD_FOLDER) : QString();
    QList<TransferInfo> rows;
    rows.reserve(links.size());
    for (const QString& link : links) {
        TransferInfo info;
        info.originalUrl = link;
        info.filePath = folder;
        info.status = CREATING;
        rows.append(info);
    }
    // Thousands of links are added a slice at a time, the tab's count and
    // the sort following each slice; a short paste is listed at once. Each
    // new download asks for the credit itself once its file information has
    // arrived.
    pastedRows->append(rows);
}

void MainWindow::downloadChosen(QList<SearchedFile> files)
{
    // Shown also while the download tab is the current one: the results came
    // from the search tab.
    startTabHighlight();
    ui->tabWidget->repaint();

    const QString folder = g_db ? g_db->getConfiguration(DOWNLOAD_FOLDER) : QString();
    const int status = setting(DOWNLOAD_AUTOSTART) != 0 ? READY : STOPPED;
    for (const SearchedFile& file : files) {
        TransferInfo info;
        info.fileName = file.fileName;
        info.originalUrl = file.originalUrl;
        info.url = file.downloadUrl;
        // An unknown size (-1) is missing information: the download asks for
        // it first, and the credit is weighed once it has come.
        info.fileSize = file.size;
        info.filePath = folder;
        info.status = status;
        addDownloader(info);
    }
    sortDownloadTable();
    // These carry their file information already (unless their size is
    // unknown) and may be queued at once.
    getCurrentCredit();
}

void MainWindow::pressedUploadChoose()
{
    QString folder = g_db ? g_db->getConfiguration(UPLOAD_FOLDER) : QString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();

    // "(*)" and not "(*.*)": on this system many files have no extension,
    // and "All" must show them too.
    const QString filter =
        tr("All %1Images %2Audio %3Video %4Archives %5")
            .arg(QStringLiteral("(*);;"), QStringLiteral("(*.jpg *.jpeg *.gif *.png *.bmp *.tiff);;"),
                 QStringLiteral("(*.mp3 *.wav *.ogg *.wma *.flac *.m4a *.m4b *.m4p);;"),
                 QStringLiteral("(*.avi *.divx *.mkv *.mp4 *.wmv *.mpg *.mpeg *.flv *.asf *.mov *.m4v);;"),
                 QStringLiteral("(*.zip *.rar *.7z *.tar *.gz *.arj)"));
    const QStringList chosen = Prompter::instance()->openFileNames(this, tr("Choose files"), folder, filter);
    if (quitting)
        return;

    const int status = setting(UPLOAD_AUTOSTART) != 0 ? READY : STOPPED;
    {
        // The new rows (and the folder) go to the store in one transaction,
        // and the tab's count, which walks the whole list, is counted once.
        StoreTransaction rows(g_db);
        QString lastFolder;
        addingRows = true;
        for (const QString& chosenPath : chosen) {
            // Native separators become "/"; where "\" is no separator (here) it
            // is part of the name and stays.
            const QString path = QDir::fromNativeSeparators(chosenPath);
            const int slash = int(path.lastIndexOf(QLatin1Char('/')));
            TransferInfo info;
            info.fileName = path.mid(slash + 1);
            info.filePath = path.left(slash + 1);
            info.status = status;
            addUploader(info);
            lastFolder = info.filePath;
            if (quitting)
                break;
        }
        addingRows = false;
        if (quitting)
            return;
        updateUploadTabText();
        sortUploadTable();
        if (!chosen.isEmpty() && g_db)
            g_db->setConfiguration(UPLOAD_FOLDER, lastFolder);
    }
    reevaluateUploads();
}

void MainWindow::pressedDownloadStart()
{
    const Guarded picked =
        pick(downloaders, [](const FileTransfer* t) { return t->isSelected() && t->status() != RUNNING; });
    for (const QPointer<FileTransfer>& transfer : picked) {
        if (stillListed(transfer, downloaders))
            transfer->setStatus(READY);
    }
    getCurrentCredit();
}

void MainWindow::pressedDownloadPause()
{
    const Guarded picked = pick(downloaders, [](const FileTransfer* t) { return t->isSelected(); });
    for (const QPointer<FileTransfer>& transfer : picked) {
        if (stillListed(transfer, downloaders))
            transfer->setStatus(PAUSED);
    }
}

void MainWindow::pressedDownloadStop()
{
    stopOrRemove(downloaders, Command::Stop);
}

void MainWindow::pressedDownloadDelete()
{
    stopOrRemove(downloaders, Command::Remove);
}

void MainWindow::pressedUploadStart()
{
    const Guarded picked =
        pick(uploaders, [](const FileTransfer* t) { return t->isSelected() && t->status() != RUNNING; });
    for (const QPointer<FileTransfer>& transfer : picked) {
        if (stillListed(transfer, uploaders))
            transfer->setStatus(READY);
    }
    reevaluateUploads();
}

void MainWindow::pressedUploadStop()
{
    stopOrRemove(uploaders, Command::Stop);
}

void MainWindow::pressedUploadDelete()
{
    stopOrRemove(uploaders, Command::Remove);
}

bool MainWindow::confirmStopOrRemove(const FileTransfer* transfer, bool downloads, Command command, bool warn)
{
    if (!warn)
        return true;
    const TransferInfo info = transfer->info();
    QString text;
    if (downloads) {
        if (info.status == FINISHED || info.transferred <= 0)
            return true;
        text = tr("Do you really wish to end downloading file\n%1 ?\nDownload resuming will not be possible.")
                   .arg(info.fileName);
    } else {
        if (info.status != RUNNING)
            return true;
        text = command == Command::Stop
                   ? tr("Do you really wish to cancel uploading file\n%1 ?\nAll data sent will be lost.").arg(info.fileName)
                   : tr("File %1\nis being uploaded to server, all data sent will be lost. Remove anyway?")
                         .arg(info.fileName);
    }
    const QMessageBox::StandardButton answer = Prompter::instance()->question(
        nullptr, tr("Warning"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // A download goes unless the answer is No; an upload only on Yes.
    return downloads ? answer != QMessageBox::No : answer == QMessageBox::Yes;
}

void MainWindow::stopOrRemove(QList<FileTransfer*>& list, Command command)
{
    const bool downloads = &list == &downloaders;
    const bool warn = setting(downloads ? DOWNLOAD_WARNCANCEL : UPLOAD_WARNCANCEL) != 0;

    // Two passes: the selected transfers that do not run, then every selected
    // one still listed (meeting again those the first pass kept). Stop walks
    // from the first row, remove from the last.
    for (int pass = 0; pass < 2; ++pass) {
        Guarded picked = pick(list, [pass](const FileTransfer* t) {
            return t->isSelected() && (pass == 1 || t->status() != RUNNING);
        });
        if (command == Command::Remove)
            std::reverse(picked.begin(), picked.end());
        for (const QPointer<FileTransfer>& transfer : picked) {
            if (quitting)
                return;
            // An earlier question may have let it end, go or lose its
            // selection (a failing transfer clears the table's selection).
            if (!stillListed(transfer, list) || !transfer->isSelected())
                continue;
            if (!confirmStopOrRemove(transfer, downloads, command, warn))
                continue;
            if (!stillListed(transfer, list) || quitting)
                continue;
            if (command == Command::Stop) {
                transfer->setStatus(STOPPED);
            } else {
                removeListed(list, transfer);
            }
        }
    }

    if (command == Command::Remove && !quitting) {
        if (downloads) {
            getCurrentCredit();
        } else {
            reevaluateUploads();
            updateUploadTabText();
        }
    }
}

void MainWindow::removeListed(QList<FileTransfer*>& list, FileTransfer* transfer)
{
    const bool downloads = &list == &downloaders;
    transfer->setStatus(STOPPED);
    const TransferInfo info = transfer->info();
    if (g_db) {
        if (downloads)
            g_db->deleteDownload(info.fileName, info.filePath);
        else
            g_db->deleteUpload(info.fileName, info.filePath);
    }
    // Nothing of it may run on once its row has gone: a download still
    // fetching its file information would otherwise write into the freed
    // cells and store its row again when the answer comes.
    transfer->retire();
    transfer->deleteLater();

    const int index = int(list.indexOf(transfer));
    if (index < 0)
        return;
    list.removeAt(index);
    (downloads ? ui->tableDownload : ui->tableUpload)->removeRow(index);
    for (int i = index; i < list.size(); ++i)
        list.at(i)->setRow(i);
    if (downloads)
        updateDownloadTabText();
    else
        updateUploadTabText();
}

void MainWindow::selectAll()
{
    if (ui->tableDownload->hasFocus()) {
        for (FileTransfer* transfer : std::as_const(downloaders))
            transfer->setSelected(true);
    } else if (ui->tableUpload->hasFocus()) {
        for (FileTransfer* transfer : std::as_const(uploaders))
            transfer->setSelected(true);
    } else if (searchManager) {
        searchManager->selectAll();
    }
}

void MainWindow::deleteSelected()
{
    if (!g_loggedIn)
        return;
    if (ui->tableDownload->hasFocus())
        pressedDownloadDelete();
    else if (ui->tableUpload->hasFocus())
        pressedUploadDelete();
}
