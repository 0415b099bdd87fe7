// The window's state across restarts: geometry and state flags, the column
// widths of the three list tables, the sort state of both transfer tables and
// the current tab, kept in the store. Written once on the quit path, read
// once while the window is built.

#include "ui/MainWindow.h"

#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "ui_MainWindow.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

namespace {

// Columns 0 to 7 of each transfer table (column 8 stretches and is not kept).
const int downloadWidthKeys[8] = {DLSIZE_STATE, DLSIZE_NAME,  DLSIZE_TOTALSIZE, DLSIZE_TRANSFERRED,
                                  DLSIZE_PROGRESS, DLSIZE_SPEED, DLSIZE_ETA,    DLSIZE_URL};
const int uploadWidthKeys[8] = {ULSIZE_STATE, ULSIZE_NAME,  ULSIZE_TOTALSIZE, ULSIZE_TRANSFERRED,
                                ULSIZE_PROGRESS, ULSIZE_SPEED, ULSIZE_ETA,    ULSIZE_NEWURL};
const int searchWidthKeys[4] = {SEARCHSIZE_NAME, SEARCHSIZE_SIZE, SEARCHSIZE_LENGTH, SEARCHSIZE_URL};
const int defaultTransferWidths[8] = {80, 166, 100, 65, 100, 72, 90, 308};

void store(int key, int value)
{
    g_db->setConfiguration(key, QString::number(value));
}

// The stored width, or `fallback` for a width that would hide the column.
int storedWidth(int key, int fallback)
{
    const int width = g_db->getConfiguration(key).toInt();
    return width > 0 ? width : fallback;
}

} // namespace

void MainWindow::saveWindowState()
{
    if (!g_db)
        return;
    // A window hidden in the tray comes back in its other state flags.
    store(WINDOW_STATE, int(windowState() & ~Qt::WindowMinimized));
    const QRect normal = normalGeometry();
    store(WINDOW_POSX, normal.x());
    store(WINDOW_POSY, normal.y());
    store(WINDOW_WIDTH, normal.width());
    store(WINDOW_HEIGHT, normal.height());

    const QHeaderView* downloadHeader = ui->tableDownload->horizontalHeader();
    for (int column = 0; column < 8; ++column)
        store(downloadWidthKeys[column], downloadHeader->sectionSize(column));
    store(DLHEADERSORTINDEX, dlSortColumn);
    store(DLHEADERSORTORDER, dlSortOrder);

    const QHeaderView* uploadHeader = ui->tableUpload->horizontalHeader();
    for (int column = 0; column < 8; ++column)
        store(uploadWidthKeys[column], uploadHeader->sectionSize(column));
    store(ULHEADERSORTINDEX, ulSortColumn);
    store(ULHEADERSORTORDER, ulSortOrder);

    const QHeaderView* searchHeader = ui->tableSearchListView->horizontalHeader();
    for (int column = 0; column < 4; ++column)
        store(searchWidthKeys[column], searchHeader->sectionSize(column));

    store(ACTIVE_TAB, ui->tabWidget->currentIndex());
}

void MainWindow::restoreWindowState()
{
    if (!g_db)
        return;
    QHeaderView* downloadHeader = ui->tableDownload->horizontalHeader();
    QHeaderView* uploadHeader = ui->tableUpload->horizontalHeader();
    const int width = setting(WINDOW_WIDTH);
    const int height = setting(WINDOW_HEIGHT);
    if (width <= 0 || height <= 0) {
        // Nothing stored yet (the first start): the form's size, widths and
        // tab, and both tables unsorted. The headers show their indicator,
        // which otherwise stands on column 0 as if that were sorted.
        showSortIndicators();
        return;
    }

    setGeometry(setting(WINDOW_POSX), setting(WINDOW_POSY), width, height);
    moveOntoAvailableScreen();
    setWindowState(Qt::WindowStates(setting(WINDOW_STATE)) & ~Qt::WindowMinimized);

    if (g_db->configurationExists(DLSIZE_STATE)) {
        for (int column = 0; column < 8; ++column)
            downloadHeader->resizeSection(column, storedWidth(downloadWidthKeys[column],
                                                              defaultTransferWidths[column]));
        for (int column = 0; column < 8; ++column)
            uploadHeader->resizeSection(column, storedWidth(uploadWidthKeys[column],
                                                            defaultTransferWidths[column]));
        QHeaderView* searchHeader = ui->tableSearchListView->horizontalHeader();
        for (int column = 0; column < 4; ++column)
            searchHeader->resizeSection(column, storedWidth(searchWidthKeys[column],
                                                            searchHeader->sectionSize(column)));
    } else {
        for (int column = 0; column < 8; ++column) {
            downloadHeader->resizeSection(column, defaultTransferWidths[column]);
            uploadHeader->resizeSection(column, defaultTransferWidths[column]);
        }
    }

    ui->tabWidget->setCurrentIndex(setting(ACTIVE_TAB));

    if (g_db->configurationExists(DLHEADERSORTINDEX)) {
        dlSortColumn = setting(DLHEADERSORTINDEX);
        dlSortOrder = setting(DLHEADERSORTORDER);
        ulSortColumn = setting(ULHEADERSORTINDEX);
        ulSortOrder = setting(ULHEADERSORTORDER);
    } else {
        dlSortColumn = -1;
        ulSortColumn = -1;
    }
    showSortIndicators();
}

void MainWindow::showSortIndicators()
{
    // Column -1 shows no indicator.
    ui->tableDownload->horizontalHeader()->setSortIndicator(dlSortColumn, Qt::SortOrder(dlSortOrder));
    ui->tableUpload->horizontalHeader()->setSortIndicator(ulSortColumn, Qt::SortOrder(ulSortOrder));
}

void MainWindow::moveOntoAvailableScreen()
{
    // A window that was last on a screen that is gone (or whose stored place
    // is off every screen) would open where nobody can see or reach it.
    const QRect window = geometry();
    const QSize reachable(qMin(window.width(), 100), qMin(window.height(), 50));
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry().intersected(window);
        if (overlap.width() >= reachable.width() && overlap.height() >= reachable.height())
            return;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const QRect available = primary->availableGeometry();
    const QSize size = window.size().boundedTo(available.size());
    QRect moved(QPoint(0, 0), size);
    moved.moveCenter(available.center());
    setGeometry(moved);
}
