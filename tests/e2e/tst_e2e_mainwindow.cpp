// End to end: the real client executable against the stand-in service
// executable. The client starts in a working folder of its own with a
// prepared config.db, brings its stored rows back (re-keying a name that files
// cannot hold, fetching the file information of a row that lacks it from the
// stand-in), is told to end with a termination signal, and takes its quit
// path: running downloads back in the queue, rows renumbered, settings and
// window state written, exit code 0.

#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tests/support/StoreReader.h"
#include "tools/standin/StandInCatalogue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QString binaryDir()
{
    return qEnvironmentVariable("BRIVANTEL_TEST_BINARY_DIR");
}

TransferInfo download(int row, const QString& name, const QString& folder, int status, qint64 size)
{
    TransferInfo info;
    info.row = row;
    info.fileName = name;
    info.originalUrl = QStringLiteral("http://127.0.0.1:9/file/0/") + name;
    info.url = QStringLiteral("http://127.0.0.1:9/dl/0/") + name;
    info.fileSize = size;
    info.filePath = folder;
    info.status = status;
    return info;
}

// Reads the client's store from outside, as a second connection: a fresh
// store object each time, so that nothing is cached between looks.
class StoreLook
{
public:
    explicit StoreLook(const QString& folder)
        : previous(QDir::currentPath())
    {
        QDir::setCurrent(folder);
        store.initialize();
    }
    ~StoreLook() { QDir::setCurrent(previous); }
    QList<TransferInfo> downloads()
    {
        QList<TransferInfo> rows;
        store.loadDownloads(rows);
        return rows;
    }
    QString setting(int key) { return store.getConfiguration(key); }
    DBManager& db() { return store; }
    bool has(int key) { return store.configurationExists(key); }

private:
    QString previous;
    DBManager store;
};

const TransferInfo* byName(const QList<TransferInfo>& rows, const QString& name)
{
    for (const TransferInfo& info : rows) {
        if (info.fileName == name)
            return &info;
    }
    return nullptr;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsShowsRowsAndQuitsOnTermination_data();
    void startsShowsRowsAndQuitsOnTermination();

private:
    QProcess standin;
    QString standinHost;
};

void TestEndToEnd::init()
{
    const QString program = binaryDir() + QStringLiteral("/tools/standin/brivantel-standin");
    QVERIFY2(QFileInfo::exists(program), qPrintable(program));
    standin.setProgram(program);
    standin.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
    standin.start();
    QVERIFY(standin.waitForStarted(20000));

    const QRegularExpression listening(QStringLiteral("listening on http://(127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (standinHost.isEmpty() && clock.elapsed() < 30000) {
        standin.waitForReadyRead(1000);
        output += standin.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch())
            standinHost = match.captured(1);
    }
    QVERIFY2(!standinHost.isEmpty(), output.constData());
}

void TestEndToEnd::cleanup()
{
    standin.terminate();
    if (!standin.waitForFinished(10000))
        standin.kill();
    standin.waitForFinished(10000);
    standinHost.clear();
}

void TestEndToEnd::startsShowsRowsAndQuitsOnTermination_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestEndToEnd::startsShowsRowsAndQuitsOnTermination()
{
    QFETCH(int, signalNumber);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.path() + QStringLiteral("/Downloads/");
    QVERIFY(QDir().mkpath(folder));

    // A catalogue file of the stand-in, linked by its page address: the row
    // lacks its file information, which the client asks the stand-in for.
    const StandInCatalogue catalogue;
    const StandInFile& remote = catalogue.files().at(4);
    TransferInfo lacking;
    lacking.row = 9;
    lacking.originalUrl = QStringLiteral("http://") + standinHost + QString::fromUtf8(remote.pagePath());
    lacking.filePath = folder;
    lacking.status = CREATING;
    {
        StoreLook prepare(work.path());
        DBManager& db = prepare.db();
        QVERIFY(db.insertDownload(download(0, QStringLiteral("first.bin"), folder, READY, 1000)));
        // Stored as running by a client that ended abruptly.
        QVERIFY(db.insertDownload(download(5, QStringLiteral("a|b.txt"), folder, RUNNING, 2000)));
        QVERIFY(db.insertDownload(download(7, QStringLiteral("third.bin"), folder, STOPPED, 3000)));
        QVERIFY(db.insertDownload(lacking));
        QVERIFY(db.setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("700")));
        QVERIFY(db.setConfiguration(SEARCH_PAGESIZE, QStringLiteral("2")));
    }

    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRIVANTEL_API_HOST"), standinHost);
    environment.insert(QStringLiteral("BRIVANTEL_UPLOAD_HOST"), standinHost);
    environment.insert(QStringLiteral("BRIVANTEL_SITE_URL"), QStringLiteral("http://") + standinHost);
    environment.insert(QStringLiteral("BRIVANTEL_NONINTERACTIVE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(environment);
    client.setWorkingDirectory(work.path());
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(binaryDir() + QStringLiteral("/app/brivantel"), QStringList());
    QVERIFY(client.waitForStarted(20000));

    // The window has brought the stored rows back once the odd name is
    // re-keyed, and it has talked to the stand-in once the row that lacked
    // its information is stored under the name the stand-in gave.
    // The looks go to a snapshot of the file, taken by a read of its own, so
    // that the store opened on it (which may add its indexes) never writes
    // into the client's file.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString copy = scratch.path() + QStringLiteral("/config.db");
    bool rekeyed = false;
    bool informed = false;
    QElapsedTimer clock;
    clock.start();
    while (!(rekeyed && informed) && clock.elapsed() < 60000 && client.state() == QProcess::Running) {
        client.waitForReadyRead(200);
        QFile::remove(copy);
        if (!snapshotStore(work.path() + QStringLiteral("/config.db"), copy))
            continue;
        StoreLook look(scratch.path());
        const QList<TransferInfo> rows = look.downloads();
        rekeyed = byName(rows, QStringLiteral("a_b.txt")) && !byName(rows, QStringLiteral("a|b.txt"));
        const TransferInfo* fetched = byName(rows, remote.name);
        informed = fetched && fetched->fileSize == remote.size
                   && fetched->url == QStringLiteral("http://") + standinHost + QString::fromUtf8(remote.directPath());
    }
    const QByteArray early = client.readAll();
    QVERIFY2(client.state() == QProcess::Running, early.constData());
    QVERIFY2(rekeyed, early.constData());
    QVERIFY2(informed, early.constData());

    // The termination signal takes the quit path, without any question.
    QCOMPARE(::kill(pid_t(client.processId()), signalNumber), 0);
    QVERIFY(client.waitForFinished(60000));
    const QByteArray output = early + client.readAll();
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QVERIFY2(client.exitCode() == 0, output.constData());

    StoreLook look(work.path());
    const QList<TransferInfo> rows = look.downloads();
    QStringList order;
    for (const TransferInfo& info : rows) {
        if (!info.fileName.isEmpty())
            order << info.fileName;
    }
    QCOMPARE(order, (QStringList{QStringLiteral("first.bin"), QStringLiteral("a_b.txt"), QStringLiteral("third.bin"),
                                 remote.name}));
    // Each transfer wrote its row as it went: numbered by its table position,
    // the running one back in the queue.
    QCOMPARE(byName(rows, QStringLiteral("a_b.txt"))->row, 1);
    QCOMPARE(byName(rows, QStringLiteral("a_b.txt"))->status, int(READY));
    QCOMPARE(byName(rows, QStringLiteral("third.bin"))->row, 2);
    QCOMPARE(byName(rows, QStringLiteral("third.bin"))->status, int(STOPPED));
    QCOMPARE(byName(rows, remote.name)->status, int(READY));

    // Settings and window state of the quit path.
    QCOMPARE(look.setting(DOWNLOAD_LIMIT), QStringLiteral("700"));
    // The search settings come back as they were stored at start.
    QCOMPARE(look.setting(SEARCH_PAGESIZE), QStringLiteral("2"));
    QCOMPARE(look.setting(WINDOW_WIDTH), QStringLiteral("800"));
    QCOMPARE(look.setting(WINDOW_HEIGHT), QStringLiteral("600"));
    QCOMPARE(look.setting(ACTIVE_TAB), QStringLiteral("0"));
    QCOMPARE(look.setting(DLHEADERSORTINDEX), QStringLiteral("-1"));
    QVERIFY(look.has(SEARCHSIZE_URL));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e_mainwindow.moc"
