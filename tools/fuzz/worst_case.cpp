// Builds damaged store files of about 50 MB made to cost a reader of their
// pages the most (overflow chains that all join one chain as long as half
// the file; every cell pointer of every page on one cell of 1900 values) and
// reads each the way the store carries a damaged file over, printing the
// time and the peak memory it took.
//   worst_case <folder> <joined|piled>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>
#include <sys/resource.h>

#include "store/DamagedFile.h"
#include "store/StoreTables.h"
#include "tests/support/StorePages.h"

namespace {

using namespace StorePages;

constexpr int pages = 50 * 1024 * 1024 / pageSize;

// The uploads table as the store makes it.
const StoreTables::Table& uploads = StoreTables::at(2);
const char* const createUploads = StoreTables::create[2];

void build(const QString& name, const QByteArray& kind)
{
    QFile::remove(name);
    // Page 1 and the table's first page as the engine writes them.
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(name).constData(), &db);
    sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, createUploads, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll().left(pageSize);
    file.close();
    bytes.resize(qsizetype(pages) * pageSize, '\0');
    if (kind == "joined") {
        // The first half: leaves of 7 cells each whose payloads go on at the
        // first page of the second half, which is one chain to the end.
        const int half = pages / 2;
        const qint64 payload = qint64(half - 2) * (pageSize - 4);
        const qsizetype usable = pageSize;
        const qsizetype smallest = ((usable - 12) * 32 / 255) - 23;
        qsizetype local = smallest + (payload - smallest) % (usable - 4);
        if (local > usable - 35)
            local = smallest;
        for (int number = 2; number <= half; ++number) {
            QList<int> pointers;
            QList<QPair<int, QByteArray>> cells;
            int at = pageSize;
            for (int i = 0; i < 7; ++i) {
                QByteArray cell = varint(quint64(payload)) + varint(quint64(number) * 8 + i)
                    + QByteArray(local, '\x01') + QByteArray(4, '\0');
                putBigEndian(cell, cell.size() - 4, quint32(half + 1), 4);
                at -= int(cell.size());
                if (at < 8 + 14)
                    break;
                pointers << at;
                cells << qMakePair(at, cell);
            }
            putPage(bytes, number, leafPage(pointers, cells));
        }
        for (int number = half + 1; number <= pages; ++number)
            putBigEndian(bytes, qsizetype(number - 1) * pageSize, number < pages ? quint32(number + 1) : 0, 4);
    } else {
        const QByteArray page = cellsOnOneAnotherPage();
        for (int number = 2; number <= pages; ++number)
            putPage(bytes, number, page);
    }
    putBigEndian(bytes, 28, pages, 4);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    bytes.clear();
    bytes.squeeze();
}

int read(const QString& name, const QByteArray& kind)
{
    sqlite3* target = nullptr;
    sqlite3_open(":memory:", &target);
    sqlite3_exec(target, createUploads, nullptr, nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    DamagedFile damaged(name);
    DamagedFile::Copied copied = damaged.copyTable(target, uploads.name, uploads.columns, "INSERT", true);
    damaged.copyFromPages(target, uploads.name, uploads.columns, uploads.shape, "INSERT OR IGNORE", true, &copied);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("%s: a file of %lld MB read in %lld ms, peak %ld MB, %lld rows carried over\n", kind.constData(),
           QFile(name).size() / (1024 * 1024), timer.elapsed(), usage.ru_maxrss / 1024, copied.rows);
    sqlite3_close(target);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString name = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/worst.db");
    const QByteArray kind(argv[2]);
    if (kind != "given")
        build(name, kind);
    return read(name, kind);
}
