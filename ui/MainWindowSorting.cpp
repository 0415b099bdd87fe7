// Sorting of the two transfer tables and moving downloads up and down. The
// download list's order is the queue's order: sorting the table reorders the
// queue, and moving rows by hand switches sorting off. While the visible
// table is sorted and the window is not minimised, sortTimer sorts it again
// every second, so that changing columns (state, progress, speed, remaining
// time) keep their order. The rules of the sort are TransferSorter's.

#include "ui/MainWindow.h"

#include "transfer/FileTransfer.h"
#include "ui/TransferSorter.h"
#include "ui_MainWindow.h"

#include <QHeaderView>
#include <QTableWidget>

namespace {

// One click on a header: ascending, then descending, then unsorted (the order
// value is then left as it was); another column starts ascending.
void cycleSort(int column, int& sortColumn, int& sortOrder)
{
    if (column == sortColumn) {
        if (sortOrder != 0)
            sortColumn = -1;
        else
            sortOrder = 1;
    } else {
        sortColumn = column;
        sortOrder = 0;
    }
}

void sortTable(QTableWidget* table, QList<FileTransfer*>& list, int column, int order)
{
    // Painted once, after every moved row has its new contents.
    TransferSorter::sortTransfers(list, column, order, table);
}

} // namespace

void MainWindow::downloadHeaderClicked(int column)
{
    cycleSort(column, dlSortColumn, dlSortOrder);
    ui->tableDownload->horizontalHeader()->setSortIndicator(dlSortColumn, Qt::SortOrder(dlSortOrder));
    if (dlSortColumn == -1) {
        sortTimer.stop();
    } else {
        sortDownloadTable();
        sortTimer.start();
    }
}

void MainWindow::uploadHeaderClicked(int column)
{
    cycleSort(column, ulSortColumn, ulSortOrder);
    ui->tableUpload->horizontalHeader()->setSortIndicator(ulSortColumn, Qt::SortOrder(ulSortOrder));
    checkSortConditions();
}

void MainWindow::checkSortConditions(int)
{
    if (!isMinimized()) {
        const int tab = ui->tabWidget->currentIndex();
        if (tab == 0 && dlSortColumn != -1) {
            sortDownloadTable();
            sortTimer.start();
            return;
        }
        if (tab == 1 && ulSortColumn != -1) {
            sortUploadTable();
            sortTimer.start();
            return;
        }
    }
    sortTimer.stop();
}

void MainWindow::sortDownloadTable()
{
    sortTable(ui->tableDownload, downloaders, dlSortColumn, dlSortOrder);
}

void MainWindow::sortUploadTable()
{
    sortTable(ui->tableUpload, uploaders, ulSortColumn, ulSortOrder);
}

void MainWindow::pressedDownloadMoveUp()
{
    // The first download among the selected: nothing moves, and sorting
    // stays as it is.
    if (!TransferSorter::moveSelected(downloaders, true, ui->tableDownload))
        return;
    downloadHeaderClicked(-1);
}

void MainWindow::pressedDownloadMoveDown()
{
    if (!TransferSorter::moveSelected(downloaders, false, ui->tableDownload))
        return;
    downloadHeaderClicked(-1);
}
