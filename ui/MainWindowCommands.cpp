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
#include "transfer/OutsideText.h"
#include "ui/AppGlobals.h"
#include "ui/PasteDialog.h"
#include "ui/SearchManager.h"
#include "ui/SlicedRows.h"
#include "ui/TransferSelection.h"
#include "ui/TransferSorter.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTableWidget>

namespace {

using Guarded = QList<QPointer<FileTransfer>>;

// The transfers of `list` that `take` accepts, in list order; `take` is
// also told whether the transfer's row is selected. The selection is read
// once for the whole list: asking each row walks the whole selection.
Guarded pick(const QList<FileTransfer*>& list, const QTableWidget* table,
             const std::function<bool(const FileTransfer*, bool)>& take)
{
    const QList<bool> selected = TransferSelection::selectedRows(table, list.size());
    Guarded picked;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (take(list.at(i), selected.at(i)))
            picked.append(list.at(i));
    }
    return picked;
}

// Whether `transfer` still exists and is still one of `list`: found at the
// position its row names, as the window keeps them, or else by a walk.
bool stillListed(const QPointer<FileTransfer>& transfer, const QList<FileTransfer*>& list)
{
    if (!transfer)
        return false;
    return list.value(transfer->row()) == transfer.data() || list.contains(transfer.data());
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
    const Guarded picked = pick(downloaders, ui->tableDownload, [](const FileTransfer* t, bool selected) {
        return selected && t->status() != RUNNING;
    });
    for (const QPointer<FileTransfer>& transfer : picked) {
        if (stillListed(transfer, downloaders))
            transfer->setStatus(READY);
    }
    getCurrentCredit();
}

void MainWindow::pressedDownloadPause()
{
    const Guarded picked =
        pick(downloaders, ui->tableDownload, [](const FileTransfer*, bool selected) { return selected; });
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
    const Guarded picked = pick(uploaders, ui->tableUpload, [](const FileTransfer* t, bool selected) {
        return selected && t->status() != RUNNING;
    });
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

QString MainWindow::stopOrRemoveWarning(const FileTransfer* transfer, bool downloads, Command command, bool warn)
{
    if (!warn)
        return QString();
    const TransferInfo info = transfer->info();
    if (downloads) {
        if (info.status == FINISHED || info.transferred <= 0)
            return QString();
        return tr("Do you really wish to end downloading file\n%1 ?\nDownload resuming will not be possible.")
            .arg(OutsideText::isolated(info.fileName));
    }
    if (info.status != RUNNING)
        return QString();
    const QString name = OutsideText::isolated(info.fileName);
    return command == Command::Stop
               ? tr("Do you really wish to cancel uploading file\n%1 ?\nAll data sent will be lost.").arg(name)
               : tr("File %1\nis being uploaded to server, all data sent will be lost. Remove anyway?").arg(name);
}

bool MainWindow::confirmStopOrRemove(const QString& warning, bool downloads)
{
    const QMessageBox::StandardButton answer = Prompter::instance()->question(
        nullptr, tr("Warning"), warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // A download goes unless the answer is No; an upload only on Yes.
    return downloads ? answer != QMessageBox::No : answer == QMessageBox::Yes;
}

void MainWindow::stopOrRemove(QList<FileTransfer*>& list, Command command)
{
    const bool downloads = &list == &downloaders;
    QTableWidget* table = downloads ? ui->tableDownload : ui->tableUpload;
    const bool warn = setting(downloads ? DOWNLOAD_WARNCANCEL : UPLOAD_WARNCANCEL) != 0;

    // Two passes: the selected transfers that do not run, then every selected
    // one still listed (meeting again those the first pass kept). Stop walks
    // from the first row, remove from the last.
    //
    // The removals agreed on are carried out together: all of them before
    // a question opens (its event loop may change the list, and the table
    // shows what is gone) and at the end, each time in one pass over the
    // table and one store transaction.
    Guarded agreed;
    // Whether rows went since the tab's count was last shown.
    bool uncounted = false;
    for (int pass = 0; pass < 2; ++pass) {
        Guarded picked = pick(list, table, [pass](const FileTransfer* t, bool selected) {
            return selected && (pass == 1 || t->status() != RUNNING);
        });
        if (command == Command::Remove)
            std::reverse(picked.begin(), picked.end());
        // The selection as it stands, read again after each question, whose
        // event loop may change it (a failing transfer clears it).
        QList<bool> selected = TransferSelection::selectedRows(table, list.size());
        for (const QPointer<FileTransfer>& transfer : picked) {
            if (quitting)
                return;
            if (!stillListed(transfer, list) || !selected.value(transfer->row()))
                continue;
            const QString warning = stopOrRemoveWarning(transfer, downloads, command, warn);
            if (!warning.isEmpty()) {
                uncounted = removeListed(list, agreed) || uncounted;
                agreed.clear();
                if (uncounted) {
                    if (downloads)
                        updateDownloadTabText();
                    else
                        updateUploadTabText();
                    uncounted = false;
                }
                const bool confirmed = confirmStopOrRemove(warning, downloads);
                if (quitting)
                    return;
                selected = TransferSelection::selectedRows(table, list.size());
                if (!confirmed || !stillListed(transfer, list))
                    continue;
            }
            if (command == Command::Stop)
                transfer->setStatus(STOPPED);
            else
                agreed.append(transfer);
        }
        uncounted = removeListed(list, agreed) || uncounted;
        agreed.clear();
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

bool MainWindow::removeListed(QList<FileTransfer*>& list, const QList<QPointer<FileTransfer>>& transfers)
{
    const bool downloads = &list == &downloaders;
    QList<bool> going(list.size(), false);
    bool any = false;
    {
        // All the rows or none: an end of the process part-way leaves the
        // store as it was before the command.
        StoreTransaction removal(g_db);
        for (const QPointer<FileTransfer>& transfer : transfers) {
            if (!stillListed(transfer, list))
                continue;
            const int index = list.value(transfer->row()) == transfer.data() ? transfer->row()
                                                                             : int(list.indexOf(transfer.data()));
            if (going.at(index))
                continue;
            transfer->setStatus(STOPPED);
            if (g_db) {
                const TransferInfo info = transfer->info();
                if (downloads)
                    g_db->deleteDownload(info);
                else
                    g_db->deleteUpload(info);
            }
            // Nothing of it may run on once its row has gone: a download still
            // fetching its file information would otherwise write into the
            // freed cells and store its row again when the answer comes.
            transfer->retire();
            transfer->deleteLater();
            going[index] = true;
            any = true;
        }
    }
    if (!any)
        return false;

    TransferSorter::removeRows(list, downloads ? ui->tableDownload : ui->tableUpload, going);
    return true;
}

void MainWindow::selectAll()
{
    if (ui->tableDownload->hasFocus())
        TransferSelection::selectAll(ui->tableDownload);
    else if (ui->tableUpload->hasFocus())
        TransferSelection::selectAll(ui->tableUpload);
    else if (searchManager)
        searchManager->selectAll();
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
