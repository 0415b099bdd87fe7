#include "store/DamagedFile.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <limits>

namespace {

// The companions the engine keeps beside a file: they go with a copy too.
const char* const logSuffixes[] = {"-wal", "-shm"};

bool schemaReads(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master;", -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    const bool ok = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int64(stmt, 0) > 0;
    sqlite3_finalize(stmt);
    return ok;
}

sqlite3* openReadOnly(const QString& fileName)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

QByteArray quoted(const char* name)
{
    return '"' + QByteArray(name) + '"';
}

void putBigEndian(QByteArray& bytes, int offset, quint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = char((value >> (8 * (width - 1 - i))) & 0xff);
}

// a + b, or nothing when it leaves the range of keys.
bool addKey(qint64 a, qint64 b, qint64* sum)
{
    if (a > std::numeric_limits<qint64>::max() - b)
        return false;
    *sum = a + b;
    return true;
}

} // namespace

DamagedFile::DamagedFile(const QString& fileName)
{
    if (!openReadable(fileName))
        openWithMadeUpHeader(fileName);
}

DamagedFile::~DamagedFile()
{
    sqlite3_close(source);
    for (const QString& companion : madeCompanions)
        QFile::remove(companion);
    if (copyName.isEmpty())
        return;
    // Only the copy made here goes; the damaged file stays as it is.
    QFile::remove(copyName);
    for (const char* suffix : logSuffixes)
        QFile::remove(copyName + QLatin1String(suffix));
}

bool DamagedFile::openReadable(const QString& fileName)
{
    // A read of a file in write-ahead-log mode makes a log and its index
    // beside it where there are none; those go again at the end.
    for (const char* suffix : logSuffixes) {
        const QString companion = fileName + QLatin1String(suffix);
        if (!QFile::exists(companion))
            madeCompanions << companion;
    }
    sqlite3* db = openReadOnly(fileName);
    if (!db)
        return false;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master;", -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
    sqlite3_finalize(stmt);
    if ((rc & 0xff) == SQLITE_NOTADB) {
        sqlite3_close(db);
        for (const QString& companion : madeCompanions)
            QFile::remove(companion);
        madeCompanions.clear();
        return false;
    }
    // A damaged schema leaves nothing to read, but the file is the file.
    source = db;
    return true;
}

QByteArray DamagedFile::madeUpHeader(qint64 fileSize, int pageSize, bool withLog)
{
    QByteArray header(100, '\0');
    header.replace(0, 16, QByteArray("SQLite format 3", 16));
    // A page size of 65536 is written as 1.
    putBigEndian(header, 16, pageSize == 65536 ? 1 : quint32(pageSize), 2);
    // Written and read with the log, or with the rollback journal.
    header[18] = char(withLog ? 2 : 1);
    header[19] = char(withLog ? 2 : 1);
    // No bytes reserved at the end of a page; the fixed payload fractions.
    header[21] = char(64);
    header[22] = char(32);
    header[23] = char(32);
    // Change counter and the number it is valid for agree, so that the
    // page count is taken from the header (the whole file).
    putBigEndian(header, 24, 1, 4);
    putBigEndian(header, 28, quint32(fileSize / pageSize), 4);
    // No free-page list (its pages are never read), schema cookie 1, the
    // current schema format, UTF-8 text.
    putBigEndian(header, 40, 1, 4);
    putBigEndian(header, 44, 4, 4);
    putBigEndian(header, 56, 1, 4);
    putBigEndian(header, 92, 1, 4);
    putBigEndian(header, 96, quint32(SQLITE_VERSION_NUMBER), 4);
    return header;
}

bool DamagedFile::openWithMadeUpHeader(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.size() < 512)
        return false;
    const QString logName = fileName + QLatin1String("-wal");
    const bool withLog = QFile::exists(logName);
    copyName = fileName + QLatin1String(".reading");
    // The most common page size first: the engine's default.
    for (const int pageSize : {4096, 1024, 2048, 8192, 16384, 32768, 65536, 512}) {
        if (bytes.size() % pageSize != 0)
            continue;
        for (const char* suffix : logSuffixes)
            QFile::remove(copyName + QLatin1String(suffix));
        QFile copy(copyName);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
        const QByteArray repaired = madeUpHeader(bytes.size(), pageSize, withLog) + bytes.mid(100);
        const bool written = copy.write(repaired) == repaired.size();
        copy.close();
        if (!written || (withLog && !QFile::copy(logName, copyName + QLatin1String("-wal"))))
            return false;
        sqlite3* db = openReadOnly(copyName);
        if (db && schemaReads(db)) {
            source = db;
            return true;
        }
        sqlite3_close(db);
    }
    return false;
}

bool DamagedFile::readsFrom(const QByteArray& sql, qint64 from)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(source, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int64(stmt, 1, from);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

DamagedFile::Copied DamagedFile::copyTable(sqlite3* target, const char* table, const QList<Column>& columns,
                                           const char* verb, bool keepKeys)
{
    Copied copied;
    QStringList present;
    sqlite3_stmt* info = nullptr;
    if (source
        && sqlite3_prepare_v2(source, ("PRAGMA table_info(" + quoted(table) + ");").constData(), -1, &info, nullptr)
            == SQLITE_OK) {
        while (sqlite3_step(info) == SQLITE_ROW)
            present << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
    }
    sqlite3_finalize(info);
    if (present.isEmpty()) {
        copied.unread = true;
        return copied;
    }

    QByteArray selected = "rowid";
    QByteArray names = keepKeys ? "rowid" : "";
    QByteArray places = keepKeys ? "?" : "";
    for (const Column& column : columns) {
        const bool has = present.contains(QLatin1String(column.name), Qt::CaseInsensitive);
        const QByteArray fallback(column.fallback);
        selected += ", ";
        if (!has)
            selected += fallback;
        else if (fallback == "NULL")
            selected += quoted(column.name);
        else
            selected += "coalesce(" + quoted(column.name) + ", " + fallback + ")";
        if (!names.isEmpty()) {
            names += ", ";
            places += ", ";
        }
        names += quoted(column.name);
        places += "?";
    }
    const QByteArray select =
        "SELECT " + selected + " FROM " + quoted(table) + " WHERE rowid >= ?1 ORDER BY rowid;";
    const QByteArray insertSql =
        QByteArray(verb) + " INTO " + quoted(table) + "(" + names + ") VALUES (" + places + ");";
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(target, insertSql.constData(), int(insertSql.size()), &insert, nullptr) != SQLITE_OK) {
        copied.unread = true;
        return copied;
    }

    qint64 from = std::numeric_limits<qint64>::min();
    // Where the keys that did not read began, while a gap is open.
    bool inGap = false;
    qint64 gapStart = 0;
    for (;;) {
        sqlite3_stmt* rows = nullptr;
        int rc = sqlite3_prepare_v2(source, select.constData(), int(select.size()), &rows, nullptr);
        bool readAny = false;
        qint64 last = from;
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(rows, 1, from);
            while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
                const qint64 key = sqlite3_column_int64(rows, 0);
                if (inGap) {
                    copied.leftBehind += qMax<qint64>(0, key - gapStart);
                    inGap = false;
                }
                sqlite3_reset(insert);
                const int first = keepKeys ? 0 : 1;
                for (int i = first; i <= columns.size(); ++i)
                    sqlite3_bind_value(insert, i - first + 1, sqlite3_column_value(rows, i));
                if (sqlite3_step(insert) == SQLITE_DONE)
                    ++copied.rows;
                else
                    ++copied.leftBehind;
                last = key;
                readAny = true;
            }
        }
        sqlite3_finalize(rows);
        if (rc == SQLITE_DONE)
            break;
        // The keys from here on do not read: the first key past the damage
        // from which a read works again is found by doubling steps, then
        // narrowed down, so that no row that reads is passed over.
        qint64 failing = from;
        if (readAny && !addKey(last, 1, &failing))
            break;
        if (!inGap) {
            // Keys the store gives start at 1.
            inGap = true;
            gapStart = qMax<qint64>(failing, 1);
        }
        qint64 works = 0;
        bool found = false;
        for (qint64 step = 1; step > 0; step *= 2) {
            qint64 probe = 0;
            if (!addKey(failing, step, &probe))
                break;
            if (readsFrom(select, probe)) {
                works = probe;
                found = true;
                break;
            }
            failing = probe;
            if (step > std::numeric_limits<qint64>::max() / 2)
                break;
        }
        if (!found) {
            copied.tailLost = true;
            break;
        }
        while (works - failing > 1) {
            const qint64 middle = failing + (works - failing) / 2;
            if (readsFrom(select, middle))
                works = middle;
            else
                failing = middle;
        }
        from = works;
    }
    sqlite3_finalize(insert);
    return copied;
}
