// The store's start as the user sees it: a config.db another program holds
// past the start's bound, one the client cannot write, one it cannot use.
// The boxes are answered by a script; the other program is a process of its
// own holding the real file.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include "app/StoreStart.h"
#include "store/DBManager.h"
#include "store/StoreTransaction.h"
#include "tests/support/OtherProgram.h"
#include "tests/support/ReadOnlyPath.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// An older client's config.db: 300 downloads and a user name, rollback
// journal.
void makeStoredFile()
{
    {
        // The inner scope destroys the store before config.db is opened again with raw SQLite
        // below; the transaction, declared after the store, is destroyed before it.
        DBManager store;
        store.initialize();
        StoreTransaction all(&store);
        // All 300 inserts run inside one StoreTransaction, and later checks expect exactly 300
        // rows back.
        for (int i = 0; i < 300; ++i) {
            TransferInfo info;
            // Using the loop index as the row keeps the 300 rows apart.
            info.row = i;
            info.fileName = QStringLiteral("stored%1.bin").arg(i);
            info.filePath = QStringLiteral("/d/");
            store.insertDownload(info);
        }
        store.setConfiguration(USERNAME, QStringLiteral("alice"));
    }
    // The raw open uses the relative name, so it reaches the file in the per-test working folder
    // that init made current, and then sets the rollback journal mode named in the comment above.
    sqlite3* raw = nullptr;
    sqlite3_open("config.db", &raw);
    sqlite3_exec(raw, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}

// Returns an empty array when the file cannot be opened; heldPastTheBound compares the bytes
// before and after to show a start that went on without the file wrote nothing to it.
QByteArray fileBytes(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts the rows loadDownloads fills in, which makeStoredFile makes 300.
qsizetype shownDownloads(DBManager& store)
{
    QList<TransferInfo> rows;
    store.loadDownloads(rows);
    return rows.size();
}

} // namespace

class TstStoreStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heldWithinTheBoundAsksNothing();
    void heldPastTheBound_data();
    void heldPastTheBound();
    void fileNotWritable();
    void fileNotUsable();

private:
    // Held by pointer so that init can make a fresh folder for each test function and cleanup can
    // remove it.
    std::unique_ptr<QTemporaryDir> dir;
    QString originalFolder;
};

void TstStoreStart::init()
{
    // Each test works in its own empty folder, so a config.db from one test never reaches the
    // next.
    originalFolder = QDir::currentPath();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
}

void TstStoreStart::cleanup()
{
    // Puts the start bound back to -1, so the 300 that heldPastTheBound sets does not carry into
    // later tests; the folder is left before it is deleted.
    DBManager::setStartBound(-1);
    QDir::setCurrent(originalFolder);
    dir.reset();
}

void TstStoreStart::heldWithinTheBoundAsksNothing()
{
    makeStoredFile();
    OtherProgram other;
    // The other program takes an exclusive lock, then is sent the sleep and the COMMIT without
    // waiting for them, so it lets go on its own while the client is starting.
    QCOMPARE(other.run(QStringLiteral("BEGIN EXCLUSIVE;")), QStringLiteral("ok"));
    other.send(QStringLiteral("sleep 1000"));
    other.send(QStringLiteral("COMMIT;"));
    ScriptedPrompter prompter;
    DBManager store;
    StoreStart::open(store, prompter);
    QVERIFY(prompter.calls().isEmpty());
    QCOMPARE(store.startState(), DBManager::StartState::Ready);
    QCOMPARE(store.getConfiguration(USERNAME), QStringLiteral("alice"));
    QCOMPARE(shownDownloads(store), 300);
    QVERIFY(other.settle());
}

void TstStoreStart::heldPastTheBound_data()
{
    QTest::addColumn<int>("answer"); // the button chosen: 0 Retry, 1 go on without
    QTest::newRow("retry once the other program has let go") << 0;
    QTest::newRow("go on without the stored lists and settings") << 1;
}

void TstStoreStart::heldPastTheBound()
{
    QFETCH(int, answer);
    makeStoredFile();
    const QByteArray before = fileBytes(QStringLiteral("config.db"));
    // With the bound at 300 and no COMMIT queued, the lock outlasts the start until the prompter's
    // callback releases it.
    DBManager::setStartBound(300);
    OtherProgram other;
    QCOMPARE(other.run(QStringLiteral("BEGIN EXCLUSIVE;")), QStringLiteral("ok"));
    ScriptedPrompter prompter;
    prompter.answer(answer);
    // The other program lets go while the box is open.
    prompter.onCall = [&other](const ScriptedPrompter::Call&) {
        // QCOMPARE returns from the lambda, not from the test, so a failure here is recorded while
        // open goes on.
        QCOMPARE(other.run(QStringLiteral("COMMIT;")), QStringLiteral("ok"));
    };
    {
        DBManager store;
        StoreStart::open(store, prompter);
        // Asked once, in a box that says what holds the file and where it is.
        QCOMPARE(prompter.calls().size(), 1);
        const ScriptedPrompter::Call& call = prompter.calls().first();
        QCOMPARE(call.kind, ScriptedPrompter::Choice);
        QVERIFY(!call.unscripted);
        QVERIFY2(call.text.contains(QLatin1String("another program")), qPrintable(call.text));
        QVERIFY2(call.text.contains(DBManager::filePath()), qPrintable(call.text));
        QCOMPARE(call.buttons.size(), 2);
        if (answer == 0) {
            QCOMPARE(store.startState(), DBManager::StartState::Ready);
            QCOMPARE(store.getConfiguration(USERNAME), QStringLiteral("alice"));
            QCOMPARE(shownDownloads(store), 300);
            QVERIFY(store.setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("250")));
        } else {
            QCOMPARE(store.startState(), DBManager::StartState::Left);
            QCOMPARE(store.getConfiguration(USERNAME), QString());
            QVERIFY(!store.setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("250")));
        }
    }
    // Only going on without the file leaves it byte for byte unchanged; a retry writes
    // DOWNLOAD_LIMIT to it.
    if (answer == 1)
        QCOMPARE(fileBytes(QStringLiteral("config.db")), before);
    // A fresh store finds 250 only after a retry, and finds the 300 rows either way.
    DBManager later;
    QVERIFY(later.initialize());
    QCOMPARE(later.getConfiguration(DOWNLOAD_LIMIT), answer == 0 ? QStringLiteral("250") : QString());
    QCOMPARE(shownDownloads(later), 300);
}

void TstStoreStart::fileNotWritable()
{
    makeStoredFile();
    // The working folder is made read-only, so config.db can be read but not written: one
    // Information box naming the file, and the stored data is still shown.
    ReadOnlyPath readOnly(dir->path());
    QVERIFY(readOnly.isReadOnly());
    ScriptedPrompter prompter;
    DBManager store;
    StoreStart::open(store, prompter);
    QCOMPARE(prompter.calls().size(), 1);
    QCOMPARE(prompter.calls().first().kind, ScriptedPrompter::Information);
    QVERIFY2(prompter.calls().first().text.contains(DBManager::filePath()), qPrintable(prompter.calls().first().text));
    QCOMPARE(store.getConfiguration(USERNAME), QStringLiteral("alice"));
    QCOMPARE(shownDownloads(store), 300);
}

void TstStoreStart::fileNotUsable()
{
    // Something else where the file belongs: told once, and it stays.
    QVERIFY(QDir().mkdir(QStringLiteral("config.db")));
    ScriptedPrompter prompter;
    DBManager store;
    StoreStart::open(store, prompter);
    QCOMPARE(prompter.calls().size(), 1);
    QCOMPARE(prompter.calls().first().kind, ScriptedPrompter::Critical);
    QCOMPARE(store.startState(), DBManager::StartState::Unusable);
    QVERIFY(QFileInfo(QStringLiteral("config.db")).isDir());
}

QTEST_MAIN(TstStoreStart)
#include "tst_storestart.moc"
