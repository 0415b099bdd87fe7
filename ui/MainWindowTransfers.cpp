// The two transfer lists: the stored rows brought back at start, how a
// transfer joins its list and table row, and how it leaves them when it asks
// for its own removal.

#include "ui/MainWindow.h"

#include "api/Prompter.h"
#include "store/DBManager.h"
#include "store/StoreTransaction.h"
#include "store/TransferStatus.h"
#include "transfer/FileDownloader.h"
#include "transfer/FileTransfer.h"
#include "transfer/FileUploader.h"
#include "transfer/OutsideText.h"
#include "transfer/StoredDownloadNames.h"
#include "ui/TransferSelection.h"
#include "ui/TransferSorter.h"
#include "ui_MainWindow.h"

#include <QTableWidget>

// A row stored as running belongs to a run that ended without its quit path
// (a crash, a power cut): nothing runs it now, and as "running" it would hold
// a download slot for good. It comes back queued, as the quit path would
// have left it.
static void comeBackQueued(TransferInfo& info)
{
    if (info.status == RUNNING)
        info.status = READY;
}

void MainWindow::loadStoredDownloads()
{
    QList<TransferInfo> stored;
    if (g_db)
        g_db->loadDownloads(stored);

    // A name that cannot be a file of its own in the folder (a character
    // file names cannot hold, a control character, "." or "..") would be
    // made safe by the downloader itself, by the same rule. The stored row
    // moves to its new name first, one free in the folder, so that the
    // downloader's later writes find it, no row is left behind under the
    // old name and no other row is taken over. All names are chosen before
    // any is written, and no question is asked.
    const QStringList names = StoredDownloadNames::of(stored);
    {
        StoreTransaction rekeying(g_db);
        for (qsizetype i = 0; i < stored.size(); ++i) {
            // Only a stored list has names to change, so the store is there.
            if (names.at(i) != stored.at(i).fileName)
                g_db->renameDownload(stored[i], names.at(i));
        }
    }

    // The tab's count walks the whole list: it is counted once at the end,
    // not once per stored row.
    loadingStoredRows = true;
    for (TransferInfo& info : stored) {
        comeBackQueued(info);
        addDownloader(info);
    }
    loadingStoredRows = false;
    updateDownloadTabText();
}

void MainWindow::loadStoredUploads()
{
    QList<TransferInfo> stored;
    if (g_db)
        g_db->loadUploads(stored);
    loadingStoredRows = true;
    for (TransferInfo& info : stored) {
        comeBackQueued(info);
        addUploader(info);
    }
    loadingStoredRows = false;
    updateUploadTabText();
}

void MainWindow::addDownloader(TransferInfo& info)
{
    const int row = ui->tableDownload->rowCount();
    info.row = row;
    ui->tableDownload->insertRow(row);

    FileDownloader* download = new FileDownloader(info, &downloaders, ui->tableDownload, nullptr);
    connect(download, &FileTransfer::transferEnded, this, &MainWindow::downloadEnded, Qt::QueuedConnection);
    connect(download, &FileTransfer::killMe, this, &MainWindow::deleteDownloader, Qt::QueuedConnection);
    connect(download, &FileTransfer::setCurrentTab, ui->tabWidget, &QTabWidget::setCurrentIndex);
    connect(download, &FileTransfer::cleanTableSelections, this, &MainWindow::cleanTableSelections);

    // The whole limit; the running downloads' shares follow at the next
    // scheduler run.
    download->setSpeedLimit(downloadLimitBytesPerSecond());

    downloaders.append(download);
    if (!loadingStoredRows && !addingRows)
        updateDownloadTabText();
    download->initialize(loadingStoredRows);
}

void MainWindow::addUploader(TransferInfo& info)
{
    if (FileTransfer::findListed(uploaders, info.fileName, info.filePath)) {
        Prompter::instance()->critical(this, tr("Error"),
                                       tr("Uploaded files already include file\n%1.")
                                           .arg(OutsideText::isolated(info.fileName)));
        return;
    }

    const int row = ui->tableUpload->rowCount();
    info.row = row;
    ui->tableUpload->insertRow(row);

    FileUploader* upload = new FileUploader(info, &uploaders, ui->tableUpload, nullptr);
    connect(upload, &FileTransfer::transferEnded, this, &MainWindow::uploadEnded, Qt::QueuedConnection);
    connect(upload, &FileTransfer::killMe, this, &MainWindow::deleteUploader, Qt::QueuedConnection);
    connect(upload, &FileTransfer::setCurrentTab, ui->tabWidget, &QTabWidget::setCurrentIndex);
    connect(upload, &FileTransfer::cleanTableSelections, this, &MainWindow::cleanTableSelections);

    uploaders.append(upload);
    if (!loadingStoredRows && !addingRows)
        updateUploadTabText();
}

void MainWindow::cleanTableSelections(int tab)
{
    // The whole selection at once: a transfer that fails asks for this
    // before it selects its own row, and many may fail in one queue run.
    if (tab == 0)
        TransferSelection::clear(ui->tableDownload);
    else if (tab == 1)
        TransferSelection::clear(ui->tableUpload);
}

// Takes `transfer` out of `list` and `table`, deletes it at once and
// renumbers the rows after it. A transfer no longer listed (the remove
// command took it and deletes it itself) is left alone.
static void removeTransfer(QList<FileTransfer*>& list, QTableWidget* table, FileTransfer* transfer)
{
    const int index = int(list.indexOf(transfer));
    if (index < 0)
        return;
    QList<bool> going(list.size(), false);
    going[index] = true;
    TransferSorter::removeRows(list, table, going);
    // The transfer marked itself before asking, so it leaves its store row alone.
    delete transfer;
}

void MainWindow::deleteDownloader(FileTransfer* transfer)
{
    removeTransfer(downloaders, ui->tableDownload, transfer);
    updateDownloadTabText();
}

void MainWindow::deleteUploader(FileTransfer* transfer)
{
    removeTransfer(uploaders, ui->tableUpload, transfer);
    updateUploadTabText();
}
