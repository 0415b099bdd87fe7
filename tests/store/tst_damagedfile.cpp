#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <sys/resource.h>

#include <functional>

#include "store/DamagedFile.h"
#include "store/StoreTables.h"
#include "tests/support/StorePages.h"

// Damaged files built to make a reader of their pages go wrong: each is read
// the way the store carries a damaged file over, and must end, within a
// bounded memory, with what still reads carried over.
class TstDamagedFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void damagedPagesAreReadWithinBounds_data();
    void damagedPagesAreReadWithinBounds();

private:
    QTemporaryDir dir;
};

namespace {

using namespace StorePages;

// The uploads table as the store makes it.
const StoreTables::Table& uploads = StoreTables::at(2);
const char* const uploadsTable = StoreTables::create[2];
const QList<DamagedFile::Column>& uploadColumns = uploads.columns;
const char* const uploadShape = uploads.shape;

// A file of `rows` uploads (row i with the size `size(i)`), and the page
// its table starts on.
struct Fixture {
    QByteArray bytes;
    int root = 0;
};

Fixture storedFile(const QString& name, int rows, qint64 size = 1000)
{
    Fixture fixture;
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(name).constData(), &db) != SQLITE_OK)
        return fixture;
    sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, uploadsTable, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO uploads VALUES (?1, 2, 'up' || ?1 || '.bin', ?2, '/u/', NULL, NULL);", -1,
                       &insert, nullptr);
    for (int i = 1; i <= rows; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_int64(insert, 2, size);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_stmt* root = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'uploads';", -1, &root, nullptr);
    if (sqlite3_step(root) == SQLITE_ROW)
        fixture.root = sqlite3_column_int(root, 0);
    sqlite3_finalize(root);
    sqlite3_close(db);
    QFile file(name);
    if (file.open(QIODevice::ReadOnly))
        fixture.bytes = file.readAll();
    return fixture;
}

// Where the engine keeps the first bytes of a payload of `payload` bytes on
// a page of 4096 usable bytes, the rest going to overflow pages.
qsizetype localBytes(qint64 payload)
{
    const qsizetype usable = pageSize;
    const qsizetype largest = usable - 35;
    const qsizetype smallest = ((usable - 12) * 32 / 255) - 23;
    if (payload <= largest)
        return payload;
    const qsizetype spread = smallest + (payload - smallest) % (usable - 4);
    return spread <= largest ? spread : smallest;
}

// A cell whose payload of `payload` bytes goes on at overflow page `next`.
QByteArray overflowingCell(qint64 key, qint64 payload, quint32 next)
{
    QByteArray cell = varint(quint64(payload)) + varint(quint64(key));
    cell += QByteArray(localBytes(payload), '\x01');
    QByteArray pointer(4, '\0');
    putBigEndian(pointer, 0, next, 4);
    return cell + pointer;
}

// Where the cell of the row with `key` starts, on the table leaf pages.
qsizetype cellOf(const QByteArray& bytes, quint64 key)
{
    for (qsizetype page = 0; page + pageSize <= bytes.size(); page += pageSize) {
        const qsizetype header = page == 0 ? 100 : 0;
        if (quint8(bytes.at(page + header)) != 0x0d)
            continue;
        const int cells = (quint8(bytes.at(page + header + 3)) << 8) | quint8(bytes.at(page + header + 4));
        for (int i = 0; i < cells; ++i) {
            const qsizetype at = page + header + 8 + 2 * i;
            const qsizetype cell = page + ((quint8(bytes.at(at)) << 8) | quint8(bytes.at(at + 1)));
            // A payload size below 128 and a key of two bytes.
            if (quint8(bytes.at(cell)) < 0x80 && quint8(bytes.at(cell + 1)) == (0x80 | (key >> 7))
                && quint8(bytes.at(cell + 2)) == (key & 0x7f))
                return cell;
        }
    }
    return -1;
}

qint64 peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

void TstDamagedFile::init()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    for (const QString& name : QDir().entryList(QDir::Files))
        QFile::remove(name);
}

using Damage = std::function<void(Fixture& fixture, QByteArray& log)>;
Q_DECLARE_METATYPE(Damage)

void TstDamagedFile::damagedPagesAreReadWithinBounds_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("carried"); // at least this many uploads carried over

    // The tree gives a key below the one asked for, then a row that does
    // not read (as a fuzzer found): each new read must start past the keys
    // already read.
    QTest::newRow("key out of order, then a reserved value type")
        << 400 << qint64(1000) << Damage([](Fixture& f, QByteArray&) {
               // Both keys take two bytes after a one-byte payload size.
               const qsizetype outOfOrder = cellOf(f.bytes, 300);
               const qsizetype unreadable = cellOf(f.bytes, 301);
               QVERIFY(outOfOrder > 0 && unreadable > 0);
               f.bytes[outOfOrder + 1] = '\x80';
               f.bytes[outOfOrder + 2] = '\0';
               // The type of the row's first value (after the record's
               // header size) becomes 11, which no value has.
               f.bytes[unreadable + 4] = '\x0b';
           })
        << 299;
    // Values found page by page when the tree's root is lost: negative
    // sizes among them (the fuzzer's undefined-behaviour check found them
    // shifted as negative numbers).
    QTest::newRow("root lost, negative sizes on the leaves")
        << 400 << qint64(-5000000000) << Damage([](Fixture& f, QByteArray&) {
               f.bytes[qsizetype(f.root - 1) * pageSize] = '\x77';
           })
        << 400;
    // A payload of 2 GB whose overflow chain loops on one page.
    QTest::newRow("overflow chain loops")
        << 400 << qint64(1000) << Damage([](Fixture& f, QByteArray&) {
               const int pages = int(f.bytes.size() / pageSize);
               QByteArray loop(pageSize, '\x02');
               putBigEndian(loop, 0, quint32(pages), 4);
               putPage(f.bytes, pages, loop);
               const QByteArray cell = overflowingCell(1, 0x7ffffff0, quint32(pages));
               putPage(f.bytes, f.root, leafPage({pageSize - int(cell.size())}, {{pageSize - int(cell.size()), cell}}));
           })
        << 250;
    // Cells of several pages that all go on along one long chain of
    // overflow pages (that leads past the end of the file).
    QTest::newRow("overflow chains join")
        << 400 << qint64(1000) << Damage([](Fixture& f, QByteArray&) {
               f.bytes.resize(qsizetype(pageSize) * 600, '\0');
               for (int number = 101; number <= 600; ++number) {
                   QByteArray chain(pageSize, '\x03');
                   putBigEndian(chain, 0, quint32(number + 1), 4);
                   putPage(f.bytes, number, chain);
               }
               for (int number = 20; number <= 100; ++number) {
                   QList<int> pointers;
                   QList<QPair<int, QByteArray>> cells;
                   int at = pageSize;
                   for (int i = 0; i < 7; ++i) {
                       const QByteArray cell = overflowingCell(number * 10 + i, qint64(500) * (pageSize - 4), 101);
                       at -= int(cell.size());
                       pointers << at;
                       cells << qMakePair(at, cell);
                   }
                   putPage(f.bytes, number, leafPage(pointers, cells));
               }
               putBigEndian(f.bytes, 28, 600, 4);
           })
        << 400;
    // Every cell pointer of many pages points at one cell of a record of
    // some two thousand NULL values.
    QTest::newRow("cells on one another")
        << 400 << qint64(1000) << Damage([](Fixture& f, QByteArray&) {
               const QByteArray page = cellsOnOneAnotherPage();
               const int pages = int(f.bytes.size() / pageSize);
               for (int number = 2; number <= pages; ++number)
                   putPage(f.bytes, number, page);
           })
        << 0;
    // A log whose committed frame names page 2^32 - 1 (the fuzzer found
    // frames naming pages in the hundreds of millions).
    QTest::newRow("log frame for the last page number")
        << 400 << qint64(1000) << Damage([](Fixture& f, QByteArray& log) {
               f.bytes[qsizetype(f.root - 1) * pageSize] = '\x77';
               f.bytes[18] = f.bytes[19] = '\x02';
               log = QByteArray(32, '\0');
               putBigEndian(log, 0, 0x377f0682, 4);
               putBigEndian(log, 4, 3007000, 4);
               putBigEndian(log, 8, pageSize, 4);
               putBigEndian(log, 16, 0x11111111, 4);
               putBigEndian(log, 20, 0x22222222, 4);
               QByteArray frame(24, '\0');
               putBigEndian(frame, 0, 0xffffffff, 4);
               putBigEndian(frame, 4, 1, 4);
               putBigEndian(frame, 8, 0x11111111, 4);
               putBigEndian(frame, 12, 0x22222222, 4);
               log += frame + leafPage({}, {});
           })
        << 400;
}

void TstDamagedFile::damagedPagesAreReadWithinBounds()
{
    QFETCH(int, rows);
    QFETCH(qint64, size);
    QFETCH(Damage, damage);
    QFETCH(int, carried);

    Fixture fixture = storedFile(QStringLiteral("made.db"), rows, size);
    QVERIFY(fixture.root > 1);
    QByteArray log;
    damage(fixture, log);
    const QString name = QStringLiteral("config.db.damaged");
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(fixture.bytes), fixture.bytes.size());
    }
    if (!log.isEmpty()) {
        QFile file(name + QStringLiteral("-wal"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(log), log.size());
    }

    sqlite3* target = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &target), SQLITE_OK);
    QCOMPARE(sqlite3_exec(target, uploadsTable, nullptr, nullptr, nullptr), SQLITE_OK);
    const qint64 before = peakKilobytes();
    DamagedFile::Copied copied;
    {
        DamagedFile damaged(name);
        QVERIFY(damaged.isOpen());
        copied = damaged.copyTable(target, "uploads", uploadColumns, "INSERT", true);
        // Page by page also where the tree read: what is found there twice
        // is not copied again.
        damaged.copyFromPages(target, "uploads", uploadColumns, uploadShape, "INSERT OR IGNORE", true, &copied);
    }
    // What a damaged file makes the reader hold stays within a few times
    // the file's size.
    const qint64 grown = peakKilobytes() - before;
    QVERIFY2(grown < 128 * 1024, qPrintable(QStringLiteral("%1 KB more at the peak").arg(grown)));

    sqlite3_stmt* count = nullptr;
    QCOMPARE(sqlite3_prepare_v2(target, "SELECT count(*), coalesce(min(file_size), 0) FROM uploads;", -1, &count,
                                nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(count), SQLITE_ROW);
    const qint64 inCopy = sqlite3_column_int64(count, 0);
    const qint64 smallest = sqlite3_column_int64(count, 1);
    sqlite3_finalize(count);
    sqlite3_close(target);
    QCOMPARE(inCopy, copied.rows);
    QVERIFY2(inCopy >= carried, qPrintable(QString::number(inCopy)));
    if (inCopy > 0)
        QCOMPARE(smallest, size);
}

QTEST_GUILESS_MAIN(TstDamagedFile)
#include "tst_damagedfile.moc"
