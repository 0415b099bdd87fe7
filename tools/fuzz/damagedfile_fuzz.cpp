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

namespace {

// The store's tables as it makes them, and what carries them over.
const char* const schema = "CREATE TABLE downloads ('row' INTEGER NOT NULL,'status' INTEGER NOT NULL,"
                           "'file_name' TEXT NOT NULL,'file_size' INTEGER NOT NULL,'downloaded' INTEGER NOT NULL,"
                           "'file_path' TEXT NOT NULL,'original_url' TEXT NOT NULL,'url' TEXT NOT NULL,"
                           "'error_text' TEXT NULL);"
                           "CREATE TABLE uploads ('row' INTEGER NOT NULL,'status' INTEGER NOT NULL,"
                           "'file_name' TEXT NOT NULL,'file_size' INTEGER NOT NULL,'file_path' TEXT NOT NULL,"
                           "'error_text' TEXT NULL,'newUrl' TEXT NULL);"
                           "CREATE TABLE configurations ('name' TEXT PRIMARY KEY,'value' TEXT);";

struct Table {
    const char* name;
    QList<DamagedFile::Column> columns;
    const char* shape;
};

const QList<Table>& tables()
{
    static const QList<Table> all = {
        {"configurations", {{"name", "''"}, {"value", "''"}}, "tn"},
        {"downloads",
         {{"row", "0"},
          {"status", "4"},
          {"file_name", "''"},
          {"file_size", "0"},
          {"downloaded", "0"},
          {"file_path", "''"},
          {"original_url", "''"},
          {"url", "''"},
          {"error_text", "NULL"}},
         "iitiitttn"},
        {"uploads",
         {{"row", "0"},
          {"status", "4"},
          {"file_name", "''"},
          {"file_size", "0"},
          {"file_path", "''"},
          {"error_text", "NULL"},
          {"newUrl", "NULL"}},
         "iititnn"},
    };
    return all;
}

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
    sqlite3_exec(target, schema, nullptr, nullptr, nullptr);
    {
        DamagedFile damaged(name);
        sqlite3_exec(target, "BEGIN;", nullptr, nullptr, nullptr);
        for (const Table& table : tables()) {
            const bool settings = table.shape == tables().first().shape;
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
