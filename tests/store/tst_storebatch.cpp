// The writes of a burst of events as few transactions: what reaches the file
// when (read by a second connection), and how many commits it took (the
// store's own count of the transactions that changed rows).

#include "store/DBManager.h"
#include "store/StoreBatch.h"
#include "store/StoreTransaction.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

TransferInfo download(int i)
{
    TransferInfo info;
    info.row = i;
    info.fileName = QStringLiteral("file %1.bin").arg(i);
    info.filePath = QStringLiteral("/d/");
    info.originalUrl = QStringLiteral("http://127.0.0.1:9/file/%1").arg(i);
    info.url = QStringLiteral("http://127.0.0.1:9/dl/%1").arg(i);
    info.fileSize = 1000 + i;
    info.status = 4;
    return info;
}

// The rows a second connection finds in the file.
int rowsInFile()
{
    sqlite3* raw = nullptr;
    int count = -1;
    if (sqlite3_open_v2("config.db", &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM downloads;", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(raw);
    return count;
}

DBManager* g_store = nullptr;

quint32 transactions()
{
    return g_store->writeTransactions();
}

} // namespace

class TestStoreBatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void burstGoesAsOneTransaction_data();
    void burstGoesAsOneTransaction();
    void withoutBatchEachWriteIsItsOwn();
    void otherTransactionTakesTheWrites();
    void scopedTransactionCommitsTheBatchFirst();
    void lastBatchMadeIsCurrent();

private:
    void write(int from, int count, bool join = true);

    std::unique_ptr<QTemporaryDir> dir;
    QString previous;
    std::unique_ptr<DBManager> store;
};

void TestStoreBatch::init()
{
    dir = std::make_unique<QTemporaryDir>();
    previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
    // Only the tests of the age bound let it show.
    StoreBatch::setAgeLimit(3600000);
    QTest::ignoreMessage(QtDebugMsg, "DB has to be renewed.");
    store = std::make_unique<DBManager>();
    QVERIFY(store->initialize());
    g_store = store.get();
}

void TestStoreBatch::cleanup()
{
    StoreBatch::setAgeLimit(-1);
    g_store = nullptr;
    store.reset();
    QDir::setCurrent(previous);
    dir.reset();
}

void TestStoreBatch::write(int from, int count, bool join)
{
    for (int i = from; i < from + count; ++i) {
        if (join)
            StoreBatch::joinCurrent();
        QVERIFY(store->insertDownload(download(i)));
    }
}

void TestStoreBatch::burstGoesAsOneTransaction_data()
{
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("ageLimit");     // ms
    QTest::addColumn<QList<int>>("batches"); // joined writes of each committed batch, in order

    // An age no run reaches, so that the count bound is what shows.
    const int never = 3600000;
    QTest::newRow("one write") << 1 << never << QList<int>{1};
    QTest::newRow("a burst") << 300 << never << QList<int>{300};
    QTest::newRow("at the bound") << StoreBatch::MaxWrites << never << QList<int>{StoreBatch::MaxWrites};
    QTest::newRow("past the bound: the next write begins the next batch")
        << StoreBatch::MaxWrites + 1 << never << QList<int>{StoreBatch::MaxWrites, 1};
    QTest::newRow("far past it") << 2 * StoreBatch::MaxWrites + 7 << never
                                 << QList<int>{StoreBatch::MaxWrites, StoreBatch::MaxWrites, 7};
    QTest::newRow("past the age: each write begins the next batch") << 3 << 0 << QList<int>{1, 1, 1};
}

void TestStoreBatch::burstGoesAsOneTransaction()
{
    QFETCH(int, writes);
    QFETCH(int, ageLimit);
    QFETCH(QList<int>, batches);
    StoreBatch::setAgeLimit(ageLimit);
    StoreBatch batch(store.get());
    QSignalSpy committed(&batch, &StoreBatch::committed);
    const quint32 before = transactions();

    // All in one turn of the event loop, as answers that arrived together.
    write(0, writes);
    // Only the batches at their bound have reached the file so far.
    QCOMPARE(committed.count(), batches.size() - 1);
    QCOMPARE(transactions() - before, quint32(batches.size() - 1));
    QCOMPARE(rowsInFile(), writes - batches.last());
    QVERIFY(batch.isOpen());

    // The event loop commits the last one, a moment later.
    QVERIFY(committed.wait(10000));
    QList<int> sizes;
    for (const QList<QVariant>& signal : committed) {
        sizes << signal.at(0).toInt();
        QVERIFY(signal.at(1).toBool());
    }
    QCOMPARE(sizes, batches);
    QCOMPARE(transactions() - before, quint32(batches.size()));
    QCOMPARE(rowsInFile(), writes);
    QVERIFY(!batch.isOpen());
    QVERIFY(!store->inTransaction());
}

void TestStoreBatch::withoutBatchEachWriteIsItsOwn()
{
    QCOMPARE(StoreBatch::current(), nullptr);
    const quint32 before = transactions();
    write(0, 5);
    QCOMPARE(transactions() - before, quint32(5));
    QCOMPARE(rowsInFile(), 5);
}

void TestStoreBatch::otherTransactionTakesTheWrites()
{
    StoreBatch batch(store.get());
    QSignalSpy committed(&batch, &StoreBatch::committed);
    const quint32 before = transactions();
    QVERIFY(store->beginTransaction());
    write(0, 10);
    QVERIFY(!batch.isOpen());
    QVERIFY(store->commitTransaction());
    QCOMPARE(transactions() - before, quint32(1));
    QCOMPARE(rowsInFile(), 10);
    // Nothing is left for the event loop to commit: a timer of the batch's
    // delay started now fires after any the batch would have started.
    bool past = false;
    QTimer::singleShot(StoreBatch::CommitDelayMs, [&past] { past = true; });
    QVERIFY(QTest::qWaitFor([&past] { return past; }, 10000));
    QCOMPARE(committed.count(), 0);
}

void TestStoreBatch::scopedTransactionCommitsTheBatchFirst()
{
    StoreBatch batch(store.get());
    QSignalSpy committed(&batch, &StoreBatch::committed);
    const quint32 before = transactions();
    write(0, 10);
    {
        // The scope's own writes are its own: the batch goes first.
        StoreTransaction scope(store.get());
        QCOMPARE(committed.count(), 1);
        QCOMPARE(rowsInFile(), 10);
        write(10, 5, false);
        QVERIFY(scope.commit());
    }
    QCOMPARE(transactions() - before, quint32(2));
    QCOMPARE(rowsInFile(), 15);
}

void TestStoreBatch::lastBatchMadeIsCurrent()
{
    QCOMPARE(StoreBatch::current(), nullptr);
    auto outer = std::make_unique<StoreBatch>(store.get());
    QCOMPARE(StoreBatch::current(), outer.get());
    {
        StoreBatch inner(store.get());
        QCOMPARE(StoreBatch::current(), &inner);
        write(0, 3);
        QVERIFY(inner.isOpen());
        QVERIFY(!outer->isOpen());
    }
    // The batch that goes commits what it holds.
    QCOMPARE(rowsInFile(), 3);
    QCOMPARE(StoreBatch::current(), outer.get());
    outer.reset();
    QCOMPARE(StoreBatch::current(), nullptr);
}

QTEST_GUILESS_MAIN(TestStoreBatch)
#include "tst_storebatch.moc"
