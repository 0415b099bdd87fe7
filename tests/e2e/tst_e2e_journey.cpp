// The whole client, end to end: the real executable on a display of its own
// (Xvfb), driven with real X input (xdotool) through its own windows against
// the stand-in service running in this process, with a fake logind on a
// private system bus. Where to click comes from the client's widget map
// (BRIVANTEL_WIDGET_MAP); what happened is read from outside: the stand-in's
// recorded requests, the files on disk, config.db and the map's texts.

#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tests/support/StoreReader.h"
#include "tests/support/fakelogind/FakeSystemBus.h"
#include "tools/standin/DownloadHandler.h"
#include "tools/standin/StandInAccounts.h"
#include "tools/standin/StandInCatalogue.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/ThumbnailHandler.h"
#include "tools/standin/UploadHandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <algorithm>
#include <functional>

namespace {

QString binaryDir()
{
    return qEnvironmentVariable("BRIVANTEL_TEST_BINARY_DIR");
}

struct Shown {
    QString className;
    QRect rect;
    QString text;
};

// Waits, keeping this process's event loop (and so the stand-in) going.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Reads the client's store from a copy, so that a look never holds a lock
// that could make one of the client's writes fail.
class StoreLook
{
public:
    explicit StoreLook(const QString& work)
        : previous(QDir::currentPath())
    {
        QVERIFY(scratch.isValid());
        snapshotStore(work + QStringLiteral("/config.db"), scratch.path() + QStringLiteral("/config.db"));
        QDir::setCurrent(scratch.path());
        store.initialize();
    }
    ~StoreLook() { QDir::setCurrent(previous); }
    QList<TransferInfo> downloads()
    {
        QList<TransferInfo> rows;
        store.loadDownloads(rows);
        return rows;
    }
    QList<TransferInfo> uploads()
    {
        QList<TransferInfo> rows;
        store.loadUploads(rows);
        return rows;
    }
    QString setting(int key) { return store.getConfiguration(key); }

private:
    QTemporaryDir scratch;
    QString previous;
    DBManager store;
};

QStringList names(const QList<TransferInfo>& rows)
{
    QStringList list;
    for (const TransferInfo& row : rows)
        list << row.fileName;
    return list;
}

} // namespace

class TestEndToEndJourney : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeJourney();

private:
    // The display and the client.
    bool startClient();
    QHash<QString, Shown> map() const;
    Shown waitShown(const QString& name, int timeoutMs = 30000);
    bool xdotool(const QStringList& arguments);
    bool click(const QString& name, const QStringList& modifiers = {});
    bool typeText(const QString& text);
    bool key(const QString& keys);
    bool signIn();
    int cellRows(const QString& table) const;
    QString cellText(const QString& table, int row, int column) const;

    QProcess xvfb;
    QString display;
    QTemporaryDir home;
    QString work;
    QString mapFile;
    QProcess client;
    StandInService* service = nullptr;
    DownloadHandler* downloads = nullptr;
    FakeSystemBus bus;
};

void TestEndToEndJourney::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QFAIL("Xvfb and xdotool are needed (scripts/deps.sh installs them)");

    // The test's home is kept between runs: start from an empty one, with no
    // downloaded files and no user settings of an earlier run.
    QDir(QDir::homePath() + QStringLiteral("/Downloads")).removeRecursively();
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();

    QVERIFY2(bus.start(), qPrintable(bus.errorText()));
    QVERIFY(bus.startLogind({{QStringLiteral("CanPowerOff"), QStringLiteral("yes")}}));

    // A display of its own: Xvfb picks a free number and writes it to us.
    xvfb.setProgram(QStringLiteral("Xvfb"));
    xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
    xvfb.start();
    QVERIFY(xvfb.waitForStarted(20000));
    QByteArray number;
    QVERIFY(waitFor(
        [&] {
            number += xvfb.readAllStandardOutput();
            return number.endsWith('\n') || xvfb.state() != QProcess::Running;
        },
        30000));
    display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    QVERIFY2(number.trimmed().toInt() > 0 || number.trimmed() == "0", number.constData());

    service = new StandInService(this);
    downloads = new DownloadHandler(service);
    service->addHandler(downloads);
    service->addHandler(new UploadHandler(service));
    service->addHandler(new ThumbnailHandler(service));
    QVERIFY(service->listen(0));
    service->accounts().byName(StandInAccounts::demoName())->credit = qint64(1) << 34;

    QVERIFY(home.isValid());
    work = home.path() + QStringLiteral("/client");
    QVERIFY(QDir().mkpath(work + QStringLiteral("/transl")));
    // The client finds its translations beside its working folder.
    const QDir built(binaryDir() + QStringLiteral("/transl"));
    for (const QString& qm : built.entryList({QStringLiteral("*.qm")}))
        QVERIFY(QFile::copy(built.filePath(qm), work + QStringLiteral("/transl/") + qm));
    QVERIFY(QFileInfo::exists(work + QStringLiteral("/transl/cs.qm")));
    mapFile = home.path() + QStringLiteral("/widgets.map");
}

void TestEndToEndJourney::cleanupTestCase()
{
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(10000);
    }
    xvfb.terminate();
    if (!xvfb.waitForFinished(10000))
        xvfb.kill();
}

bool TestEndToEndJourney::startClient()
{
    QFile::remove(mapFile);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIVANTEL_API_HOST"), service->host());
    environment.insert(QStringLiteral("BRIVANTEL_UPLOAD_HOST"), service->host());
    environment.insert(QStringLiteral("BRIVANTEL_SITE_URL"), QString::fromUtf8(service->baseUrl()));
    environment.insert(QStringLiteral("BRIVANTEL_WIDGET_MAP"), mapFile);
    environment.insert(QStringLiteral("BRIVANTEL_COUNTDOWN_TICK_MS"), QStringLiteral("20"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    client.setProcessEnvironment(environment);
    client.setWorkingDirectory(work);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(binaryDir() + QStringLiteral("/app/brivantel"), QStringList());
    if (!client.waitForStarted(20000))
        return false;
    return !waitShown(QStringLiteral("btnQuit")).rect.isEmpty();
}

QHash<QString, Shown> TestEndToEndJourney::map() const
{
    QHash<QString, Shown> shown;
    QFile file(mapFile);
    if (!file.open(QIODevice::ReadOnly))
        return shown;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 7)
            continue;
        shown.insert(fields.at(0), Shown{fields.at(1),
                                         QRect(fields.at(2).toInt(), fields.at(3).toInt(), fields.at(4).toInt(),
                                               fields.at(5).toInt()),
                                         fields.mid(6).join(QLatin1Char('\t'))});
    }
    return shown;
}

Shown TestEndToEndJourney::waitShown(const QString& name, int timeoutMs)
{
    Shown found;
    waitFor(
        [&] {
            const QHash<QString, Shown> now = map();
            if (!now.contains(name) || now.value(name).rect.isEmpty())
                return false;
            found = now.value(name);
            return true;
        },
        timeoutMs);
    return found;
}

bool TestEndToEndJourney::xdotool(const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    // Kept short and waited for while this process's loop runs on.
    return waitFor([&] { return tool.state() == QProcess::NotRunning; }, 30000) && tool.exitCode() == 0;
}

bool TestEndToEndJourney::click(const QString& name, const QStringList& modifiers)
{
    const Shown shown = waitShown(name);
    if (shown.rect.isEmpty()) {
        qWarning("not shown: %s", qPrintable(name));
        return false;
    }
    const QPoint centre = shown.rect.center();
    bool ok = xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    for (const QString& modifier : modifiers)
        ok = ok && xdotool({QStringLiteral("keydown"), modifier});
    ok = ok && xdotool({QStringLiteral("click"), QStringLiteral("1")});
    for (const QString& modifier : modifiers)
        ok = ok && xdotool({QStringLiteral("keyup"), modifier});
    QTest::qWait(150);
    return ok;
}

bool TestEndToEndJourney::typeText(const QString& text)
{
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
}

bool TestEndToEndJourney::key(const QString& keys)
{
    const bool ok = xdotool({QStringLiteral("key"), keys});
    QTest::qWait(150);
    return ok;
}

int TestEndToEndJourney::cellRows(const QString& table) const
{
    const QHash<QString, Shown> now = map();
    int rows = 0;
    while (now.contains(QStringLiteral("%1[%2,1]").arg(table).arg(rows)))
        ++rows;
    return rows;
}

QString TestEndToEndJourney::cellText(const QString& table, int row, int column) const
{
    return map().value(QStringLiteral("%1[%2,%3]").arg(table).arg(row).arg(column)).text;
}

bool TestEndToEndJourney::signIn()
{
    const int before = service->requestCount(QStringLiteral("login"));
    if (!click(QStringLiteral("MainWindow:btnLogin")) || !click(QStringLiteral("LoginDialog:lineEditUsername"))
        || !typeText(StandInAccounts::demoName()) || !click(QStringLiteral("LoginDialog:lineEditPassword"))
        || !typeText(StandInAccounts::demoPassword()) || !click(QStringLiteral("LoginDialog:btnLogin"))) {
        qWarning("sign-in dialog not driven");
        return false;
    }
    return waitFor([&] { return service->requestCount(QStringLiteral("login")) > before; }, 30000)
           && waitFor([&] { return map().value(QStringLiteral("labelUserInfo")).text.contains(StandInAccounts::demoName()); },
                      30000);
}

void TestEndToEndJourney::wholeJourney()
{
    // Two catalogue files: a small one that finishes at once and a big one
    // the stand-in sends slowly, so that the client dies in the middle of it.
    const StandInFile* small = nullptr;
    const StandInFile* big = nullptr;
    // Names xdotool types the same on any keyboard map.
    const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._ ()-]+$"));
    for (const StandInFile& file : service->catalogue().files()) {
        if (!plain.match(file.name).hasMatch())
            continue;
        if (!small && file.size > 10000 && file.size < 1000000)
            small = &file;
        if (!big && file.size > 2000000 && file.size < 40000000)
            big = &file;
    }
    QVERIFY(small && big);

    // --- first run: sign in, paste two links, killed while downloading ---
    QVERIFY(startClient());
    QVERIFY(signIn());

    DownloadHandler::Behaviour slow;
    slow.bytesPerSecond = 200000;
    downloads->setBehaviour(slow);
    QVERIFY(click(QStringLiteral("btnPaste")));
    QVERIFY(click(QStringLiteral("textLinks")));
    const QString firstLink = QString::fromUtf8(service->baseUrl() + small->pagePath());
    const QString secondLink = QString::fromUtf8(service->baseUrl() + big->pagePath());
    QVERIFY(typeText(firstLink));
    QVERIFY(key(QStringLiteral("Return")));
    QVERIFY(typeText(secondLink));
    QVERIFY(waitFor([&] { return map().value(QStringLiteral("textLinks")).text.endsWith(secondLink); }, 30000));
    QVERIFY(click(QStringLiteral("pasteDialog:btnAccept")));

    // Both rows are stored; the small file arrives whole, the big one part way.
    QString folder;
    const bool midWay = waitFor(
        [&] {
            StoreLook look(work);
            const QList<TransferInfo> rows = look.downloads();
            if (rows.size() != 2 || rows.at(1).filePath.isEmpty())
                return false;
            folder = rows.at(1).filePath;
            return QFileInfo(folder + QLatin1Char('/') + small->name).size() == small->size
                   && downloads->activeAnswers() == 1 && downloads->bodyBytesSent() > small->size + 100000;
        },
        60000);
    QVERIFY2(midWay, qPrintable(QStringLiteral("%1 small %2/%3 answers %4 sent %5")
                                    .arg(folder)
                                    .arg(QFileInfo(folder + QLatin1Char('/') + small->name).size())
                                    .arg(small->size)
                                    .arg(downloads->activeAnswers())
                                    .arg(downloads->bodyBytesSent())));
    QCOMPARE(::kill(pid_t(client.processId()), SIGKILL), 0);
    QVERIFY(client.waitForFinished(20000));
    const qint64 sentOfBig = downloads->bodyBytesSent() - small->size;
    QVERIFY(sentOfBig < big->size);

    // --- second run: the rows are back, the big download resumes ---
    downloads->resetBehaviour();
    downloads->setRate(0);
    service->clearRequests();
    QVERIFY(startClient());
    QVERIFY(waitFor([&] { return cellRows(QStringLiteral("tableDownload")) == 2; }, 30000));
    QVERIFY(signIn());
    if (service->requestCount(QStringLiteral("download")) == 0) {
        QVERIFY(click(QStringLiteral("tableDownload[1,1]")));
        QVERIFY(click(QStringLiteral("btnDownloadStart")));
    }
    QVERIFY(waitFor([&] { return QFileInfo(folder + QLatin1Char('/') + big->name).size() == big->size; }, 60000));
    const StandInRequest resumed = service->lastRequest(QStringLiteral("download"));
    // Resumed from what had arrived, not from the start.
    const QByteArray range = resumed.header("range");
    QVERIFY2(range.startsWith("bytes="), range.constData());
    const qint64 from = range.mid(6, range.indexOf('-') - 6).toLongLong();
    QVERIFY2(from > 0 && from <= sentOfBig, range.constData());

    // Upload a file and read its link in the table.
    const QString upload = home.path() + QStringLiteral("/holiday notes.txt");
    {
        QFile file(upload);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(50000, 'x'));
    }
    QVERIFY(click(QStringLiteral("tabWidget/tab1")));
    QVERIFY(click(QStringLiteral("btnUploadChoose")));
    QVERIFY(!waitShown(QStringLiteral("fileNameEdit")).rect.isEmpty());
    QVERIFY(click(QStringLiteral("fileNameEdit")));
    QVERIFY(typeText(upload));
    QVERIFY(key(QStringLiteral("Return")));
    QVERIFY(waitFor([&] { return cellRows(QStringLiteral("tableUpload")) == 1; }, 30000));
    // Uploads wait in the table unless the settings start them at once.
    if (service->requestCount(QStringLiteral("upload")) == 0) {
        QVERIFY(click(QStringLiteral("tableUpload[0,1]")));
        QVERIFY(click(QStringLiteral("btnUploadStart")));
    }
    QString link;
    const bool linked = waitFor(
        [&] {
            link = cellText(QStringLiteral("tableUpload"), 0, 8);
            return !link.isEmpty();
        },
        60000);
    if (!linked) {
        QStringList row;
        for (int column = 0; column < 9; ++column)
            row << cellText(QStringLiteral("tableUpload"), 0, column);
        qWarning() << "upload row:" << row << "upload requests:" << service->requestCount(QStringLiteral("upload"));
        for (const TransferInfo& row : StoreLook(work).uploads())
            qWarning() << "stored upload" << row.fileName << row.status << row.url << row.transferred;
        const StandInRequest sent = service->lastRequest(QStringLiteral("upload"));
        qWarning() << "upload sent" << sent.body.size() << sent.header("content-length");
    }
    QVERIFY(linked);
    QVERIFY2(link.startsWith(QString::fromUtf8(service->baseUrl())), qPrintable(link));

    // Switch the language to Czech in the settings.
    QVERIFY(click(QStringLiteral("tabWidget/tab0")));
    const QString englishQuit = map().value(QStringLiteral("btnQuit")).text;
    // On a busy machine the click can reach the screen before the dialog is
    // there to take it (and the Escape then closes the dialog): the choice is
    // made again, from the dialog, until the window speaks Czech.
    bool switched = false;
    for (int attempt = 0; attempt < 3 && !switched; ++attempt) {
        if (!map().contains(QStringLiteral("comboBoxLanguage")))
            QVERIFY(click(QStringLiteral("btnSettings")));
        QVERIFY(click(QStringLiteral("comboBoxLanguage")));
        QVERIFY(key(QStringLiteral("Escape")));
        QVERIFY(key(QStringLiteral("Down")));
        switched = waitFor([&] { return map().value(QStringLiteral("btnQuit")).text != englishQuit; }, 10000);
    }
    QVERIFY(switched);
    QVERIFY(key(QStringLiteral("Return")));
    QVERIFY(waitFor([&] { return !map().contains(QStringLiteral("comboBoxLanguage")); }, 30000));
    const QString czechQuit = map().value(QStringLiteral("btnQuit")).text;

    // Arm the power action, then search and queue two results from the grid:
    // when they are done, the count-down runs out and the computer is
    // powered off (by the fake logind).
    QVERIFY(click(QStringLiteral("powerButton")));
    QVERIFY(map().value(QStringLiteral("powerButton")).text.endsWith(QStringLiteral("[on]")));
    QVERIFY(click(QStringLiteral("lineEditSearch")));
    QVERIFY(typeText(QStringLiteral("Harbour")));
    QVERIFY(click(QStringLiteral("btnSearch")));
    QVERIFY(waitFor([&] { return service->requestCount(QStringLiteral("search2")) > 0; }, 30000));
    QVERIFY(click(QStringLiteral("btnSearchThumbnailsView")));
    if (waitShown(QStringLiteral("tableSearchThumbnailsView[0,2]")).rect.isEmpty()) {
        const QHash<QString, Shown> now = map();
        for (auto it = now.begin(); it != now.end(); ++it)
            if (it.key().contains(QStringLiteral("Search")))
                qWarning() << it.key() << it->className << it->rect << it->text;
        QFAIL("no grid");
    }
    // The first result is the small file, already in the list: the next two.
    QVERIFY(click(QStringLiteral("tableSearchThumbnailsView[0,1]")));
    QVERIFY(click(QStringLiteral("tableSearchThumbnailsView[0,2]"), {QStringLiteral("ctrl")}));
    QVERIFY(click(QStringLiteral("btnSearchChoose")));
    QVERIFY(waitFor([&] { return StoreLook(work).downloads().size() == 4; }, 30000));
    QVERIFY(waitFor([&] { return bus.recordedCalls().size() == 1; }, 120000));
    QCOMPARE(bus.recordedCalls().first().section(QLatin1Char(' '), 0, 0), QStringLiteral("PowerOff"));
    // A shut-down takes the quit path first (lists, settings and window
    // state written); the fake computer stays on, and the client has ended.
    QVERIFY(waitFor([&] { return client.state() == QProcess::NotRunning; }, 60000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    // The map's last look, written just before the client ended.
    const Shown tabsBefore = map().value(QStringLiteral("tabWidget"));
    const QStringList downloadNames = names(StoreLook(work).downloads());
    QCOMPARE(downloadNames.size(), 4);

    // --- third run: both lists, the window state and the settings ---
    QVERIFY(startClient());
    QCOMPARE(map().value(QStringLiteral("tabWidget")).text, tabsBefore.text);
    QCOMPARE(map().value(QStringLiteral("tabWidget")).rect.size(), tabsBefore.rect.size());
    QCOMPARE(map().value(QStringLiteral("btnQuit")).text, czechQuit);
    QVERIFY(click(QStringLiteral("tabWidget/tab1")));
    QVERIFY(waitFor([&] { return cellRows(QStringLiteral("tableUpload")) == 1; }, 30000));
    QCOMPARE(cellText(QStringLiteral("tableUpload"), 0, 8), link);
    QVERIFY(click(QStringLiteral("tabWidget/tab0")));
    QVERIFY(waitFor([&] { return cellRows(QStringLiteral("tableDownload")) == 4; }, 30000));
    QStringList shownNames;
    for (int row = 0; row < 4; ++row)
        shownNames << cellText(QStringLiteral("tableDownload"), row, 1);
    QCOMPARE(shownNames, downloadNames);
    QVERIFY(click(QStringLiteral("btnQuit")));
    QVERIFY(waitFor([&] { return client.state() == QProcess::NotRunning; }, 60000));
    QCOMPARE(client.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestEndToEndJourney)
#include "tst_e2e_journey.moc"
