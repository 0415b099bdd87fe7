// The designer forms (main window, about box, links dialog) and the item
// delegate of the tables: initial state, texts and their translation
// contexts, tab order, connections, and the delegate's missing focus frame.

#include "tests/support/MarkingTranslator.h"
#include "ui/AboutDialog.h"
#include "transfer/ItemRoles.h"
#include "ui/CustomItemDelegate.h"
#include "ui/PasteDialog.h"
#include "ui_MainWindow.h"
#include "ui_aboutDialog.h"
#include "ui_pasteDialog.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>

#include <memory>

namespace {

// Stands in for MainWindow: the slots the form connects to by name, with the
// same signatures (including the two default arguments), recording each call.
class FormHost : public QMainWindow
{
    Q_OBJECT

public:
    // Each slot appends its own name here in call order, so a test compares the whole list: a
    // missing connection leaves it empty, and a doubled connection shows the same entry twice.
    QStringList calls;

private slots:
    // These slots are private, yet the form's string-based connections still reach them, because
    // such connections look slots up by signature through the meta-object and ignore C++ access.
    void pressedDownloadStart() { calls << QStringLiteral("pressedDownloadStart"); }
    void pressedDownloadPause() { calls << QStringLiteral("pressedDownloadPause"); }
    void pressedDownloadStop() { calls << QStringLiteral("pressedDownloadStop"); }
    void pressedDownloadDelete() { calls << QStringLiteral("pressedDownloadDelete"); }
    void pressedPaste() { calls << QStringLiteral("pressedPaste"); }
    void pressedDownloadMoveDown() { calls << QStringLiteral("pressedDownloadMoveDown"); }
    void pressedDownloadMoveUp() { calls << QStringLiteral("pressedDownloadMoveUp"); }
    void pressedUploadChoose() { calls << QStringLiteral("pressedUploadChoose"); }
    // A signal with only the value argument reaches this slot with running left at -1. Setting the
    // slider to 500 therefore records "changedDownloadLimit(500,-1)".
    void changedDownloadLimit(int value, int running = -1)
    {
        calls << QStringLiteral("changedDownloadLimit(%1,%2)").arg(value).arg(running);
    }
    void pressedUploadStart() { calls << QStringLiteral("pressedUploadStart"); }
    void pressedUploadDelete() { calls << QStringLiteral("pressedUploadDelete"); }
    void pressedUploadStop() { calls << QStringLiteral("pressedUploadStop"); }
    void pressedLogin() { calls << QStringLiteral("pressedLogin"); }
    void pressedSettings() { calls << QStringLiteral("pressedSettings"); }
    void pressedAbout() { calls << QStringLiteral("pressedAbout"); }
    void pressedHelp() { calls << QStringLiteral("pressedHelp"); }
    void pressedPriceList() { calls << QStringLiteral("pressedPriceList"); }
    void closeApplication() { calls << QStringLiteral("closeApplication"); }
    // The tab widget passes the new index as tab. Switching to the third page records
    // "checkSortConditions(2)".
    void checkSortConditions(int tab = 0) { calls << QStringLiteral("checkSortConditions(%1)").arg(tab); }
};

// setupUi builds every widget as a child of window, so window owns them and ui holds plain
// pointers. Each test gets a fresh form by declaring one of these. window is declared first, so it
// exists before the constructor body runs setupUi on it.
struct MainForm
{
    FormHost window;
    Ui_MainWindow ui;
    MainForm() { ui.setupUi(&window); }
};

// Names the form creates disabled. Every other name in kFormWidgets is expected to start enabled.
const char* const kDisabledAtStart[] = {
    "btnDownloadStart", "btnDownloadPause", "btnDownloadStop", "btnMoveUp", "btnMoveDown",
    "btnDownloadDelete", "btnUploadStart", "btnUploadStop", "btnUploadDelete",
};

// Every named widget of the form (the members of Ui_MainWindow that are widgets).
const char* const kFormWidgets[] = {
    "centralWidget", "btnLogin", "btnPriceList", "btnPaste", "btnSettings", "btnHelp", "line_4",
    "btnQuit", "lineEditSearch", "btnSearch", "tabWidget", "tabDownload", "btnDownloadStart",
    "btnDownloadPause", "btnDownloadStop", "line", "btnMoveUp", "btnMoveDown", "label",
    "sliderDownloadLimit", "labelDownloadLimit", "btnDownloadDelete", "tableDownload", "tabUpload",
    "btnUploadChoose", "line_3", "btnUploadStart", "btnUploadStop", "btnUploadDelete",
    "tableUpload", "tabSearch", "btnSearchChoose", "line_2", "btnSearchListView",
    "btnSearchThumbnailsView", "label_2", "comboFileType", "label_3", "comboPaging",
    "btnSearchPrevious", "btnSearchGoPage", "lineEditSearchCurrentPage", "label_5",
    "labelSearchTotalPages", "btnSearchNext", "labelInfoText", "tableSearchListView",
    "tableSearchThumbnailsView", "statusBar", "menu",
};

// Renders one cell holding "file.bin" into a white 120×24 image through the given delegate.
// Enabled and Active are always added, so the active palette group applies. Highlight colours are
// fixed, so the selection fill has a known colour. Comparing images from two calls shows whether a
// state changes the drawing.
QImage paintCell(QAbstractItemDelegate& delegate, QStyle::State state)
{
    // The model lives only for this call, and the index handed to paint stays valid only while it
    // does.
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("file.bin")));
    QImage image(120, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 120, 24);
    option.state = state | QStyle::State_Enabled | QStyle::State_Active;
    option.palette.setColor(QPalette::Highlight, QColor(51, 153, 255));
    option.palette.setColor(QPalette::HighlightedText, Qt::white);
    // Lets a selected cell take the highlight over its whole rectangle, not only behind the text.
    // delegateKeepsSelection samples a pixel past the text that relies on this.
    option.showDecorationSelected = true;
    option.font = QApplication::font();
    // Metrics are taken from the same font the option carries, so the text is laid out with that
    // font.
    option.fontMetrics = QFontMetrics(option.font);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    // The painter is ended before the image is returned, so all drawing is finished first.
    painter.end();
    return image;
}

} // namespace

// Each test builds its own form, dialog or table, so no state carries from one test to the next;
// init runs before each test function.
class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, and once per data row for data-driven tests.
    void init();

    // Main window form
    void setupRunsNoSlot();
    void namedWidgetsExistEnabledAndShown_data();
    void namedWidgetsExistEnabledAndShown();
    void sliderRangeAndKeys_data();
    void sliderRangeAndKeys();
    void pageField();
    void combos();
    void tables_data();
    void tables();
    void tabs();
    void texts_data();
    void texts();
    void menus();
    void tabOrder();
    void connections_data();
    void connections();
    void retranslateUsesFormContext();
    void icons_data();
    void icons();

    // About box
    void aboutBox();
    void aboutLink_data();
    void aboutLink();
    void aboutLinkFromSetting();
    void aboutTextsContext();

    // Links dialog
    void pasteDialog();
    void pasteTabMovesFocus();
    void pasteButtons_data();
    void pasteButtons();
    void splitLinks_data();
    void splitLinks();

    // Item delegate
    void delegateDrawsNoFocusFrame();
    void delegateKeepsSelection();
    void delegatePaintsProgressBar_data();
    void delegatePaintsProgressBar();
    void tablesDrawNoFocusFrame_data();
    void tablesDrawNoFocusFrame();
};

void TestMainForm::init()
{
    // A misspelt slot or signal in a form only shows as a warning at run time.
    QTest::failOnWarning(QRegularExpression(
        QStringLiteral("QObject::connect|connectSlotsByName|setTabOrder|QLayout|QWidget::")));
}

// setupUi sets initial values on the slider, tabs and combos. The empty call list shows that none
// of that setup reaches a host slot.
void TestMainForm::setupRunsNoSlot()
{
    MainForm f;
    QCOMPARE(f.window.calls, QStringList());
    QCOMPARE(f.window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("Brivantel"));
    QCOMPARE(f.window.size(), QSize(800, 600));
    QVERIFY(f.window.autoFillBackground());
    QCOMPARE(f.window.locale(), QLocale(QLocale::English, QLocale::UnitedKingdom));
    // The pointer checks show that setupUi installed the form's own central widget, status bar and
    // menu bar into the main window.
    QCOMPARE(f.window.centralWidget(), f.ui.centralWidget);
    QCOMPARE(f.window.statusBar(), f.ui.statusBar);
    QCOMPARE(f.window.menuBar(), f.ui.menu);
}

// One row per name in kFormWidgets. enabled is false exactly when the name also appears in
// kDisabledAtStart: "btnMoveUp" gives false, "btnLogin" gives true.
void TestMainForm::namedWidgetsExistEnabledAndShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    for (const char* name : kFormWidgets) {
        bool enabled = true;
        // The && keeps enabled false once any entry matches, so later mismatches cannot turn it
        // back.
        for (const char* off : kDisabledAtStart)
            enabled = enabled && qstrcmp(name, off) != 0;
        QTest::newRow(name) << QString::fromLatin1(name) << enabled;
    }
}

void TestMainForm::namedWidgetsExistEnabledAndShown()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    MainForm f;
    // findChildren searches recursively by object name. A count of one means the name exists and
    // is unique in the window; a duplicated name would give two.
    const QList<QWidget*> found = f.window.findChildren<QWidget*>(name);
    QCOMPARE(found.size(), 1);
    QWidget* w = found.first();
    // isEnabled also turns false under a disabled ancestor, so this checks the widget's effective
    // state.
    QCOMPARE(w->isEnabled(), enabled);
    // The stack of the tab widget hides the pages that are not current; the
    // form itself hides nothing but table headers.
    if (w != f.ui.tabUpload && w != f.ui.tabSearch)
        QVERIFY2(!w->isHidden(), qPrintable(name));
}

// Rows follow the slider settings checked in the test: range 20 to 30720, single step 10, page
// step 1000. From 30000, Page Up would give 31000 and clamps to 30720. From 500, Page Down would
// give -500 and clamps to 20. Left from 30720 gives 30710.
void TestMainForm::sliderRangeAndKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    QTest::newRow("left from max") << 30720 << int(Qt::Key_Left) << 30710;
    QTest::newRow("right at max stays") << 30720 << int(Qt::Key_Right) << 30720;
    QTest::newRow("page down from max") << 30720 << int(Qt::Key_PageDown) << 29720;
    QTest::newRow("page up near max clamps") << 30000 << int(Qt::Key_PageUp) << 30720;
    QTest::newRow("page down near min clamps") << 500 << int(Qt::Key_PageDown) << 20;
    QTest::newRow("left at min stays") << 20 << int(Qt::Key_Left) << 20;
    QTest::newRow("right from min") << 20 << int(Qt::Key_Right) << 30;
    QTest::newRow("home") << 12345 << int(Qt::Key_Home) << 20;
    QTest::newRow("end") << 12345 << int(Qt::Key_End) << 30720;
}

// The range, steps and start value are asserted first, because every row's expected value depends
// on them.
void TestMainForm::sliderRangeAndKeys()
{
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);
    MainForm f;
    QSlider* s = f.ui.sliderDownloadLimit;
    QCOMPARE(s->minimum(), 20);
    QCOMPARE(s->maximum(), 30720);
    QCOMPARE(s->singleStep(), 10);
    QCOMPARE(s->pageStep(), 1000);
    QCOMPARE(s->value(), 30720);
    QCOMPARE(s->orientation(), Qt::Horizontal);
    QCOMPARE(f.ui.labelDownloadLimit->text(), QStringLiteral("Unlimited"));
    // setValue moves the slider to the row's starting point; the key then moves it from there.
    s->setValue(start);
    // The key press and release go straight to the slider, so the window need not be shown or
    // focused.
    QTest::keyClick(s, Qt::Key(key));
    QCOMPARE(s->value(), expected);
}

// maxLength 3 makes the line edit refuse further typing: of "12345" only "123" stays. The field
// also starts at "0", matching the total-pages label.
void TestMainForm::pageField()
{
    MainForm f;
    QLineEdit* page = f.ui.lineEditSearchCurrentPage;
    QCOMPARE(page->text(), QStringLiteral("0"));
    QCOMPARE(page->maxLength(), 3);
    // The field takes no drops, so text can reach it only by typing or by code.
    QVERIFY(!page->acceptDrops());
    QCOMPARE(f.ui.labelSearchTotalPages->text(), QStringLiteral("0"));
    QCOMPARE(f.ui.label_5->text(), QStringLiteral("/"));
    page->clear();
    QTest::keyClicks(page, QStringLiteral("12345"));
    QCOMPARE(page->text(), QStringLiteral("123"));

    QCOMPARE(f.ui.lineEditSearch->maxLength(), 255);
    QCOMPARE(f.ui.lineEditSearch->text(), QString());
    // Both view buttons are checkable but start unchecked, so neither view is marked as chosen in
    // the form itself.
    QVERIFY(!f.ui.btnSearchListView->isChecked());
    QVERIFY(!f.ui.btnSearchThumbnailsView->isChecked());
    QVERIFY(f.ui.btnSearchListView->isCheckable());
    QVERIFY(f.ui.btnSearchThumbnailsView->isCheckable());
}

// The lambda collects item texts in order, so the check covers the items, their order and their
// count.
void TestMainForm::combos()
{
    MainForm f;
    auto items = [](const QComboBox* c) {
        QStringList l;
        for (int i = 0; i < c->count(); ++i)
            l << c->itemText(i);
        return l;
    };
    QCOMPARE(items(f.ui.comboFileType),
             (QStringList{"All", "Video", "Audio", "Archives", "Images"}));
    QCOMPARE(f.ui.comboFileType->currentIndex(), 0);
    QCOMPARE(items(f.ui.comboPaging), (QStringList{"10", "20", "40", "80"}));
    // Index 1 of "10", "20", "40", "80" is the default, so "20" results per page shows at start.
    QCOMPARE(f.ui.comboPaging->currentIndex(), 1);
    QCOMPARE(f.ui.comboPaging->currentText(), QStringLiteral("20"));
    QVERIFY(!f.ui.comboPaging->isEditable());
}

// One row per table, with values in the order of the columns added here. sectionWidth -1 leaves
// the default width unchecked, and noPenGrid is checked only when true. The thumbnail grid has no
// headers, so its column count is 0 and its header is hidden.
void TestMainForm::tables_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<bool>("centredTitles");
    QTest::addColumn<bool>("transferPalette");
    QTest::addColumn<bool>("alternating");
    QTest::addColumn<bool>("wholeRows");
    QTest::addColumn<bool>("showGrid");
    QTest::addColumn<bool>("noPenGrid");
    QTest::addColumn<bool>("horizontalHeader");
    QTest::addColumn<int>("sectionWidth"); // -1: the toolkit's default
    QTest::addColumn<int>("rowHeight");
    QTest::addColumn<bool>("sortIndicator");
    QTest::addColumn<bool>("cornerButton");
    QTest::addColumn<bool>("perPixel");
    QTest::addColumn<int>("minimumWidth");

    // In this row the eighth value, true, is horizontalHeader. The -1 after it skips the section
    // width, and 20 is the row height.
    QTest::newRow("download")
        << "tableDownload"
        << QStringList{"Status", "Name", "Total size", "Downloaded", "Progress", "Speed", "ETA",
                       "File path", "Url"}
        << true << true << true << true << false << false << true << -1 << 20 << true << false
        << false << 0;
    QTest::newRow("upload")
        << "tableUpload"
        << QStringList{"Status", "Name", "Total size", "Uploaded", "Progress", "Speed", "ETA",
                       "File path", "New url"}
        << false << true << true << true << false << false << true << -1 << 20 << true << true
        << false << 776;
    // Here showGrid and noPenGrid are both true: the grid is switched on but drawn with no pen, so
    // no lines appear.
    QTest::newRow("search list")
        << "tableSearchListView" << QStringList{"Name", "Size", "Length", "Url"} << false << false
        << true << true << true << true << true << 100 << 20 << false << true << false << 0;
    QTest::newRow("thumbnail grid")
        << "tableSearchThumbnailsView" << QStringList{} << false << false << false << false
        << false << true << false << 180 << 160 << false << false << true << 0;
}

void TestMainForm::tables()
{
    QFETCH(QString, name);
    QFETCH(QStringList, headers);
    QFETCH(bool, centredTitles);
    QFETCH(bool, transferPalette);
    QFETCH(bool, alternating);
    QFETCH(bool, wholeRows);
    QFETCH(bool, showGrid);
    QFETCH(bool, noPenGrid);
    QFETCH(bool, horizontalHeader);
    QFETCH(int, sectionWidth);
    QFETCH(int, rowHeight);
    QFETCH(bool, sortIndicator);
    QFETCH(bool, cornerButton);
    QFETCH(bool, perPixel);
    QFETCH(int, minimumWidth);

    MainForm f;
    auto* t = f.window.findChild<QTableWidget*>(name);
    QVERIFY(t);
    QCOMPARE(t->rowCount(), 0);
    QCOMPARE(t->columnCount(), int(headers.size()));
    for (int c = 0; c < headers.size(); ++c) {
        QTableWidgetItem* h = t->horizontalHeaderItem(c);
        QVERIFY(h);
        QCOMPARE(h->text(), headers.at(c));
        // For rows with centredTitles false, any alignment other than exactly centred passes.
        QCOMPARE(h->textAlignment() == Qt::AlignCenter, centredTitles);
    }
    // All four tables take focus by click only. The ring check in tabOrder therefore does not
    // require them, though their place in the chain is still listed there.
    QCOMPARE(t->focusPolicy(), Qt::ClickFocus);
    // Equality with exactly DoubleClicked rules out any other edit trigger, such as typing or
    // selecting.
    QCOMPARE(t->editTriggers(), QAbstractItemView::EditTriggers(QAbstractItemView::DoubleClicked));
    QCOMPARE(t->alternatingRowColors(), alternating);
    QCOMPARE(t->selectionBehavior(),
             wholeRows ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    QCOMPARE(t->showGrid(), showGrid);
    if (noPenGrid)
        QCOMPARE(t->gridStyle(), Qt::NoPen);
    // The search tab fills the list row by row and takes row i as result i,
    // so no table may reorder its rows by itself.
    QVERIFY(!t->isSortingEnabled());
    QCOMPARE(t->isCornerButtonEnabled(), cornerButton);
    // Only the thumbnail grid hides its horizontal header. None of the tables shows row numbers.
    QCOMPARE(t->horizontalHeader()->isHidden(), !horizontalHeader);
    QVERIFY(t->verticalHeader()->isHidden());
    // A section width is asserted only for rows that give a positive value.
    if (sectionWidth > 0)
        QCOMPARE(t->horizontalHeader()->defaultSectionSize(), sectionWidth);
    QCOMPARE(t->verticalHeader()->defaultSectionSize(), rowHeight);
    QCOMPARE(t->horizontalHeader()->isSortIndicatorShown(), sortIndicator);
    // The last column stretches to fill the width, but this is checked only where the header is
    // shown.
    if (horizontalHeader)
        QVERIFY(t->horizontalHeader()->stretchLastSection());
    // Both scroll directions must use the same mode: per pixel for the thumbnail grid, per item
    // elsewhere.
    const auto scroll = perPixel ? QAbstractItemView::ScrollPerPixel : QAbstractItemView::ScrollPerItem;
    QCOMPARE(t->verticalScrollMode(), scroll);
    QCOMPARE(t->horizontalScrollMode(), scroll);
    QCOMPARE(t->minimumWidth(), minimumWidth);

    const QPalette p = t->palette();
    // Checking all three colour groups keeps the table white when the window is inactive or the
    // table disabled. The highlight colours are checked only on the download and upload tables.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(p.color(group, QPalette::Base), QColor(Qt::white));
        QCOMPARE(p.color(group, QPalette::Button), QColor(Qt::white));
        QCOMPARE(p.color(group, QPalette::Window), QColor(Qt::white));
        if (transferPalette) {
            QCOMPARE(p.color(group, QPalette::Highlight), QColor(51, 153, 255));
            QCOMPARE(p.color(group, QPalette::HighlightedText), QColor(Qt::white));
        }
    }
}

// The page order is fixed as download, upload, search. The first page is current at start.
void TestMainForm::tabs()
{
    MainForm f;
    QTabWidget* tabs = f.ui.tabWidget;
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->widget(0), f.ui.tabDownload);
    QCOMPARE(tabs->widget(1), f.ui.tabUpload);
    QCOMPARE(tabs->widget(2), f.ui.tabSearch);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Downloaded files"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Uploaded files"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Search results"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabPosition(), QTabWidget::North);
    QCOMPARE(tabs->elideMode(), Qt::ElideNone);
    QVERIFY(tabs->usesScrollButtons());
    // The style sheet must match exactly, so any added rule breaks the check.
    QCOMPARE(tabs->styleSheet(), QStringLiteral("QTabBar::tab { height: 30px;}"));
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // QColor(202, 224, 255) is the same colour as #cae0ff, which retranslateUsesFormContext
        // expects in the central widget's and status bar's style sheets.
        QCOMPARE(tabs->palette().color(group, QPalette::Window), QColor(202, 224, 255));
        QCOMPARE(tabs->palette().color(group, QPalette::Highlight), QColor(51, 153, 255));
    }
    QCOMPARE(f.ui.labelInfoText->text(), QStringLiteral("Search in progress..."));
}

// Each row names an object, a Qt property and its untranslated text. Row names read
// object.property, for example "btnLogin.toolTip". Icon-only buttons appear only with their tool
// tips.
void TestMainForm::texts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");
    struct Row { const char* object; const char* property; const char* text; };
    const Row rows[] = {
        {"actionSettings", "text", "Settings"},
        {"actionAbout", "text", "About Brivantel"},
        {"actionLogin", "text", "Sign in"},
        {"btnLogin", "toolTip", "Sign in user"},
        {"btnLogin", "text", "Sign in"},
        {"btnPriceList", "toolTip", "Open price information page"},
        {"btnPriceList", "text", "Pricelist"},
        {"btnPaste", "toolTip", "Load files from links"},
        {"btnPaste", "text", "Links"},
        {"btnSettings", "toolTip", "Application settings"},
        {"btnSettings", "text", "Settings"},
        {"btnHelp", "toolTip", "Open help page"},
        {"btnHelp", "text", "Help"},
        {"btnQuit", "toolTip", "Quit application"},
        {"btnQuit", "text", "Quit"},
        {"lineEditSearch", "placeholderText", "Search millions of files..."},
        {"btnSearch", "toolTip", "Search"},
        {"btnDownloadStart", "toolTip", "Start"},
        {"btnDownloadPause", "toolTip", "Pause"},
        {"btnDownloadStop", "toolTip", "Stop"},
        {"btnMoveUp", "toolTip", "Move up"},
        {"btnMoveDown", "toolTip", "Move down"},
        {"label", "text", "Limit:"},
        {"sliderDownloadLimit", "toolTip", "Limit downloading speed"},
        {"labelDownloadLimit", "text", "Unlimited"},
        {"btnDownloadDelete", "toolTip", "Remove"},
        {"btnUploadChoose", "toolTip", "Choose files"},
        {"btnUploadStart", "toolTip", "Start"},
        {"btnUploadStop", "toolTip", "Stop"},
        {"btnUploadDelete", "toolTip", "Remove"},
        {"btnSearchChoose", "toolTip", "Add selected for download"},
        {"btnSearchListView", "toolTip", "List"},
        {"btnSearchThumbnailsView", "toolTip", "Thumbnails"},
        {"label_2", "text", "Type"},
        {"comboFileType", "toolTip", "Choose type of searched files"},
        {"label_3", "text", "Results per page"},
        {"comboPaging", "toolTip", "Results per page"},
        {"btnSearchPrevious", "toolTip", "Previous page"},
        {"btnSearchGoPage", "toolTip", "Jump to page"},
        {"btnSearchGoPage", "text", "Go"},
        {"btnSearchNext", "toolTip", "Next page"},
        {"labelInfoText", "text", "Search in progress..."},
    };
    for (const Row& r : rows) {
        // addRow formats the row name from the two C strings, so every row has a distinct name.
        QTest::addRow("%s.%s", r.object, r.property)
            << QString::fromLatin1(r.object) << QByteArray(r.property) << QString::fromLatin1(r.text);
    }
}

void TestMainForm::texts()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);
    MainForm f;
    // findChild with QObject also finds the actions, which are children of the window and not
    // widgets.
    QObject* o = f.window.findChild<QObject*>(object);
    QVERIFY(o);
    // The property is read by name through the meta-object, so text, toolTip and placeholderText
    // are all handled alike.
    QCOMPARE(o->property(property.constData()).toString(), text);

    // The same text goes through the translation context "MainWindow".
    MarkingTranslator translator("MainWindow");
    QCoreApplication::installTranslator(&translator);
    // retranslateUi sets every translatable text again through the installed translators. The
    // expected result is the source text with "TR:" in front.
    f.ui.retranslateUi(&f.window);
    const QString translated = o->property(property.constData()).toString();
    // The translator is removed before the comparison, because a failing QCOMPARE returns at once
    // and would otherwise leave it installed for later tests.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(translated, QStringLiteral("TR:") + text);
}

// The menu bar holds exactly three menus in a fixed order, each with a single action.
void TestMainForm::menus()
{
    MainForm f;
    const QList<QAction*> top = f.ui.menu->actions();
    QCOMPARE(top.size(), 3);
    QCOMPARE(top.at(0), f.ui.menuAccount->menuAction());
    QCOMPARE(top.at(1), f.ui.menuTools->menuAction());
    QCOMPARE(top.at(2), f.ui.menuHelp->menuAction());
    QCOMPARE(f.ui.menuAccount->title(), QStringLiteral("Account"));
    QCOMPARE(f.ui.menuTools->title(), QStringLiteral("Tools"));
    QCOMPARE(f.ui.menuHelp->title(), QStringLiteral("Help"));
    QCOMPARE(f.ui.menuAccount->actions(), QList<QAction*>{f.ui.actionLogin});
    QCOMPARE(f.ui.menuTools->actions(), QList<QAction*>{f.ui.actionSettings});
    QCOMPARE(f.ui.menuHelp->actions(), QList<QAction*>{f.ui.actionAbout});
    // The menu bar is drawn inside the window rather than handed to the platform's own menu bar.
    QVERIFY(!f.ui.menu->isNativeMenuBar());
    QVERIFY(!f.ui.menuAccount->isTearOffEnabled());
    // The actions are owned by the window. That is why findChild on the window reaches them in
    // texts and connections.
    QCOMPARE(f.ui.actionLogin->parent(), &f.window);
}

// The expected list gives the order in which the listed widgets first appear on the focus chain.
// Unlisted widgets may sit between them.
void TestMainForm::tabOrder()
{
    MainForm f;
    const QStringList expected = {
        "lineEditSearch", "btnSearch", "btnLogin", "btnPriceList", "btnSettings", "btnHelp",
        "tabWidget", "btnDownloadStart", "btnDownloadPause", "btnDownloadStop", "btnMoveUp",
        "btnMoveDown", "sliderDownloadLimit", "btnDownloadDelete", "btnUploadChoose",
        "btnUploadStart", "btnUploadStop", "btnUploadDelete", "btnSearchChoose",
        "btnSearchListView", "btnSearchThumbnailsView", "comboFileType", "comboPaging",
        "btnSearchPrevious", "btnSearchGoPage", "lineEditSearchCurrentPage", "btnSearchNext",
        "tableSearchListView", "tableSearchThumbnailsView"};
    // Walk the focus chain once round from the first widget and note the
    // listed widgets in the order met; other widgets may lie in between.
    QWidget* first = f.ui.lineEditSearch;
    QStringList seen;
    QList<QWidget*> ring;
    QWidget* w = first;
    do {
        // Each step checks that the next widget links back to this one, so the chain is a
        // consistent doubly linked ring.
        QCOMPARE(w->nextInFocusChain()->previousInFocusChain(), w);
        ring << w;
        // Only the first meeting of a listed name is kept, so the order reflects the first pass.
        if (expected.contains(w->objectName()) && !seen.contains(w->objectName()))
            seen << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != first && ring.size() < 10000);
    QCOMPARE(seen, expected);
    // One ring: Tab can reach every widget that takes focus by Tab (a split
    // chain would strand the pages' buttons, as the tab widget's focus proxy
    // easily makes happen).
    for (QWidget* child : f.window.findChildren<QWidget*>()) {
        // Widgets in other top-level windows, such as popups, are skipped. Only widgets that
        // accept Tab focus must lie on the ring.
        if ((child->focusPolicy() & Qt::TabFocus) && child->window() == &f.window)
            QVERIFY2(ring.contains(child), qPrintable(child->objectName()));
    }
}

// Each row drives one sender and names the single record expected on the host. Buttons and actions
// can share a slot, as btnLogin and actionLogin both do for pressedLogin.
void TestMainForm::connections_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("expected");
    const char* const clicks[][2] = {
        {"btnDownloadStart", "pressedDownloadStart"},
        {"btnDownloadPause", "pressedDownloadPause"},
        {"btnDownloadStop", "pressedDownloadStop"},
        {"btnDownloadDelete", "pressedDownloadDelete"},
        {"btnPaste", "pressedPaste"},
        {"btnMoveDown", "pressedDownloadMoveDown"},
        {"btnMoveUp", "pressedDownloadMoveUp"},
        {"btnUploadChoose", "pressedUploadChoose"},
        {"btnUploadStart", "pressedUploadStart"},
        {"btnUploadDelete", "pressedUploadDelete"},
        {"btnUploadStop", "pressedUploadStop"},
        {"btnLogin", "pressedLogin"},
        {"btnSettings", "pressedSettings"},
        {"actionLogin", "pressedLogin"},
        {"actionSettings", "pressedSettings"},
        {"actionAbout", "pressedAbout"},
        {"btnHelp", "pressedHelp"},
        {"btnPriceList", "pressedPriceList"},
        {"btnQuit", "closeApplication"},
        // The short signature reaches the slot with its default argument.
        {"sliderDownloadLimit", "changedDownloadLimit(500,-1)"},
        {"tabWidget", "checkSortConditions(2)"},
    };
    for (const auto& c : clicks)
        QTest::newRow(c[0]) << QString::fromLatin1(c[0]) << QString::fromLatin1(c[1]);
    // Search controls belong to the search tab's controller, not to the form.
    QTest::newRow("btnSearch") << "btnSearch" << QString();
    QTest::newRow("btnSearchChoose") << "btnSearchChoose" << QString();
    QTest::newRow("btnSearchGoPage") << "btnSearchGoPage" << QString();
    QTest::newRow("comboPaging") << "comboPaging" << QString();
}

void TestMainForm::connections()
{
    QFETCH(QString, sender);
    QFETCH(QString, expected);
    MainForm f;
    QObject* o = f.window.findChild<QObject*>(sender);
    QVERIFY(o);
    // The sender's type chooses how it is driven. Each way changes the state so the signal fires
    // once: the slider moves from 30720 to 500, the tabs from 0 to 2, and the paging combo from 1
    // to 3.
    if (auto* button = qobject_cast<QAbstractButton*>(o)) {
        // Several buttons start disabled, and click() on a disabled button emits nothing, so each
        // button is enabled first.
        button->setEnabled(true);
        button->click();
    } else if (auto* action = qobject_cast<QAction*>(o)) {
        action->trigger();
    } else if (auto* slider = qobject_cast<QSlider*>(o)) {
        slider->setValue(500);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(o)) {
        tabs->setCurrentIndex(2);
    } else if (auto* combo = qobject_cast<QComboBox*>(o)) {
        combo->setCurrentIndex(3);
    } else {
        QFAIL("no way to drive this sender");
    }
    // Exactly one record must appear. This catches both a missing connection and a duplicated one.
    QCOMPARE(f.window.calls, expected.isEmpty() ? QStringList() : QStringList{expected});
}

// State is changed before retranslating, to see what retranslateUi resets and what it keeps: a
// chosen combo item, a tab title carrying a count, and a window title.
void TestMainForm::retranslateUsesFormContext()
{
    MainForm f;
    f.ui.comboFileType->setCurrentIndex(3);
    f.ui.tabWidget->setTabText(0, QStringLiteral("Downloaded files (4)"));
    f.window.setWindowTitle(QStringLiteral("kept"));
    // The tab widget's style sheet is captured so the test can show that retranslating leaves it
    // unchanged.
    const QString tabSheet = f.ui.tabWidget->styleSheet();

    MarkingTranslator translator("MainWindow");
    QCoreApplication::installTranslator(&translator);
    f.ui.retranslateUi(&f.window);
    // The translator is removed before any check, so an early return on failure leaves no
    // translator installed.
    QCoreApplication::removeTranslator(&translator);

    // Translated: tab titles (their counts are the caller's), columns, combo items.
    QCOMPARE(f.ui.tabWidget->tabText(0), QStringLiteral("TR:Downloaded files"));
    QCOMPARE(f.ui.tabWidget->tabText(1), QStringLiteral("TR:Uploaded files"));
    QCOMPARE(f.ui.tabWidget->tabText(2), QStringLiteral("TR:Search results"));
    // The download table has nine columns, so index 8 is its last one, "Url".
    QCOMPARE(f.ui.tableDownload->horizontalHeaderItem(8)->text(), QStringLiteral("TR:Url"));
    QCOMPARE(f.ui.tableUpload->horizontalHeaderItem(8)->text(), QStringLiteral("TR:New url"));
    QCOMPARE(f.ui.tableSearchListView->horizontalHeaderItem(2)->text(), QStringLiteral("TR:Length"));
    QCOMPARE(f.ui.menuAccount->title(), QStringLiteral("TR:Account"));
    // The combo still has five items, so retranslating renamed the items rather than adding to
    // them.
    QCOMPARE(f.ui.comboFileType->count(), 5);
    QCOMPARE(f.ui.comboFileType->itemText(0), QStringLiteral("TR:All"));
    QCOMPARE(f.ui.comboFileType->itemText(4), QStringLiteral("TR:Images"));
    // The generated translation step renames the items in place, so the
    // choice survives (a caller that restores the index changes nothing).
    QCOMPARE(f.ui.comboFileType->currentIndex(), 3);

    // Not translated, and the window title is not touched at all.
    QCOMPARE(f.window.windowTitle(), QStringLiteral("kept"));
    QCOMPARE(f.ui.label_5->text(), QStringLiteral("/"));
    QCOMPARE(f.ui.labelSearchTotalPages->text(), QStringLiteral("0"));
    QCOMPARE(f.ui.lineEditSearchCurrentPage->text(), QStringLiteral("0"));
    // The paging numbers are not translatable, so they stay as plain digits.
    QCOMPARE(f.ui.comboPaging->itemText(0), QStringLiteral("10"));
    QCOMPARE(f.ui.comboPaging->itemText(3), QStringLiteral("80"));
    QCOMPARE(f.ui.comboPaging->currentIndex(), 1);
    // btnDownloadStart has no text; it shows an icon and a tool tip only.
    QCOMPARE(f.ui.btnDownloadStart->text(), QString());
    QCOMPARE(f.ui.tabWidget->styleSheet(), tabSheet);
    QCOMPARE(f.ui.centralWidget->styleSheet(), QStringLiteral("background-color: #cae0ff"));
    QCOMPARE(f.ui.tableDownload->styleSheet(), QStringLiteral("background-color: #ffffff;"));
    QCOMPARE(f.ui.statusBar->styleSheet(), QStringLiteral("background-color: #cae0ff;"));
    // None of the renaming triggers a host slot, so retranslating is free of side effects on the
    // window.
    QCOMPARE(f.window.calls, QStringList());
}

// object is a button name, or a tab index written as text. An invalid iconSize marks a tab row.
// Tool buttons use 32×32 icons at the top and 20×20 on the pages; btnSearch and btnSearchChoose
// use their own sizes.
void TestMainForm::icons_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QSize>("iconSize");
    const QSize top(32, 32), page(20, 20);
    QTest::newRow("btnLogin") << "btnLogin" << ":/login" << top;
    QTest::newRow("btnPriceList") << "btnPriceList" << ":/priceList" << top;
    QTest::newRow("btnPaste") << "btnPaste" << ":/paste" << top;
    QTest::newRow("btnSettings") << "btnSettings" << ":/settings" << top;
    QTest::newRow("btnHelp") << "btnHelp" << ":/helpIcon" << top;
    QTest::newRow("btnQuit") << "btnQuit" << ":/quit" << top;
    QTest::newRow("btnSearch") << "btnSearch" << ":/search_22" << QSize(22, 22);
    QTest::newRow("btnDownloadStart") << "btnDownloadStart" << ":/start" << page;
    QTest::newRow("btnDownloadPause") << "btnDownloadPause" << ":/pause_20" << page;
    QTest::newRow("btnDownloadStop") << "btnDownloadStop" << ":/stop" << page;
    QTest::newRow("btnMoveUp") << "btnMoveUp" << ":/moveUp" << page;
    QTest::newRow("btnMoveDown") << "btnMoveDown" << ":/moveDown" << page;
    QTest::newRow("btnDownloadDelete") << "btnDownloadDelete" << ":/delete" << page;
    QTest::newRow("btnUploadChoose") << "btnUploadChoose" << ":/chooseForUpload" << page;
    QTest::newRow("btnUploadStart") << "btnUploadStart" << ":/start" << page;
    QTest::newRow("btnUploadStop") << "btnUploadStop" << ":/stop" << page;
    QTest::newRow("btnUploadDelete") << "btnUploadDelete" << ":/delete" << page;
    QTest::newRow("btnSearchChoose") << "btnSearchChoose" << ":/choose" << QSize(36, 20);
    QTest::newRow("btnSearchListView") << "btnSearchListView" << ":/list" << page;
    QTest::newRow("btnSearchThumbnailsView") << "btnSearchThumbnailsView" << ":/thumbnails" << page;
    QTest::newRow("btnSearchPrevious") << "btnSearchPrevious" << ":/previous" << page;
    QTest::newRow("btnSearchNext") << "btnSearchNext" << ":/next" << page;
    QTest::newRow("tab 0") << "0" << ":/download" << QSize();
    QTest::newRow("tab 1") << "1" << ":/upload" << QSize();
    QTest::newRow("tab 2") << "2" << ":/search_16" << QSize();
}

// The icon is compared with the picture in the named resource, pixel for pixel.
void TestMainForm::icons()
{
    QFETCH(QString, object);
    QFETCH(QString, resource);
    QFETCH(QSize, iconSize);
    MainForm f;
    QIcon icon;
    if (iconSize.isValid()) {
        auto* button = f.window.findChild<QToolButton*>(object);
        QVERIFY(button);
        QCOMPARE(button->iconSize(), iconSize);
        icon = button->icon();
    } else {
        icon = f.ui.tabWidget->tabIcon(object.toInt());
    }
    // Loading the resource as an image first gives a clearer failure message when the resource is
    // missing.
    const QImage picture(resource);
    QVERIFY2(!picture.isNull(), qPrintable(resource + QStringLiteral(" is not a picture resource")));
    QVERIFY(!icon.isNull());
    // The pixmap is taken at the picture's own size, so no scaling happens. Both images are
    // converted to ARGB32, so only the pixels are compared and not the storage format.
    const QImage shown = icon.pixmap(picture.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown, picture.convertToFormat(QImage::Format_ARGB32));
    // The search button also has its own picture for the Active mode, which is checked as well.
    if (object == QLatin1String("btnSearch")) {
        const QImage active(QStringLiteral(":/searchActive_22"));
        QVERIFY(!active.isNull());
        QCOMPARE(icon.pixmap(active.size(), QIcon::Active).toImage().convertToFormat(QImage::Format_ARGB32),
                 active.convertToFormat(QImage::Format_ARGB32));
    }
}

// The address passed in is what the dialog links to. form() exposes the generated form so its
// widgets can be checked directly.
void TestMainForm::aboutBox()
{
    AboutDialog dialog(QStringLiteral("http://127.0.0.1:8080"));
    Ui_aboutDialog* form = dialog.form();
    QCOMPARE(dialog.objectName(), QStringLiteral("aboutDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About Brivantel"));
    QCOMPARE(dialog.size(), QSize(338, 172));
    QCOMPARE(form->label->text(), QStringLiteral("Brivantel"));
    QCOMPARE(form->label_2->text(), QStringLiteral("Version"));
    // Equal minimum and maximum sizes fix the icon box at 74×64. Its picture comes from the style
    // sheet.
    QCOMPARE(form->widget->minimumSize(), QSize(74, 64));
    QCOMPARE(form->widget->maximumSize(), QSize(74, 64));
    QVERIFY(form->widget->styleSheet().contains(QStringLiteral("url(:/brivantelIcon)")));
    QCOMPARE(form->buttonBox->standardButtons(), QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok));
    QVERIFY(form->buttonBox->centerButtons());

    // Without a version from the caller the placeholder shows.
    QCOMPARE(form->lblVersion->text(), QStringLiteral("2.0"));
    // setVersionText replaces the placeholder shown by default.
    dialog.setVersionText(QStringLiteral("2.3.1"));
    QCOMPARE(form->lblVersion->text(), QStringLiteral("2.3.1"));

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // A single click on Ok must emit accepted once and leave the result Accepted.
    form->buttonBox->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// The addresses carry "&", "?", HTML markup and "%1"/"%2". Each must come through as plain text
// and as the link target unchanged.
void TestMainForm::aboutLink_data()
{
    QTest::addColumn<QString>("site");
    QTest::newRow("stand-in") << "http://127.0.0.1:8080";
    QTest::newRow("with path and query") << "https://files.example/a?x=1&y=2";
    // If the markup were not escaped, the label would show bold text and a second link. The
    // plain-text and target checks below would then fail.
    QTest::newRow("markup in the setting") << "http://h/\"><b>bold</b><a href=\"x";
    QTest::newRow("percent placeholder") << "http://h/%2/%1";
}

void TestMainForm::aboutLink()
{
    QFETCH(QString, site);
    AboutDialog dialog(site);
    QLabel* link = dialog.form()->label_4;
    // The label shows rich text and opens clicked links outside the application.
    QCOMPARE(link->textFormat(), Qt::RichText);
    QVERIFY(link->openExternalLinks());
    QCOMPARE(link->alignment(), Qt::Alignment(Qt::AlignCenter));

    // Exactly one link whose shown text and target are both the address.
    QTextDocument doc;
    // Parsing the label's HTML turns entities back into characters, so "&" in the address must
    // read as "&" in the plain text.
    doc.setHtml(link->text());
    QCOMPARE(doc.toPlainText(), site);
    QStringList targets;
    // Every fragment of every block is scanned, and each anchor's target is collected.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat cf = it.fragment().charFormat();
            if (cf.isAnchor())
                targets << cf.anchorHref();
        }
    }
    // One link can span several fragments, so duplicate targets are merged before the count is
    // checked.
    targets.removeDuplicates();
    QCOMPARE(targets, QStringList{site});
}

// The default constructor takes the address from the environment variable set here. The previous
// value is put back before any check, so a failure cannot leak it.
void TestMainForm::aboutLinkFromSetting()
{
    const QByteArray old = qgetenv("BRIVANTEL_SITE_URL");
    qputenv("BRIVANTEL_SITE_URL", "http://site.test:9000/");
    AboutDialog dialog;
    QTextDocument doc;
    doc.setHtml(dialog.form()->label_4->text());
    if (old.isNull())
        qunsetenv("BRIVANTEL_SITE_URL");
    else
        qputenv("BRIVANTEL_SITE_URL", old);
    QCOMPARE(doc.toPlainText(), QStringLiteral("http://site.test:9000"));

    // An empty address yields an empty string, so no link at all is produced.
    QCOMPARE(AboutDialog::siteLinkHtml(QString()), QString());
}

// The translators are installed only while each dialog is built, so only texts set during
// construction are caught. The expected "TR:" marks which texts each dialog looks up under its own
// context.
void TestMainForm::aboutTextsContext()
{
    MarkingTranslator translator("aboutDialog");
    QCoreApplication::installTranslator(&translator);
    AboutDialog about(QStringLiteral("http://127.0.0.1:8080"));
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(about.windowTitle(), QStringLiteral("TR:About Brivantel"));
    QCOMPARE(about.form()->label_2->text(), QStringLiteral("TR:Version"));
    // The name and the default version stay untranslated.
    QCOMPARE(about.form()->label->text(), QStringLiteral("Brivantel"));
    QCOMPARE(about.form()->lblVersion->text(), QStringLiteral("2.0"));

    MarkingTranslator pasteTranslator("pasteDialog");
    QCoreApplication::installTranslator(&pasteTranslator);
    PasteDialog paste;
    QCoreApplication::removeTranslator(&pasteTranslator);
    QCOMPARE(paste.windowTitle(), QStringLiteral("TR:Load links"));
    QCOMPARE(paste.form()->btnAccept->text(), QStringLiteral("TR:Load links"));
    QCOMPARE(paste.form()->btnCancel->text(), QStringLiteral("TR:Cancel"));
}

// The links dialog's fixed texts, size and focus settings are checked, then its Tab order and
// layout.
void TestMainForm::pasteDialog()
{
    PasteDialog dialog;
    Ui_pasteDialog* form = dialog.form();
    QCOMPARE(dialog.objectName(), QStringLiteral("pasteDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Load links"));
    QCOMPARE(dialog.size(), QSize(400, 300));
    QCOMPARE(form->btnAccept->text(), QStringLiteral("Load links"));
    QCOMPARE(form->btnCancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(form->btnAccept->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(form->btnCancel->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(form->textLinks->focusPolicy(), Qt::StrongFocus);
    // With tabChangesFocus, Tab moves focus out of the text box instead of inserting a tab
    // character.
    QVERIFY(form->textLinks->tabChangesFocus());
    // The text box's viewport follows it in the chain; it takes no focus.
    QStringList order;
    QWidget* w = form->textLinks;
    // The walk starts and ends at textLinks. Only widgets that accept Tab focus are recorded, so
    // the viewport is passed over.
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != form->textLinks);
    QCOMPARE(order, (QStringList{"textLinks", "btnAccept", "btnCancel"}));
    // The buttons sit at the right, under the text.
    QCOMPARE(form->gridLayout->itemAtPosition(0, 0)->widget(), form->textLinks);
    QCOMPARE(form->gridLayout->itemAtPosition(1, 0)->layout(), form->horizontalLayout);
    // A spacer comes first in the button row and pushes the buttons to the right.
    QVERIFY(form->horizontalLayout->itemAt(0)->spacerItem());

    form->textLinks->setPlainText(QStringLiteral("http://a/1\nhttp://b/2"));
    // linksText returns the box's text as written, including line breaks.
    QCOMPARE(dialog.linksText(), QStringLiteral("http://a/1\nhttp://b/2"));
}

// The dialog must be shown and active before typing, because key events change focus only in the
// active window.
void TestMainForm::pasteTabMovesFocus()
{
    PasteDialog dialog;
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QPlainTextEdit* text = dialog.form()->textLinks;
    text->setFocus();
    // QTRY_VERIFY keeps processing events until focus has actually arrived.
    QTRY_VERIFY(text->hasFocus());
    QTest::keyClicks(text, QStringLiteral("http://a/1"));
    QTest::keyClick(text, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.form()->btnAccept));
    // Typing went in unchanged, and Tab added no character to the text.
    QCOMPARE(text->toPlainText(), QStringLiteral("http://a/1"));
}

void TestMainForm::pasteButtons_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("Load links") << true;
    QTest::newRow("Cancel") << false;
}

// Each button must close the dialog exactly once, with Accepted for "Load links" and Rejected for
// "Cancel".
void TestMainForm::pasteButtons()
{
    QFETCH(bool, accept);
    PasteDialog dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    (accept ? dialog.form()->btnAccept : dialog.form()->btnCancel)->click();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), accept ? int(QDialog::Accepted) : int(QDialog::Rejected));
}

// What a user pastes comes from browsers, mails and documents: any white
// space separates links, and the links themselves are taken as they are.
void TestMainForm::splitLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");

    const QString a = QStringLiteral("http://127.0.0.1/file/1/a.bin");
    const QString b = QStringLiteral("http://127.0.0.1/file/2/b.bin");
    const QStringList both{a, b};
    // Every separator row puts the separator between the same two links a and b.
    auto around = [&](const QString& separator) { return a + separator + b; };

    QTest::newRow("one link") << a << QStringList{a};
    QTest::newRow("blank") << around(" ") << both;
    QTest::newRow("two blanks") << around("  ") << both;
    QTest::newRow("leading and trailing blanks") << QStringLiteral("  ") + around(" ") + QStringLiteral(" ") << both;
    QTest::newRow("tab") << around("\t") << both;
    QTest::newRow("line feed") << around("\n") << both;
    // A separator at the end produces no empty trailing entry.
    QTest::newRow("CR LF, and at the end") << around("\r\n") + QStringLiteral("\r\n") << both;
    QTest::newRow("blank lines between") << around("\n\n \n") << both;
    QTest::newRow("vertical tab") << around("\v") << both;
    QTest::newRow("form feed") << around("\f") << both;
    // The rows from here cover the no-break space, a control-range line break, and Unicode spaces,
    // line separators and paragraph separators.
    QTest::newRow("no-break space U+00A0") << around(QString(QChar(0x00A0))) << both;
    QTest::newRow("next line U+0085") << around(QString(QChar(0x0085))) << both;
    QTest::newRow("em space U+2003") << around(QString(QChar(0x2003))) << both;
    QTest::newRow("narrow no-break space U+202F") << around(QString(QChar(0x202F))) << both;
    QTest::newRow("ideographic space U+3000") << around(QString(QChar(0x3000))) << both;
    QTest::newRow("line separator U+2028") << around(QString(QChar(0x2028))) << both;
    QTest::newRow("paragraph separator U+2029") << around(QString(QChar(0x2029))) << both;
    QTest::newRow("mixed run of white space")
        << around(QStringLiteral(" \t") + QChar(0x00A0) + QStringLiteral("\r\n") + QChar(0x3000)) << both;
    // Duplicates are kept and input order is preserved, so the third link a appears again.
    QTest::newRow("three links, order kept") << around("\n") + QStringLiteral(" ") + a << QStringList{a, b, a};
    // Text made only of separators gives an empty list, the same as empty text.
    QTest::newRow("only white space") << QStringLiteral(" \t\r\n") + QChar(0x00A0) + QChar(0x2028) << QStringList{};
    QTest::newRow("empty") << QString() << QStringList{};
    // The first link keeps its upper-case scheme, its percent escapes, its query, its fragment and
    // a trailing comma. Nothing is decoded or trimmed.
    const QString odd = QStringLiteral("HTTP://127.0.0.1:8080/File/%20x/%C5%BE.bin?a=1&b=%2F;c#frag,");
    const QString unicode = QStringLiteral("http://127.0.0.1/soubor/\u017elu\u0165ou\u010dk\u00fd.txt");
    QTest::newRow("links unchanged: case, escapes, query, fragment, punctuation")
        << odd + QStringLiteral("\n") + unicode << QStringList{odd, unicode};
}

void TestMainForm::splitLinks()
{
    QFETCH(QString, text);
    // QTEST compares the result with the row's "links" column.
    QTEST(PasteDialog::splitLinks(text), "links");
}

// The custom delegate must draw exactly as a plain QItemDelegate does, except that focus adds no
// frame.
void TestMainForm::delegateDrawsNoFocusFrame()
{
    CustomItemDelegate custom;
    // The class name from the meta-object confirms the delegate has its own meta-object. It must
    // derive from QItemDelegate and have no parent by default.
    QCOMPARE(custom.metaObject()->className(), "CustomItemDelegate");
    QVERIFY(qobject_cast<QItemDelegate*>(&custom));
    QCOMPARE(custom.parent(), nullptr);

    QItemDelegate plain;
    const QImage plainUnfocused = paintCell(plain, QStyle::State_None);
    const QImage plainFocused = paintCell(plain, QStyle::State_HasFocus);
    // The standard delegate draws a frame here; otherwise this test shows nothing.
    QVERIFY(plainFocused != plainUnfocused);

    // Focus makes no difference in the custom delegate's drawing.
    QCOMPARE(paintCell(custom, QStyle::State_HasFocus), paintCell(custom, QStyle::State_None));
    // Unfocused, it matches the plain delegate pixel for pixel, so focus handling is the only
    // thing it changes.
    QCOMPARE(paintCell(custom, QStyle::State_None), plainUnfocused);
    // Selected with focus, it matches the plain delegate selected without focus.
    QCOMPARE(paintCell(custom, QStyle::State_HasFocus | QStyle::State_Selected),
             paintCell(plain, QStyle::State_Selected));
}

void TestMainForm::delegateKeepsSelection()
{
    CustomItemDelegate custom;
    const QImage selected = paintCell(custom, QStyle::State_Selected | QStyle::State_HasFocus);
    // Right edge of the cell: past the text, inside the selection fill.
    QCOMPARE(selected.pixelColor(116, 12), QColor(51, 153, 255));
    // Unselected, the same pixel stays the white of the background.
    QCOMPARE(paintCell(custom, QStyle::State_None).pixelColor(116, 12), QColor(Qt::white));
}

// The progress cell painted from its data looks exactly as the styled
// progress bar widget in the same cell of the same table did.
void TestMainForm::delegatePaintsProgressBar_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("selected");
    for (int percent : {0, 1, 7, 50, 99, 100}) {
        QTest::addRow("%d %%", percent) << percent << false;
        QTest::addRow("%d %%, selected", percent) << percent << true;
    }
}

// Row 0 holds a real QProgressBar using the delegate's style sheet. Row 1 holds only the
// percentage under the progress role. Both cells must look identical in every state.
void TestMainForm::delegatePaintsProgressBar()
{
    QFETCH(int, percent);
    QFETCH(bool, selected);

    QTableWidget table(2, 2);
    table.setItemDelegate(new CustomItemDelegate(&table));
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Row height 20 and a 150-pixel first column give both cells the same known rectangle.
    table.verticalHeader()->setDefaultSectionSize(20);
    table.setColumnWidth(0, 150);
    table.resize(400, 150);

    // Row 0: a bar widget in the cell; row 1: the cell's data.
    auto* bar = new QProgressBar;
    bar->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    bar->setMaximumHeight(16);
    bar->setStyleSheet(QString::fromLatin1(CustomItemDelegate::progressStyleSheet));
    bar->setValue(percent);
    table.setCellWidget(0, 0, bar);
    auto* cell = new QTableWidgetItem;
    // The item is selectable but not editable, so no editor opens over the painted bar.
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    cell->setData(ItemRole::Progress, percent);
    table.setItem(1, 0, cell);
    // The style sheet constant is pinned to its exact text, so both the widget and the delegate
    // use this styling.
    QCOMPARE(bar->styleSheet(), QStringLiteral("QProgressBar{font: bold; margin-top: 3px;}\n"
                                               "QProgressBar::chunk{background-color: #7dff00;}"));

    // The table is shown and made active, so the selection is painted in the active colours in
    // both cells.
    table.show();
    table.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&table));
    if (selected)
        table.setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 1), true);
    const QRect widgetCell = table.visualRect(table.model()->index(0, 0));
    const QRect dataCell = table.visualRect(table.model()->index(1, 0));
    // QTRY_COMPARE waits until the cell widget is laid out. It spans the cell's width and is
    // capped at 16 pixels high from the top.
    QTRY_COMPARE(bar->geometry(), QRect(widgetCell.topLeft(), QSize(widgetCell.width(), 16)));

    // grab renders the viewport together with its child widgets, so the bar widget appears in the
    // image.
    const QImage shown = table.viewport()->grab().toImage();
    const QImage fromWidget = shown.copy(widgetCell);
    const QImage fromData = shown.copy(dataCell);
    // The two cell images are compared in full, pixel for pixel.
    QCOMPARE(fromData, fromWidget);

    // And it is a bar: the chunk's colour over the share of the width.
    const QColor chunk(0x7d, 0xff, 0x00);
    int chunkColumns = 0;
    // A column counts as chunk when any of its pixels has the chunk colour.
    for (int x = 0; x < fromData.width(); ++x) {
        bool found = false;
        for (int y = 0; y < fromData.height() && !found; ++y)
            found = fromData.pixelColor(x, y) == chunk;
        chunkColumns += found ? 1 : 0;
    }
    // At 0 % no chunk colour may appear. Otherwise the count must be within 6 of the cell's share:
    // a 150-pixel cell at 50 % expects 75, so anything from 69 to 81 passes.
    if (percent == 0)
        QCOMPARE(chunkColumns, 0);
    else
        QVERIFY2(qAbs(chunkColumns - fromData.width() * percent / 100) <= 6, qPrintable(QString::number(chunkColumns)));
}

void TestMainForm::tablesDrawNoFocusFrame_data()
{
    QTest::addColumn<QString>("name");
    for (const char* t : {"tableDownload", "tableUpload", "tableSearchListView", "tableSearchThumbnailsView"})
        QTest::newRow(t) << QString::fromLatin1(t);
}

// In each real table, the plain delegate must show a focus frame and the custom delegate must not.
void TestMainForm::tablesDrawNoFocusFrame()
{
    QFETCH(QString, name);
    MainForm f;
    auto* t = f.window.findChild<QTableWidget*>(name);
    QVERIFY(t);
    // The thumbnail grid has no columns of its own, so it gets two here to have cells to draw.
    if (t->columnCount() == 0)
        t->setColumnCount(2);
    t->setRowCount(2);
    for (int r = 0; r < t->rowCount(); ++r) {
        for (int c = 0; c < t->columnCount(); ++c)
            t->setItem(r, c, new QTableWidgetItem(QStringLiteral("cell %1,%2").arg(r).arg(c)));
    }
    // The page holding the table is made current, so the table is visible when grabbed.
    for (int i = 0; i < f.ui.tabWidget->count(); ++i) {
        if (f.ui.tabWidget->widget(i)->isAncestorOf(t))
            f.ui.tabWidget->setCurrentIndex(i);
    }
    f.window.show();
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    // Views draw the focus frame only while the view itself has focus, so focus is forced and
    // awaited.
    t->setFocus();
    QTRY_VERIFY(t->hasFocus());

    // Both delegates are children of the table and are deleted with it. setItemDelegate does not
    // take ownership of them.
    auto* plain = new QItemDelegate(t);
    auto* custom = new CustomItemDelegate(t);
    // Sets the delegate, then renders the viewport at once, so each image shows only that
    // delegate.
    auto grabWith = [t](QAbstractItemDelegate* d) {
        t->setItemDelegate(d);
        return t->viewport()->grab().toImage();
    };
    // A current cell without selection: only the focus frame can tell.
    t->selectionModel()->setCurrentIndex(t->model()->index(1, 0), QItemSelectionModel::Clear);
    const QImage plainFocused = grabWith(plain);
    const QImage customFocused = grabWith(custom);
    // An invalid index removes the current cell, giving the same table with nothing focused.
    t->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    const QImage customNoCurrent = grabWith(custom);
    // The plain delegate's frame must differ from the bare table. Otherwise the final check would
    // prove nothing for this table.
    QVERIFY(plainFocused != customNoCurrent);
    QCOMPARE(customFocused, customNoCurrent);
}

// QTEST_MAIN creates the application object and runs every test slot. The moc include is needed
// because the classes with Q_OBJECT are defined in this file.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
