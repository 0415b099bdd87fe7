/*
 * Tests a lock-file guard that lets only one holder per name and folder succeed: two guards in one
 * process, this process against a separate helper program, a helper that was killed or ended, a
 * lock file backdated by days, and a folder that cannot be made. The helper at GUARD_HOLDER_PATH
 * takes the folder as its argument and prints one line, "held" or "refused". It keeps running
 * until its standard input is closed, and it exits with code 1 after refusing. Each test works in
 * its own temporary folder, so no lock carries over from one test to the next.
 */
#include "platform/SingleInstanceGuard.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void secondGuardRefusedUntilFirstGoes();
    void otherProcessHoldsGuard();
    void guardOfEndedProcessIsFree_data();
    void guardOfEndedProcessIsFree();
    void longHeldGuardIsNotStale();
    void unusableFolderDoesNotBlockStart();
    void defaultFolderIsRuntimeFolder();

private:
    // Starts the holder on `folder` and waits for its answer.
    bool startHolder(QProcess& holder, const QString& folder, QByteArray* answer);
};

// Both waits give up after 30 seconds and return false, so a helper that hangs fails the test
// rather than blocking it; the answer is trimmed so that "held\n" compares equal to "held".
bool TestSingleInstanceGuard::startHolder(QProcess& holder, const QString& folder, QByteArray* answer)
{
    holder.start(QStringLiteral(GUARD_HOLDER_PATH), {folder});
    if (!holder.waitForStarted(30000))
        return false;
    // readyRead can fire with only part of a line, so the loop keeps waiting until a whole line
    // has arrived.
    while (!holder.canReadLine()) {
        if (!holder.waitForReadyRead(30000))
            return false;
    }
    *answer = holder.readLine().trimmed();
    return true;
}

void TestSingleInstanceGuard::secondGuardRefusedUntilFirstGoes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Held through a unique_ptr so that it can be destroyed halfway through, which must release
    // the lock.
    auto first = std::make_unique<SingleInstanceGuard>(QStringLiteral("Brivantel_app"), dir.path());
    QVERIFY(first->tryAcquire());
    QVERIFY(first->isHeld());
    // The lock file is the folder plus the name plus ".lock".
    QCOMPARE(first->lockFilePath(), dir.filePath(QStringLiteral("Brivantel_app.lock")));
    QVERIFY(QFile::exists(first->lockFilePath()));
    // Asking again keeps what is held.
    QVERIFY(first->tryAcquire());

    SingleInstanceGuard second(QStringLiteral("Brivantel_app"), dir.path());
    // Refused even though the holder is in the same process, so the guard does not count its own
    // process as the owner.
    QVERIFY(!second.tryAcquire());
    QVERIFY(!second.isHeld());

    // Another name is another guard.
    SingleInstanceGuard other(QStringLiteral("Other_app"), dir.path());
    QVERIFY(other.tryAcquire());

    // Destroying the holder deletes its lock file and frees the name for the guard that was
    // refused earlier.
    first.reset();
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Brivantel_app.lock"))));
    QVERIFY(second.tryAcquire());
}

void TestSingleInstanceGuard::otherProcessHoldsGuard()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess holder;
    QByteArray answer;
    QVERIFY(startHolder(holder, dir.path(), &answer));
    QCOMPARE(answer, QByteArray("held"));

    SingleInstanceGuard guard(QStringLiteral("Brivantel_app"), dir.path());
    QVERIFY(!guard.tryAcquire());

    // And the other way round: while we hold it, another process is refused.
    holder.closeWriteChannel();
    // Closing the helper's input ends it, which must free the lock before this process asks for
    // it.
    QVERIFY(holder.waitForFinished(30000));
    QVERIFY(guard.tryAcquire());
    QProcess second;
    QVERIFY(startHolder(second, dir.path(), &answer));
    QCOMPARE(answer, QByteArray("refused"));
    QVERIFY(second.waitForFinished(30000));
    // Exit code 1 is how the helper reports a refusal.
    QCOMPARE(second.exitCode(), 1);
}

void TestSingleInstanceGuard::guardOfEndedProcessIsFree_data()
{
    QTest::addColumn<bool>("killed");
    // A kill leaves the lock file behind, so a file that exists on its own must not block a new
    // holder.
    QTest::newRow("killed, lock file left behind") << true;
    QTest::newRow("ended normally") << false;
}

void TestSingleInstanceGuard::guardOfEndedProcessIsFree()
{
    QFETCH(bool, killed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess holder;
    QByteArray answer;
    QVERIFY(startHolder(holder, dir.path(), &answer));
    QCOMPARE(answer, QByteArray("held"));
    if (killed)
        holder.kill();
    else
        holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
    const QString lockFile = dir.filePath(QStringLiteral("Brivantel_app.lock"));
    // The lock file is left only when the helper was killed: a helper that ends normally removes
    // its own file.
    QCOMPARE(QFile::exists(lockFile), killed);

    SingleInstanceGuard guard(QStringLiteral("Brivantel_app"), dir.path());
    QVERIFY(guard.tryAcquire());
    QVERIFY(guard.isHeld());
}

void TestSingleInstanceGuard::longHeldGuardIsNotStale()
{
    // A client may run for days: a lock file that has not been touched for
    // long still belongs to its live process.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess holder;
    QByteArray answer;
    QVERIFY(startHolder(holder, dir.path(), &answer));
    QCOMPARE(answer, QByteArray("held"));
    QFile lockFile(dir.filePath(QStringLiteral("Brivantel_app.lock")));
    // Opened read-write without truncation, so the helper's content stays as it was and only the
    // modification time changes.
    QVERIFY(lockFile.open(QIODevice::ReadWrite));
    QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    lockFile.close();

    SingleInstanceGuard guard(QStringLiteral("Brivantel_app"), dir.path());
    QVERIFY(!guard.tryAcquire());
    // Ends the helper so that it is not left running once the test is over.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
}

void TestSingleInstanceGuard::unusableFolderDoesNotBlockStart()
{
    // A folder below a regular file can never be made (even by root).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // "plain" is a regular file, so the folder "plain/sub" can never be created.
    SingleInstanceGuard guard(QStringLiteral("Brivantel_app"), dir.filePath(QStringLiteral("plain/sub")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Single-instance guard unavailable")));
    // The guard reports success, so the program can still start, but isHeld shows that no lock was
    // taken; a warning is logged instead.
    QVERIFY(guard.tryAcquire());
    QVERIFY(!guard.isHeld());
}

void TestSingleInstanceGuard::defaultFolderIsRuntimeFolder()
{
    // The test environment has to set its own runtime folder, because the default guard puts its
    // lock file there.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY2(!runtime.isEmpty(), "the test runs with its own runtime folder");
    QCOMPARE(SingleInstanceGuard::defaultFolder(), runtime);
    SingleInstanceGuard guard;
    QCOMPARE(guard.lockFilePath(), runtime + QStringLiteral("/Brivantel_app.lock"));
    QVERIFY(guard.tryAcquire());
}

QTEST_GUILESS_MAIN(TestSingleInstanceGuard)
#include "tst_singleinstanceguard.moc"
