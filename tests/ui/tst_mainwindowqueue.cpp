// The main window's queues against the stand-in service: the credit request
// after an end report and its retry after a connection error, signing in
// from the window (the dialog, the automatic sign-in's result), the speed
// limit with its label and its split over the running downloads (also while
// the slider is nudged, the scheduler runs again and again, or a start's
// question holds a run up), the upload queue (also past uploads whose start fails at once, up to the power
// action), the insufficient-credit message, a chosen search result whose
// size is unreadable (its information asked for first, then weighed), a
// scheduler run whose start asks a question while a credit reply and a
// removal arrive, and the first run over stored rows that an abrupt end left
// behind.

#include "tst_mainwindow_service.h"

#include "FakePowerManagement.h"
#include "tests/support/ScriptedPrompter.h"
#include "tools/standin/ApiHandler.h"
#include "transfer/Formatting.h"
#include "ui/LoginDialog.h"
#include "ui/ShutdownDialog.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>

namespace {

const qint64 KiB = 1024;
const qint64 MiB = 1024 * 1024;

const char* const transferButtons[] = {"btnDownloadStart", "btnDownloadPause", "btnDownloadStop",
                                       "btnDownloadDelete", "btnMoveUp",        "btnMoveDown",
                                       "btnUploadStart",   "btnUploadStop",     "btnUploadDelete"};

QString userInfo(const QString& user, const QString& credit)
{
    return QStringLiteral("User: <b>%1</b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Credit: %2").arg(user, credit);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SearchedFile searchResultFor(const ServiceFixture& net, const StandInFile& file)
{
    SearchedFile result;
    result.fileName = file.name;
    result.size = file.size;
    result.downloadUrl = QString::fromUtf8(net.service.baseUrl() + file.directPath());
    result.originalUrl = QString::fromUtf8(net.service.baseUrl() + file.pagePath());
    return result;
}

bool chooseForDownload(MainWindow& window, const QList<SearchedFile>& files)
{
    return QMetaObject::invokeMethod(&window, "downloadChosen", Q_ARG(QList<SearchedFile>, files));
}

// What a list of running downloads has moved into its files, with the total
// limit in effect, sampled on the window's thread so that every sample is
// exact for its moment; also the first time each download was seen out of
// RUNNING or with a text in its state cell.
class TransferredSampler
{
public:
    TransferredSampler(const QList<FileTransfer*>& list, std::function<qint64()> limit)
        : downloads(list)
        , limitNow(std::move(limit))
        , leftRunning(list.size())
    {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { sample(); });
        timer.start(20);
        sample();
    }

    void stop() { timer.stop(); }

    void sample()
    {
        Sample now{clock.elapsed(), limitNow(), {}};
        for (int i = 0; i < downloads.size(); ++i) {
            const FileTransfer* download = downloads.at(i);
            now.counts << download->info().transferred;
            if (leftRunning.at(i).isEmpty() && (download->status() != RUNNING || !download->info().errorText.isEmpty()))
                leftRunning[i] = QStringLiteral("%1 at %2 ms: state %3 \"%4\"")
                                     .arg(download->info().fileName)
                                     .arg(now.at)
                                     .arg(download->status())
                                     .arg(download->info().errorText);
        }
        samples << now;
    }

    QStringList departures() const
    {
        QStringList all;
        for (const QString& departure : leftRunning) {
            if (!departure.isEmpty())
                all << departure;
        }
        return all;
    }

    // The most bytes (summed over the downloads) between two samples at most
    // a second apart, over the largest limit in effect between them; late
    // samples only shorten the window.
    double largestSecondOverLimit() const
    {
        double largest = 0;
        for (int i = 0; i < samples.size(); ++i) {
            qint64 limit = samples.at(i).limit;
            for (int j = i + 1; j < samples.size() && samples.at(j).at - samples.at(i).at <= 1000; ++j) {
                limit = qMax(limit, samples.at(j).limit);
                largest = qMax(largest, double(total(j) - total(i)) / limit);
            }
        }
        return largest;
    }

    // The bytes moved from `fromMs` on, and what the limit allowed in that time.
    qint64 movedFrom(qint64 fromMs) const { return total(samples.size() - 1) - total(firstAt(fromMs)); }
    qint64 allowedFrom(qint64 fromMs) const
    {
        qint64 allowed = 0;
        for (int i = firstAt(fromMs); i + 1 < samples.size(); ++i)
            allowed += samples.at(i).limit * (samples.at(i + 1).at - samples.at(i).at) / 1000;
        return allowed;
    }

    // The longest time (ms) any one download's count stood still.
    qint64 longestStandstill() const
    {
        qint64 longest = 0;
        for (int d = 0; d < downloads.size(); ++d) {
            qint64 movedAt = samples.first().at;
            for (int i = 1; i < samples.size(); ++i) {
                if (samples.at(i).counts.at(d) != samples.at(i - 1).counts.at(d))
                    movedAt = samples.at(i).at;
                longest = qMax(longest, samples.at(i).at - movedAt);
            }
        }
        return longest;
    }

    qint64 elapsed() const { return clock.elapsed(); }

private:
    struct Sample {
        qint64 at;
        qint64 limit;
        QList<qint64> counts;
    };

    qint64 total(int index) const
    {
        qint64 sum = 0;
        for (qint64 count : samples.at(index).counts)
            sum += count;
        return sum;
    }
    int firstAt(qint64 ms) const
    {
        int i = 0;
        while (i + 1 < samples.size() && samples.at(i).at < ms)
            ++i;
        return i;
    }

    const QList<FileTransfer*>& downloads;
    std::function<qint64()> limitNow;
    QStringList leftRunning;
    QElapsedTimer clock;
    QTimer timer;
    QList<Sample> samples;
};

} // namespace

class TestMainWindowQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void endReportAsksForCreditAndStartsTheNext();
    void storedRowsAfterAnAbruptEnd();
    void connectionErrorRetriesCreditUntilAnswer();

    void signInThroughTheDialog_data();
    void signInThroughTheDialog();
    void signInThatSucceedsAfterTheDialogWasCancelled();
    void automaticSignInResult_data();
    void automaticSignInResult();

    void storedLimitShownAtStart_data();
    void storedLimitShownAtStart();
    void runningDownloadsShareTheLimit();
    void limitNudgedWhileDownloadsRun_data();
    void limitNudgedWhileDownloadsRun();
    void limitKeptWhileAStartAsks();

    void uploadsRunOneAtATime();
    void uploadsThatFailAtStartLetTheQueueGoOn_data();
    void uploadsThatFailAtStartLetTheQueueGoOn();
    void aStalledUploadLetsTheQueueGoOn();

    void insufficientCreditMessage_data();
    void insufficientCreditMessage();
    void chosenResultOfUnreadableSize_data();
    void chosenResultOfUnreadableSize();

    void nestedRunDuringAStartQuestion_data();
    void nestedRunDuringAStartQuestion();
};

void TestMainWindowQueue::initTestCase()
{
    setUpWindowProcess();
}

void TestMainWindowQueue::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("No such slot")));
    // Downloads kept slow on purpose must not count as stalled.
    FileDownloader::setStallCheckInterval(600000);
    MainWindow::setCreditIntervals(0, 0);
}

void TestMainWindowQueue::cleanup()
{
    FileDownloader::setStallCheckInterval(0);
    MainWindow::setCreditIntervals(0, 0);
}

// ---------------------------------------------------------------------------

void TestMainWindowQueue::endReportAsksForCreditAndStartsTheNext()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    const QString dir = folder.path() + QStringLiteral("dl/");
    g_db->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QStringLiteral("1"));
    g_db->setConfiguration(DOWNLOAD_FINISHINFO, QStringLiteral("1"));
    const StandInFile first = net.addFile(QStringLiteral("first.bin"), 40000);
    const StandInFile second = net.addFile(QStringLiteral("second.bin"), 30000);
    g_db->insertDownload(net.recordFor(first, 0, dir, READY));
    g_db->insertDownload(net.recordFor(second, 1, dir, READY));

    MainWindow window(true, true);
    QStringList sequence;
    int firstWhenSecondAsked = -1;
    connect(&net.service, &StandInService::requestReceived, &window, [&](const StandInRequest& request) {
        if (request.kind == QLatin1String("download")) {
            sequence << request.decodedPath().section(QLatin1Char('/'), -1);
            if (request.path == second.directPath())
                firstWhenSecondAsked = window.downloadList().at(0)->status();
        } else {
            sequence << request.kind;
        }
    });
    QVERIFY(net.signIn());

    // One slot: the sign-in's own credit starts the first; its end report
    // asks for the credit, and that answer starts the second.
    QTRY_COMPARE_WITH_TIMEOUT(countInState(window.downloadList(), FINISHED), 2, Patience);
    const qsizetype firstAt = sequence.indexOf(QStringLiteral("first.bin"));
    const qsizetype creditAt = sequence.indexOf(QStringLiteral("credit"));
    const qsizetype secondAt = sequence.indexOf(QStringLiteral("second.bin"));
    QVERIFY2(firstAt >= 0 && firstAt < creditAt && creditAt < secondAt, qPrintable(sequence.join(' ')));
    QCOMPARE(firstWhenSecondAsked, int(FINISHED));
    QCOMPARE(sequence.count(QStringLiteral("first.bin")), 1);
    QCOMPARE(sequence.count(QStringLiteral("second.bin")), 1);

    QCOMPARE(readFile(dir + first.name), StandInCatalogue::content(first.id, 0, first.size));
    QCOMPARE(readFile(dir + second.name), StandInCatalogue::content(second.id, 0, second.size));
    const QList<QStringList> expectedMessages{
        {QStringLiteral("File downloaded"), QStringLiteral("File first.bin\ndownloaded successfully.")},
        {QStringLiteral("File downloaded"), QStringLiteral("File second.bin\ndownloaded successfully.")}};
    QTRY_COMPARE_WITH_TIMEOUT(desktop.trayMessages, expectedMessages, Patience);
    QVERIFY(prompter.calls().isEmpty());
}

// What an abrupt end leaves: rows with nothing transferred whose starts had
// made their (still empty) files, and a row of an empty file. The first run
// after the sign-in starts them all: no question holds the queue up, and no
// file information is asked for again.
void TestMainWindowQueue::storedRowsAfterAnAbruptEnd()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    const QString dir = folder.path() + QStringLiteral("dl/");
    QVERIFY(QDir().mkpath(dir));
    g_db->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QStringLiteral("5"));
    const QList<StandInFile> files{net.addFile(QStringLiteral("begun one.bin"), 30000),
                                   net.addFile(QStringLiteral("begun two.bin"), 20000),
                                   net.addFile(QStringLiteral("empty.txt"), 0)};
    for (int row = 0; row < files.size(); ++row) {
        g_db->insertDownload(net.recordFor(files.at(row), row, dir, READY));
        if (files.at(row).size > 0) {
            QFile leftover(dir + files.at(row).name);
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
    }

    MainWindow window(true, true);
    QVERIFY(net.signIn());
    QTRY_VERIFY_WITH_TIMEOUT(countInState(window.downloadList(), FINISHED) == files.size()
                                 || !prompter.calls().isEmpty()
                                 || net.service.requestCount(QStringLiteral("get_info")) > 0,
                             Patience);
    QCOMPARE(prompter.calls().size(), 0);
    QCOMPARE(countInState(window.downloadList(), FINISHED), files.size());
    QCOMPARE(net.service.requestCount(QStringLiteral("get_info")), 0);
    for (const StandInFile& file : files) {
        QVERIFY(QFileInfo(dir + file.name).isFile());
        QCOMPARE(readFile(dir + file.name), StandInCatalogue::content(file.id, 0, file.size));
        QCOMPARE(net.downloadRequests(file), 1);
    }
}

void TestMainWindowQueue::connectionErrorRetriesCreditUntilAnswer()
{
    const int retryMs = 300;
    MainWindow::setCreditIntervals(0, retryMs);
    QCOMPARE(MainWindow::creditRetryInterval(), retryMs);
    QCOMPARE(MainWindow::creditRefreshInterval(), 300000);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    net.slowDownloads();
    g_db->setConfiguration(DOWNLOAD_AUTOSTART, QStringLiteral("1"));
    g_db->setConfiguration(DOWNLOAD_FOLDER, folder.path());
    const StandInFile file = net.addFile(QStringLiteral("chosen.bin"), 4 * MiB);

    MainWindow window(true, true);
    QVERIFY(net.signIn());
    QCOMPARE(net.service.requestCount(QStringLiteral("credit")), 0);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> creditTimes;
    connect(&net.service, &StandInService::requestReceived, &window, [&](const StandInRequest& request) {
        if (request.kind == QLatin1String("credit"))
            creditTimes << clock.elapsed();
    });
    net.service.setFault(QStringLiteral("credit"), StandInFault::httpError(503).times(3));

    // A chosen result asks for the credit; three answers fail, and every
    // failure asks again one retry period later, until the fourth answers
    // and its credit starts the download.
    QVERIFY(chooseForDownload(window, {searchResultFor(net, file)}));
    QCOMPARE(window.downloadList().size(), 1);
    QCOMPARE(window.downloadList().at(0)->status(), int(READY));
    QTRY_COMPARE_WITH_TIMEOUT(net.downloadRequests(file), 1, Patience);
    QCOMPARE(window.downloadList().at(0)->status(), int(RUNNING));
    QCOMPARE(creditTimes.size(), 4);
    for (int i = 1; i < creditTimes.size(); ++i) {
        const qint64 gap = creditTimes.at(i) - creditTimes.at(i - 1);
        QVERIFY2(gap >= retryMs * 9 / 10, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
    }

    // The answer ended the retries.
    QTest::qWait(5 * retryMs);
    QCOMPARE(creditTimes.size(), 4);
    QVERIFY(prompter.calls().isEmpty());

    MainWindow::setCreditIntervals(0, 0);
    QCOMPARE(MainWindow::creditRefreshInterval(), 300000);
    QCOMPARE(MainWindow::creditRetryInterval(), 5000);
}

// ---------------------------------------------------------------------------

void TestMainWindowQueue::signInThroughTheDialog_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::addColumn<bool>("accept");

    QTest::newRow("button, signed in") << false << true;
    QTest::newRow("menu, signed in") << true << true;
    QTest::newRow("button, cancelled: nothing changes") << false << false;
    QTest::newRow("menu, cancelled: nothing changes") << true << false;
}

void TestMainWindowQueue::signInThroughTheDialog()
{
    QFETCH(bool, fromMenu);
    QFETCH(bool, accept);

    const int refreshMs = 300;
    MainWindow::setCreditIntervals(refreshMs, 0);
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    net.slowDownloads();
    const QString dir = folder.path() + QStringLiteral("dl/");
    const StandInFile file = net.addFile(QStringLiteral("queued.bin"), 4 * MiB);
    g_db->insertDownload(net.recordFor(file, 0, dir, READY));
    folder.makeFile(QStringLiteral("up.txt"), 5000);
    g_db->insertUpload(storedUpload(0, QStringLiteral("up.txt"), folder.path(), READY));

    MainWindow window(false, false);
    QVERIFY(widget<QToolButton>(window, "btnLogin")->isEnabled());
    for (const char* name : transferButtons)
        QVERIFY2(!widget<QToolButton>(window, name)->isEnabled(), name);

    DialogAnswer<LoginDialog> answer([&](LoginDialog* dialog) {
        if (accept) {
            widget<QLineEdit>(*dialog, "lineEditUsername")->setText(ServiceFixture::accountName());
            widget<QLineEdit>(*dialog, "lineEditPassword")->setText(ServiceFixture::password());
            widget<QAbstractButton>(*dialog, "btnLogin")->click();
        } else {
            widget<QAbstractButton>(*dialog, "btnCancel")->click();
        }
    });
    if (fromMenu)
        widget<QAction>(window, "actionLogin")->trigger();
    else
        widget<QToolButton>(window, "btnLogin")->click();
    QVERIFY(answer.answered);

    QCOMPARE(g_loggedIn, accept);
    QVERIFY(widget<QToolButton>(window, "btnLogin")->isEnabled());
    for (const char* name : transferButtons)
        QVERIFY2(widget<QToolButton>(window, name)->isEnabled() == accept, name);
    FileTransfer* download = window.downloadList().at(0);
    FileTransfer* upload = window.uploadList().at(0);

    if (accept) {
        // Both queues ran with the sign-in's credit, and the credit is
        // refreshed on the timer from now on.
        QCOMPARE(download->status(), int(RUNNING));
        QCOMPARE(widget<QLabel>(window, "labelUserInfo")->text(),
                 userInfo(ServiceFixture::accountName(), QStringLiteral("1 GB")));
        QTRY_COMPARE_WITH_TIMEOUT(upload->status(), int(FINISHED), Patience);
        QTRY_VERIFY_WITH_TIMEOUT(net.service.requestCount(QStringLiteral("credit")) >= 2, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(net.downloadRequests(file), 1, Patience);
    } else {
        QCOMPARE(download->status(), int(READY));
        QCOMPARE(upload->status(), int(READY));
        QCOMPARE(widget<QLabel>(window, "labelUserInfo")->text(),
                 userInfo(QStringLiteral("Not signed in"), QStringLiteral("--")));
        QTest::qWait(3 * refreshMs);
        QVERIFY(net.service.requests().isEmpty());
    }
    QVERIFY(prompter.calls().isEmpty());
}

void TestMainWindowQueue::signInThatSucceedsAfterTheDialogWasCancelled()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    net.slowDownloads();
    const StandInFile file = net.addFile(QStringLiteral("queued.bin"), 4 * MiB);
    g_db->insertDownload(net.recordFor(file, 0, folder.path() + QStringLiteral("dl/"), READY));
    net.service.setFault(QStringLiteral("login"), StandInFault::delay(1500).times(1));

    MainWindow window(false, false);
    // Sign in, then give up waiting: the answer is still on its way.
    DialogAnswer<LoginDialog> answer([&](LoginDialog* dialog) {
        widget<QLineEdit>(*dialog, "lineEditUsername")->setText(ServiceFixture::accountName());
        widget<QLineEdit>(*dialog, "lineEditPassword")->setText(ServiceFixture::password());
        widget<QAbstractButton>(*dialog, "btnLogin")->click();
        QTimer::singleShot(200, dialog, [dialog] { widget<QAbstractButton>(*dialog, "btnCancel")->click(); });
    });
    widget<QToolButton>(window, "btnLogin")->click();
    QVERIFY(answer.answered);
    QVERIFY(!g_loggedIn);

    // It succeeds after all: the window shows the account and runs its queue.
    QTRY_VERIFY_WITH_TIMEOUT(g_loggedIn, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(window, "labelUserInfo")->text(),
                              userInfo(ServiceFixture::accountName(), QStringLiteral("1 GB")), Patience);
    for (const char* name : transferButtons)
        QVERIFY2(widget<QToolButton>(window, name)->isEnabled(), name);
    QTRY_COMPARE_WITH_TIMEOUT(window.downloadList().at(0)->status(), int(RUNNING), Patience);
}

void TestMainWindowQueue::automaticSignInResult_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("result");

    QTest::newRow("succeeds") << "succeeds" << int(ServerApi::LoginSucceeded);
    QTest::newRow("refused") << "refused" << int(ServerApi::LoginRejected);
    QTest::newRow("network failure") << "network" << int(ServerApi::LoginFailed);
}

void TestMainWindowQueue::automaticSignInResult()
{
    QFETCH(QString, outcome);
    QFETCH(int, result);
    const bool succeeds = result == ServerApi::LoginSucceeded;

    const int retryMs = 200;
    MainWindow::setCreditIntervals(0, retryMs);
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    net.slowDownloads();
    const StandInFile file = net.addFile(QStringLiteral("queued.bin"), 4 * MiB);
    g_db->insertDownload(net.recordFor(file, 0, folder.path(), READY));
    if (outcome == QLatin1String("network"))
        net.service.setFault(QStringLiteral("login"), StandInFault::httpError(503));

    MainWindow window(true, true);
    auto* label = widget<QLabel>(window, "labelUserInfo");
    auto* login = widget<QToolButton>(window, "btnLogin");
    QCOMPARE(label->text(), userInfo(QStringLiteral("Signing..."), QStringLiteral("--")));
    QVERIFY(!login->isEnabled());

    QSignalSpy results(net.api, &ServerApi::loginResultReceived);
    net.api->login(ServiceFixture::accountName(),
                   StandInAccounts::digestOf(outcome == QLatin1String("refused") ? QStringLiteral("wrong")
                                                                                 : ServiceFixture::password()));
    QVERIFY(results.wait(Patience));
    QCOMPARE(results.at(0).at(0).value<ServerApi::LoginResult>(), ServerApi::LoginResult(result));

    // The window has answered the result by the time anyone else hears it.
    QVERIFY(login->isEnabled());
    QCOMPARE(label->text(), succeeds ? userInfo(ServiceFixture::accountName(), QStringLiteral("1 GB"))
                                     : userInfo(QStringLiteral("Not signed in"), QStringLiteral("--")));
    for (const char* name : transferButtons)
        QVERIFY2(widget<QToolButton>(window, name)->isEnabled() == succeeds, name);
    QCOMPARE(window.downloadList().at(0)->status(), int(succeeds ? RUNNING : READY));

    if (!succeeds) {
        // A failed sign-in leaves the queues idle: the credit retries that a
        // network failure starts ask nothing of the service meanwhile.
        QTest::qWait(5 * retryMs);
        QCOMPARE(net.service.requestCount(QStringLiteral("credit")), 0);
        QCOMPARE(net.downloadRequests(file), 0);
        QCOMPARE(window.downloadList().at(0)->status(), int(READY));
    }
}

// ---------------------------------------------------------------------------

void TestMainWindowQueue::storedLimitShownAtStart_data()
{
    QTest::addColumn<QString>("stored"); // "-" stores nothing
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("handedOut"); // the limit a stored download gets, bytes per second

    QTest::newRow("500") << "500" << 500 << "500 KB/s" << 500 * 1024;
    QTest::newRow("1000") << "1000" << 1000 << "1000 KB/s" << 1000 * 1024;
    QTest::newRow("1500") << "1500" << 1500 << "1.5 MB/s" << 1500 * 1024;
    QTest::newRow("smallest") << "20" << 20 << "20 KB/s" << 20 * 1024;
    QTest::newRow("below the smallest") << "5" << 20 << "20 KB/s" << 20 * 1024;
    QTest::newRow("0: unlimited") << "0" << 30720 << "Unlimited" << 0;
    QTest::newRow("nothing stored: unlimited") << "-" << 30720 << "Unlimited" << 0;
    QTest::newRow("not a number: unlimited") << "abc" << 30720 << "Unlimited" << 0;
    QTest::newRow("the largest is unlimited") << "30720" << 30720 << "Unlimited" << 0;
    QTest::newRow("above the largest") << "99999" << 30720 << "Unlimited" << 0;
}

void TestMainWindowQueue::storedLimitShownAtStart()
{
    QFETCH(QString, stored);
    QFETCH(int, slider);
    QFETCH(QString, label);
    QFETCH(int, handedOut);

    StoreFolder folder;
    FakeDesktop desktop(true);
    if (stored != QLatin1String("-"))
        g_db->setConfiguration(DOWNLOAD_LIMIT, stored);
    g_db->insertDownload(storedDownload(0, QStringLiteral("kept.bin"), folder.path(), STOPPED));

    MainWindow window(false, true);
    QCOMPARE(widget<QSlider>(window, "sliderDownloadLimit")->value(), slider);
    QCOMPARE(widget<QLabel>(window, "labelDownloadLimit")->text(), label);
    QCOMPARE(window.downloadList().at(0)->speedLimit(), handedOut);
}

void TestMainWindowQueue::runningDownloadsShareTheLimit()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    net.slowDownloads();
    const QString dir = folder.path() + QStringLiteral("dl/");
    g_db->setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("1000"));
    g_db->setConfiguration(DOWNLOAD_AUTOSTART, QStringLiteral("1"));
    g_db->setConfiguration(DOWNLOAD_FOLDER, dir);
    QList<StandInFile> files;
    for (int i = 0; i < 3; ++i) {
        files << net.addFile(QStringLiteral("part%1.bin").arg(i), 4 * MiB);
        g_db->insertDownload(net.recordFor(files.last(), i, dir, READY));
    }

    MainWindow window(true, true);
    auto* slider = widget<QSlider>(window, "sliderDownloadLimit");
    auto* label = widget<QLabel>(window, "labelDownloadLimit");
    const QList<FileTransfer*>& list = window.downloadList();
    auto limits = [&list] {
        QList<int> all;
        for (const FileTransfer* download : list)
            all << download->speedLimit();
        return all;
    };
    // Before any run each has the whole limit.
    QCOMPARE(limits(), QList<int>(3, 1000 * 1024));

    QVERIFY(net.signIn());
    QCOMPARE(countInState(list, RUNNING), 3);
    QCOMPARE(limits(), QList<int>(3, 1000 * 1024 / 3));
    // The empty slot count was repaired on the way.
    QCOMPARE(g_db->getConfiguration(DOWNLOAD_MAXSIMULTANEOUS), QStringLiteral("5"));

    slider->setValue(slider->maximum());
    QCOMPARE(label->text(), QStringLiteral("Unlimited"));
    QCOMPARE(limits(), QList<int>(3, 0));
    slider->setValue(300);
    QCOMPARE(label->text(), QStringLiteral("300 KB/s"));
    QCOMPARE(limits(), QList<int>(3, 300 * 1024 / 3));

    // A download chosen meanwhile gets the whole limit until the next run,
    // which splits it over the four that run then.
    const StandInFile fourth = net.addFile(QStringLiteral("part3.bin"), 4 * MiB);
    QVERIFY(chooseForDownload(window, {searchResultFor(net, fourth)}));
    QCOMPARE(list.size(), 4);
    QCOMPARE(list.at(3)->status(), int(READY));
    QCOMPARE(list.at(3)->speedLimit(), 300 * 1024);
    QTRY_COMPARE_WITH_TIMEOUT(list.at(3)->status(), int(RUNNING), Patience);
    QCOMPARE(limits(), QList<int>(4, 300 * 1024 / 4));
    QVERIFY(prompter.calls().isEmpty());
}

// The user nudges the slider while five downloads run, or the scheduler runs
// again and again (each credit answer), and every time the main window hands
// each running download its share, changed or not. The downloads keep moving
// at the limit all the while: none stands still long enough for the stall
// check to take it for stalled (which would re-queue it and send its bytes
// again), none moves more than 1.5 times the limit in any second, and the
// files come out whole. The rate's floor is loose: a busy machine only makes
// the pump late, and its share waits for it.
void TestMainWindowQueue::limitNudgedWhileDownloadsRun_data()
{
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<QString>("nudge"); // "back and forth", "drift" or "none" (the scheduler runs instead)

    QTest::newRow("one step back and forth every 100 ms") << 100 << "back and forth";
    QTest::newRow("one step back and forth every 300 ms") << 300 << "back and forth";
    QTest::newRow("drifting up one step every 200 ms") << 200 << "drift";
    QTest::newRow("still, a scheduler run every 150 ms") << 150 << "none";
}

void TestMainWindowQueue::limitNudgedWhileDownloadsRun()
{
    QFETCH(int, everyMs);
    QFETCH(QString, nudge);
    const bool scheduled = nudge == QLatin1String("none");
    const int count = 5;
    const int startKiB = 2048;
    const qint64 size = 4 * MiB;
    const int nudgingMs = 5000;
    // Two checks without a byte between them re-queue a download: far more
    // than any pause of a busy machine.
    FileDownloader::setStallCheckInterval(2000);
    if (scheduled)
        MainWindow::setCreditIntervals(everyMs, 0);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    const QString dir = folder.path() + QStringLiteral("dl/");
    g_db->setConfiguration(DOWNLOAD_LIMIT, QString::number(startKiB));
    g_db->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QString::number(count));
    QList<StandInFile> files;
    for (int i = 0; i < count; ++i) {
        files << net.addFile(QStringLiteral("large%1.bin").arg(i), size);
        g_db->insertDownload(net.recordFor(files.last(), i, dir, READY));
    }

    MainWindow window(true, true);
    auto* slider = widget<QSlider>(window, "sliderDownloadLimit");
    const QList<FileTransfer*>& list = window.downloadList();
    QSignalSpy connectionErrors(net.api, &ServerApi::connectionError);
    QVERIFY(net.signIn());
    QCOMPARE(countInState(list, RUNNING), count);

    TransferredSampler sampler(list, [slider] { return qint64(slider->value()) * 1024; });
    int handed = 0;
    QStringList wrongShares;
    QTimer hand;
    connect(&hand, &QTimer::timeout, &window, [&] {
        if (scheduled) {
            // The timer's credit answers run the scheduler; count its runs.
            handed = net.service.requestCount(QStringLiteral("credit"));
            return;
        }
        ++handed;
        // A sample on each side of a move: every limit in effect is sampled.
        sampler.sample();
        const bool up = nudge == QLatin1String("drift") || handed % 2 == 1;
        slider->triggerAction(up ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
        sampler.sample();
        const int share = slider->value() * 1024 / count;
        for (const FileTransfer* download : list) {
            if (download->speedLimit() != share)
                wrongShares << QStringLiteral("%1 has %2 of %3 at %4 KiB/s")
                                   .arg(download->info().fileName)
                                   .arg(download->speedLimit())
                                   .arg(share)
                                   .arg(slider->value());
        }
    });
    hand.start(everyMs);
    QTRY_VERIFY_WITH_TIMEOUT(sampler.elapsed() >= nudgingMs || !sampler.departures().isEmpty()
                                 || !connectionErrors.isEmpty(),
                             Patience);
    hand.stop();
    sampler.sample();
    sampler.stop();

    QVERIFY2(sampler.departures().isEmpty(), qPrintable(sampler.departures().join(QStringLiteral("; "))));
    QCOMPARE(connectionErrors.size(), 0);
    QCOMPARE(countInState(list, RUNNING), count);
    QVERIFY2(handed >= 5, qPrintable(QString::number(handed)));
    QVERIFY2(wrongShares.isEmpty(), qPrintable(wrongShares.join(QStringLiteral("; "))));
    QVERIFY2(sampler.longestStandstill() < 2000,
             qPrintable(QStringLiteral("a download stood still for %1 ms").arg(sampler.longestStandstill())));
    const qint64 moved = sampler.movedFrom(1000);
    const qint64 allowed = sampler.allowedFrom(1000);
    QVERIFY2(moved * 10 >= allowed * 4, qPrintable(QStringLiteral("%1 of %2 bytes").arg(moved).arg(allowed)));
    QVERIFY2(sampler.largestSecondOverLimit() <= 1.51,
             qPrintable(QStringLiteral("%1 times the limit in a second").arg(sampler.largestSecondOverLimit())));

    // Unlimited, they finish: each from its one request, each file whole.
    slider->setValue(slider->maximum());
    QTRY_COMPARE_WITH_TIMEOUT(countInState(list, FINISHED), count, Patience);
    QCOMPARE(connectionErrors.size(), 0);
    for (const StandInFile& file : files) {
        QCOMPARE(net.downloadRequests(file), 1);
        QVERIFY2(readFile(dir + file.name) == StandInCatalogue::content(file.id, 0, file.size), qPrintable(file.name));
    }
    QVERIFY(prompter.calls().isEmpty());
}

// A start that asks a question holds the scheduler's run up for as long as
// the box is open, and the downloads the run started before it move all the
// while: together within the limit, not each at the whole of it. Once the
// question is answered each of the three has its third.
void TestMainWindowQueue::limitKeptWhileAStartAsks()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    const QString dir = folder.path() + QStringLiteral("dl/");
    QVERIFY(QDir().mkpath(dir));
    const int limitKiB = 1000;
    g_db->setConfiguration(DOWNLOAD_LIMIT, QString::number(limitKiB));
    g_db->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QStringLiteral("3"));
    const QList<StandInFile> files{net.addFile(QStringLiteral("first.bin"), 4 * MiB),
                                   net.addFile(QStringLiteral("second.bin"), 4 * MiB),
                                   net.addFile(QStringLiteral("asks.bin"), 4 * MiB)};
    for (int row = 0; row < files.size(); ++row)
        g_db->insertDownload(net.recordFor(files.at(row), row, dir, READY));
    // The third finds its file on disk and asks what to do.
    QFile existing(dir + files.at(2).name);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();

    MainWindow window(true, true);
    const QList<FileTransfer*>& list = window.downloadList();
    prompter.answer(1); // Rewrite
    QList<int> statesInside;
    qint64 movedInside = -1;
    double largestInside = -1;
    prompter.onCall = [&](const ScriptedPrompter::Call& call) {
        if (call.kind != ScriptedPrompter::Choice || movedInside >= 0)
            return;
        TransferredSampler sampler(list, [] { return limitKiB * KiB; });
        QTRY_VERIFY_WITH_TIMEOUT(sampler.elapsed() >= 2500, Patience);
        sampler.sample();
        statesInside = {list.at(0)->status(), list.at(1)->status()};
        movedInside = sampler.movedFrom(0);
        largestInside = sampler.largestSecondOverLimit();
    };
    QVERIFY(net.signIn());

    QCOMPARE(statesInside, (QList<int>{RUNNING, RUNNING}));
    QVERIFY(movedInside > 0);
    QVERIFY2(largestInside <= 1.51, qPrintable(QStringLiteral("%1 times the limit in a second while the box was open")
                                                   .arg(largestInside)));
    QCOMPARE(countInState(list, RUNNING), 3);
    for (const FileTransfer* download : list)
        QCOMPARE(download->speedLimit(), limitKiB * 1024 / 3);
    QCOMPARE(prompter.calls().size(), 1);
}

// ---------------------------------------------------------------------------

void TestMainWindowQueue::uploadsRunOneAtATime()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    g_db->setConfiguration(UPLOAD_FINISHINFO, QStringLiteral("1"));
    const QStringList queued{QStringLiteral("one.txt"), QStringLiteral("two.txt"), QStringLiteral("three.txt")};
    for (int i = 0; i < queued.size(); ++i) {
        folder.makeFile(queued.at(i), 30000 - 10000 * i);
        g_db->insertUpload(storedUpload(i, queued.at(i), folder.path(), READY));
    }
    folder.makeFile(QStringLiteral("held.txt"), 100);
    g_db->insertUpload(storedUpload(3, QStringLiteral("held.txt"), folder.path(), STOPPED));

    MainWindow window(true, true);
    // What runs when each upload reaches the service, and after the queue
    // was asked once more at that moment.
    QList<int> runningOnArrival;
    QList<int> runningAfterAsking;
    connect(&net.service, &StandInService::requestReceived, &window, [&](const StandInRequest& request) {
        if (request.kind != QLatin1String("upload"))
            return;
        runningOnArrival << countInState(window.uploadList(), RUNNING);
        QVERIFY(QMetaObject::invokeMethod(&window, "reevaluateUploads"));
        runningAfterAsking << countInState(window.uploadList(), RUNNING);
    });
    QVERIFY(net.signIn());

    QTRY_COMPARE_WITH_TIMEOUT(countInState(window.uploadList(), FINISHED), 3, Patience);
    QStringList sent;
    for (const StandInUpload& upload : net.uploads->uploads())
        sent << upload.fileName;
    QCOMPARE(sent, queued);
    QCOMPARE(runningOnArrival, QList<int>(3, 1));
    QCOMPARE(runningAfterAsking, QList<int>(3, 1));
    QCOMPARE(window.uploadList().at(3)->status(), int(STOPPED));

    QList<QStringList> expectedMessages;
    for (const QString& name : queued)
        expectedMessages << QStringList{QStringLiteral("File sent"),
                                        QStringLiteral("File %1\nuploaded to server successfully.").arg(name)};
    QTRY_COMPARE_WITH_TIMEOUT(desktop.trayMessages, expectedMessages, Patience);
    QVERIFY(prompter.calls().isEmpty());
}

void TestMainWindowQueue::aStalledUploadLetsTheQueueGoOn()
{
    // The service stops reading the first upload after 256 KiB of its
    // 8 MiB; the second, small one is read as usual.
    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    FileTransfer::setStallCheckInterval(300);
    net.uploads->slowDownAfter(256 * 1024, 0, 1);
    folder.makeFile(QStringLiteral("big.bin"), 8 * 1024 * 1024);
    folder.makeFile(QStringLiteral("small.txt"), 20000);
    g_db->insertUpload(storedUpload(0, QStringLiteral("big.bin"), folder.path(), READY));
    g_db->insertUpload(storedUpload(1, QStringLiteral("small.txt"), folder.path(), READY));

    MainWindow window(true, true);
    QVERIFY(net.signIn());
    const QList<FileTransfer*>& list = window.uploadList();
    QTRY_COMPARE_WITH_TIMEOUT(list.at(1)->status(), int(FINISHED), Patience);
    QCOMPARE(list.at(0)->status(), int(ERROR));
    QCOMPARE(list.at(0)->info().errorText,
             QStringLiteral("Unexpected error occurred (code %1).").arg(int(QNetworkReply::TimeoutError)));
    QStringList sent;
    for (const StandInUpload& upload : net.uploads->uploads())
        sent << upload.fileName + (upload.complete ? QStringLiteral(" whole") : QStringLiteral(" cut"));
    QCOMPARE(sent, QStringList({QStringLiteral("big.bin cut"), QStringLiteral("small.txt whole")}));
    QVERIFY(prompter.calls().isEmpty());
}

void TestMainWindowQueue::uploadsThatFailAtStartLetTheQueueGoOn_data()
{
    // What each stored, queued upload's file is: "good" (a file with
    // content), "missing", "empty" or "folder" (a folder, which cannot be
    // opened as a file).
    QTest::addColumn<QStringList>("files");

    QTest::newRow("first file missing") << QStringList{"missing", "good"};
    QTest::newRow("first file empty") << QStringList{"empty", "good"};
    QTest::newRow("two failing, then a good one") << QStringList{"missing", "folder", "good"};
    QTest::newRow("all failing") << QStringList{"missing", "empty", "folder"};
    QTest::newRow("a good one, then a missing one") << QStringList{"good", "missing"};
    QTest::newRow("a missing one between good ones") << QStringList{"good", "missing", "good"};
}

void TestMainWindowQueue::uploadsThatFailAtStartLetTheQueueGoOn()
{
    QFETCH(QStringList, files);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net;
    ScriptedPrompter prompter;
    FakePowerManagement power;
    ShutdownDialog::setTickInterval(1);
    g_db->setConfiguration(TURNOFF_OPTION, QString::number(PowerManagement::Suspend));

    QStringList names;
    QStringList good;
    QStringList expectedTexts; // empty for the good ones
    for (int i = 0; i < files.size(); ++i) {
        const QString kind = files.at(i);
        const QString name = QStringLiteral("%1-%2.txt").arg(i).arg(kind);
        names << name;
        if (kind == QLatin1String("good")) {
            folder.makeFile(name, 4000 + i);
            good << name;
            expectedTexts << QString();
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(folder.path()).mkdir(name));
            QFile asFile(folder.path() + name);
            QVERIFY(!asFile.open(QIODevice::ReadOnly));
            expectedTexts << QStringLiteral("Unable to open file %1. %2").arg(name, asFile.errorString());
        } else {
            if (kind == QLatin1String("empty"))
                folder.makeFile(name, 0);
            expectedTexts << QStringLiteral("File %1 does not exist or its size is zero.").arg(name);
        }
        g_db->insertUpload(storedUpload(i, name, folder.path(), READY));
    }

    MainWindow window(true, true);
    auto* powerButton = widget<QToolButton>(window, "powerButton");
    powerButton->setChecked(true);
    QList<int> runningOnArrival;
    connect(&net.service, &StandInService::requestReceived, &window, [&](const StandInRequest& request) {
        if (request.kind == QLatin1String("upload"))
            runningOnArrival << countInState(window.uploadList(), RUNNING);
    });
    QVERIFY(net.signIn());

    // Every upload comes to its end: the good ones sent one at a time, in
    // table order, the failing ones with their reasons, none left queued.
    const QList<FileTransfer*>& list = window.uploadList();
    QTRY_VERIFY_WITH_TIMEOUT(countInState(list, READY) + countInState(list, RUNNING) == 0, Patience);
    QStringList sent;
    for (const StandInUpload& upload : net.uploads->uploads())
        sent << upload.fileName;
    QCOMPARE(sent, good);
    QCOMPARE(runningOnArrival, QList<int>(good.size(), 1));
    auto* table = widget<QTableWidget>(window, "tableUpload");
    QCOMPARE(tableColumn(table, 1), names);
    for (int i = 0; i < names.size(); ++i) {
        const bool fine = expectedTexts.at(i).isEmpty();
        QCOMPARE(list.at(i)->status(), int(fine ? FINISHED : ERROR));
        QCOMPARE(list.at(i)->info().errorText, expectedTexts.at(i));
        QCOMPARE(table->item(i, 0)->text(), expectedTexts.at(i));
    }
    QVERIFY(!tableColumn(table, 0).contains(QStringLiteral("In queue")));

    // Nothing is left to transfer, so the armed action is carried out once:
    // also once the window has handled every event that was waiting when
    // the action ran (end reports, a check from the event loop) and those
    // that posted in turn. A count-down opened by one of them has ended by
    // then, since it runs inside that handler.
    QTRY_COMPARE_WITH_TIMEOUT(power.calls, QList<int>{PowerManagement::Suspend}, Patience);
    bool settled = false;
    QMetaObject::invokeMethod(&window, [&window, &settled] {
        QMetaObject::invokeMethod(&window, [&settled] { settled = true; }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(settled, Patience);
    QCOMPARE(power.calls, QList<int>{PowerManagement::Suspend});
    QVERIFY(powerButton->isChecked());
    QVERIFY(!window.isQuitting());
    QVERIFY(prompter.calls().isEmpty());
}

// ---------------------------------------------------------------------------

void TestMainWindowQueue::insufficientCreditMessage_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<bool>("shown");

    QTest::newRow("slots left: one message, names in table order") << 5 << true;
    QTest::newRow("slots used up: no message, they stay queued") << 1 << false;
}

void TestMainWindowQueue::insufficientCreditMessage()
{
    QFETCH(int, slotCount);
    QFETCH(bool, shown);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net(1 * MiB);
    ScriptedPrompter prompter;
    net.slowDownloads();
    g_db->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QString::number(slotCount));
    // Names from outside that read like markup are shown as they are.
    const StandInFile zeta = net.addFile(QStringLiteral("Zeta big.bin"), 2 * MiB);
    const StandInFile small = net.addFile(QStringLiteral("small.bin"), 100 * KiB);
    const StandInFile marked = net.addFile(QStringLiteral("Tom &amp; Jerry &lt;b&gt;.bin"), 3 * MiB);
    g_db->insertDownload(net.recordFor(zeta, 0, folder.path(), READY));
    g_db->insertDownload(net.recordFor(small, 1, folder.path(), READY));
    g_db->insertDownload(net.recordFor(marked, 2, folder.path(), READY));

    MainWindow window(true, true);
    QVERIFY(net.signIn());
    const QList<FileTransfer*>& list = window.downloadList();
    QCOMPARE(list.at(1)->status(), int(RUNNING));

    const QList<ScriptedPrompter::Call> messages = prompter.calls(ScriptedPrompter::Critical);
    if (shown) {
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).title, QStringLiteral("Insufficient credit"));
        QCOMPARE(messages.at(0).text, QStringLiteral("Some files could not be downloaded due to insufficient credit:"
                                                     "\nZeta big.bin\nTom &amp; Jerry &lt;b&gt;.bin"));
        QCOMPARE(messages.at(0).parent, &window);
        for (int row : {0, 2}) {
            QCOMPARE(list.at(row)->status(), int(ERROR));
            QCOMPARE(list.at(row)->info().errorText, QStringLiteral("Insufficient credit to download file."));
        }
    } else {
        QVERIFY(messages.isEmpty());
        QCOMPARE(list.at(0)->status(), int(READY));
        QCOMPARE(list.at(2)->status(), int(READY));
    }
    QCOMPARE(net.downloadRequests(zeta) + net.downloadRequests(marked), 0);
}

// A search result whose size the reply gives unreadably is of unknown size,
// not an empty file: once chosen it asks for its file information, and the
// credit is weighed against the size that brings. A size of 0 is an empty
// file, and a readable size is taken as it stands: neither asks.
void TestMainWindowQueue::chosenResultOfUnreadableSize_data()
{
    QTest::addColumn<QByteArray>("data"); // the result's size element
    QTest::addColumn<qint64>("realSize");
    QTest::addColumn<int>("infoRequests");
    QTest::addColumn<int>("state");

    QTest::newRow("below zero, beyond the credit") << QByteArray("<data unit=\"B\">-5</data>") << 2 * MiB << 1
                                                   << int(ERROR);
    QTest::newRow("beyond 64 bits, within the credit") << QByteArray("<data unit=\"TB\">8388608</data>")
                                                       << 100 * KiB << 1 << int(FINISHED);
    QTest::newRow("an empty file") << QByteArray("<data unit=\"B\">0</data>") << qint64(0) << 0 << int(FINISHED);
    QTest::newRow("a readable size") << QByteArray("<data unit=\"KB\">100</data>") << 100 * KiB << 0
                                     << int(FINISHED);
}

void TestMainWindowQueue::chosenResultOfUnreadableSize()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, realSize);
    QFETCH(int, infoRequests);
    QFETCH(int, state);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net(1 * MiB);
    ScriptedPrompter prompter;
    g_db->setConfiguration(DOWNLOAD_AUTOSTART, QStringLiteral("1"));
    g_db->setConfiguration(DOWNLOAD_FOLDER, folder.path());
    const StandInFile file = net.addFile(QStringLiteral("Unsized result.bin"), realSize);
    QString text = QString::fromUtf8(ApiHandler(&net.service).searchDocument(QStringLiteral("unsized"), 1, 10, 0));
    text.replace(QRegularExpression(QStringLiteral("<data [^>]*>[^<]*</data>")), QString::fromUtf8(data));
    const QByteArray document = text.toUtf8();
    QVERIFY(document.contains(data));
    net.service.setFault(QStringLiteral("search2"), StandInFault::document(document));

    MainWindow window(true, true);
    QVERIFY(net.signIn());
    QSignalSpy found(net.api, &ServerApi::searchResultReceived);
    net.api->search(QStringLiteral("unsized"), 1, 10, 0);
    QVERIFY(found.wait(Patience));
    QCOMPARE(ServerApi::searchResults.size(), 1);
    QVERIFY(chooseForDownload(window, ServerApi::searchResults));

    const QList<FileTransfer*>& list = window.downloadList();
    QCOMPARE(list.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(list.at(0)->status() == state, Patience);
    QCOMPARE(net.service.requestCount(QStringLiteral("get_info")), infoRequests);
    QCOMPARE(list.at(0)->info().fileSize, realSize);
    if (state == ERROR) {
        // Weighed before it ran: no byte asked for, the scheduler's message.
        QCOMPARE(list.at(0)->info().errorText, QStringLiteral("Insufficient credit to download file."));
        QCOMPARE(net.downloadRequests(file), 0);
        QCOMPARE(prompter.titles(), QStringList{QStringLiteral("Insufficient credit")});
    } else {
        QCOMPARE(readFile(folder.path() + file.name).size(), realSize);
        QVERIFY(prompter.calls().isEmpty());
    }
}

// ---------------------------------------------------------------------------

void TestMainWindowQueue::nestedRunDuringAStartQuestion_data()
{
    QTest::addColumn<bool>("byKillMe"); // else by the remove command

    QTest::newRow("a queued download asks for its own removal") << true;
    QTest::newRow("a queued download is removed by the user") << false;
}

void TestMainWindowQueue::nestedRunDuringAStartQuestion()
{
    QFETCH(bool, byKillMe);

    StoreFolder folder;
    FakeDesktop desktop(true);
    ServiceFixture net(qint64(1) << 30);
    ScriptedPrompter prompter;
    net.slowDownloads();
    const QString dir = folder.path() + QStringLiteral("dl/");
    QVERIFY(QDir().mkpath(dir));
    g_db->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QStringLiteral("3"));
    const StandInFile asks = net.addFile(QStringLiteral("asks.bin"), 4 * MiB);
    const StandInFile goes = net.addFile(QStringLiteral("goes.bin"), 4 * MiB);
    const StandInFile third = net.addFile(QStringLiteral("third.bin"), 4 * MiB);
    const StandInFile huge = net.addFile(QStringLiteral("huge.bin"), qint64(4) << 30);
    // The first one finds its file on disk and asks what to do.
    QFile existing(dir + asks.name);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    g_db->insertDownload(net.recordFor(asks, 0, dir, READY));
    g_db->insertDownload(net.recordFor(goes, 1, dir, READY));
    g_db->insertDownload(net.recordFor(third, 2, dir, READY));
    g_db->insertDownload(net.recordFor(huge, 3, dir, READY));

    MainWindow window(true, true);
    const QList<FileTransfer*>& list = window.downloadList();
    QPointer<FileTransfer> first = list.at(0);
    QPointer<FileTransfer> removed = list.at(1);
    QPointer<FileTransfer> next = list.at(2);
    QPointer<FileTransfer> last = list.at(3);

    // Three slots: the run starts the first three. The first start's
    // question stays open while a credit reply (another scheduler request)
    // and the second download's removal arrive.
    prompter.answer(1); // Rewrite
    bool inside = false;
    QList<int> statesInside;
    int messagesInside = -1;
    prompter.onCall = [&](const ScriptedPrompter::Call& call) {
        if (call.kind != ScriptedPrompter::Choice || inside)
            return;
        inside = true;
        QSignalSpy credit(net.api, &ServerApi::currentCreditReceived);
        net.api->requestCurrentCredit();
        QVERIFY(credit.wait(Patience));
        if (byKillMe) {
            emit removed->killMe(removed.data());
            QTRY_VERIFY_WITH_TIMEOUT(removed.isNull(), Patience);
        } else {
            first->setSelected(false); // the asking download has selected itself
            removed->setSelected(true);
            QVERIFY(QMetaObject::invokeMethod(&window, "pressedDownloadDelete"));
            QVERIFY(!list.contains(removed.data()));
        }
        statesInside = {next->status(), last->status()};
        messagesInside = int(prompter.calls(ScriptedPrompter::Critical).size());
    };
    QVERIFY(net.signIn());
    QVERIFY(inside);

    // While the box was open the requested run had not run.
    QCOMPARE(statesInside, (QList<int>{READY, READY}));
    QCOMPARE(messagesInside, 0);

    // The outer run went on without the removed download; the requested run
    // came after it: the first and the third run, and with a slot free the
    // one the credit does not cover is named.
    QCOMPARE(list.size(), 3);
    QVERIFY(first && next && last);
    QCOMPARE(first->status(), int(RUNNING));
    QCOMPARE(next->status(), int(RUNNING));
    QCOMPARE(last->status(), int(ERROR));
    const QList<ScriptedPrompter::Call> messages = prompter.calls(ScriptedPrompter::Critical);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text,
             QStringLiteral("Some files could not be downloaded due to insufficient credit:\nhuge.bin"));
    QCOMPARE(prompter.calls(ScriptedPrompter::Choice).size(), 1);

    // Each started once; the removed one never.
    QTRY_VERIFY_WITH_TIMEOUT(net.downloadRequests(asks) == 1 && net.downloadRequests(third) == 1, Patience);
    runDeferredDeletes();
    QVERIFY(removed.isNull());
    QTest::qWait(300);
    QCOMPARE(net.downloadRequests(asks), 1);
    QCOMPARE(net.downloadRequests(third), 1);
    QCOMPARE(net.downloadRequests(goes), 0);
    QCOMPARE(net.downloadRequests(huge), 0);
    if (!byKillMe)
        QVERIFY(!storedDownloadNames().contains(goes.name));
    QCOMPARE(tableColumn(widget<QTableWidget>(window, "tableDownload"), 1),
             (QStringList{asks.name, third.name, huge.name}));
}

QTEST_MAIN(TestMainWindowQueue)
#include "tst_mainwindowqueue.moc"
