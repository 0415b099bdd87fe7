// End to end in one process: the real main window against the stand-in
// service, used through its own widgets as a person would. Sign in from the
// "Sign in" button in the real sign-in dialog, set a speed limit on the
// slider, paste two links of catalogue files into the real links dialog, and
// watch the queue fetch their information, ask for the credit and download
// both within the limit and the slot count. Then the files are compared with
// what the stand-in serves, the window is quit from its button, and config.db
// is opened again from outside to find what the client left there.

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tests/support/ScriptedPrompter.h"
#include "tools/standin/DownloadHandler.h"
#include "tools/standin/StandInService.h"
#include "transfer/FileTransfer.h"
#include "transfer/Formatting.h"
#include "ui/AppGlobals.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/PasteDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Generous, since the machine may be shared with other builds; yet a failing
// QTRY_ waits three times this long (it measures how long it would have
// needed), and one row must stay well inside the test's time-out.
constexpr int kWaitMs = 30000;

// The slider's value, in KiB per second.
constexpr int kLimitKiB = 400;

// The demo account's credit for the test: small enough that the status bar
// shows what the two downloads took from it.
constexpr qint64 kCredit = qint64(10) << 20;

// Two files of the stand-in's catalogue whose names need encoding in a link
// ("&", "#", letters beyond ASCII, an en dash); 890 KiB and 765 KiB, so that at
// the limit each runs for about two seconds.
const QString kFirstName = QStringLiteral("Tom & Jerry #2.avi");
const QString kSecondName = QStringLiteral("\u0141\u00f3d\u017a \u2013 noc.mkv");

// Runs `act` on the first modal dialog of type T that opens, from inside the
// dialog's own event loop. A dialog still open when the time is up is
// rejected, so that a failing step ends the test instead of hanging it.
template <typename T>
class WhenModal
{
public:
    explicit WhenModal(std::function<void(T*)> act)
    {
        clock.start();
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [this, act] {
            if (T* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                if (!acted && dialog->isVisible()) {
                    acted = true;
                    act(dialog);
                    return;
                }
            }
            if (clock.elapsed() > kWaitMs) {
                poll.stop();
                if (QWidget* open = QApplication::activeModalWidget()) {
                    timedOut = true;
                    if (auto* dialog = qobject_cast<QDialog*>(open))
                        dialog->reject();
                }
            }
        });
        poll.start();
    }

    bool acted = false;
    bool timedOut = false;

private:
    QTimer poll;
    QElapsedTimer clock;
};

// Puts the working folder back however a test ends.
class Cwd
{
public:
    Cwd() : previous(QDir::currentPath()) {}
    ~Cwd() { QDir::setCurrent(previous); }

private:
    QString previous;
};

const StandInFile* catalogueFile(const StandInCatalogue& catalogue, const QString& name)
{
    for (const StandInFile& file : catalogue.files()) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

const TransferInfo* rowNamed(const QList<TransferInfo>& rows, const QString& name)
{
    for (const TransferInfo& row : rows) {
        if (row.fileName == name)
            return &row;
    }
    return nullptr;
}

FileTransfer* listed(const QList<FileTransfer*>& list, const QString& name)
{
    for (FileTransfer* transfer : list) {
        if (transfer->info().fileName == name)
            return transfer;
    }
    return nullptr;
}

} // namespace

class TestEndToEndDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signInPasteAndDownload_data();
    void signInPasteAndDownload();

private:
    StandInService* service = nullptr;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<Cwd> cwd;
    std::unique_ptr<ScriptedPrompter> prompter;
    QList<QStringList> trayMessages;
};

void TestEndToEndDownloads::initTestCase()
{
    qRegisterMetaType<ServerApi::LoginResult>();
    QApplication::setQuitOnLastWindowClosed(false);
    g_appVersion = QStringLiteral("2.3.1");

    service = new StandInService(this);
    service->addHandler(new DownloadHandler(service));
    QVERIFY(service->listen(0));
    qputenv("BRIVANTEL_API_HOST", service->host().toUtf8());
    qputenv("BRIVANTEL_UPLOAD_HOST", service->host().toUtf8());
    qputenv("BRIVANTEL_SITE_URL", service->baseUrl());

    QVERIFY(catalogueFile(service->catalogue(), kFirstName));
    QVERIFY(catalogueFile(service->catalogue(), kSecondName));
}

void TestEndToEndDownloads::init()
{
    service->clearRequests();
    service->clearFaults();
    service->accounts().byName(StandInAccounts::demoName())->credit = kCredit;

    // A fresh process: nobody signed in, a store of its own in the working
    // folder, the process-wide objects start-up makes.
    g_loggedIn = false;
    cwd = std::make_unique<Cwd>();
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    QVERIFY(QDir::setCurrent(work->path()));
    g_db = new DBManager;
    QVERIFY(g_db->initialize());
    g_db->migrateConfiguration();
    g_networkManager = new QNetworkAccessManager;
    g_serverApi = new ServerApi(nullptr);
    QVERIFY(g_serverApi->apiUrl().startsWith(service->baseUrl()));

    // Any box the client would show is recorded instead; none is expected.
    prompter = std::make_unique<ScriptedPrompter>();
    prompter->setStrict(true);
    trayMessages.clear();
    MainWindow::Desktop desktop;
    desktop.trayAvailable = [] { return true; };
    desktop.openUrl = [](const QUrl&) { return true; };
    desktop.trayMessageShown = [this](const QString& title, const QString& text) {
        trayMessages << QStringList{title, text};
    };
    MainWindow::setDesktop(desktop);
}

void TestEndToEndDownloads::cleanup()
{
    MainWindow::setDesktop(MainWindow::Desktop());
    prompter.reset();
    delete g_serverApi;
    g_serverApi = nullptr;
    delete g_networkManager;
    g_networkManager = nullptr;
    delete g_db;
    g_db = nullptr;
    g_loggedIn = false;
    cwd.reset();
    work.reset();
}

void TestEndToEndDownloads::signInPasteAndDownload_data()
{
    QTest::addColumn<int>("slotCount");
    // Two slots: both run at once, each with half of the limit. One slot: the
    // second starts only after the first one's end report has brought a new
    // credit reply, and runs with the whole limit.
    QTest::newRow("both at once") << 5;
    QTest::newRow("one after the other") << 1;
}

void TestEndToEndDownloads::signInPasteAndDownload()
{
    QFETCH(int, slotCount);

    const StandInFile first = *catalogueFile(service->catalogue(), kFirstName);
    const StandInFile second = *catalogueFile(service->catalogue(), kSecondName);
    const QString folder = work->path() + QStringLiteral("/Downloads/");
    QVERIFY(g_db->setConfiguration(DOWNLOAD_FOLDER, folder));
    QVERIFY(g_db->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QString::number(slotCount)));
    QVERIFY(g_db->setConfiguration(DOWNLOAD_FINISHINFO, QStringLiteral("1")));

    auto window = std::make_unique<MainWindow>(false, false);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* signIn = window->findChild<QToolButton*>(QStringLiteral("btnLogin"));
    auto* links = window->findChild<QToolButton*>(QStringLiteral("btnPaste"));
    auto* start = window->findChild<QToolButton*>(QStringLiteral("btnDownloadStart"));
    auto* quit = window->findChild<QToolButton*>(QStringLiteral("btnQuit"));
    auto* slider = window->findChild<QSlider*>(QStringLiteral("sliderDownloadLimit"));
    auto* limitLabel = window->findChild<QLabel*>(QStringLiteral("labelDownloadLimit"));
    auto* userInfo = window->findChild<QLabel*>(QStringLiteral("labelUserInfo"));
    auto* speeds = window->findChild<QLabel*>(QStringLiteral("labelSpeeds"));
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("tableDownload"));
    QVERIFY(signIn && links && start && quit && slider && limitLabel && userInfo && speeds && tabs && table);

    const QString userFormat = QStringLiteral("User: <b>%1</b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Credit: %2");
    const QString idleSpeeds = QStringLiteral("Download: 0 B/s&nbsp;&nbsp;&nbsp;&nbsp;Upload: 0 B/s");
    QCOMPARE(userInfo->text(), userFormat.arg(QStringLiteral("Not signed in"), QStringLiteral("--")));
    QCOMPARE(speeds->text(), idleSpeeds);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Downloaded files (0)"));
    QCOMPARE(limitLabel->text(), QStringLiteral("Unlimited"));
    QVERIFY(!start->isEnabled());

    // Sign in from the button: the real dialog, filled in and sent.
    {
        WhenModal<LoginDialog> signInDialog([](LoginDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("lineEditUsername"));
            auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("lineEditPassword"));
            auto* send = dialog->findChild<QToolButton*>(QStringLiteral("btnLogin"));
            if (!name || !password || !send)
                return;
            name->clear();
            QTest::keyClicks(name, StandInAccounts::demoName());
            QTest::keyClicks(password, StandInAccounts::demoPassword());
            QTest::mouseClick(send, Qt::LeftButton);
        });
        QTest::mouseClick(signIn, Qt::LeftButton);
        QVERIFY(signInDialog.acted);
        QVERIFY2(!signInDialog.timedOut, "the sign-in dialog did not close");
    }
    QVERIFY(g_loggedIn);
    QCOMPARE(service->requestCount(QStringLiteral("login")), 1);
    QCOMPARE(service->lastRequest(QStringLiteral("login")).queryValue(QStringLiteral("password")),
             LoginDialog::passwordDigest(StandInAccounts::demoPassword()));
    QCOMPARE(userInfo->text(), userFormat.arg(StandInAccounts::demoName(), QStringLiteral("10 MB")));
    QVERIFY(start->isEnabled());
    QVERIFY(signIn->isEnabled());

    // The user drags the limit down before adding the downloads.
    slider->setValue(kLimitKiB);
    QCOMPARE(limitLabel->text(), QStringLiteral("400 KB/s"));

    // What the stand-in's download route sees: at each request for a file,
    // the state of the other download in the client at that very moment.
    // (Connected for this test function only, however it ends.)
    QHash<QString, int> otherStateAtRequest;
    QObject watching;
    connect(service, &StandInService::requestReceived, &watching, [&](const StandInRequest& request) {
        if (request.kind != QLatin1String("download"))
            return;
        const StandInFile* asked = service->catalogue().byDirectPath(request.path);
        const bool isFirst = asked && asked->id == first.id;
        const QString other = isFirst ? second.name : first.name;
        FileTransfer* transfer = listed(window->downloadList(), other);
        otherStateAtRequest.insert(isFirst ? first.name : second.name, transfer ? transfer->status() : -1);
    });

    // Paste the two page links, as copied from a browser: a no-break space, a
    // line break and a tab around them.
    const QString firstLink = QString::fromUtf8(service->baseUrl() + first.pagePath());
    const QString secondLink = QString::fromUtf8(service->baseUrl() + second.pagePath());
    QElapsedTimer clock;
    {
        WhenModal<PasteDialog> pasteDialog([&](PasteDialog* dialog) {
            auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("textLinks"));
            auto* load = dialog->findChild<QToolButton*>(QStringLiteral("btnAccept"));
            if (!text || !load)
                return;
            text->insertPlainText(QStringLiteral(" ") + firstLink + QStringLiteral("\u00a0\n\t") + secondLink
                                  + QStringLiteral("\n"));
            clock.start();
            QTest::mouseClick(load, Qt::LeftButton);
        });
        QTest::mouseClick(links, Qt::LeftButton);
        QVERIFY(pasteDialog.acted);
        QVERIFY(!pasteDialog.timedOut);
    }
    QCOMPARE(window->downloadList().size(), 2);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Downloaded files (2)"));

    // The file information arrives, each end report asks for the credit, and
    // the credit reply starts what the slots allow, within the limit.
    auto running = [&window] {
        QList<FileTransfer*> now;
        for (FileTransfer* transfer : window->downloadList()) {
            if (transfer->status() == RUNNING)
                now << transfer;
        }
        return now;
    };
    auto statusOf = [&window](const QString& name) {
        FileTransfer* transfer = listed(window->downloadList(), name);
        return transfer ? transfer->status() : -1;
    };
    if (slotCount > 1) {
        QTRY_VERIFY_WITH_TIMEOUT(running().size() == 2, kWaitMs);
        // The split of the limit follows the scheduler's run that started the second.
        QTRY_VERIFY_WITH_TIMEOUT(running().size() == 2 && running().at(0)->speedLimit() == kLimitKiB * 1024 / 2
                                     && running().at(1)->speedLimit() == kLimitKiB * 1024 / 2,
                                 kWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(running().size() == 1, kWaitMs);
        QCOMPARE(running().at(0)->speedLimit(), kLimitKiB * 1024);
        const QString waiting = running().at(0)->info().fileName == first.name ? second.name : first.name;
        QCOMPARE(statusOf(waiting), int(READY));
    }
    // While bytes move, the status bar shows them.
    QTRY_VERIFY_WITH_TIMEOUT(!running().isEmpty() && !speeds->text().startsWith(QStringLiteral("Download: 0 B/s")),
                             kWaitMs);

    QTRY_VERIFY_WITH_TIMEOUT(statusOf(first.name) == FINISHED && statusOf(second.name) == FINISHED, kWaitMs);
    const qint64 elapsedMs = clock.elapsed();

    // Limited: the bytes could not have come much faster than the limit lets
    // them. Each download may take its reply's read buffer (one second at its
    // share of the limit) in one go when the answer ends, and its pump's first
    // tick runs ahead by one tick's share: allowing 1.5 s per download for
    // that, the rest took at least its time at the limit. Without the limit
    // the files come over the loopback in a few milliseconds. (Only this
    // bound is checked; a busy machine can only make it slower.)
    const qint64 atLimitMs = (first.size + second.size) * 1000 / (qint64(kLimitKiB) * 1024);
    QVERIFY2(elapsedMs >= atLimitMs - 2 * 1500,
             qPrintable(QStringLiteral("%1 ms for %2 ms at the limit").arg(elapsedMs).arg(atLimitMs)));

    // Each file was asked for once. With free slots the later request came
    // while the other download ran (both may have started in the same
    // scheduler run); with one slot only once the other had finished.
    const QList<StandInRequest> fetches = service->requests(QStringLiteral("download"));
    QCOMPARE(fetches.size(), 2);
    auto nameOf = [this](const StandInRequest& request) {
        const StandInFile* asked = service->catalogue().byDirectPath(request.path);
        return asked ? asked->name : QString();
    };
    const QString earlier = nameOf(fetches.at(0));
    const QString later = nameOf(fetches.at(1));
    QVERIFY2((earlier == first.name && later == second.name) || (earlier == second.name && later == first.name),
             qPrintable(earlier + QLatin1Char('|') + later));
    QCOMPARE(otherStateAtRequest.size(), 2);
    if (slotCount == 1) {
        QVERIFY2(otherStateAtRequest.value(earlier) == READY || otherStateAtRequest.value(earlier) == CREATING,
                 qPrintable(QString::number(otherStateAtRequest.value(earlier))));
    }
    QCOMPARE(otherStateAtRequest.value(later), int(slotCount > 1 ? RUNNING : FINISHED));

    // The files on disk are what the stand-in serves, byte for byte, and
    // nothing else is in the folder.
    for (const StandInFile& remote : {first, second}) {
        QFile local(folder + remote.name);
        QVERIFY2(local.open(QIODevice::ReadOnly), qPrintable(local.fileName()));
        const QByteArray bytes = local.readAll();
        QCOMPARE(bytes.size(), remote.size);
        QVERIFY2(bytes == StandInCatalogue::content(remote.id, 0, remote.size), qPrintable(remote.name));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);

    // The window's account of it, once the end reports (queued) have come:
    // no unfinished download left, a tray message for each file, the credit
    // the service has after both (each byte charged once), no speed.
    const qint64 creditLeft = service->accounts().byName(StandInAccounts::demoName())->credit;
    QCOMPARE(creditLeft, kCredit - first.size - second.size);
    QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(0), QStringLiteral("Downloaded files (0)"), kWaitMs);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Uploaded files (0)"));
    auto finishMessages = [this] {
        QStringList texts;
        for (const QStringList& message : std::as_const(trayMessages)) {
            if (message.at(0) == QLatin1String("File downloaded"))
                texts << message.at(1);
        }
        texts.sort();
        return texts;
    };
    QStringList expectedMessages{QStringLiteral("File %1\ndownloaded successfully.").arg(first.name),
                                 QStringLiteral("File %1\ndownloaded successfully.").arg(second.name)};
    expectedMessages.sort();
    QTRY_COMPARE_WITH_TIMEOUT(finishMessages(), expectedMessages, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(userInfo->text(), userFormat.arg(StandInAccounts::demoName(), formatSize(creditLeft, 2)),
                              kWaitMs);
    QCOMPARE(formatSize(creditLeft, 2), QStringLiteral("8.38 MB"));
    QTRY_COMPARE_WITH_TIMEOUT(speeds->text(), idleSpeeds, kWaitMs);
    QCOMPARE(limitLabel->text(), QStringLiteral("400 KB/s"));
    QVERIFY(!prompter->hadUnscripted());
    QVERIFY(prompter->calls().isEmpty());

    // Quit from the button, inside the event loop as in the program.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    watchdog.start(kWaitMs);
    QTimer::singleShot(0, quit, [quit] { QTest::mouseClick(quit, Qt::LeftButton); });
    QCOMPARE(QCoreApplication::exec(), 0);
    window.reset();

    // config.db, opened again from outside: both rows finished, whole, under
    // the names the service gave, in the folder chosen; the limit kept.
    delete g_db;
    g_db = nullptr;
    DBManager look;
    QVERIFY(look.initialize());
    QList<TransferInfo> rows;
    look.loadDownloads(rows);
    QCOMPARE(rows.size(), 2);
    for (const StandInFile& remote : {first, second}) {
        const TransferInfo* row = rowNamed(rows, remote.name);
        QVERIFY2(row, qPrintable(remote.name));
        QCOMPARE(row->status, int(FINISHED));
        QCOMPARE(row->fileSize, remote.size);
        QCOMPARE(row->transferred, remote.size);
        QCOMPARE(row->filePath, folder);
        QCOMPARE(row->url, QString::fromUtf8(service->baseUrl() + remote.directPath()));
    }
    QCOMPARE(look.getConfiguration(DOWNLOAD_LIMIT), QString::number(kLimitKiB));
}

QTEST_MAIN(TestEndToEndDownloads)
#include "tst_e2e_downloads.moc"
