// libFuzzer harness for what reads a damaged store file: each input is a
// file and its log ([4 bytes little-endian: the file's length][file][log]),
// read the way the store carries a damaged file over: every table through
// its tree, then page by page, into a new in-memory store.
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "store/DamagedFile.h"
#include "store/StoreTables.h"

namespace {

QString folder()
{
    static const QString name = [] {
        const QString path = QStringLiteral("/dev/shm/damagedfile-fuzz-%1").arg(getpid());
        QDir().mkpath(path);
        return path;
    }();
    return name;
}

void write(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    quint32 fileSize = 0;
    for (int i = 3; i >= 0; --i)
        fileSize = (fileSize << 8) | data[i];
    fileSize = quint32(qMin<size_t>(fileSize, size - 4));
    const QString name = folder() + QStringLiteral("/config.db.damaged");
    const QString logName = name + QStringLiteral("-wal");
    QFile::remove(logName);
    QFile::remove(name + QStringLiteral("-shm"));
    write(name, QByteArray(reinterpret_cast<const char*>(data) + 4, fileSize));
    if (size - 4 > fileSize)
        write(logName, QByteArray(reinterpret_cast<const char*>(data) + 4 + fileSize, qsizetype(size - 4 - fileSize)));

    sqlite3* target = nullptr;
    sqlite3_open(":memory:", &target);
    for (const char* sql : StoreTables::create)
        sqlite3_exec(target, sql, nullptr, nullptr, nullptr);
    {
        DamagedFile damaged(name);
        sqlite3_exec(target, "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = 0; i < StoreTables::carried; ++i) {
            const StoreTables::Table& table = StoreTables::at(i);
            const bool settings = i == 0;
            DamagedFile::Copied copied = damaged.copyTable(target, table.name, table.columns,
                                                           settings ? "INSERT OR REPLACE" : "INSERT", !settings);
            // Always page by page too, so that the page reading is tried on
            // every input.
            damaged.copyFromPages(target, table.name, table.columns, table.shape,
                                  settings ? "INSERT OR REPLACE" : "INSERT OR IGNORE", !settings, &copied);
        }
        sqlite3_exec(target, "COMMIT;", nullptr, nullptr, nullptr);
    }
    sqlite3_close(target);
    return 0;
}
