// The main window's frame: construction in its fixed order, destruction, the
// quit path, the reaction to a change of language and the four small
// commands About, Help, Price list and Settings.

#include "ui/MainWindow.h"

#include "api/Prompter.h"
#include "api/ServerApi.h"
#include "api/ServiceAddress.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/StoreBatch.h"
#include "store/StoreTransaction.h"
#include "transfer/FileTransfer.h"
#include "ui/AboutDialog.h"
#include "ui/AppGlobals.h"
#include "ui/CustomItemDelegate.h"
#include "ui/SearchManager.h"
#include "ui/SettingsDialog.h"
#include "ui/SlicedRows.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QSessionManager>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>

MainWindow::MainWindow(bool autologin, bool silent, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    // The form, with its own connections from buttons, actions, slider and
    // tab widget to this window's slots.
    ui->setupUi(this);

    // The power button exists only where the power action can be offered.
    powerButton = nullptr;
    setupPowerMenu();
    uploadsActive = false;
    downloadsActive = false;

    // The tables never sort themselves: a click on a header sorts the list
    // of transfers, which for downloads is the queue.
    connect(ui->tableDownload->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &MainWindow::downloadHeaderClicked);
    connect(ui->tableUpload->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &MainWindow::uploadHeaderClicked);

    ui->tableDownload->setItemDelegate(new CustomItemDelegate(this));
    ui->tableUpload->setItemDelegate(new CustomItemDelegate(this));

    // The automatic sign-in result enables the button again.
    if (autologin)
        ui->btnLogin->setEnabled(false);

    setupStatusBar();
    if (!autologin) {
        updateUserInfo();
    } else {
        labelUserInfo->setText(tr("User: <b>%1</b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Credit: %2")
                                   .arg(tr("Signing").toHtmlEscaped() + QStringLiteral("..."),
                                        QStringLiteral("--")));
    }

    // The search tab; it reads its stored view, file type and page size.
    searchManager = new SearchManager(ui, this);
    connect(searchManager, &SearchManager::downloadChosen, this, &MainWindow::downloadChosen);

    // Only the automatic sign-in's result comes here by the signal (once); a
    // sign-in through the dialog is handled by the dialog and then here.
    if (autologin && g_serverApi)
        connect(g_serverApi, &ServerApi::loginResultReceived, this, &MainWindow::loginResultReceived);
    if (g_serverApi) {
        connect(g_serverApi, &ServerApi::currentCreditReceived, this, &MainWindow::currentCreditReceived);
        connect(g_serverApi, &ServerApi::connectionError, this, &MainWindow::connectionError);
    }

    creditTimer.setInterval(creditRefreshInterval());
    connect(&creditTimer, &QTimer::timeout, this, &MainWindow::getCurrentCredit);
    creditRetryTimer.setInterval(creditRetryInterval());
    connect(&creditRetryTimer, &QTimer::timeout, this, &MainWindow::getCurrentCredit);
    sortTimer.setInterval(1000);
    connect(&sortTimer, &QTimer::timeout, this, [this] { checkSortConditions(); });
    speedTimer.setInterval(1000);
    connect(&speedTimer, &QTimer::timeout, this, &MainWindow::updateTotalSpeeds);
    tabHighlightTimer.setInterval(80);
    connect(&tabHighlightTimer, &QTimer::timeout, this, &MainWindow::downloadTabHighlight);
    endReportsTimer.setSingleShot(true);
    endReportsTimer.setInterval(0);
    connect(&endReportsTimer, &QTimer::timeout, this, &MainWindow::afterEndReports);
    if (g_db)
        storeBatch = new StoreBatch(g_db, this);
    pastedRows = new SlicedRows(
        [this](TransferInfo& info) {
            if (quitting)
                return false;
            addingRows = true;
            addDownloader(info);
            addingRows = false;
            return true;
        },
        [this] {
            if (quitting)
                return;
            updateDownloadTabText();
            sortDownloadTable();
        },
        this);

    // Speed limit in KiB/s; 0 (or nothing stored) is the slider's maximum,
    // which stands for no limit. The slider clamps other values into its range.
    const int limit = setting(DOWNLOAD_LIMIT);
    ui->sliderDownloadLimit->setValue(limit == 0 ? ui->sliderDownloadLimit->maximum() : limit);
    // Also when setting the value changed nothing: the label shows the limit.
    changedDownloadLimit(ui->sliderDownloadLimit->value(), -1);

    // The lists as they were at the last quit, in their stored order (with no
    // sort column restored yet, the sorts leave it).
    loadStoredDownloads();
    sortDownloadTable();
    loadStoredUploads();
    sortUploadTable();
    updateDownloadTabText();
    updateUploadTabText();

    // Ctrl+A and Del act on the table that has the focus; text fields keep
    // their own meaning of the keys.
    auto* selectAllKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+a")), this);
    selectAllKey->setContext(Qt::ApplicationShortcut);
    connect(selectAllKey, &QShortcut::activated, this, &MainWindow::selectAll);
    auto* deleteKey = new QShortcut(QKeySequence(QStringLiteral("Del")), this);
    deleteKey->setContext(Qt::ApplicationShortcut);
    connect(deleteKey, &QShortcut::activated, this, &MainWindow::deleteSelected);

    setupTrayIcon();
    restoreWindowState();

    if (!silent) {
        showWindow();
    } else if (!trayAvailable()) {
        // A hidden start needs the tray to come back from; without one the
        // window starts minimised instead of unreachable.
        showMinimized();
    }
    checkSortConditions(0);

    // When the desktop session ends, or the process is told to end, nobody
    // can answer a question: take the quit path without one, so that the
    // lists and settings are written.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { quitWithoutAsking(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::quitWithoutAsking);
}

MainWindow::~MainWindow()
{
    // Transfers still listed (the window goes without the quit path) are
    // deleted now, while their table still exists, so that each writes its row.
    deleteListedTransfers();
    delete ui;
    ui = nullptr;
}

void MainWindow::deleteListedTransfers()
{
    const QList<FileTransfer*> transfers = downloaders + uploaders;
    downloaders.clear();
    uploaders.clear();
    // The rows go to the file together, or (should the process end half-way)
    // not at all; this is the end of the run, so the commit may wait for
    // another program that reads the file.
    StoreTransaction rows(g_db, DBManager::Patience::Quitting);
    for (FileTransfer* transfer : transfers)
        delete transfer;
}

int MainWindow::setting(int key)
{
    return g_db ? g_db->getConfiguration(key).toInt() : 0;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (quitting) {
        event->accept();
        return;
    }
    if (!trayAvailable()) {
        // Nowhere to hide: closing the window ends the application, asking
        // first when uploads would be lost.
        if (runQuitPath(true))
            event->accept();
        else
            event->ignore();
        return;
    }
    hide();
    speedTimer.stop();
    hideToTrayMessage();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    // Only the change of the shown window into the minimised state hides it:
    // the window system reports states again while and after it hides.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)
        && !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) && isVisible()
        && trayAvailable() && !quitting) {
        // Hide once the state change has been processed.
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized)
                hide();
        });
        hideToTrayMessage();
        speedTimer.stop();
    } else if (event->type() == QEvent::LanguageChange && ui) {
        languageChanged();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeApplication()
{
    runQuitPath(true);
}

void MainWindow::quitWithoutAsking()
{
    runQuitPath(false);
}

bool MainWindow::runQuitPath(bool askUser, bool endEventLoop)
{
    if (quitting)
        return true;

    if (askUser && !uploaders.isEmpty() && setting(UPLOAD_WARNCANCEL) != 0) {
        for (FileTransfer* upload : uploaders) {
            if (upload->status() != RUNNING)
                continue;
            const QMessageBox::StandardButton answer = Prompter::instance()->question(
                nullptr, tr("Warning"),
                tr("Files upload to server in progress. All data sent will be lost.\n"
                   "Do you really wish to shut down the application?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return false;
            break;
        }
        // The box ran an event loop of its own: the session may have ended
        // (and taken the quit path) meanwhile.
        if (quitting)
            return true;
    }
    quitting = true;

    // Everything the quit path writes, both lists and the settings, reaches
    // the file in one transaction: ended half-way (the session's end may kill
    // the process), the file keeps the lists and settings as they were, never
    // a mix. The store finds each row by its key and leaves alone the rows
    // that hold their values already. A program that reads the file just
    // then delays the commit, as long as a quit may wait.
    StoreTransaction quitWrites(g_db, DBManager::Patience::Quitting);

    // Running transfers go back into the queue: downloads resume from the
    // bytes on disk after the next sign-in, uploads start again. Each object
    // is deleted as the event loop winds down; its row is written by then.
    for (int i = uploaders.size() - 1; i >= 0; --i) {
        FileTransfer* upload = uploaders.at(i);
        if (upload->status() == RUNNING)
            upload->setStatus(READY);
        upload->saveRow();
        upload->deleteLater();
        uploaders.removeAt(i);
    }
    for (int i = downloaders.size() - 1; i >= 0; --i) {
        FileTransfer* download = downloaders.at(i);
        if (download->status() == RUNNING)
            download->setStatus(READY);
        download->saveRow();
        download->deleteLater();
        downloaders.removeAt(i);
    }

    trayIcon->hide();

    if (g_db) {
        g_db->setConfiguration(SEARCH_THUMBNAILS_VIEW,
                               ui->btnSearchThumbnailsView->isChecked() ? QStringLiteral("1")
                                                                        : QStringLiteral("0"));
        const QSlider* slider = ui->sliderDownloadLimit;
        g_db->setConfiguration(DOWNLOAD_LIMIT, slider->value() == slider->maximum()
                                                   ? QStringLiteral("0")
                                                   : QString::number(slider->value()));
        g_db->setConfiguration(SEARCH_FILETYPE, QString::number(ui->comboFileType->currentIndex()));
        g_db->setConfiguration(SEARCH_PAGESIZE, QString::number(ui->comboPaging->currentIndex()));
        saveWindowState();
    }
    quitWrites.commit();

    if (endEventLoop)
        QCoreApplication::quit();
    return true;
}

void MainWindow::languageChanged()
{
    const int fileType = ui->comboFileType->currentIndex();
    // The limit label shows a size (not translated) unless there is no limit;
    // the form's translation step would put "Unlimited" back in any case.
    const bool limited = ui->sliderDownloadLimit->value() != ui->sliderDownloadLimit->maximum();
    const QString limitText = ui->labelDownloadLimit->text();

    {
        // Refilling the file types is no change of type: no search starts.
        const QSignalBlocker typeChoice(ui->comboFileType);
        ui->retranslateUi(this);
        ui->comboFileType->setCurrentIndex(fileType);
    }
    if (limited)
        ui->labelDownloadLimit->setText(limitText);
    updateDownloadTabText();
    updateUploadTabText();
    if (powerButton)
        retranslatePowerMenu();
    updateUserInfo();
    if (searchManager)
        searchManager->languageChanged();
}

void MainWindow::pressedAbout()
{
    AboutDialog* dialog = new AboutDialog;
    dialog->setVersionText(g_appVersion);
    dialog->exec();
    dialog->deleteLater();
}

void MainWindow::pressedHelp()
{
    openPage(QStringLiteral("/faq"));
}

void MainWindow::pressedPriceList()
{
    openPage(QStringLiteral("/cenik"));
}

void MainWindow::openPage(const QString& path)
{
    const QUrl page(ServiceAddress::siteUrl() + path);
    // Nothing is shown when no browser takes the page.
    if (desktop().openUrl)
        desktop().openUrl(page);
    else
        QDesktopServices::openUrl(page);
}

void MainWindow::pressedSettings()
{
    SettingsDialog dialog;
    // Swapping the translator has posted the change-of-language events. They
    // are delivered now, so that the window (and with it the search tab, which
    // the window's language handling retranslates) reads the new language
    // while the dialog is still open. Each runs once, from changeEvent.
    connect(&dialog, &SettingsDialog::languageChanged, this,
            [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange); });
    // The dialog stores what it changes itself.
    dialog.exec();
}

MainWindow::Desktop& MainWindow::desktop()
{
    static Desktop current;
    return current;
}

void MainWindow::setDesktop(const Desktop& replacement)
{
    desktop() = replacement;
}
