#pragma once

#include "api/SearchedFile.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QImage;
class QIntValidator;
class QNetworkReply;
class ServerApi;
class Thumbnail;
class ThumbnailDecoder;
class Ui_MainWindow;

// The search tab: asks the API client for one page of catalogue results at a
// time, shows the page as a list or as a grid of thumbnail tiles, pages
// through the results, switches the view, the file type and the page size,
// and hands the results the user chooses to the main window. It owns no
// widgets: everything it drives belongs to the main form.
//
// Result i is item i of ServerApi::searchResults (reply order). Each list row
// keeps the index of its result, so the list may be sorted by its headers;
// grid cell k (row by row) is result k. The selection travels between the
// two views through one flag per result.
class SearchManager : public QObject
{
    Q_OBJECT

public:
    // At most this many thumbnail requests are in flight at once, and at
    // most this many fetched pictures wait for their decode: while as many
    // wait, the next request waits for a decode to end (the bytes of pictures
    // that are slow to decode do not pile up).
    static constexpr int MaxThumbnailRequests = 6;

    // Reads the stored view, file type and page size into the form; connects
    // the tab's widgets. Starts no search.
    SearchManager(Ui_MainWindow* ui, QObject* parent);
    ~SearchManager() override;

    // Ctrl+A on the search tab: every result of the view that has the focus.
    void selectAll();

    // Columns of a grid `gridWidth` pixels wide with tiles `tileWidth` wide:
    // the whole tiles that fit, and never fewer than one.
    static int gridColumns(int gridWidth, int tileWidth);

    // Shows `bytes` as the picture of result `index` of the present grid, as
    // a finished thumbnail reply does: checked and decoded off the GUI
    // thread, drawn when ready (the unknown picture for bytes that give
    // none). Does nothing when the grid has no such tile.
    void showThumbnail(int index, const QByteArray& bytes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The chosen results, in result order; never empty.
    void downloadChosen(QList<SearchedFile> files);

public slots:
    // After the main form was translated again: the information line in the
    // new language (the tab title shows its count again with the next result).
    void languageChanged();

private slots:
    void pressedBtnSearch();
    void searchResultReceived(int totalFiles, int totalPages);
    void pressedChooseFiles();
    void pressedGoToPage();
    void pressedPreviousPage();
    void pressedNextPage();
    void pressedListView();
    void pressedThumbnailsView();
    void comboTypeChanged(int index);
    void comboPagingChanged(int index);
    void cellDoubleClicked(int row, int column);
    void listHeaderClicked(int column);

private:
    // One search request, as it is sent.
    struct Request {
        QString query;
        int page = 0;
        int pageSize = 0;
        int type = 0;
    };

    void startSearch();
    void sendSearch(const Request& request);
    void showInfo(int state);
    void fillList();
    void saveListSelection();
    void restoreListSelection();
    void clearSelectionFlags();
    int pageSize() const;

    // The grid.
    void buildThumbnails();
    void downloadThumbnails(int count);
    void thumbnailDownloaded(int index, QNetworkReply* reply, quint64 resultSet);
    void thumbnailDecoded(quint64 ticket, const QImage& picture);
    void startWaitingRequests();
    void abortThumbnails();
    void saveThumbnailSelection();
    void restoreThumbnailSelection();
    int measuredGridWidth() const;

    Ui_MainWindow* ui;
    QPointer<ServerApi> serverApi;
    // Tile i shows result i; the grid owns the tiles, which may go first
    // (with the window), hence the guarded pointers.
    QList<QPointer<Thumbnail>> thumbnails;
    // One flag per result of the present page.
    QList<bool> selectionFlags;
    // The next result whose thumbnail may be requested.
    int nextThumbnail = 0;
    // Whether the grid was built for the present results, or is to be
    // built as soon as it shows.
    bool gridBuilt = false;
    bool gridWaitingToShow = false;
    // Counts the result sets: a thumbnail reply of an older one is ignored.
    quint64 resultSet = 0;
    // Pictures are decoded off the GUI thread; each decode of the present
    // grid has a ticket that names its tile. A result whose ticket is no
    // longer here (a new search came) is dropped.
    ThumbnailDecoder* decoder = nullptr;
    QHash<quint64, int> decodingTiles;
    quint64 lastTicket = 0;
    // Requests that finished replies made room for while too many pictures
    // waited for their decode.
    int requestsWaitingForDecodes = 0;
    QString query;
    // Which text the information line shows: 1 "Search in progress...",
    // 0 "No files match your query".
    int infoState = 0;
    int totalPages = 0;
    int totalFiles = 0;
    int currentPage = 0;
    QIntValidator* pageValidator = nullptr;

    // The API client sends nothing while a search reply is pending. A search
    // asked for meanwhile is kept here and sent when that reply arrives,
    // whose results are then not shown: the newest request wins.
    bool searchPending = false;
    bool newerRequestWaiting = false;
    Request newerRequest;

    // The list's sort column (-1: result order) and order.
    int listSortColumn = -1;
    Qt::SortOrder listSortOrder = Qt::AscendingOrder;
};
