#include "ui/SearchManager.h"

#include "api/NetworkAccess.h"
#include "api/Prompter.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "transfer/Formatting.h"
#include "transfer/ItemRoles.h"
#include "ui/CustomItemDelegate.h"
#include "ui/PictureLimits.h"
#include "ui/Thumbnail.h"
#include "ui/ThumbnailDecoder.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QHeaderView>
#include <QIntValidator>
#include <QItemSelection>
#include <QLayout>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>

namespace {

// Marks a thumbnail reply that was cut off for its size.
const char* const OversizedProperty = "brivantelOversized";

class ListItem : public QTableWidgetItem
{
public:
    explicit ListItem(const QString& text)
        : QTableWidgetItem(text)
    {
    }
    bool operator<(const QTableWidgetItem& other) const override
    {
        const QVariant mine = data(ItemRole::SearchSortKey);
        const QVariant theirs = other.data(ItemRole::SearchSortKey);
        if (mine.isValid() && theirs.isValid())
            return mine.toLongLong() < theirs.toLongLong();
        return QTableWidgetItem::operator<(other);
    }
};

int storedSetting(int key)
{
    return g_db ? g_db->getConfiguration(key).toInt() : 0;
}

// Pictures come only over the web: an address of any other kind (a local
// file, a resource) is never fetched.
bool isFetchable(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The file types are put in anew with every change of language; the box is
// then as wide as its widest item needs, as at a start in that language. By
// itself it keeps the width of its first showing: its size hint is measured
// once, and its smallest size hint, which the layout heeds as well, never
// again. So the box measures its items after every refill, and its greatest
// width is what they need (never less than the form's smallest width).
void fitToItems(QComboBox* box)
{
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setMaximumWidth(qMax(box->minimumWidth(), box->sizeHint().width()));
}

int pagesFor(int files, int pageSize)
{
    if (pageSize <= 0)
        return 0;
    return int(std::ceil(double(files) / double(pageSize)));
}

}

SearchManager::SearchManager(Ui_MainWindow* ui, QObject* parent)
    : QObject(parent)
    , ui(ui)
    // The process-wide client that start-up made; asking getInstance here
    // would make one where there is none yet.
    , serverApi(g_serverApi)
{
    QTableWidget* list = ui->tableSearchListView;
    QTableWidget* grid = ui->tableSearchThumbnailsView;

    list->setItemDelegate(new CustomItemDelegate(list));
    grid->setItemDelegate(new CustomItemDelegate(grid));

    connect(list, &QTableWidget::cellDoubleClicked, this, &SearchManager::cellDoubleClicked);
    connect(grid, &QTableWidget::cellDoubleClicked, this, &SearchManager::cellDoubleClicked);

    ui->labelInfoText->hide();

    // The stored choices, before the combo boxes are connected, so that no
    // search starts here. A stored index the box does not have leaves the
    // form's choice.
    const auto restoreIndex = [](QComboBox* combo, int index) {
        if (index >= 0 && index < combo->count())
            combo->setCurrentIndex(index);
    };
    restoreIndex(ui->comboFileType, storedSetting(SEARCH_FILETYPE));
    restoreIndex(ui->comboPaging, storedSetting(SEARCH_PAGESIZE));

    fitToItems(ui->comboFileType);

    // The form's width for the page sizes is too small for "20" in many
    // fonts: the box is as wide as its widest item needs in its own font.
    ui->comboPaging->setMaximumWidth(QWIDGETSIZE_MAX);
    ui->comboPaging->setSizePolicy(QSizePolicy::Fixed, ui->comboPaging->sizePolicy().verticalPolicy());

    if (storedSetting(SEARCH_THUMBNAILS_VIEW) != 0) {
        ui->btnSearchThumbnailsView->setChecked(true);
        ui->btnSearchListView->setChecked(false);
        list->hide();
    } else {
        ui->btnSearchListView->setChecked(true);
        ui->btnSearchThumbnailsView->setChecked(false);
        grid->hide();
    }

    grid->installEventFilter(this);
    // The form's white background for the grid and everything in it (the
    // tiles paint their own colours).
    grid->setStyleSheet(QStringLiteral("* { background-color: #ffffff; }"));
    decoder = new ThumbnailDecoder(this);
    connect(decoder, &ThumbnailDecoder::decoded, this, &SearchManager::thumbnailDecoded);

    pageValidator = new QIntValidator(0, 0, this);
    ui->lineEditSearchCurrentPage->setValidator(pageValidator);

    // The list sorts by a click on a column title; until then it shows the
    // results in their order.
    list->horizontalHeader()->setSectionsClickable(true);
    list->horizontalHeader()->setSortIndicatorShown(false);
    connect(list->horizontalHeader(), &QHeaderView::sectionClicked, this, &SearchManager::listHeaderClicked);

    connect(ui->lineEditSearch, &QLineEdit::returnPressed, this, &SearchManager::pressedBtnSearch);
    connect(ui->btnSearch, &QToolButton::clicked, this, &SearchManager::pressedBtnSearch);
    connect(ui->btnSearchChoose, &QToolButton::clicked, this, &SearchManager::pressedChooseFiles);
    connect(ui->lineEditSearchCurrentPage, &QLineEdit::returnPressed, this, &SearchManager::pressedGoToPage);
    connect(ui->btnSearchGoPage, &QToolButton::clicked, this, &SearchManager::pressedGoToPage);
    connect(ui->btnSearchPrevious, &QToolButton::clicked, this, &SearchManager::pressedPreviousPage);
    connect(ui->btnSearchNext, &QToolButton::clicked, this, &SearchManager::pressedNextPage);
    connect(ui->btnSearchListView, &QToolButton::clicked, this, &SearchManager::pressedListView);
    connect(ui->btnSearchThumbnailsView, &QToolButton::clicked, this, &SearchManager::pressedThumbnailsView);
    connect(ui->comboFileType, &QComboBox::currentIndexChanged, this, &SearchManager::comboTypeChanged);
    connect(ui->comboPaging, &QComboBox::currentIndexChanged, this, &SearchManager::comboPagingChanged);
}

SearchManager::~SearchManager()
{
    // Pending pictures go before the tiles do (the grid may outlive this
    // object for a moment, or go first; the tiles are guarded either way).
    abortThumbnails();
}

bool SearchManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->tableSearchThumbnailsView && event->type() == QEvent::Show && gridWaitingToShow)
        buildThumbnails();
    return QObject::eventFilter(watched, event);
}

int SearchManager::gridColumns(int gridWidth, int tileWidth)
{
    if (tileWidth <= 0)
        return 1;
    return qMax(1, gridWidth / tileWidth);
}

int SearchManager::pageSize() const
{
    return ui->comboPaging->currentText().toInt();
}

void SearchManager::pressedBtnSearch()
{
    const QString text = ui->lineEditSearch->text();
    if (text.trimmed().size() > 2) {
        // Sent as typed: spaces around the words are part of the query.
        query = text;
        currentPage = 1;
        startSearch();
        return;
    }
    Prompter::instance()->critical(nullptr, tr("Text too short"),
                                   tr("Your search query must have at least three characters."));
}

void SearchManager::startSearch()
{
    ui->btnSearch->setEnabled(false);
    ui->btnSearchGoPage->setEnabled(false);
    ui->btnSearchPrevious->setEnabled(false);
    ui->btnSearchNext->setEnabled(false);

    abortThumbnails();
    selectionFlags.clear();

    ui->tableSearchListView->setRowCount(0);
    ui->tableSearchThumbnailsView->setRowCount(0);

    ui->tableSearchThumbnailsView->hide();
    ui->tableSearchListView->hide();
    showInfo(1);

    ui->tabWidget->setCurrentIndex(2);

    // One connection, however many searches wait for their result.
    if (serverApi) {
        connect(serverApi, &ServerApi::searchResultReceived, this, &SearchManager::searchResultReceived,
                Qt::UniqueConnection);
    }

    Request request;
    request.query = query;
    request.page = currentPage;
    request.pageSize = pageSize();
    request.type = ui->comboFileType->currentIndex();
    if (searchPending) {
        newerRequestWaiting = true;
        newerRequest = request;
        return;
    }
    sendSearch(request);
}

void SearchManager::sendSearch(const Request& request)
{
    if (!serverApi)
        return;
    searchPending = true;
    serverApi->search(request.query, request.page, request.pageSize, request.type);
}

void SearchManager::showInfo(int state)
{
    infoState = state;
    ui->labelInfoText->setText(state == 1 ? tr("Search in progress...") : tr("No files match your query"));
    ui->labelInfoText->show();
}

void SearchManager::searchResultReceived(int totalFiles, int totalPages)
{
    if (newerRequestWaiting) {
        // These are the results of an older request: the newer one goes out
        // now, and its results are the ones shown.
        newerRequestWaiting = false;
        sendSearch(newerRequest);
        return;
    }
    searchPending = false;
    if (serverApi)
        disconnect(serverApi, &ServerApi::searchResultReceived, this, &SearchManager::searchResultReceived);

    this->totalPages = totalPages;
    this->totalFiles = totalFiles;

    pageValidator->setRange(1, totalPages);
    ui->labelSearchTotalPages->setText(QString::number(totalPages));
    ui->tabWidget->setTabText(2, tr("Search results (%1)").arg(totalFiles));

    if (totalPages < currentPage)
        currentPage = totalPages;
    ui->lineEditSearchCurrentPage->setText(QString::number(currentPage));

    const QList<SearchedFile>& results = ServerApi::searchResults;
    selectionFlags = QList<bool>(results.size(), false);
    if (results.isEmpty()) {
        ui->tableSearchThumbnailsView->hide();
        ui->tableSearchListView->hide();
        showInfo(0);
    } else {
        const bool grid = ui->btnSearchThumbnailsView->isChecked();
        ui->tableSearchThumbnailsView->setVisible(grid);
        ui->tableSearchListView->setVisible(!grid);
        ui->labelInfoText->hide();
        fillList();
        if (grid)
            buildThumbnails();
    }

    ui->btnSearch->setEnabled(true);
    ui->btnSearchGoPage->setEnabled(true);
    ui->btnSearchPrevious->setEnabled(true);
    ui->btnSearchNext->setEnabled(true);
}

void SearchManager::fillList()
{
    QTableWidget* list = ui->tableSearchListView;
    const QList<SearchedFile>& results = ServerApi::searchResults;
    const Qt::ItemFlags shown = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    list->setRowCount(int(results.size()));
    for (int i = 0; i < results.size(); ++i) {
        const SearchedFile& file = results.at(i);

        auto* name = new ListItem(file.fileName);
        name->setFlags(shown);
        name->setData(ItemRole::SearchResultIndex, i);
        list->setItem(i, 0, name);

        // An unknown size (-1) leaves the cell empty, as no duration does.
        auto* size = new ListItem(file.size >= 0 ? formatSize(file.size, 1) : QString());
        size->setFlags(shown);
        size->setData(ItemRole::SearchSortKey, file.size);
        list->setItem(i, 1, size);

        // No duration (-1) leaves the cell empty; 0 is a length of its own.
        auto* length = new ListItem(file.duration >= 0 ? formatTime(file.duration) : QString());
        length->setFlags(shown);
        length->setData(ItemRole::SearchSortKey, qint64(file.duration));
        list->setItem(i, 2, length);

        // Editable so that the link can be selected and copied; nothing
        // reads an edited cell back.
        auto* link = new ListItem(file.originalUrl);
        link->setFlags(shown | Qt::ItemIsEditable);
        list->setItem(i, 3, link);
    }
    if (listSortColumn >= 0)
        list->sortItems(listSortColumn, listSortOrder);
}

void SearchManager::listHeaderClicked(int column)
{
    if (column == listSortColumn) {
        listSortOrder = listSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        listSortColumn = column;
        listSortOrder = Qt::AscendingOrder;
    }
    QHeaderView* header = ui->tableSearchListView->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(listSortColumn, listSortOrder);
    ui->tableSearchListView->sortItems(listSortColumn, listSortOrder);
}

void SearchManager::pressedGoToPage()
{
    if (totalPages <= 0)
        return;
    int target = ui->lineEditSearchCurrentPage->text().toInt();
    if (target <= 0)
        target = 1;
    else if (target > totalPages)
        target = totalPages;
    if (target == currentPage)
        return;
    currentPage = target;
    startSearch();
}

void SearchManager::pressedPreviousPage()
{
    --currentPage;
    if (currentPage <= 0) {
        currentPage = 1;
        return;
    }
    startSearch();
}

void SearchManager::pressedNextPage()
{
    ++currentPage;
    if (currentPage > totalPages) {
        currentPage = totalPages;
        return;
    }
    startSearch();
}

void SearchManager::comboTypeChanged(int index)
{
    Q_UNUSED(index);
    if (query.isEmpty())
        return;
    currentPage = 1;
    startSearch();
}

void SearchManager::comboPagingChanged(int index)
{
    const int pages = pagesFor(totalFiles, ui->comboPaging->itemText(index).toInt());
    if (pages < currentPage)
        currentPage = pages;
    if (totalFiles != 0)
        startSearch();
}

void SearchManager::pressedListView()
{
    ui->btnSearchListView->setChecked(true);
    ui->btnSearchThumbnailsView->setChecked(false);
    // Searching or nothing found: the choice takes effect with the next result.
    if (!ui->labelInfoText->isHidden())
        return;
    saveThumbnailSelection();
    ui->tableSearchThumbnailsView->hide();
    ui->tableSearchListView->show();
    restoreListSelection();
    ui->tableSearchListView->setFocus(Qt::OtherFocusReason);
}

void SearchManager::pressedThumbnailsView()
{
    ui->btnSearchThumbnailsView->setChecked(true);
    ui->btnSearchListView->setChecked(false);
    if (!ui->labelInfoText->isHidden())
        return;
    saveListSelection();
    ui->tableSearchListView->hide();
    ui->tableSearchThumbnailsView->show();
    buildThumbnails();
    restoreThumbnailSelection();
    ui->tableSearchThumbnailsView->setFocus(Qt::OtherFocusReason);
}

void SearchManager::clearSelectionFlags()
{
    selectionFlags.fill(false);
}

void SearchManager::saveListSelection()
{
    clearSelectionFlags();
    const QTableWidget* list = ui->tableSearchListView;
    for (int row = 0; row < list->rowCount(); ++row) {
        const QTableWidgetItem* item = list->item(row, 0);
        if (!item || !item->isSelected())
            continue;
        const int index = item->data(ItemRole::SearchResultIndex).toInt();
        if (index >= 0 && index < selectionFlags.size())
            selectionFlags[index] = true;
    }
}

void SearchManager::restoreListSelection()
{
    QTableWidget* list = ui->tableSearchListView;
    list->clearSelection();
    const QAbstractItemModel* model = list->model();
    QItemSelection selection;
    for (int row = 0; row < list->rowCount(); ++row) {
        const QTableWidgetItem* item = list->item(row, 0);
        if (!item)
            continue;
        const int index = item->data(ItemRole::SearchResultIndex).toInt();
        if (index >= 0 && index < selectionFlags.size() && selectionFlags.at(index))
            selection.select(model->index(row, 0), model->index(row, list->columnCount() - 1));
    }
    list->selectionModel()->select(selection, QItemSelectionModel::Select);
}

void SearchManager::selectAll()
{
    if (ui->tableSearchListView->hasFocus()) {
        selectionFlags.fill(true);
        restoreListSelection();
    } else if (ui->tableSearchThumbnailsView->hasFocus()) {
        selectionFlags.fill(true);
        restoreThumbnailSelection();
    }
}

void SearchManager::pressedChooseFiles()
{
    if (ui->btnSearchListView->isChecked())
        saveListSelection();
    else
        saveThumbnailSelection();

    const QList<SearchedFile>& results = ServerApi::searchResults;
    QList<SearchedFile> chosen;
    for (int i = 0; i < results.size() && i < selectionFlags.size(); ++i) {
        if (selectionFlags.at(i))
            chosen.append(results.at(i));
    }
    if (!chosen.isEmpty())
        emit downloadChosen(chosen);
}

void SearchManager::cellDoubleClicked(int row, int column)
{
    Q_UNUSED(row);
    // In the list, a double click on the link opens it for copying instead.
    if (ui->btnSearchThumbnailsView->isChecked() || column != 3)
        pressedChooseFiles();
}

void SearchManager::languageChanged()
{
    fitToItems(ui->comboFileType);
    ui->labelInfoText->setText(infoState == 1 ? tr("Search in progress...") : tr("No files match your query"));
}

// The grid.

int SearchManager::measuredGridWidth() const
{
    // The grid may have been shown a moment ago: its width is the one the
    // page's layout gives it only once the pending layout requests have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QLayout* layout = ui->tabSearch->layout())
        layout->activate();
    return ui->tableSearchThumbnailsView->width();
}

void SearchManager::buildThumbnails()
{
    if (gridBuilt)
        return;
    QTableWidget* grid = ui->tableSearchThumbnailsView;
    // A grid that is not seen (another tab is shown, or the window is in
    // the tray) has no width of its own yet: it is built when it shows.
    if (!grid->isVisible()) {
        gridWaitingToShow = true;
        return;
    }
    gridWaitingToShow = false;
    gridBuilt = true;

    const QList<SearchedFile>& results = ServerApi::searchResults;
    const QSize tile(grid->horizontalHeader()->defaultSectionSize(), grid->verticalHeader()->defaultSectionSize());
    const int count = int(results.size());
    const int columns = gridColumns(measuredGridWidth(), tile.width());
    const int rows = (count + columns - 1) / columns;
    grid->setColumnCount(columns);
    grid->setRowCount(rows);

    thumbnails.clear();
    thumbnails.reserve(count);
    // One repaint for the whole grid, not one for every tile placed.
    grid->setUpdatesEnabled(false);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int index = row * columns + column;
            if (index >= count) {
                auto* inert = new QTableWidgetItem;
                inert->setFlags(Qt::NoItemFlags);
                grid->setItem(row, column, inert);
                continue;
            }
            const SearchedFile& file = results.at(index);
            auto* thumbnail = new Thumbnail(file.duration, file.size, file.fileName, tile);
            thumbnail->showPicture(QImage());
            grid->setCellWidget(row, column, thumbnail);
            thumbnails.append(thumbnail);
        }
    }
    grid->setUpdatesEnabled(true);
    nextThumbnail = 0;
    downloadThumbnails(MaxThumbnailRequests);
}

void SearchManager::downloadThumbnails(int count)
{
    const QList<SearchedFile>& results = ServerApi::searchResults;
    int i = nextThumbnail;
    while (i < results.size() && i < thumbnails.size() && count > 0) {
        const QUrl address(results.at(i).thumbnailUrl);
        Thumbnail* tile = thumbnails.at(i);
        // Results without a fetchable address keep the unknown picture and
        // cost no request.
        if (tile && g_networkManager && isFetchable(address)) {
            QNetworkReply* reply = g_networkManager->get(QNetworkRequest(address));
            tile->setPendingReply(reply);
            const quint64 set = resultSet;
            connect(reply, &QNetworkReply::downloadProgress, tile, [reply](qint64 received, qint64 total) {
                if ((received > PictureLimits::MaxThumbnailBytes || total > PictureLimits::MaxThumbnailBytes)
                    && !reply->property(OversizedProperty).toBool()) {
                    reply->setProperty(OversizedProperty, true);
                    reply->abort();
                }
            });
            connect(reply, &QNetworkReply::finished, tile,
                    [this, i, reply, set] { thumbnailDownloaded(i, reply, set); });
            --count;
        }
        ++i;
        nextThumbnail = i;
    }
}

void SearchManager::thumbnailDownloaded(int index, QNetworkReply* reply, quint64 set)
{
    Thumbnail* tile = index < thumbnails.size() ? thumbnails.at(index).data() : nullptr;
    const bool current = set == resultSet && nextThumbnail != 0 && tile && tile->pendingReply() == reply;

    QByteArray bytes;
    // The error state is not looked at: a failed request gives what bytes
    // it has (usually none), which shows the unknown picture.
    if (current && !reply->property(OversizedProperty).toBool()
        && reply->bytesAvailable() <= PictureLimits::MaxThumbnailBytes)
        bytes = reply->readAll();
    if (tile && tile->pendingReply() == reply)
        tile->setPendingReply(nullptr);
    reply->close();
    reply->deleteLater();

    if (!current) {
        if (set != resultSet)
            qDebug().noquote() << "New search, reply aborted";
        return;
    }
    showThumbnail(index, bytes);
    // Each finished reply makes room for one more request.
    ++requestsWaitingForDecodes;
    startWaitingRequests();
}

void SearchManager::startWaitingRequests()
{
    while (requestsWaitingForDecodes > 0 && decodingTiles.size() < MaxThumbnailRequests) {
        --requestsWaitingForDecodes;
        downloadThumbnails(1);
    }
}

void SearchManager::showThumbnail(int index, const QByteArray& bytes)
{
    Thumbnail* tile = index >= 0 && index < thumbnails.size() ? thumbnails.at(index).data() : nullptr;
    if (!tile)
        return;
    if (bytes.isEmpty()) {
        tile->showPicture(QImage());
        tile->update();
        return;
    }
    const quint64 ticket = ++lastTicket;
    decodingTiles.insert(ticket, index);
    decoder->decode(ticket, bytes, tile->pictureRoom());
}

void SearchManager::thumbnailDecoded(quint64 ticket, const QImage& picture)
{
    // A ticket of an earlier grid is gone from the table, and a tile may
    // have gone with its row.
    const auto found = decodingTiles.constFind(ticket);
    if (found == decodingTiles.constEnd())
        return;
    const int index = found.value();
    decodingTiles.erase(found);
    Thumbnail* tile = index < thumbnails.size() ? thumbnails.at(index).data() : nullptr;
    if (tile) {
        tile->showPicture(picture);
        tile->update();
    }
    startWaitingRequests();
}

void SearchManager::abortThumbnails()
{
    // A new result set first, so that the handling of each abort (which
    // runs inside abort()) starts no new request and touches no tile.
    ++resultSet;
    nextThumbnail = 0;
    gridBuilt = false;
    gridWaitingToShow = false;
    // The old grid's decodes stop (waiting ones never start, running ones
    // within a row of their picture) and deliver nothing.
    decodingTiles.clear();
    requestsWaitingForDecodes = 0;
    if (decoder)
        decoder->dropPending();
    const QList<QPointer<Thumbnail>> tiles = thumbnails;
    for (const QPointer<Thumbnail>& tile : tiles) {
        if (tile && tile->pendingReply())
            tile->pendingReply()->abort();
    }
    thumbnails.clear();
}

void SearchManager::saveThumbnailSelection()
{
    clearSelectionFlags();
    const QTableWidget* grid = ui->tableSearchThumbnailsView;
    const int columns = grid->columnCount();
    const QModelIndexList selected = grid->selectionModel()->selectedIndexes();
    for (const QModelIndex& cell : selected) {
        const int index = cell.row() * columns + cell.column();
        if (index >= 0 && index < selectionFlags.size())
            selectionFlags[index] = true;
    }
}

void SearchManager::restoreThumbnailSelection()
{
    QTableWidget* grid = ui->tableSearchThumbnailsView;
    grid->clearSelection();
    const int columns = grid->columnCount();
    if (columns <= 0)
        return;
    const QAbstractItemModel* model = grid->model();
    QItemSelection selection;
    for (int index = 0; index < selectionFlags.size() && index < thumbnails.size(); ++index) {
        if (selectionFlags.at(index)) {
            const QModelIndex cell = model->index(index / columns, index % columns);
            selection.select(cell, cell);
        }
    }
    grid->selectionModel()->select(selection, QItemSelectionModel::Select);
}
