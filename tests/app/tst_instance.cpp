// The client as a whole process: one instance per user, refused seconds
// that leave the store alone, the message in the chosen language, and an
// orderly end on termination signals.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Upper bound in milliseconds for every wait on a client process or file here: 30 seconds.
const int kTimeout = 30000;

// Folder holding the built client and its translation files, taken from the environment. If the
// variable is unset the result is empty, the client path becomes /app/brivantel, and initTestCase
// fails first.
QString binaryDir()
{
    return qEnvironmentVariable("BRIVANTEL_TEST_BINARY_DIR");
}

// Snapshot used to tell whether the client touched its store. Two snapshots are equal only when
// existence, bytes and modification time all match.
struct FileState
{
    bool exists = false;
    QByteArray content;
    QDateTime modified;
    bool operator==(const FileState& o) const
    {
        return exists == o.exists && content == o.content && modified == o.modified;
    }
};

// A missing file gives exists false, empty content and an invalid time, so two snapshots of an
// absent file compare equal. An existing file that cannot be opened keeps empty content but still
// records its time.
FileState stateOf(const QString& path)
{
    FileState s;
    QFile f(path);
    s.exists = f.exists();
    if (s.exists && f.open(QIODevice::ReadOnly))
        s.content = f.readAll();
    s.modified = QFileInfo(path).lastModified();
    return s;
}

// One user's session: its own runtime and configuration folders, shared by
// every client a test case starts.
struct Session
{
    // Passed as XDG_RUNTIME_DIR, so the client's lock file appears here. Both folders are removed
    // when the Session goes out of scope at the end of a test case.
    QTemporaryDir runtime;
    // Passed as XDG_CONFIG_HOME; setLanguage writes the client's settings file below it.
    QTemporaryDir config;

    bool isValid() const { return runtime.isValid() && config.isValid(); }
    QString lockFile() const { return runtime.filePath(QStringLiteral("Brivantel_app.lock")); }

    // Overwrites the settings file with only a Language key under General. Returns false only when
    // the file cannot be opened for writing.
    bool setLanguage(const QString& code)
    {
        QDir().mkpath(config.filePath(QStringLiteral("Brivantel")));
        QFile f(config.filePath(QStringLiteral("Brivantel/Brivantel.ini")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("[General]\nLanguage=" + code.toUtf8() + "\n");
        return true;
    }

    // Builds the environment afresh for each client, so a report path inherited from the caller
    // never reaches a client that was not given one. The offscreen platform lets the client run
    // without a display.
    void start(QProcess& client, const QString& workDir, const QString& startupReport = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BRIVANTEL_STARTUP_REPORT"));
        if (!startupReport.isEmpty())
            env.insert(QStringLiteral("BRIVANTEL_STARTUP_REPORT"), startupReport);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("BRIVANTEL_NONINTERACTIVE"), QStringLiteral("1"));
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(workDir);
        // Starting is asynchronous: callers wait on the process state or on the files it creates.
        client.start(binaryDir() + QStringLiteral("/app/brivantel"), {});
    }
};

// Waits until the first client runs with its store open (config.db made and
// no longer changing), and returns the store's state then.
bool waitForRunningClient(QProcess& client, const QString& workDir, FileState* state)
{
    const QString db = QDir(workDir).filePath(QStringLiteral("config.db"));
    // First waits for the store file to appear or for the client to exit. The check below turns an
    // early exit into failure even if the file was made.
    if (!QTest::qWaitFor([&] { return QFile::exists(db) || client.state() == QProcess::NotRunning; }, kTimeout))
        return false;
    if (client.state() != QProcess::Running)
        return false;
    FileState last = stateOf(db);
    // Takes a snapshot every 500 ms, at most 60 times (about 30 s), until two in a row match,
    // meaning the store has settled. Success also requires the client to be running at that
    // moment.
    for (int i = 0; i < 60; ++i) {
        QTest::qWait(500);
        const FileState now = stateOf(db);
        if (now == last) {
            *state = now;
            return client.state() == QProcess::Running;
        }
        last = now;
    }
    return false;
}

// Places one translation file in workDir/transl, next to the store of a client started in workDir.
void copyTranslation(const QString& code, const QString& workDir)
{
    QDir(workDir).mkpath(QStringLiteral("transl"));
    QFile::copy(binaryDir() + QStringLiteral("/transl/") + code + QStringLiteral(".qm"),
                QDir(workDir).filePath(QStringLiteral("transl/") + code + QStringLiteral(".qm")));
}

} // namespace

class TestInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondInstanceRefused_data();
    void secondInstanceRefused();
    void terminationEndsCleanly_data();
    void terminationEndsCleanly();
    void crashedInstanceLeavesNoStaleGuard();
    void startupReportForTheBenchmark();
};

void TestInstance::initTestCase()
{
    QVERIFY2(QFile::exists(binaryDir() + QStringLiteral("/app/brivantel")), "the client is built");
}

void TestInstance::secondInstanceRefused_data()
{
    QTest::addColumn<QString>("language");   // "" = no setting stored
    QTest::addColumn<QString>("message");

    QTest::newRow("no language set") << "" << "Error: Brivantel has already launched.";
    QTest::newRow("sk") << "sk" << QStringLiteral("Chyba: Brivantel je už spustený.");
    QTest::newRow("cs") << "cs" << QStringLiteral("Chyba: Brivantel je již spuštěn.");
    QTest::newRow("pl") << "pl" << QStringLiteral("Błąd: Brivantel jest już uruchomiony.");
    // An uppercase code gets the English message, while the lowercase codes above get their own
    // language.
    QTest::newRow("SK in capitals") << "SK" << "Error: Brivantel has already launched.";
}

void TestInstance::secondInstanceRefused()
{
    QFETCH(QString, language);
    QFETCH(QString, message);

    // Each row gets a fresh session, so a lock left from an earlier row cannot refuse this row's
    // first client.
    Session session;
    QVERIFY(session.isValid());
    if (!language.isEmpty())
        QVERIFY(session.setLanguage(language));
    QTemporaryDir work;
    QTemporaryDir otherWork;
    QVERIFY(work.isValid() && otherWork.isValid());
    for (const QString code : {"cs", "sk", "pl"})
        copyTranslation(code, work.path());

    QProcess first;
    session.start(first, work.path());
    FileState before;
    QVERIFY(waitForRunningClient(first, work.path(), &before));
    // The first client holds the guard file in the session's runtime folder.
    QVERIFY(QFile::exists(session.lockFile()));

    // In the same working folder, and in a fresh one where it would have to
    // create its store: either way the store is not opened. The fresh folder
    // has no translation files, so the message is in English there.
    const QList<QPair<QString, QString>> seconds = {
        {work.path(), message}, {otherWork.path(), QStringLiteral("Error: Brivantel has already launched.")}};
    // Both second clients share the session and so the lock; only their working folder differs.
    for (const auto& [folder, expected] : seconds) {
        QProcess second;
        session.start(second, folder);
        QVERIFY(second.waitForFinished(kTimeout));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // A normal exit with code 255 is how a refused start shows.
        QCOMPARE(second.exitCode(), 255);
        const QString err = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(err.contains(expected), qPrintable(err));
    }
    // The fresh folder stays empty: the refused client created neither a store nor any side file
    // there.
    QCOMPARE(QDir(otherWork.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    // The first client's store has the same bytes and modification time as before the refused
    // starts.
    QVERIFY(stateOf(QDir(work.path()).filePath(QStringLiteral("config.db"))) == before);

    // The first instance was not disturbed.
    QCOMPARE(first.state(), QProcess::Running);
    // On Unix terminate sends SIGTERM; an orderly end gives exit code 0.
    first.terminate();
    QVERIFY(first.waitForFinished(kTimeout));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

void TestInstance::terminationEndsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestInstance::terminationEndsCleanly()
{
    QFETCH(int, signalNumber);
    Session session;
    QVERIFY(session.isValid());
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess client;
    session.start(client, work.path());
    FileState running;
    QVERIFY(waitForRunningClient(client, work.path(), &running));

    // Signals the process id directly, because QProcess::terminate can only send SIGTERM and so
    // cannot cover the SIGINT row.
    QCOMPARE(::kill(pid_t(client.processId()), signalNumber), 0);
    QVERIFY(client.waitForFinished(kTimeout));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    // The guard is given back, and the store closed its file.
    QVERIFY(!QFile::exists(session.lockFile()));
    // The store file is kept, while its -journal and -wal side files must be gone.
    QVERIFY(QFile::exists(QDir(work.path()).filePath(QStringLiteral("config.db"))));
    QVERIFY(!QFile::exists(QDir(work.path()).filePath(QStringLiteral("config.db-journal"))));
    QVERIFY(!QFile::exists(QDir(work.path()).filePath(QStringLiteral("config.db-wal"))));

    // And the next start runs.
    QProcess next;
    session.start(next, work.path());
    // The next client counts as started once it holds the guard. There is no wait for the store,
    // because the store already exists.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(session.lockFile()) || next.state() == QProcess::NotRunning; },
                            kTimeout));
    QCOMPARE(next.state(), QProcess::Running);
    next.terminate();
    QVERIFY(next.waitForFinished(kTimeout));
    QCOMPARE(next.exitCode(), 0);
}

void TestInstance::crashedInstanceLeavesNoStaleGuard()
{
    Session session;
    QVERIFY(session.isValid());
    QTemporaryDir work;
    QTemporaryDir otherWork;
    QVERIFY(work.isValid() && otherWork.isValid());
    QProcess crashed;
    session.start(crashed, work.path());
    FileState running;
    QVERIFY(waitForRunningClient(crashed, work.path(), &running));
    // kill sends SIGKILL, so no shutdown code runs and the exit status is CrashExit.
    crashed.kill();
    QVERIFY(crashed.waitForFinished(kTimeout));
    QCOMPARE(crashed.exitStatus(), QProcess::CrashExit);
    QVERIFY2(QFile::exists(session.lockFile()), "a killed client cannot clean up its guard");

    QProcess next;
    // Uses another working folder, so this client makes a store of its own. It must start and keep
    // running even though the old lock file is still there.
    session.start(next, otherWork.path());
    FileState nextRunning;
    QVERIFY(waitForRunningClient(next, otherWork.path(), &nextRunning));
    next.terminate();
    QVERIFY(next.waitForFinished(kTimeout));
    QCOMPARE(next.exitCode(), 0);
}

// Asked for, the client notes when it began, when its window was shown and
// when its event loop first had nothing to do, in that order.
void TestInstance::startupReportForTheBenchmark()
{
    Session session;
    QVERIFY(session.isValid());
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // Report file inside the work folder, handed to the client through BRIVANTEL_STARTUP_REPORT.
    const QString report = work.filePath(QStringLiteral("report"));
    QProcess client;
    session.start(client, work.path(), report);
    // Rereads the report on every call. A missing file gives an empty list, and empty lines are
    // dropped.
    auto lines = [&report] {
        QFile file(report);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    QVERIFY(QTest::qWaitFor([&] { return lines().size() >= 3 || client.state() == QProcess::NotRunning; }, kTimeout));
    const QStringList written = lines();
    QCOMPARE(written.size(), 3);
    qint64 previous = 0;
    const QStringList moments{QStringLiteral("start"), QStringLiteral("shown"), QStringLiteral("idle")};
    for (int i = 0; i < 3; ++i) {
        // Each line is a moment name and an integer separated by one space, such as "shown 1234".
        // The numbers must not decrease, starting from 0, so a negative first value fails.
        const QStringList fields = written.at(i).split(QLatin1Char(' '));
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.at(0), moments.at(i));
        bool ok = false;
        const qint64 ns = fields.at(1).toLongLong(&ok);
        QVERIFY(ok && ns >= previous);
        previous = ns;
    }
    // Nothing more is written while it runs on.
    QTest::qWait(500);
    // Compares the whole file again after the half-second wait above.
    QCOMPARE(lines(), written);
    client.terminate();
    QVERIFY(client.waitForFinished(kTimeout));
    QCOMPARE(client.exitCode(), 0);
}

// The test itself needs no application window; the client runs in its own process.
QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
