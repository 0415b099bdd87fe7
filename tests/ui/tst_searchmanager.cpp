// The search tab in the main window against the stand-in service: the
// search and its paging, the list and the grid, the choice of results, the
// selection carried between the two views, the thumbnail requests, the
// stored view settings and the language change.

#include "tests/support/MarkingTranslator.h"
#include "tst_mainwindow_fixture.h"

#include "tests/support/BuiltTranslation.h"
#include "tests/support/ScriptedPrompter.h"
#include "tools/standin/ApiHandler.h"
#include "tools/standin/HostilePictures.h"
#include "tools/standin/StandInConnection.h"
#include "tools/standin/StandInHandler.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/ThumbnailHandler.h"
#include "transfer/Formatting.h"
#include "ui/CustomItemDelegate.h"
#include "ui/SearchManager.h"
#include "ui/PictureLimits.h"
#include "ui/Thumbnail.h"
#include "ui/ThumbnailCheck.h"
#include "ui/ThumbnailDecoder.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemDelegate>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTranslator>

namespace {

// Answers thumbnail requests at once, or holds them until the test lets
// them go, so that a test sees which requests are in flight.
class HeldThumbnails : public StandInHandler
{
public:
    using StandInHandler::StandInHandler;

    // Tests count thumbnail requests under the kind name "thumbnail", which goes to every path
    // beginning with "/thumb/"; every other path gets an empty kind.
    QString kindOf(const StandInRequest& request) const override
    {
        return request.path.startsWith("/thumb/") ? QStringLiteral("thumbnail") : QString();
    }
    // Every request's id is recorded before the holding choice, so requestedIds counts answered
    // and held requests alike, in the order they arrived.
    void handle(StandInConnection* connection, const StandInRequest& request) override
    {
        const QByteArray path = request.path;
        // Drops the seven characters of "/thumb/" and a four-character suffix such as ".png": for
        // "/thumb/12.png" (13 bytes) this is mid(7, 2), giving "12" and the id 12.
        const int id = path.mid(7, path.size() - 11).toInt();
        requestedIds << id;
        // A held request keeps its connection in a QPointer, so a connection that is deleted while
        // held reads as null and is skipped later instead of being used.
        if (holding)
            held << qMakePair(QPointer<StandInConnection>(connection), id);
        else
            connection->respond(200, ThumbnailHandler::picture(id), "image/png");
    }
    // Held requests whose connection is still open.
    int pending() const
    {
        // A held entry whose connection was deleted or closed does not count. A request that the
        // client aborts therefore leaves the pending count even though it stays in the list.
        int count = 0;
        for (const auto& entry : held) {
            if (entry.first && !entry.first->isClosed())
                ++count;
        }
        return count;
    }
    // Entries are taken from the front, so requests are released oldest first. Dead connections
    // are thrown away on the way, and only the first live one is answered. The result is false
    // only when no live connection is left.
    bool releaseOne()
    {
        while (!held.isEmpty()) {
            const auto entry = held.takeFirst();
            if (entry.first && !entry.first->isClosed()) {
                entry.first->respond(200, ThumbnailHandler::picture(entry.second), "image/png");
                return true;
            }
        }
        return false;
    }
    // Called from init before each test, so holding is off and no earlier test's ids or held
    // connections remain.
    void reset()
    {
        holding = false;
        held.clear();
        requestedIds.clear();
    }

    // When true, thumbnail requests wait in held until releaseOne answers them; when false they
    // are answered at once with ThumbnailHandler::picture of their id.
    bool holding = false;
    // Pairs of connection and picture id, oldest first.
    QList<QPair<QPointer<StandInConnection>, int>> held;
    // Ids of all thumbnail requests since the last reset, in arrival order.
    QList<int> requestedIds;
};

// The search tab's widgets of one window.
struct Tab
{
    // Every pointer is looked up once, by object name, when the Tab is built. The Tab must
    // therefore be built after its window, and it must not be used after the window is destroyed,
    // because it only refers to the window's widgets.
    explicit Tab(MainWindow& window)
        : window(window)
        , manager(window.findChild<SearchManager*>())
        , field(widget<QLineEdit>(window, "lineEditSearch"))
        , search(widget<QToolButton>(window, "btnSearch"))
        , choose(widget<QToolButton>(window, "btnSearchChoose"))
        , listButton(widget<QToolButton>(window, "btnSearchListView"))
        , gridButton(widget<QToolButton>(window, "btnSearchThumbnailsView"))
        , fileType(widget<QComboBox>(window, "comboFileType"))
        , paging(widget<QComboBox>(window, "comboPaging"))
        , previous(widget<QToolButton>(window, "btnSearchPrevious"))
        , go(widget<QToolButton>(window, "btnSearchGoPage"))
        , page(widget<QLineEdit>(window, "lineEditSearchCurrentPage"))
        , pages(widget<QLabel>(window, "labelSearchTotalPages"))
        , next(widget<QToolButton>(window, "btnSearchNext"))
        , info(widget<QLabel>(window, "labelInfoText"))
        , list(widget<QTableWidget>(window, "tableSearchListView"))
        , grid(widget<QTableWidget>(window, "tableSearchThumbnailsView"))
        , tabs(widget<QTabWidget>(window, "tabWidget"))
    {
    }

    // The tiles in result order (cell order).
    QList<Thumbnail*> tiles() const
    {
        // Walks the grid row by row, one column at a time, and skips cells without a Thumbnail
        // widget, such as the padding cells after the last result. As a result, index i of the
        // list is the tile of result i.
        QList<Thumbnail*> found;
        for (int row = 0; row < grid->rowCount(); ++row) {
            for (int column = 0; column < grid->columnCount(); ++column) {
                if (auto* tile = qobject_cast<Thumbnail*>(grid->cellWidget(row, column)))
                    found << tile;
            }
        }
        return found;
    }
    // Waits until every picture handed to the decoder is shown.
    void waitForPictures() const
    {
        // waitForDone only waits for the decoder's work. The decoded pictures reach their tiles
        // through posted events, which sendPostedEvents delivers before the caller looks at the
        // tiles.
        manager->findChild<ThumbnailDecoder*>()->waitForDone();
        QCoreApplication::sendPostedEvents();
    }
    int tilesInFlight() const
    {
        // Counts the tiles that still hold a reply, that is, the thumbnail requests that this grid
        // has open.
        int count = 0;
        for (const Thumbnail* tile : tiles())
            count += tile->pendingReply() ? 1 : 0;
        return count;
    }
    // The list row that shows the file `name`, -1 when none.
    int listRowOf(const QString& name) const
    {
        // Compares the whole text of column 0 and skips rows without an item. When two rows had
        // the same name, this would return the first of them.
        for (int row = 0; row < list->rowCount(); ++row) {
            if (list->item(row, 0) && list->item(row, 0)->text() == name)
                return row;
        }
        return -1;
    }
    QStringList selectedListNames() const
    {
        // A row counts only when every cell in it is selected, so a single selected cell does not
        // add its row. The loop expects every cell of the list to have an item.
        QStringList names;
        for (int row = 0; row < list->rowCount(); ++row) {
            bool whole = true;
            for (int column = 0; column < list->columnCount(); ++column)
                whole = whole && list->item(row, column)->isSelected();
            if (whole)
                names << list->item(row, 0)->text();
        }
        return names;
    }
    QList<int> selectedCells() const
    {
        // Turns each selected index into a cell number, row times columns plus column. In a grid
        // of 4 columns, row 1 column 3 is cell 7. The numbers are sorted, so the order of
        // selection does not matter.
        QList<int> cells;
        for (const QModelIndex& index : grid->selectionModel()->selectedIndexes())
            cells << index.row() * grid->columnCount() + index.column();
        std::sort(cells.begin(), cells.end());
        return cells;
    }
    void selectCells(const QList<int>& cells) const
    {
        // Clearing first makes the given cells replace the selection instead of adding to it. Each
        // cell number is split back into row and column: cell 7 in 4 columns is row 1, column 3.
        grid->clearSelection();
        for (int cell : cells) {
            const QModelIndex index = grid->model()->index(cell / grid->columnCount(), cell % grid->columnCount());
            grid->selectionModel()->select(index, QItemSelectionModel::Select);
        }
    }
    void selectListRows(const QList<int>& rows) const
    {
        // Selecting the index in column 0 with the Rows flag selects every column of that row,
        // which is what selectedListNames looks for.
        list->clearSelection();
        for (int row : rows)
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // None of these pointers are owned by the Tab; they all belong to the window.
    MainWindow& window;
    SearchManager* manager;
    QLineEdit* field;
    QToolButton* search;
    QToolButton* choose;
    QToolButton* listButton;
    QToolButton* gridButton;
    QComboBox* fileType;
    QComboBox* paging;
    QToolButton* previous;
    QToolButton* go;
    QLineEdit* page;
    QLabel* pages;
    QToolButton* next;
    QLabel* info;
    QTableWidget* list;
    QTableWidget* grid;
    QTabWidget* tabs;
};

// The picture requests in the order of their files: six go out at once,
// and the stand-in may see them in any order.
QList<int> sorted(QList<int> ids)
{
    // Takes the list by value, so the caller's list keeps its arrival order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The client's built translation for `code`, none for English.
std::unique_ptr<QTranslator> builtTranslation(const QString& code)
{
    // English is the language of the source texts, so it needs no translator, and the caller
    // installs nothing for a null result.
    if (code == QLatin1String("en"))
        return nullptr;
    auto translator = std::make_unique<QTranslator>();
    const QString file = builtTranslationFile(code);
    // A translation file that will not load stops the whole test run through qFatal instead of
    // failing only one test.
    if (!translator->load(file))
        qFatal("cannot load %s", qPrintable(file));
    return translator;
}

// The file-type box's width with the search tab shown and laid out.
int typeBoxWidth(Tab& tab)
{
    // Index 2 is the search tab (its title is read there as "Search results"). The posted layout
    // requests are sent, then the other events are processed, so the width read afterwards is the
    // laid-out width. A hidden box gives -1, so no comparison can pass by chance.
    tab.tabs->setCurrentIndex(2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    return tab.fileType->isVisible() ? tab.fileType->width() : -1;
}

// The first item of a combo box whose text is wider than the box's text
// field, with both widths; empty when every item fits.
QString longestClippedItem(const QComboBox* box)
{
    // Fills the style option the same way a combo box does when it paints, so that subControlRect
    // returns the edit field the item text is drawn into.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    option.subControls = QStyle::SC_All;
    // The label is drawn one pixel in from each side of the field.
    const int field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width() - 2;
    // Each item's text is measured in the box's own font. The first one wider than the field
    // returns a ready failure message; callers test the result with isEmpty.
    for (int i = 0; i < box->count(); ++i) {
        const int needed = box->fontMetrics().horizontalAdvance(box->itemText(i));
        if (needed > field)
            return QStringLiteral("\"%1\" needs %2 px, the box (%3 px wide) gives it %4 px")
                .arg(box->itemText(i)).arg(needed).arg(box->width()).arg(field);
    }
    return QString();
}

// Whether the tile shows the unknown picture (every tile shares the one
// pixmap).
bool showsUnknown(const Thumbnail* tile)
{
    // A thumbnail that is given a null image shows the unknown picture. The comparison uses pixmap
    // cache keys, so it matches only the shared pixmap itself and not an equal copy of it.
    Thumbnail reference(-1, 0, QString(), QSize(180, 160));
    reference.showPicture(QImage());
    return tile->shownPicture().cacheKey() == reference.shownPicture().cacheKey();
}

// The file names in the order of the given list, for comparing what downloadChosen sent.
QStringList names(const QList<SearchedFile>& files)
{
    QStringList list;
    for (const SearchedFile& file : files)
        list << file.fileName;
    return list;
}

} // namespace

class TestSearchManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void searchText_data();
    void searchText();
    void paging_data();
    void paging();
    void nothingSentBeforeFirstResult();
    void listFilled();
    void unknownSizeShownEmpty();
    void listCellsPaintAsText();
    void emptyAndFailedResults();
    void newerSearchWins();

    void choiceFromList_data();
    void choiceFromList();
    void choiceFromGrid();
    void doubleClick_data();
    void doubleClick();
    void chosenResultsBecomeDownloads();
    void moreResultsThanAPage_data();
    void moreResultsThanAPage();
    void selectionCarriedBetweenViews();
    void selectAll_data();
    void selectAll();

    void gridColumns_data();
    void gridColumns();
    void gridLaidOutInWindow_data();
    void gridLaidOutInWindow();
    void gridBuiltWhereItIsSeen();
    void gridTiles();
    void thumbnailRequestsInFlight();
    void thumbnailsOnlyFromWebAddresses();
    void newSearchAbortsThumbnails();
    void thumbnailsOnlyForShownGrid();
    void failedThumbnails_data();
    void failedThumbnails();
    void pictureOfEarlierGridDropped();
    void fetchingWaitsForSlowDecodes();

    void storedViewSettings_data();
    void storedViewSettings();
    void pageSizeBoxWideEnough();
    void typeBoxWidthPerLanguage_data();
    void typeBoxWidthPerLanguage();
    void languageChange();

private:
    // Types the text, clicks the search button and waits for the result.
    bool searchFor(Tab& tab, const QString& text);
    // Waits until the search that the last action started has its result.
    bool waitForResult(Tab& tab, int requestsBefore);
    // Shows and activates a 900 by 600 window; the caller owns it.
    std::unique_ptr<MainWindow> openWindow();
    // Reads the shared results of the last search, so it is only valid after a search has
    // finished.
    const SearchedFile& result(int i) const { return ServerApi::searchResults.at(i); }

    // Has this test object as its parent, so it lives for the whole run.
    StandInService* service = nullptr;
    // Has the service as its parent. It is registered with the service once and cleared by reset
    // before each test.
    HeldThumbnails* thumbnails = nullptr;
    // Created in initTestCase, deleted in cleanupTestCase and cleared in init, so each test sees
    // only its own prompts.
    ScriptedPrompter* prompter = nullptr;
    // Made fresh in init and released in cleanup, before the next test makes a new one.
    std::unique_ptr<StoreFolder> folder;
    std::unique_ptr<FakeDesktop> desktop;
    // The catalogue entries of the ten "Thumbfix" files, in order, so tests can compare thumbnail
    // ids with them.
    QList<StandInFile> thumbFiles;
    // Holds the local picture that one refused thumbnail address points at.
    QTemporaryDir pictureFolder;
};

void TestSearchManager::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    service = new StandInService(this);
    // Port 0 lets the system choose a free port; service->host() and baseUrl() then report it.
    QVERIFY(service->listen(0));
    thumbnails = new HeldThumbnails(service);
    service->addHandler(thumbnails);
    qputenv("BRIVANTEL_API_HOST", service->host().toUtf8());
    setUpProcessObjects();
    QVERIFY(g_serverApi->apiUrl().startsWith(service->baseUrl()));
    prompter = new ScriptedPrompter;

    // Each group of files begins with its own word, and tests search for that word in lower case
    // ("ninetyfive", "lengthfix", "sortfix" and so on), so each search returns exactly one group,
    // in the order it was added.
    StandInCatalogue& catalogue = service->catalogue();
    // 95 files: 10 pages of 10, 5 of 20, 3 of 40.
    for (int i = 0; i < 95; ++i)
        catalogue.addFile(QStringLiteral("Ninetyfive item %1.bin").arg(i, 3, 10, QLatin1Char('0')), 1000 + i);
    // Lengths and sizes as the list shows them.
    catalogue.addFile(QStringLiteral("Lengthfix none.txt"), 1536, StandInFile::Other, -1);
    // Five MiB with a length of 0, which the list shows as "0s". The file above it has a length of
    // -1, which leaves its length cell empty.
    catalogue.addFile(QStringLiteral("Lengthfix zero.mp3"), qint64(5) << 20, StandInFile::Audio, 0);
    // Seven bytes, 61 seconds, with a picture; this is the one "Lengthfix" file whose tile gets a
    // length badge.
    catalogue.addFile(QStringLiteral("Lengthfix minute.avi"), 7, StandInFile::Video, 61, true);
    // Results 0 and 1 without a picture, 2 to 9 with one.
    for (int i = 0; i < 10; ++i)
        thumbFiles << catalogue.addFile(QStringLiteral("Thumbfix %1.jpg").arg(i), 100 + i, StandInFile::Image, -1,
                                        i >= 2);
    // Picture addresses the client must not fetch (each of them a picture
    // that would show if it were fetched), then two it may.
    const QByteArray red = ThumbnailHandler::picture(3);
    // The red picture is written to a real file so that the file address would show a picture if
    // the client ever fetched it.
    QFile local(pictureFolder.filePath(QStringLiteral("local.png")));
    QVERIFY(local.open(QIODevice::WriteOnly) && local.write(red) == red.size());
    local.close();
    // A local file address, a Qt resource, an ftp address, a data address with the picture inline,
    // and a relative path. Each one becomes the thumbnail address of its own "Oddaddress" file, in
    // this order.
    const QStringList refused = {QUrl::fromLocalFile(local.fileName()).toString(), QStringLiteral("qrc:/brivantelLogo"),
                                 QStringLiteral("ftp://127.0.0.1/x.png"),
                                 QStringLiteral("data:image/png;base64,") + QString::fromLatin1(red.toBase64()),
                                 QStringLiteral("/thumb/1.png")};
    // These five get their catalogue entry first and their address set afterwards, so they are
    // tiles 0 to 4 of an "oddaddress" search.
    for (int i = 0; i < refused.size(); ++i) {
        const StandInFile file = catalogue.addFile(QStringLiteral("Oddaddress %1.jpg").arg(i), 10, StandInFile::Image);
        catalogue.setThumbnailAddress(file.id, refused.at(i));
    }
    for (int i = 0; i < 2; ++i)
        catalogue.addFile(QStringLiteral("Oddaddress web %1.jpg").arg(i), 10, StandInFile::Image, -1, true);
    // Names, sizes and lengths in different orders, for the sorted list.
    const QStringList sortNames = {QStringLiteral("Sortfix d.avi"), QStringLiteral("Sortfix a.avi"),
                                   QStringLiteral("Sortfix f.avi"), QStringLiteral("Sortfix b.avi"),
                                   QStringLiteral("Sortfix e.avi"), QStringLiteral("Sortfix c.avi")};
    // The size is 900 shifted by 0, 10 or 20 bits, and the length falls by a minute per file.
    // "Sortfix d.avi" (i = 0) has 900 bytes and 420 s; "Sortfix a.avi" (i = 1) has 921600 bytes
    // and 360 s. Sorting by name, by size and by length therefore gives three different orders.
    for (int i = 0; i < sortNames.size(); ++i)
        catalogue.addFile(sortNames.at(i), qint64(900) << (i % 3 * 10), StandInFile::Video, 60 * (7 - i), true);
    // HTML tags and an ampersand in the name show whether the tile and its tooltip treat the name
    // as text or as markup.
    catalogue.addFile(QStringLiteral("Markupfix <b>bold</b> & <i>x</i>.avi"), 10, StandInFile::Video, 5, true);
    // Pictures for a page of 30.
    for (int i = 0; i < 30; ++i)
        catalogue.addFile(QStringLiteral("Slowfix %1.png").arg(i), 10, StandInFile::Image, -1, true);
    // One file and three files, so a reply to the wrong search in newerSearchWins shows up in the
    // row count.
    catalogue.addFile(QStringLiteral("Alphafix one.txt"), 1);
    for (int i = 0; i < 3; ++i)
        catalogue.addFile(QStringLiteral("Betafix %1.txt").arg(i), 2);
}

void TestSearchManager::cleanupTestCase()
{
    // The prompter has no parent, so it is deleted here by hand.
    delete prompter;
    prompter = nullptr;
}

void TestSearchManager::init()
{
    // What the last test's window still had on its way to the stand-in
    // arrives before this test starts counting. (A spare connection that the
    // shared network manager opened and then had no request for stays open
    // until the manager drops it; it carries nothing.)
    QTest::qWait(50);
    // Waits up to five seconds until no connection still carries a request. On a timeout, the
    // message lists the open connections.
    QVERIFY2(QTest::qWaitFor([&] { return service->connectionsWithRequest() == 0; }, 5000),
             qPrintable(service->describeOpenConnections()));
    // Faults, the request log and the held thumbnails are cleared only after the wait above, so
    // nothing left over from the last test is counted in this one.
    service->clearFaults();
    service->clearRequests();
    thumbnails->reset();
    prompter->clear();
    folder = std::make_unique<StoreFolder>();
    desktop = std::make_unique<FakeDesktop>(false);
}

void TestSearchManager::cleanup()
{
    desktop.reset();
    folder.reset();
}

std::unique_ptr<MainWindow> TestSearchManager::openWindow()
{
    // Sized so that the grid gets several columns of 180 px.
    auto window = std::make_unique<MainWindow>(false, false);
    window->resize(900, 600);
    window->show();
    window->activateWindow();
    // Focus (and with it Ctrl+A) needs the window to be the active one.
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the window did not become active");
    // A window that does not become active only produces a warning; tests that depend on focus
    // then fail on their own checks.
    return window;
}

bool TestSearchManager::waitForResult(Tab& tab, int requestsBefore)
{
    return QTest::qWaitFor(
        [&] { return service->requestCount(QStringLiteral("search2")) > requestsBefore && tab.search->isEnabled(); },
        15000);
}

bool TestSearchManager::searchFor(Tab& tab, const QString& text)
{
    // The count is read before the click, so the request this click sends is the one waited for.
    const int before = service->requestCount(QStringLiteral("search2"));
    tab.field->setText(text);
    tab.search->click();
    return waitForResult(tab, before);
}

// ---------------------------------------------------------------------------

void TestSearchManager::searchText_data()
{
    // The text as typed, and whether a search request must go out for it.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("sent");

    // Too short even before the spaces are taken into account.
    QTest::newRow("two letters") << QStringLiteral("ab") << false;
    QTest::newRow("two letters in spaces") << QStringLiteral("   ab  ") << false;
    // Three letters inside spaces are enough, and the term is sent with its spaces as typed.
    QTest::newRow("three letters in spaces, sent as typed") << QStringLiteral(" abc ") << true;
    QTest::newRow("words") << QStringLiteral("Ninetyfive item") << true;
}

void TestSearchManager::searchText()
{
    QFETCH(QString, typed);
    QFETCH(bool, sent);

    auto window = openWindow();
    Tab tab(*window);
    tab.field->setText(typed);
    // Return in the field starts a search in the same way as the search button.
    QTest::keyClick(tab.field, Qt::Key_Return);
    if (!sent) {
        // A short text produces exactly one prompt with this title and text. The short wait then
        // shows that no request went out, that the button stays usable and that no info line
        // appears.
        QCOMPARE(prompter->titles(), QStringList{QStringLiteral("Text too short")});
        QCOMPARE(prompter->calls().at(0).text, QStringLiteral("Your search query must have at least three characters."));
        QTest::qWait(50);
        QCOMPARE(service->requestCount(QStringLiteral("search2")), 0);
        QVERIFY(tab.search->isEnabled());
        QVERIFY(tab.info->isHidden());
        return;
    }
    // init cleared the request log, so any request at all is the new one.
    QVERIFY(waitForResult(tab, 0));
    QVERIFY(prompter->calls().isEmpty());
    const StandInRequest request = service->lastRequest(QStringLiteral("search2"));
    QCOMPARE(request.queryValue(QStringLiteral("term")), typed);
    QCOMPARE(request.queryValue(QStringLiteral("page")), QStringLiteral("1"));
    QCOMPARE(request.queryValue(QStringLiteral("type")), QStringLiteral("0"));
    // A successful search moves the window to the search tab.
    QCOMPARE(tab.tabs->currentIndex(), 2);
}

void TestSearchManager::paging_data()
{
    // Index 0 of the page-size box gives 10 results a page, so the 95 "Ninetyfive" files make 10
    // pages.
    QTest::addColumn<int>("startPage");  // shown before the action (10 per page, 10 pages)
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("sentPage");   // 0: nothing is sent
    QTest::addColumn<int>("sentPageSize");
    QTest::addColumn<int>("sentType");
    QTest::addColumn<QString>("pageField");

    // Previous and next stop at the first and last page without sending anything.
    QTest::newRow("previous at page 1") << 1 << "previous" << "" << 0 << 0 << 0 << "1";
    QTest::newRow("previous from page 3") << 3 << "previous" << "" << 2 << 10 << 0 << "2";
    QTest::newRow("next from page 1") << 1 << "next" << "" << 2 << 10 << 0 << "2";
    QTest::newRow("next at the last page") << 10 << "next" << "" << 0 << 0 << 0 << "10";
    // An empty field or 0 goes to page 1, a page past the end goes to the last page, and the page
    // already shown sends nothing.
    QTest::newRow("go, empty field") << 3 << "go" << "" << 1 << 10 << 0 << "1";
    QTest::newRow("go, 0") << 3 << "go" << "0" << 1 << 10 << 0 << "1";
    QTest::newRow("go, past the last page") << 3 << "go" << "99" << 10 << 10 << 0 << "10";
    QTest::newRow("go, the page shown") << 3 << "go" << "3" << 0 << 0 << 0 << "3";
    QTest::newRow("go by Return") << 1 << "return" << "7" << 7 << 10 << 0 << "7";
    // A new page size keeps the page number but limits it to the new page count: 95 results at 20
    // a page make 5 pages, so page 10 becomes 5, while 3 at 40 a page (3 pages) and 2 at 80 a page
    // (2 pages) stay as they are.
    QTest::newRow("20 a page at page 10") << 10 << "pagesize" << "1" << 5 << 20 << 0 << "5";
    QTest::newRow("40 a page at page 3") << 3 << "pagesize" << "2" << 3 << 40 << 0 << "3";
    QTest::newRow("80 a page at page 2") << 2 << "pagesize" << "3" << 2 << 80 << 0 << "2";
    // Changing the type searches again from page 1 with type 3, and the page field ends at 0, the
    // value a search without results leaves.
    QTest::newRow("another type") << 4 << "type" << "3" << 1 << 10 << 3 << "0";
}

void TestSearchManager::paging()
{
    QFETCH(int, startPage);
    QFETCH(QString, action);
    QFETCH(QString, argument);
    QFETCH(int, sentPage);
    QFETCH(int, sentPageSize);
    QFETCH(int, sentType);
    QFETCH(QString, pageField);

    auto window = openWindow();
    Tab tab(*window);
    // The page size is set before the search, so the first result is known to have 10 pages.
    tab.paging->setCurrentIndex(0);
    QVERIFY(searchFor(tab, QStringLiteral("ninetyfive")));
    QCOMPARE(tab.pages->text(), QStringLiteral("10"));
    // The start page is reached with the go button, and its reply is awaited, before the action
    // under test is counted.
    if (startPage != 1) {
        const int before = service->requestCount(QStringLiteral("search2"));
        tab.page->setText(QString::number(startPage));
        tab.go->click();
        QVERIFY(waitForResult(tab, before));
    }
    QCOMPARE(tab.page->text(), QString::number(startPage));

    // Counted after the start page is reached, so only the action's own request is compared.
    const int before = service->requestCount(QStringLiteral("search2"));
    if (action == QLatin1String("previous")) {
        tab.previous->click();
    } else if (action == QLatin1String("next")) {
        tab.next->click();
    } else if (action == QLatin1String("go")) {
        tab.page->setText(argument);
        tab.go->click();
    } else if (action == QLatin1String("return")) {
        tab.page->setText(argument);
        QTest::keyClick(tab.page, Qt::Key_Return);
    } else if (action == QLatin1String("pagesize")) {
        tab.paging->setCurrentIndex(argument.toInt());
    } else if (action == QLatin1String("type")) {
        tab.fileType->setCurrentIndex(argument.toInt());
    }

    if (sentPage == 0) {
        // 100 ms is given for a request that should not come.
        QTest::qWait(100);
        QCOMPARE(service->requestCount(QStringLiteral("search2")), before);
        QVERIFY(tab.search->isEnabled());
    } else {
        QVERIFY(waitForResult(tab, before));
        // Exactly one request: the action must not send twice.
        QCOMPARE(service->requestCount(QStringLiteral("search2")), before + 1);
        const StandInRequest request = service->lastRequest(QStringLiteral("search2"));
        QCOMPARE(request.queryValue(QStringLiteral("term")), QStringLiteral("ninetyfive"));
        QCOMPARE(request.queryValue(QStringLiteral("page")), QString::number(sentPage));
        QCOMPARE(request.queryValue(QStringLiteral("pagination")), QString::number(sentPageSize));
        QCOMPARE(request.queryValue(QStringLiteral("type")), QString::number(sentType));
    }
    QCOMPARE(tab.page->text(), pageField);
}

void TestSearchManager::nothingSentBeforeFirstResult()
{
    auto window = openWindow();
    Tab tab(*window);
    // Changing the type and page size, and the paging buttons, all do nothing before the first
    // search. Their choices are only read when the first search goes out.
    tab.fileType->setCurrentIndex(2);
    tab.paging->setCurrentIndex(3);
    tab.next->click();
    tab.previous->click();
    tab.page->setText(QStringLiteral("4"));
    tab.go->click();
    QTest::qWait(100);
    QCOMPARE(service->requestCount(QStringLiteral("search2")), 0);
    // Before any search the tab shows the chosen view, empty, and no
    // "Search in progress...".
    QVERIFY(tab.info->isHidden());
    // The grid is the view of a new store, and it is shown empty.
    QVERIFY(!tab.grid->isHidden());
    QVERIFY(tab.list->isHidden());

    // The first search then goes out with the chosen type and page size.
    QVERIFY(searchFor(tab, QStringLiteral("ninetyfive")));
    const StandInRequest request = service->lastRequest(QStringLiteral("search2"));
    QCOMPARE(request.queryValue(QStringLiteral("pagination")), QStringLiteral("80"));
    QCOMPARE(request.queryValue(QStringLiteral("type")), QStringLiteral("2"));
}

void TestSearchManager::listFilled()
{
    auto window = openWindow();
    Tab tab(*window);
    // The list view is chosen before the search, so no grid is built and no picture is fetched.
    tab.listButton->click();
    QVERIFY(searchFor(tab, QStringLiteral("lengthfix")));
    QVERIFY(tab.info->isHidden());
    QVERIFY(!tab.list->isHidden());
    QVERIFY(tab.grid->isHidden());
    // The tab title gives the number of results.
    QCOMPARE(tab.tabs->tabText(2), QStringLiteral("Search results (3)"));
    QCOMPARE(tab.pages->text(), QStringLiteral("1"));
    QCOMPARE(tab.page->text(), QStringLiteral("1"));
    QCOMPARE(tab.list->rowCount(), 3);
    QCOMPARE(tableColumn(tab.list, 0), (QStringList{QStringLiteral("Lengthfix none.txt"),
                                                   QStringLiteral("Lengthfix zero.mp3"),
                                                   QStringLiteral("Lengthfix minute.avi")}));
    // Sizes use formatSize with one decimal place, lengths use formatTime, and an unknown length
    // (-1) shows nothing.
    QCOMPARE(tableColumn(tab.list, 1), (QStringList{formatSize(1536, 1), formatSize(qint64(5) << 20, 1),
                                                   formatSize(7, 1)}));
    QCOMPARE(tableColumn(tab.list, 2), (QStringList{QString(), QStringLiteral("0s"), formatTime(61)}));
    for (int i = 0; i < 3; ++i) {
        // Column 3 holds each result's original address. It is the only editable column, so the
        // address can be opened for copying (see doubleClick), while the name column is not
        // editable.
        QCOMPARE(tab.list->item(i, 3)->text(), result(i).originalUrl);
        QVERIFY(tab.list->item(i, 3)->flags() & Qt::ItemIsEditable);
        QVERIFY(!(tab.list->item(i, 0)->flags() & Qt::ItemIsEditable));
    }
    // Shown as a list: no pictures fetched.
    QTest::qWait(100);
    QCOMPARE(service->requestCount(QStringLiteral("thumbnail")), 0);
}

// A size the reply gives unreadably is unknown: shown as no size at all, in
// the list and on the tile, rather than as the "0 B" of an empty file.
void TestSearchManager::unknownSizeShownEmpty()
{
    const ApiHandler api(service);
    // Takes the normal reply to the search and replaces every element matching the data pattern
    // with a size of -5 B. times(1) serves this document for the next search only.
    QString text = QString::fromUtf8(api.searchDocument(QStringLiteral("lengthfix"), 1, 10, 0));
    text.replace(QRegularExpression(QStringLiteral("<data [^>]*>[^<]*</data>")),
                 QStringLiteral("<data unit=\"B\">-5</data>"));
    service->setFault(QStringLiteral("search2"), StandInFault::document(text.toUtf8()).times(1));
    auto window = openWindow();
    Tab tab(*window);
    // The grid is the shown view, so tiles are built; the list is filled anyway, as the row count
    // shows.
    tab.gridButton->click();
    QVERIFY(searchFor(tab, QStringLiteral("lengthfix")));
    QCOMPARE(tab.list->rowCount(), 3);
    QCOMPARE(tableColumn(tab.list, 1), (QStringList{QString(), QString(), QString()}));
    const QList<Thumbnail*> tiles = tab.tiles();
    QCOMPARE(tiles.size(), 3);
    // Only "Lengthfix minute.avi" has a length above 0, so only its tile has a badge. None of the
    // three tiles has a size badge.
    for (const Thumbnail* tile : tiles) // only a length of more than 0 has a badge
        QCOMPARE(tile->badgeTexts(), tile->name().contains(QLatin1String("minute")) ? QStringList{formatTime(61)}
                                                                                      : QStringList());
    // Lets the decodes for these tiles finish before the window goes.
    tab.waitForPictures();
}

// Sizes and lengths are painted as the text they show: the list shares the
// transfer tables' delegate, which paints its progress cells as bars.
void TestSearchManager::listCellsPaintAsText()
{
    auto window = openWindow();
    Tab tab(*window);
    tab.listButton->click();
    QVERIFY(searchFor(tab, QStringLiteral("lengthfix")));
    // The list's own delegate is kept, so it can be put back after the plain one has been used.
    QAbstractItemDelegate* own = tab.list->itemDelegate();
    QVERIFY(qobject_cast<CustomItemDelegate*>(own));
    // No current cell: a plain delegate would frame it, the list's does not.
    tab.list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    const QImage painted = tab.list->viewport()->grab().toImage();
    QItemDelegate plain;
    tab.list->setItemDelegate(&plain);
    const QImage asText = tab.list->viewport()->grab().toImage();
    // setItemDelegate does not take ownership, and the plain delegate lives on the stack, so the
    // list's own delegate must be put back before the plain one goes out of scope.
    tab.list->setItemDelegate(own);

    for (int row = 0; row < tab.list->rowCount(); ++row) {
        // Columns 1 and 2 are the size and the length; each cell must look the same as the plain
        // delegate paints it.
        for (int column : {1, 2}) {
            const QRect cell = tab.list->visualRect(tab.list->model()->index(row, column));
            QVERIFY(!cell.isEmpty());
            QVERIFY2(painted.copy(cell) == asText.copy(cell),
                     qPrintable(QStringLiteral("row %1, column %2 (\"%3\")")
                                    .arg(row).arg(column).arg(tab.list->item(row, column)->text())));
        }
    }
}

void TestSearchManager::emptyAndFailedResults()
{
    auto window = openWindow();
    Tab tab(*window);
    tab.listButton->click();

    // Nothing found.
    QVERIFY(searchFor(tab, QStringLiteral("nothing-matches-this")));
    // A search without results hides both views and shows the info line. The page field shows 0.
    QVERIFY(!tab.info->isHidden());
    QCOMPARE(tab.info->text(), QStringLiteral("No files match your query"));
    QVERIFY(tab.list->isHidden());
    QVERIFY(tab.grid->isHidden());
    QCOMPARE(tab.tabs->tabText(2), QStringLiteral("Search results (0)"));
    QCOMPARE(tab.page->text(), QStringLiteral("0"));

    // Switching the view while nothing is shown changes only the button.
    tab.gridButton->click();
    QVERIFY(tab.gridButton->isChecked());
    QVERIFY(!tab.listButton->isChecked());
    QVERIFY(tab.grid->isHidden());

    // A failed search: the service's error page.
    service->setFault(QStringLiteral("search2"), StandInFault::httpError(500, "broken"));
    QVERIFY(searchFor(tab, QStringLiteral("ninetyfive")));
    // The failure shows a prompt titled "Error" and leaves the tab as it is after an empty result,
    // with 0 pages.
    QVERIFY(prompter->titles().contains(QStringLiteral("Error")));
    QCOMPARE(tab.info->text(), QStringLiteral("No files match your query"));
    QCOMPARE(tab.page->text(), QStringLiteral("0"));
    QCOMPARE(tab.pages->text(), QStringLiteral("0"));
    // Next keeps page 0 and previous goes to 1, neither sends.
    const int before = service->requestCount(QStringLiteral("search2"));
    // Both clicks come after a failed search, so there are no pages and nothing may be sent. The
    // check that follows shows that the buttons are still enabled.
    tab.next->click();
    tab.previous->click();
    QTest::qWait(100);
    QCOMPARE(service->requestCount(QStringLiteral("search2")), before);
    QVERIFY(tab.search->isEnabled() && tab.next->isEnabled() && tab.previous->isEnabled() && tab.go->isEnabled());
}

void TestSearchManager::newerSearchWins()
{
    auto window = openWindow();
    Tab tab(*window);
    tab.listButton->click();
    // The first reply is slow: the second search is asked for meanwhile.
    service->setFault(QStringLiteral("search2"), StandInFault::delay(400).times(1));
    tab.field->setText(QStringLiteral("alphafix"));
    QTest::keyClick(tab.field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return service->requestCount(QStringLiteral("search2")) == 1; }, 5000));
    tab.field->setText(QStringLiteral("betafix"));
    QTest::keyClick(tab.field, Qt::Key_Return);
    // The info line shows the progress text while the second search is waiting.
    QCOMPARE(tab.info->text(), QStringLiteral("Search in progress..."));

    QVERIFY(QTest::qWaitFor([&] { return tab.search->isEnabled(); }, 15000));
    // 200 ms is given for the delayed first reply to arrive after the second one. Its results must
    // not replace the newer ones.
    QTest::qWait(200);
    QCOMPARE(service->requestCount(QStringLiteral("search2")), 2);
    QCOMPARE(service->lastRequest(QStringLiteral("search2")).queryValue(QStringLiteral("term")),
             QStringLiteral("betafix"));
    // Only the newer results, once.
    QCOMPARE(tableColumn(tab.list, 0), (QStringList{QStringLiteral("Betafix 0.txt"), QStringLiteral("Betafix 1.txt"),
                                                   QStringLiteral("Betafix 2.txt")}));
    QCOMPARE(tab.tabs->tabText(2), QStringLiteral("Search results (3)"));

    // The next search has one result again, handled once.
    QVERIFY(searchFor(tab, QStringLiteral("alphafix")));
    QCOMPARE(tableColumn(tab.list, 0), QStringList{QStringLiteral("Alphafix one.txt")});
}

// ---------------------------------------------------------------------------

void TestSearchManager::choiceFromList_data()
{
    // The column whose header is clicked, and how often: one click sorts ascending, two
    // descending.
    QTest::addColumn<int>("sortColumn"); // -1: unsorted
    QTest::addColumn<int>("clicks");     // header clicks (2: descending)

    QTest::newRow("unsorted") << -1 << 0;
    QTest::newRow("by name") << 0 << 1;
    QTest::newRow("by name, descending") << 0 << 2;
    QTest::newRow("by size") << 1 << 1;
    QTest::newRow("by length") << 2 << 1;
}

void TestSearchManager::choiceFromList()
{
    QFETCH(int, sortColumn);
    QFETCH(int, clicks);

    auto window = openWindow();
    Tab tab(*window);
    tab.listButton->click();
    QVERIFY(searchFor(tab, QStringLiteral("sortfix")));
    QCOMPARE(tab.list->rowCount(), 6);
    const QStringList resultOrder = tableColumn(tab.list, 0);
    QHeaderView* header = tab.list->horizontalHeader();
    // Each click falls 5 px into the section of the column to sort, halfway down the header.
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(sortColumn) + 5, header->height() / 2));
    // A click on a sortable column must change the order, otherwise the choices below would not
    // test sorting.
    if (sortColumn >= 0)
        QVERIFY(tableColumn(tab.list, 0) != resultOrder);

    // Each emission carries the chosen results as a QList<SearchedFile> in argument 0.
    QSignalSpy chosen(tab.manager, &SearchManager::downloadChosen);
    // Nothing selected: nothing chosen.
    tab.list->clearSelection();
    tab.choose->click();
    QCOMPARE(chosen.count(), 0);

    // Results 3 and 1, selected in that order, come out as 1 and 3 (in
    // none of the orders here do their rows hold each other's results).
    tab.selectListRows({tab.listRowOf(result(3).fileName), tab.listRowOf(result(1).fileName)});
    tab.choose->click();
    QCOMPARE(chosen.count(), 1);
    const auto files = chosen.at(0).at(0).value<QList<SearchedFile>>();
    QCOMPARE(names(files), (QStringList{result(1).fileName, result(3).fileName}));
    // The chosen entries carry the download address and size of the search result, not only the
    // name.
    QCOMPARE(files.at(0).downloadUrl, result(1).downloadUrl);
    QCOMPARE(files.at(1).size, result(3).size);
    // Choosing leaves the selection.
    QCOMPARE(tab.selectedListNames().size(), 2);

    // A list sorted before the search keeps its order for the next results.
    if (sortColumn >= 0) {
        // The sorted order is taken before the next search; the new results must be shown in the
        // same order.
        const QStringList sorted = tableColumn(tab.list, 0);
        QVERIFY(searchFor(tab, QStringLiteral("sortfix")));
        QCOMPARE(tableColumn(tab.list, 0), sorted);
        tab.selectListRows({tab.listRowOf(result(4).fileName)});
        tab.choose->click();
        // The second emission, after the new search, holds only the newly selected result.
        QCOMPARE(names(chosen.at(1).at(0).value<QList<SearchedFile>>()), QStringList{result(4).fileName});
    }
}

void TestSearchManager::choiceFromGrid()
{
    auto window = openWindow();
    Tab tab(*window);
    // A new store starts in the grid view.
    QVERIFY(tab.gridButton->isChecked()); // the store's default
    QVERIFY(searchFor(tab, QStringLiteral("ninetyfive")));
    QVERIFY(!tab.grid->isHidden());
    QSignalSpy chosen(tab.manager, &SearchManager::downloadChosen);

    // The grid has one tile per result in cell order, so cells 7, 1 and 4 are results 7, 1 and 4;
    // they come out sorted, as 1, 4 and 7.
    tab.selectCells({7, 1, 4});
    tab.choose->click();
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(names(chosen.at(0).at(0).value<QList<SearchedFile>>()),
             (QStringList{result(1).fileName, result(4).fileName, result(7).fileName}));

    // An empty selection does not emit, so the count stays at one.
    tab.grid->clearSelection();
    tab.choose->click();
    QCOMPARE(chosen.count(), 1);
}

void TestSearchManager::doubleClick_data()
{
    // The view, the column of row 0 that is double-clicked, and whether that chooses a result.
    QTest::addColumn<bool>("grid");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("chooses");

    QTest::newRow("list, name") << false << 0 << true;
    QTest::newRow("list, length") << false << 2 << true;
    // The link column opens an editor instead of choosing.
    QTest::newRow("list, link") << false << 3 << false;
    // Cell 1 in row 0 of the grid is tile 1, which is result 1.
    QTest::newRow("grid") << true << 1 << true;
}

void TestSearchManager::doubleClick()
{
    QFETCH(bool, grid);
    QFETCH(int, column);
    QFETCH(bool, chooses);

    auto window = openWindow();
    Tab tab(*window);
    (grid ? tab.gridButton : tab.listButton)->click();
    QVERIFY(searchFor(tab, QStringLiteral("ninetyfive")));
    QSignalSpy chosen(tab.manager, &SearchManager::downloadChosen);

    QTableWidget* table = grid ? tab.grid : tab.list;
    const QModelIndex cell = table->model()->index(0, column);
    const QPoint point = table->visualRect(cell).center();
    // The first click selects the row (or cell), the second chooses.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, point);
    QCOMPARE(chosen.count(), chooses ? 1 : 0);
    if (chooses)
        QCOMPARE(names(chosen.at(0).at(0).value<QList<SearchedFile>>()), QStringList{result(grid ? column : 0).fileName});
    else
        // The link opens for copying instead.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The editor that the link column opens is a QLineEdit placed on the view's
                // viewport; the wait gives it up to two seconds to get focus.
                const QWidget* editor = QApplication::focusWidget();
                return qobject_cast<const QLineEdit*>(editor) && editor->parentWidget() == table->viewport();
            },
            2000));
}

void TestSearchManager::chosenResultsBecomeDownloads()
{
    auto window = openWindow();
    Tab tab(*window);
    tab.listButton->click();
    QVERIFY(searchFor(tab, QStringLiteral("lengthfix")));
    // Rows 2 and 0 of the unsorted list become two downloads, in result order.
    tab.selectListRows({2, 0});
    tab.choose->click();
    auto* downloads = widget<QTableWidget>(*window, "tableDownload");
    QCOMPARE(window->downloadList().size(), 2);
    // Column 1 of the download table holds the file names.
    QCOMPARE(tableColumn(downloads, 1),
             (QStringList{QStringLiteral("Lengthfix none.txt"), QStringLiteral("Lengthfix minute.avi")}));
}

void TestSearchManager::moreResultsThanAPage_data()
{
    QTest::addColumn<bool>("grid");

    QTest::newRow("list") << false;
    QTest::newRow("grid") << true;
}

void TestSearchManager::moreResultsThanAPage()
{
    QFETCH(bool, grid);

    // A reply may hold more results than the largest page size asked for:
    // every one of them can be chosen.
    const ApiHandler api(service);
    service->setFault(QStringLiteral("search2"),
                      StandInFault::document(api.searchDocument(QStringLiteral("ninetyfive"), 1, 95, 0)).times(1));
    auto window = openWindow();
    Tab tab(*window);
    (grid ? tab.gridButton : tab.listButton)->click();
    tab.paging->setCurrentIndex(3);
    QVERIFY(searchFor(tab, QStringLiteral("ninetyfive")));
    // The client keeps every result of the reply, not just as many as the page size allows.
    QCOMPARE(int(ServerApi::searchResults.size()), 95);
    QCOMPARE(tab.list->rowCount(), 95);
    if (grid) {
        QCOMPARE(tab.tiles().size(), 95);
        tab.grid->setFocus();
    } else {
        tab.list->setFocus();
    }
    // selectAll is called through the meta object by name; with the view focused, it selects every
    // result in that view.
    QVERIFY(QMetaObject::invokeMethod(&tab.window, "selectAll"));
    if (grid)
        QCOMPARE(tab.selectedCells().size(), 95);
    else
        QCOMPARE(tab.selectedListNames().size(), 95);

    QSignalSpy chosen(tab.manager, &SearchManager::downloadChosen);
    // The last two only, from the other view.
    if (grid) {
        tab.selectCells({93, 94});
        tab.listButton->click();
        QCOMPARE(tab.selectedListNames(), (QStringList{result(93).fileName, result(94).fileName}));
    } else {
        tab.selectListRows({93, 94});
        tab.gridButton->click();
        QCOMPARE(tab.selectedCells(), (QList<int>{93, 94}));
    }
    tab.choose->click();
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(names(chosen.at(0).at(0).value<QList<SearchedFile>>()),
             (QStringList{result(93).fileName, result(94).fileName}));
}

void TestSearchManager::selectionCarriedBetweenViews()
{
    auto window = openWindow();
    Tab tab(*window);
    QVERIFY(searchFor(tab, QStringLiteral("sortfix")));
    QVERIFY(!tab.grid->isHidden());
    // All six "Sortfix" files have a picture, so the grid makes six thumbnail requests.
    QVERIFY(QTest::qWaitFor([&] { return service->requestCount(QStringLiteral("thumbnail")) == 6; }, 5000));

    // Grid tiles 0 and 3 to the list: rows of results 0 and 3, all columns.
    tab.selectCells({0, 3});
    tab.listButton->click();
    QVERIFY(tab.grid->isHidden());
    QVERIFY(!tab.list->isHidden());
    QVERIFY(tab.list->hasFocus());
    QCOMPARE(tab.selectedListNames(), (QStringList{result(0).fileName, result(3).fileName}));

    // Sorted by name, the rows of results 1 and 5 go back to the grid as
    // tiles 1 and 5.
    QHeaderView* header = tab.list->horizontalHeader();
    // x = 5 falls into the first section, so this sorts by name and moves rows away from their
    // result order.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(5, header->height() / 2));
    // The rows are looked up by name after sorting, yet they come back as tiles 1 and 5, which are
    // those results' cells.
    tab.selectListRows({tab.listRowOf(result(5).fileName), tab.listRowOf(result(1).fileName)});
    // Counted before the switch, so any request caused by going back to the grid would show.
    const int requestsBefore = service->requestCount(QStringLiteral("thumbnail"));
    tab.gridButton->click();
    QVERIFY(tab.list->isHidden());
    QVERIFY(tab.grid->hasFocus());
    QCOMPARE(tab.selectedCells(), (QList<int>{1, 5}));
    // The grid was built for these results already: nothing is rebuilt or fetched.
    QTest::qWait(100);
    QCOMPARE(service->requestCount(QStringLiteral("thumbnail")), requestsBefore);
}

void TestSearchManager::selectAll_data()
{
    // Which widget has the focus when selectAll is called, and whether the view then gets
    // everything selected.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("selects");

    QTest::newRow("list") << "list" << true;
    QTest::newRow("grid") << "grid" << true;
    // With the focus on the page-size box, selectAll selects nothing in the list.
    QTest::newRow("elsewhere on the tab") << "button" << false;
}

void TestSearchManager::selectAll()
{
    QFETCH(QString, focus);
    QFETCH(bool, selects);

    auto window = openWindow();
    // Activated again so the focus set below counts as the window's focus.
    window->activateWindow();
    Tab tab(*window);
    (focus == QLatin1String("grid") ? tab.gridButton : tab.listButton)->click();
    QVERIFY(searchFor(tab, QStringLiteral("lengthfix")));
    if (focus == QLatin1String("list"))
        tab.list->setFocus();
    else if (focus == QLatin1String("grid"))
        tab.grid->setFocus();
    else
        tab.paging->setFocus();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "selectAll"));
    if (focus == QLatin1String("grid")) {
        QCOMPARE(tab.selectedCells(), selects ? (QList<int>{0, 1, 2}) : QList<int>{});
    } else {
        QCOMPARE(tab.selectedListNames().size(), selects ? 3 : 0);
    }
}

// ---------------------------------------------------------------------------

void TestSearchManager::gridColumns_data()
{
    // The width available for the grid, the width of one tile, and the number of columns expected.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("tileWidth");
    QTest::addColumn<int>("columns");

    // The columns are the width divided by the tile width, rounded down: 740 / 180 = 4.1, so 4.
    QTest::newRow("740 wide") << 740 << 180 << 4;
    QTest::newRow("one tile exactly") << 180 << 180 << 1;
    QTest::newRow("five tiles and a bit") << 905 << 180 << 5;
    // Fewer than one tile's width still gives one column, as do a zero or negative width and a
    // tile width of 0.
    QTest::newRow("narrower than a tile") << 179 << 180 << 1;
    QTest::newRow("no width") << 0 << 180 << 1;
    QTest::newRow("negative width") << -20 << 180 << 1;
    QTest::newRow("no tile width") << 740 << 0 << 1;
}

void TestSearchManager::gridColumns()
{
    QFETCH(int, width);
    QFETCH(int, tileWidth);
    QFETCH(int, columns);
    QCOMPARE(SearchManager::gridColumns(width, tileWidth), columns);
}

void TestSearchManager::gridLaidOutInWindow_data()
{
    QTest::addColumn<int>("windowWidth");
    // A maximum width set on the grid, so the columns are worked out from a limit instead of from
    // the window.
    QTest::addColumn<int>("gridWidth"); // the most the grid may have; 0: no limit
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("results");
    QTest::addColumn<bool>("fromList"); // listed first, the window widened, then the grid chosen

    QTest::newRow("10 results, wide") << 1000 << 0 << "thumbfix" << 10 << false;
    QTest::newRow("3 results, wider") << 1300 << 0 << "lengthfix" << 3 << false;
    QTest::newRow("10 results, 740 wide") << 1000 << 740 << "thumbfix" << 10 << false;
    QTest::newRow("10 results, narrower than a tile") << 1000 << 150 << "thumbfix" << 10 << false;
    QTest::newRow("widened while listed") << 1500 << 0 << "thumbfix" << 10 << true;
}

void TestSearchManager::gridBuiltWhereItIsSeen()
{
    // The result arrives while another tab is shown, and the window is
    // widened meanwhile: the grid is laid out for the width it is seen in.
    auto window = openWindow();
    Tab tab(*window);
    // The reply is delayed by 300 ms, once, so that the tab switch and the resize happen while the
    // search is still running.
    service->setFault(QStringLiteral("search2"), StandInFault::delay(300).times(1));
    tab.field->setText(QStringLiteral("thumbfix"));
    tab.search->click();
    // Tab 0 is shown while the result comes in, so the search tab is not visible when its grid is
    // filled.
    tab.tabs->setCurrentIndex(0);
    window->resize(1500, 600);
    QVERIFY(QTest::qWaitFor([&] { return tab.search->isEnabled(); }, 10000));
    QTest::qWait(50);
    tab.tabs->setCurrentIndex(2);
    QCoreApplication::processEvents();
    // Once the search tab is shown again, the grid's column count follows its current width: a
    // grid 1480 px wide would have 1480 / 180 = 8 columns.
    QVERIFY(tab.grid->width() > 1400);
    QCOMPARE(tab.grid->columnCount(), tab.grid->width() / 180);
    QCOMPARE(tab.tiles().size(), 10);
    // Eight of the ten "Thumbfix" files have a picture, so eight thumbnail requests go out.
    QVERIFY(QTest::qWaitFor([&] { return service->requestCount(QStringLiteral("thumbnail")) == 8; }, 5000));
}

void TestSearchManager::gridLaidOutInWindow()
{
    QFETCH(int, windowWidth);
    QFETCH(int, gridWidth);
    QFETCH(QString, term);
    QFETCH(int, results);
    QFETCH(bool, fromList);

    // Built without openWindow, so that the grid's maximum width is set and the Tab is found
    // before the window is shown.
    auto window = std::make_unique<MainWindow>(false, false);
    Tab tab(*window);
    if (gridWidth > 0)
        tab.grid->setMaximumWidth(gridWidth);
    // When the list comes first, the window starts at 800 px and is widened only after the result
    // has arrived.
    window->resize(fromList ? 800 : windowWidth, 600);
    window->show();
    // The columns come from the grid's width as laid out at that moment,
    // not from a width it had before it was shown: here the result arrives
    // straight after the window came up, or the grid is chosen after the
    // window was widened while the list was shown.
    if (fromList)
        tab.listButton->click();
    QVERIFY(searchFor(tab, term));
    QCOMPARE(int(ServerApi::searchResults.size()), results);
    if (fromList) {
        window->resize(windowWidth, 600);
        QTest::qWait(50);
        tab.gridButton->click();
    }
    QCoreApplication::processEvents();
    if (gridWidth > 0)
        QCOMPARE(tab.grid->width(), gridWidth);
    if (fromList)
        QVERIFY(tab.grid->width() > 1200);

    const int columns = tab.grid->columnCount();
    // At least one column: a grid 150 px wide gives 150 / 180 = 0, which becomes 1.
    QCOMPARE(columns, qMax(1, tab.grid->width() / 180));
    // Rounded up: 10 results in 4 columns make (10 + 3) / 4 = 3 rows, that is 12 cells, two of
    // them padding.
    const int rows = (results + columns - 1) / columns;
    QCOMPARE(tab.grid->rowCount(), rows);
    int tiles = 0;
    for (int cell = 0; cell < rows * columns; ++cell) {
        const int row = cell / columns;
        const int column = cell % columns;
        // The first cells in row-major order hold the tiles; each later cell has no widget, only
        // an item with no flags, so it cannot be selected or clicked.
        if (cell < results) {
            QVERIFY(qobject_cast<Thumbnail*>(tab.grid->cellWidget(row, column)));
            ++tiles;
        } else {
            QVERIFY(!tab.grid->cellWidget(row, column));
            QVERIFY(tab.grid->item(row, column));
            QCOMPARE(tab.grid->item(row, column)->flags(), Qt::ItemFlags(Qt::NoItemFlags));
        }
    }
    QCOMPARE(tiles, results);
}

void TestSearchManager::gridTiles()
{
    auto window = openWindow();
    Tab tab(*window);
    QVERIFY(searchFor(tab, QStringLiteral("markupfix")));
    const QList<Thumbnail*> tiles = tab.tiles();
    QCOMPARE(tiles.size(), 1);
    Thumbnail* tile = tiles.at(0);
    const QString name = result(0).fileName;
    // The name really does contain markup, so the checks below would fail if it were shown as
    // HTML.
    QVERIFY(name.contains(QLatin1String("<b>")));
    // The name is shown as it is, also in the tooltip.
    QTextDocument tooltip;
    // The tooltip is read as HTML, so getting the name back as its plain text shows that the name
    // was escaped.
    tooltip.setHtml(tile->toolTip());
    QCOMPARE(tooltip.toPlainText(), name);
    QCOMPARE(tile->name(), name);
    // The length badge comes first, then the size.
    QCOMPARE(tile->badgeTexts(), QStringList({formatTime(5), formatSize(10, 1)}));
    // Its picture arrives and replaces the unknown one.
    QVERIFY(QTest::qWaitFor([&] { return !tile->pendingReply() && thumbnails->requestedIds.size() == 1; }, 5000));
    tab.waitForPictures();
    QImage expected = QImage::fromData(ThumbnailHandler::picture(thumbnails->requestedIds.at(0)));
    // The picture is scaled to fit 170 by 145 with its aspect ratio kept.
    QCOMPARE(tile->shownPicture().size(), expected.size().scaled(170, 145, Qt::KeepAspectRatio));
}

void TestSearchManager::thumbnailRequestsInFlight()
{
    // Held, so the test can see how many requests the client keeps open at a time.
    thumbnails->holding = true;
    auto window = openWindow();
    Tab tab(*window);
    QVERIFY(searchFor(tab, QStringLiteral("thumbfix")));
    QCOMPARE(tab.tiles().size(), 10);

    // Six at once, for results 2 to 7: results 0 and 1 have no picture and
    // cost nothing.
    QVERIFY(QTest::qWaitFor([&] { return thumbnails->pending() == 6; }, 5000));
    QTest::qWait(100);
    QCOMPARE(tab.tilesInFlight(), 6);
    QList<int> expected;
    for (int i = 2; i < 8; ++i)
        expected << thumbFiles.at(i).id;
    // The six requests may arrive in any order, so the ids are compared sorted.
    QCOMPARE(sorted(thumbnails->requestedIds), expected);
    QVERIFY(!tab.tiles().at(0)->pendingReply());
    QVERIFY(!tab.tiles().at(1)->pendingReply());

    // Each finished one makes room for exactly one more.
    for (int released = 1; released <= 8; ++released) {
        QVERIFY(thumbnails->releaseOne());
        const int requested = qMin(8, 6 + released);
        QVERIFY(QTest::qWaitFor([&] { return thumbnails->requestedIds.size() == requested; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return tab.tilesInFlight() == requested - released; }, 5000));
        QVERIFY(tab.tilesInFlight() <= 6);
        QVERIFY(thumbnails->pending() <= 6);
    }
    QVERIFY(QTest::qWaitFor([&] { return tab.tilesInFlight() == 0; }, 5000));
    tab.waitForPictures();
    expected << thumbFiles.at(8).id << thumbFiles.at(9).id;
    QCOMPARE(sorted(thumbnails->requestedIds), expected);
    // Every tile with an address shows its own picture, the others the unknown one.
    const QList<Thumbnail*> tiles = tab.tiles();
    const QSize unknownSize = tiles.at(0)->shownPicture().size();
    // The unknown picture is 145 by 145 px.
    QCOMPARE(unknownSize, QSize(145, 145));
    QCOMPARE(tiles.at(1)->shownPicture().size(), unknownSize);
    // The size of picture 1 is used as the expected size for every tile that has a picture.
    const QSize served = QImage::fromData(ThumbnailHandler::picture(1)).size();
    for (int i = 2; i < 10; ++i)
        QCOMPARE(tiles.at(i)->shownPicture().size(), served.scaled(170, 145, Qt::KeepAspectRatio));
    QTest::qWait(100);
    // After all the pictures arrive, nothing is fetched a second time.
    QCOMPARE(service->requestCount(QStringLiteral("thumbnail")), 8);
}

void TestSearchManager::thumbnailsOnlyFromWebAddresses()
{
    thumbnails->holding = true;
    auto window = openWindow();
    Tab tab(*window);
    QVERIFY(searchFor(tab, QStringLiteral("oddaddress")));
    const QList<Thumbnail*> tiles = tab.tiles();
    // Five tiles with refused addresses and the two with web addresses, in catalogue order.
    QCOMPARE(tiles.size(), 7);
    // Only the two http addresses are fetched; the others keep the unknown
    // picture and take no place among the six.
    QVERIFY(QTest::qWaitFor([&] { return thumbnails->pending() == 2; }, 5000));
    QTest::qWait(100);
    QCOMPARE(tab.tilesInFlight(), 2);
    for (int i = 0; i < 5; ++i)
        QVERIFY(!tiles.at(i)->pendingReply());
    QCOMPARE(service->requests().size(), 3); // the search and the two pictures
    QVERIFY(thumbnails->releaseOne());
    QVERIFY(thumbnails->releaseOne());
    QVERIFY(QTest::qWaitFor([&] { return tab.tilesInFlight() == 0; }, 5000));
    QTest::qWait(100);
    tab.waitForPictures();
    // A thumbnail given an empty picture shows the unknown one, which the five refused tiles are
    // compared with pixel for pixel.
    Thumbnail reference(-1, 0, QString(), QSize(180, 160));
    reference.setPicture(QByteArray());
    for (int i = 0; i < 5; ++i)
        QCOMPARE(tiles.at(i)->shownPicture().toImage(), reference.shownPicture().toImage());
    // Tile 5 has a web address, so it shows the picture that was fetched for it.
    QVERIFY(tiles.at(5)->shownPicture().toImage() != reference.shownPicture().toImage());
}

void TestSearchManager::newSearchAbortsThumbnails()
{
    thumbnails->holding = true;
    auto window = openWindow();
    Tab tab(*window);
    QVERIFY(searchFor(tab, QStringLiteral("thumbfix")));
    QVERIFY(QTest::qWaitFor([&] { return thumbnails->pending() == 6; }, 5000));
    // Two answers let two more requests go out: eight requested in all, six of them open.
    QVERIFY(thumbnails->releaseOne());
    QVERIFY(thumbnails->releaseOne());
    QVERIFY(QTest::qWaitFor([&] { return thumbnails->requestedIds.size() == 8; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return tab.tilesInFlight() == 6; }, 5000));
    // QPointers turn null when their tile is deleted, which the checks below use.
    const QList<QPointer<Thumbnail>> oldTiles = [&] {
        QList<QPointer<Thumbnail>> list;
        for (Thumbnail* tile : tab.tiles())
            list << tile;
        return list;
    }();

    // The result of the new search is held back a little, so that the tab
    // is seen between the two.
    service->setFault(QStringLiteral("search2"), StandInFault::delay(300).times(1));
    // One debug message is expected for each of the six open replies. QTest fails if an ignored
    // message is never printed.
    for (int i = 0; i < 6; ++i)
        QTest::ignoreMessage(QtDebugMsg, "New search, reply aborted");
    const int before = service->requestCount(QStringLiteral("search2"));
    tab.field->setText(QStringLiteral("sortfix"));
    tab.search->click();
    // Aborted at once: no tile has a reply any longer, and the grid is empty.
    for (const QPointer<Thumbnail>& tile : oldTiles)
        QVERIFY(!tile || !tile->pendingReply());
    QCOMPARE(tab.grid->rowCount(), 0);
    QVERIFY(tab.grid->isHidden());
    // The held connections are closed after the abort, so none is pending, and no new request was
    // made for the old grid.
    QVERIFY(QTest::qWaitFor([&] { return thumbnails->pending() == 0; }, 5000));
    QCOMPARE(thumbnails->requestedIds.size(), 8);

    // The new grid fetches its own pictures.
    thumbnails->holding = false;
    QVERIFY(waitForResult(tab, before));
    // The six "Sortfix" pictures come on top of the eight earlier requests.
    QVERIFY(QTest::qWaitFor([&] { return thumbnails->requestedIds.size() == 8 + 6; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return tab.tilesInFlight() == 0; }, 5000));
    for (const QPointer<Thumbnail>& tile : oldTiles)
        QVERIFY(!tile); // gone with their rows
}

void TestSearchManager::thumbnailsOnlyForShownGrid()
{
    auto window = openWindow();
    Tab tab(*window);
    // With the list shown, the result builds no grid and fetches no pictures.
    tab.listButton->click();
    QVERIFY(searchFor(tab, QStringLiteral("thumbfix")));
    QTest::qWait(100);
    QCOMPARE(service->requestCount(QStringLiteral("thumbnail")), 0);
    QCOMPARE(tab.grid->rowCount(), 0);

    // The grid is built when it is first shown, and its eight pictures are fetched then.
    tab.gridButton->click();
    QVERIFY(QTest::qWaitFor([&] { return service->requestCount(QStringLiteral("thumbnail")) == 8; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return tab.tilesInFlight() == 0; }, 5000));
    // Switching away and back reuses the built grid: the tile count and the request count stay the
    // same.
    tab.listButton->click();
    tab.gridButton->click();
    QTest::qWait(100);
    QCOMPARE(service->requestCount(QStringLiteral("thumbnail")), 8);
    QCOMPARE(tab.tiles().size(), 10);
}

void TestSearchManager::failedThumbnails_data()
{
    // The way each thumbnail reply fails, chosen in failedThumbnails.
    QTest::addColumn<QString>("kind");

    QTest::newRow("not found") << "404";
    QTest::newRow("no picture") << "garbage";
    QTest::newRow("empty body") << "empty";
    QTest::newRow("reply too large") << "large";
    QTest::newRow("picture too large") << "huge";
    QTest::newRow("connection closed") << "closed";
    // What a hostile server may send: each costs a careless decoder
    // gigabytes or minutes.
    QTest::newRow("text chunk declaring 1.5 GiB") << "text";
    QTest::newRow("JPEG of 10,000 scans") << "scans";
    QTest::newRow("GIF, screen 65535 x 256") << "gif";
    QTest::newRow("ICO around a PNG of 8192 x 2048") << "ico";
}

void TestSearchManager::failedThumbnails()
{
    QFETCH(QString, kind);

    // Any kind not named below becomes a closed connection.
    StandInFault fault;
    if (kind == QLatin1String("404")) {
        fault = StandInFault::httpError(404, "<html>missing</html>");
    } else if (kind == QLatin1String("garbage")) {
        fault = StandInFault::document(QByteArray("this is not a picture at all"));
    } else if (kind == QLatin1String("empty")) {
        fault = StandInFault::document(QByteArray());
    } else if (kind == QLatin1String("large")) {
        // A real picture with a tail that makes the reply too large.
        fault = StandInFault::document(ThumbnailHandler::picture(1) + QByteArray(PictureLimits::MaxThumbnailBytes + 1, 'x'));
    } else if (kind == QLatin1String("huge")) {
        fault = StandInFault::document(ThumbnailHandler::picture(1, PictureLimits::MaxThumbnailSide + 1, 1));
    } else if (kind == QLatin1String("text")) {
        fault = StandInFault::document(HostilePictures::pngWithHugeTextChunk());
    } else if (kind == QLatin1String("scans")) {
        const int side = PictureLimits::MaxThumbnailSide;
        // A progressive JPEG at the largest allowed side with 10,000 scans.
        fault = StandInFault::document(HostilePictures::progressiveJpeg(side, side, 10000));
    } else if (kind == QLatin1String("gif")) {
        fault = StandInFault::document(HostilePictures::gifWithWideScreen());
    } else if (kind == QLatin1String("ico")) {
        fault = StandInFault::document(HostilePictures::icoAroundPng(HostilePictures::flatPng(8192, 2048)));
    } else {
        fault = StandInFault::closeConnection();
    }
    // Every kind is sent with a picture content type, so the header does not set these replies
    // apart; the contents have to.
    fault.contentType = "image/png";
    // No times() limit: every thumbnail request gets this reply.
    service->setFault(QStringLiteral("thumbnail"), fault);

    auto window = openWindow();
    Tab tab(*window);
    QVERIFY(searchFor(tab, QStringLiteral("oddaddress web")));
    const QList<Thumbnail*> tiles = tab.tiles();
    QCOMPARE(tiles.size(), 2);
    QVERIFY(QTest::qWaitFor([&] { return service->requestCount(QStringLiteral("thumbnail")) == 2; }, 5000));
    // Up to ten seconds are allowed for the failures to finish.
    QVERIFY(QTest::qWaitFor([&] { return tab.tilesInFlight() == 0; }, 10000));
    tab.waitForPictures();

    // Both show the unknown picture, as a tile without an address does.
    Thumbnail reference(-1, 0, QString(), QSize(180, 160));
    reference.setPicture(QByteArray());
    for (const Thumbnail* tile : tiles)
        QCOMPARE(tile->shownPicture().toImage(), reference.shownPicture().toImage());
}

void TestSearchManager::pictureOfEarlierGridDropped()
{
    // Held, so no real picture arrives for either grid; the only pictures the tiles could show are
    // the slow ones handed over below.
    thumbnails->holding = true;
    auto window = openWindow();
    Tab tab(*window);
    QVERIFY(searchFor(tab, QStringLiteral("thumbfix")));
    QCOMPARE(tab.tiles().size(), 10);
    // Pictures that take a while to decode (a tenth of a second or so each,
    // two at a time) for every tile; a new search comes before they are all
    // ready, and its grid has none of its own pictures yet.
    const int side = PictureLimits::MaxThumbnailSide;
    const QByteArray slow = HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans);
    // The slow picture passes ThumbnailCheck, so it is only the change of grid that can keep it
    // off the tiles.
    QVERIFY(ThumbnailCheck::check(slow).accepted());
    // Each of the ten pictures goes straight to the decoder for tile i of the first grid.
    for (int i = 0; i < 10; ++i)
        tab.manager->showThumbnail(i, slow);
    // The six held requests of the first grid are aborted by the new search.
    for (int i = 0; i < 6; ++i)
        QTest::ignoreMessage(QtDebugMsg, "New search, reply aborted");
    // The same term gives a new grid of ten tiles at the same indexes, so a late decode that went
    // by index alone would land on the new tiles.
    QVERIFY(searchFor(tab, QStringLiteral("thumbfix")));
    QCOMPARE(tab.tiles().size(), 10);
    tab.waitForPictures();
    QTest::qWait(50);
    // Once every decode has finished and its result has been delivered, each new tile still shows
    // the unknown picture.
    for (const Thumbnail* tile : tab.tiles())
        QVERIFY(showsUnknown(tile));
}

void TestSearchManager::fetchingWaitsForSlowDecodes()
{
    // Pictures that take a while each to decode, served at once: fetching
    // runs no further ahead of the decodes than the requests in flight and
    // the pictures waiting for their decode allow, so that the bytes of
    // fetched pictures cannot pile up.
    const int side = PictureLimits::MaxThumbnailSide;
    // A flat PNG at the largest allowed side, served at once for every thumbnail request, so the
    // decoding is slower than the fetching.
    StandInFault slow = StandInFault::document(HostilePictures::flatPng(side, side));
    slow.contentType = "image/png";
    service->setFault(QStringLiteral("thumbnail"), slow);
    auto window = openWindow();
    Tab tab(*window);
    // Index 2 gives 40 a page, so all 30 "Slowfix" files come on one page.
    tab.paging->setCurrentIndex(2); // 40 a page
    QVERIFY(searchFor(tab, QStringLiteral("slowfix")));
    const QList<Thumbnail*> tiles = tab.tiles();
    QCOMPARE(tiles.size(), 30);

    int furthestAhead = 0;
    // On each poll, the requests made so far minus the tiles showing a picture is how far the
    // fetching runs ahead of the decoding; the largest value seen is kept. The wait ends once all
    // 30 tiles show a picture, or after 30 s.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const int shown = int(std::count_if(tiles.begin(), tiles.end(),
                                                [](const Thumbnail* tile) { return !showsUnknown(tile); }));
            furthestAhead = qMax(furthestAhead, service->requestCount(QStringLiteral("thumbnail")) - shown);
            return shown == tiles.size();
        },
        30000));
    // The limit is twice SearchManager::MaxThumbnailRequests: the requests in flight plus the
    // pictures waiting for their decode.
    QVERIFY2(furthestAhead <= 2 * SearchManager::MaxThumbnailRequests, qPrintable(QString::number(furthestAhead)));
    QCOMPARE(service->requestCount(QStringLiteral("thumbnail")), 30);
}

// ---------------------------------------------------------------------------

void TestSearchManager::storedViewSettings_data()
{
    // Stored settings for the view, the file type and the page size; a null view means nothing is
    // stored, as in a new store.
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QString>("pageSize");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<int>("pageSizeIndex");

    QTest::newRow("defaults of a new store") << QString() << QString() << QString() << true << 0 << 0;
    QTest::newRow("list, archives, 40") << "0" << "3" << "2" << false << 3 << 2;
    QTest::newRow("grid, images, 80") << "1" << "4" << "3" << true << 4 << 3;
    // A type index of 9 comes out as 0 and a page-size index of -1 comes out as 1; the grid view
    // is still taken from the stored view.
    QTest::newRow("indexes the boxes do not have") << "1" << "9" << "-1" << true << 0 << 1;
}

void TestSearchManager::storedViewSettings()
{
    QFETCH(QString, view);
    QFETCH(QString, fileType);
    QFETCH(QString, pageSize);
    QFETCH(bool, grid);
    QFETCH(int, typeIndex);
    QFETCH(int, pageSizeIndex);

    // Nothing is written for the defaults row, so the window reads a store with no such settings.
    if (!view.isNull()) {
        QVERIFY(g_db->setConfiguration(SEARCH_THUMBNAILS_VIEW, view));
        QVERIFY(g_db->setConfiguration(SEARCH_FILETYPE, fileType));
        QVERIFY(g_db->setConfiguration(SEARCH_PAGESIZE, pageSize));
    }
    {
        // The window is built on the stack without being shown, in its own scope, so it is gone
        // before the stored values are read.
        MainWindow window(false, false);
        Tab tab(window);
        QCOMPARE(tab.gridButton->isChecked(), grid);
        QCOMPARE(tab.listButton->isChecked(), !grid);
        QCOMPARE(tab.grid->isHidden(), !grid);
        QCOMPARE(tab.list->isHidden(), grid);
        QVERIFY(tab.info->isHidden());
        QCOMPARE(tab.fileType->currentIndex(), typeIndex);
        QCOMPARE(tab.paging->currentIndex(), pageSizeIndex);
        QTest::qWait(50);
        // Reading the stored settings does not start a search.
        QCOMPARE(service->requestCount(QStringLiteral("search2")), 0);

        // The quit path writes back what the tab shows.
        QCOMPARE(runUntilQuit([&] { QVERIFY(QMetaObject::invokeMethod(&window, "closeApplication")); }), 0);
    }
    // What is stored is what the tab showed, so indexes the boxes did not have are replaced by the
    // ones used.
    QCOMPARE(g_db->getConfiguration(SEARCH_THUMBNAILS_VIEW), grid ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(g_db->getConfiguration(SEARCH_FILETYPE), QString::number(typeIndex));
    QCOMPARE(g_db->getConfiguration(SEARCH_PAGESIZE), QString::number(pageSizeIndex));
}

void TestSearchManager::pageSizeBoxWideEnough()
{
    auto window = openWindow();
    Tab tab(*window);
    tab.tabs->setCurrentIndex(2);
    // The box is only checked once the search tab is shown and the box is visible.
    QVERIFY(QTest::qWaitFor([&] { return tab.paging->isVisible(); }, 2000));
    QCoreApplication::processEvents();
    // Every item fits: the box gets at least the width it asks for, which
    // is made from its widest item in its own font.
    QVERIFY2(tab.paging->width() >= tab.paging->sizeHint().width(),
             qPrintable(QStringLiteral("%1 < %2").arg(tab.paging->width()).arg(tab.paging->sizeHint().width())));
    // The box must be wider than the "80" text, drawn in the box's own font.
    QVERIFY(tab.paging->width() > tab.paging->fontMetrics().horizontalAdvance(QStringLiteral("80")));
}

void TestSearchManager::typeBoxWidthPerLanguage_data()
{
    // The language the window is built in, and the language it is switched to.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("en to cs") << "en" << "cs";
    QTest::newRow("en to sk") << "en" << "sk";
    QTest::newRow("en to pl") << "en" << "pl";
    QTest::newRow("pl to en") << "pl" << "en";
}

// The file-type box after a live switch of language is as wide as it is in
// a window built in that language, and its longest item fits into it.
void TestSearchManager::typeBoxWidthPerLanguage()
{
    QFETCH(QString, from);
    QFETCH(QString, to);

    // A null translator for English: nothing is installed, and the window is built in the source
    // texts.
    std::unique_ptr<QTranslator> before = builtTranslation(from);
    if (before)
        QVERIFY(QCoreApplication::installTranslator(before.get()));
    auto window = openWindow();
    Tab tab(*window);
    // A width of -1 would mean the box was not visible.
    QCOMPARE(typeBoxWidth(tab) > 0, true);

    // The switch as the settings dialog makes it: the new translation in,
    // the old one out, and the change-of-language events delivered.
    std::unique_ptr<QTranslator> after = builtTranslation(to);
    if (after)
        QVERIFY(QCoreApplication::installTranslator(after.get()));
    before.reset();
    // Delivers the posted change-of-language events, so the window retranslates itself before its
    // widths are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    // The first item is translated in the MainWindow context, which shows that the box was filled
    // again in the new language.
    QCOMPARE(tab.fileType->itemText(0), QCoreApplication::translate("MainWindow", "All"));
    const int switched = typeBoxWidth(tab);
    const QString clipped = longestClippedItem(tab.fileType);
    // The switched window is destroyed before the fresh one is built in the same language, which
    // is then compared with it.
    window.reset();

    auto fresh = openWindow();
    Tab freshTab(*fresh);
    const int built = typeBoxWidth(freshTab);
    QCOMPARE(switched, built);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
    QVERIFY2(longestClippedItem(freshTab.fileType).isEmpty(), qPrintable(longestClippedItem(freshTab.fileType)));
}

void TestSearchManager::languageChange()
{
    auto window = openWindow();
    Tab tab(*window);
    tab.listButton->click();
    // File type 0 is set before the search and again after it. The index does not change, so no
    // new search goes out.
    tab.fileType->setCurrentIndex(0);
    QVERIFY(searchFor(tab, QStringLiteral("nothing-matches-this")));
    tab.fileType->setCurrentIndex(0);
    QCOMPARE(tab.info->text(), QStringLiteral("No files match your query"));

    // Texts from the SearchManager context come out with "[xx] " in front, as the expected texts
    // below show.
    MarkingTranslator translator("SearchManager", QStringLiteral("[xx] "));
    const int before = service->requestCount(QStringLiteral("search2"));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // QTRY_COMPARE waits for the change-of-language event, which rewrites the info line in the new
    // language; removing the translator rewrites it back.
    QTRY_COMPARE(tab.info->text(), QStringLiteral("[xx] No files match your query"));
    QVERIFY(QCoreApplication::removeTranslator(&translator));
    QTRY_COMPARE(tab.info->text(), QStringLiteral("No files match your query"));
    // The tab title shows the form's title until the next result.
    QCOMPARE(tab.tabs->tabText(2), QStringLiteral("Search results"));
    QTest::qWait(50);
    // A language change does not send a search.
    QCOMPARE(service->requestCount(QStringLiteral("search2")), before);

    // While searching the line says so, in the new language too.
    service->setFault(QStringLiteral("search2"), StandInFault::delay(500).times(1));
    tab.field->setText(QStringLiteral("ninetyfive"));
    tab.search->click();
    QVERIFY(QCoreApplication::installTranslator(&translator));
    QTRY_COMPARE(tab.info->text(), QStringLiteral("[xx] Search in progress..."));
    QVERIFY(waitForResult(tab, before));
    // The result title is made in the installed language and counts all 95 files, because type 0
    // is unchanged.
    QCOMPARE(tab.tabs->tabText(2), QStringLiteral("[xx] Search results (95)"));
    // The translator lives on the stack, so it is removed before it goes out of scope.
    QVERIFY(QCoreApplication::removeTranslator(&translator));
}

// Creates the application object that the widgets need and runs every test slot of
// TestSearchManager.
QTEST_MAIN(TestSearchManager)
#include "tst_searchmanager.moc"
