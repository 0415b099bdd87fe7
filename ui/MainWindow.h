#pragma once

#include "api/SearchedFile.h"
#include "api/ServerApi.h"
#include "store/TransferInfo.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QNetworkReply>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <functional>

class FileTransfer;
class QAction;
class QCloseEvent;
class QEvent;
class QLabel;
class QToolButton;
class SearchManager;
class SlicedRows;
class StoreBatch;
class Ui_MainWindow;

// The one main window: owner of the form, of the download and upload lists
// (one transfer object per table row, list order = table order = queue
// order), of the tray icon and of the timers that drive the queues.
//
// The window lives in the tray: closing or minimising it hides it there.
// Where the desktop offers no tray, closing runs the quit path and minimising
// is an ordinary minimise, so the window can never get lost while the process
// (and with it the single-instance guard) stays alive.
//
// Its members are spread over one source file per concern:
//   MainWindow.cpp           construction, destruction, the quit path,
//                            language change, about / help / price list
//   MainWindowStatusBar.cpp  status bar, tab titles, download-tab animation
//   MainWindowTray.cpp       tray icon, showing, hiding to the tray
//   MainWindowTransfers.cpp  the transfer lists: stored rows, adding, removal
//   MainWindowCommands.cpp   the user's commands on the lists: links, chosen
//                            results and files, start, pause, stop, remove,
//                            select all, Del
//   MainWindowQueue.cpp      sign-in result, credit refresh, the download
//                            scheduler (rules in DownloadScheduler), the upload
//                            queue, speed limit, end reports
//   MainWindowSorting.cpp    header clicks, re-sorting (rules in
//                            TransferSorter), moving rows up and down
//   MainWindowState.cpp      window geometry, column widths, sort state, tab
//   MainWindowPower.cpp      the power action after the last transfer: the
//                            power button and its menu, the count-down
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(bool autologin, bool silent, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The quit path without its question about running uploads: for the end
    // of the desktop session and for termination signals, where nobody can
    // answer. Puts running transfers back into the queue, writes the
    // settings and the window state and ends the event loop. Does nothing
    // once the quit path has run.
    void quitWithoutAsking();

    // Whether the quit path has run (the lists are then empty).
    bool isQuitting() const { return quitting; }

    // The transfer lists, in table order.
    const QList<FileTransfer*>& downloadList() const { return downloaders; }
    const QList<FileTransfer*>& uploadList() const { return uploaders; }

    // What the window needs of the desktop, replaceable for tests. An empty
    // member means the desktop's own behaviour.
    struct Desktop {
        // Whether a system tray is there to hide into.
        std::function<bool()> trayAvailable;
        // Opens a web page in the user's browser.
        std::function<bool(const QUrl&)> openUrl;
        // Sees every tray message (title, text) in addition to the tray.
        std::function<void(const QString&, const QString&)> trayMessageShown;
    };
    static void setDesktop(const Desktop& desktop);

    // Test seam: the intervals in milliseconds of the credit refresh (default
    // 300000) and of its retry after a connection error (default 5000), for
    // windows made from now on. A value of 0 or less restores the default.
    static void setCreditIntervals(int refreshMs, int retryMs);
    static int creditRefreshInterval();
    static int creditRetryInterval();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void languageChanged();
    void closeApplication();
    void TrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void pressedPriceList();
    void pressedSettings();
    void pressedHelp();
    void pressedAbout();
    void updateTotalSpeeds();
    void downloadTabHighlight();

    // The lists and the user's commands.
    void cleanTableSelections(int tab);
    void pressedPaste();
    void pressedDownloadStart();
    void pressedDownloadPause();
    void pressedDownloadStop();
    void pressedDownloadDelete();
    void pressedUploadChoose();
    void pressedUploadStart();
    void pressedUploadStop();
    void pressedUploadDelete();
    void selectAll();
    void deleteSelected();
    void downloadChosen(QList<SearchedFile> files);
    void deleteDownloader(FileTransfer* transfer);
    void deleteUploader(FileTransfer* transfer);

    // The queues, the credit and the sign-in.
    void connectionError(QNetworkReply::NetworkError code);
    void loginResultReceived(ServerApi::LoginResult result);
    void currentCreditReceived();
    void pressedLogin();
    void changedDownloadLimit(int value, int count = -1);
    void getCurrentCredit();
    void reevaluateUploads();
    void downloadEnded(bool ok, QString fileName);
    void uploadEnded(bool ok, QString fileName);

    // Sorting and row moves.
    void checkSortConditions(int unused = 0);
    void pressedDownloadMoveUp();
    void pressedDownloadMoveDown();
    void downloadHeaderClicked(int column);
    void sortDownloadTable();
    void uploadHeaderClicked(int column);
    void sortUploadTable();

    // The power action after completion.
    void pressedShutdownButton(bool checked);
    void selectedShutdown();
    void selectedSleep();
    void selectedHibernate();

private:
    // Construction steps and the shell (MainWindow.cpp, MainWindowStatusBar.cpp,
    // MainWindowTray.cpp).
    void setupStatusBar();
    void updateUserInfo();
    void updateDownloadTabText();
    void updateUploadTabText();
    void setupTrayIcon();
    void showWindow();
    void showTrayMessage(const QString& title, const QString& text);
    void hideToTrayMessage();
    bool trayAvailable() const;
    // With `endEventLoop` false everything is written and the lists are
    // emptied, but the event loop goes on until the caller ends it.
    bool runQuitPath(bool askUser, bool endEventLoop = true);
    void openPage(const QString& path);

    // The transfer lists (MainWindowTransfers.cpp).
    void loadStoredDownloads();
    void loadStoredUploads();
    void addDownloader(TransferInfo& info);
    void addUploader(TransferInfo& info);
    void deleteListedTransfers();

    // The user's commands (MainWindowCommands.cpp).
    enum class Command { Stop, Remove };
    void stopOrRemove(QList<FileTransfer*>& list, Command command);
    // The warning question before stopping or removing `transfer`; empty
    // when none is asked.
    QString stopOrRemoveWarning(const FileTransfer* transfer, bool downloads, Command command, bool warn);
    bool confirmStopOrRemove(const QString& warning, bool downloads);
    // Removes `transfers` (those still listed) from `list`, its table and
    // the store, all together; true when any went. The tab's count is the
    // caller's.
    bool removeListed(QList<FileTransfer*>& list, const QList<QPointer<FileTransfer>>& transfers);
    void startTabHighlight();

    // The queues (MainWindowQueue.cpp).
    void reevaluateDownloads();
    void runDownloadScheduler();
    // Starts the first queued upload that starts; true when a start failed
    // at once on the way.
    bool startNextUpload();
    void schedulePowerCheck();
    void updateSpeedTimer();
    // What follows the end reports that arrived together: the credit
    // request (with the tab's count) and the sort of the table shown.
    void afterEndReports();
    void setTransferButtonsEnabled(bool enabled);
    // The speed limit in bytes per second, 0 for none: the slider's, or
    // that of the slider at `value`.
    int downloadLimitBytesPerSecond() const;
    int limitOfSliderValue(int value) const;

    // The power action (MainWindowPower.cpp). checkPowerAction is true when
    // the action was carried out (or the application ends for it).
    void setupPowerMenu();
    void retranslatePowerMenu();
    bool checkPowerAction();
    void choosePowerAction(int action);
    int chosenPowerAction() const;
    bool nothingLeftToTransfer() const;

    // Window state (MainWindowState.cpp).
    void saveWindowState();
    void restoreWindowState();
    void moveOntoAvailableScreen();
    void showSortIndicators();

    static int setting(int key);
    static Desktop& desktop();

    Ui_MainWindow* ui = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QToolButton* powerButton = nullptr;
    QAction* actionShutdown = nullptr;
    QAction* actionSleep = nullptr;
    QAction* actionHibernate = nullptr;
    // A count-down is open (it runs a nested event loop, in which further
    // end reports arrive).
    bool powerCountdownOpen = false;
    // A power check is waiting in the event loop (one is enough).
    bool powerCheckScheduled = false;
    SearchManager* searchManager = nullptr;
    QTimer creditTimer;
    QTimer creditRetryTimer;
    QTimer sortTimer;
    QTimer speedTimer;
    QTimer tabHighlightTimer;
    QList<FileTransfer*> downloaders;
    QList<FileTransfer*> uploaders;
    bool downloadsActive = false;
    bool uploadsActive = false;
    int dlSortColumn = -1;
    int dlSortOrder = 0;
    int ulSortColumn = -1;
    int ulSortOrder = 0;
    QLabel* labelUserInfo = nullptr;
    QLabel* labelSpeeds = nullptr;

    // The download tab's animation: ":/download" and its seven frames, loaded
    // on the first tick, and the frame shown (0 = the normal icon).
    QList<QIcon> tabHighlightIcons;
    int tabHighlightFrame = 0;

    // Set once the quit path is past its question; it never runs twice.
    bool quitting = false;

    // While the stored lists are brought back: the tab counts wait for the end.
    bool loadingStoredRows = false;
    // While many rows are added at once (pasted links, chosen files): the
    // tab counts wait for the end.
    bool addingRows = false;
    // The downloads of pasted links, added a slice at a time.
    SlicedRows* pastedRows = nullptr;

    // The store writes of a burst of events (the file information of a
    // paste arriving together) go as one transaction.
    StoreBatch* storeBatch = nullptr;
    // End reports come by the hundred when a paste's answers arrive
    // together: the tab count, the sort and the credit request follow once
    // for all that arrived together (a zero timer, afterEndReports).
    QTimer endReportsTimer;

    // A scheduler run can be asked for again from inside its own run (a
    // download's question opens a nested event loop, in which credit replies
    // and end reports arrive): the request is kept and run once afterwards.
    bool schedulerRunning = false;
    bool schedulerRequested = false;
};
