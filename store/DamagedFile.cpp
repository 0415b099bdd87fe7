#include "store/DamagedFile.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <sqlite3.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <map>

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

// `verb` ("INSERT", "INSERT OR IGNORE", ...) of one row of `table`'s
// `columns`, after its key when `keepKeys`.
QByteArray insertStatement(const char* verb, const char* table, const QList<DamagedFile::Column>& columns,
                           bool keepKeys)
{
    QByteArray names = keepKeys ? "rowid" : "";
    QByteArray places = keepKeys ? "?" : "";
    for (const DamagedFile::Column& column : columns) {
        if (!names.isEmpty()) {
            names += ", ";
            places += ", ";
        }
        names += quoted(column.name);
        places += "?";
    }
    return QByteArray(verb) + " INTO " + quoted(table) + "(" + names + ") VALUES (" + places + ");";
}

void putBigEndian(QByteArray& bytes, int offset, quint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = char((value >> (8 * (width - 1 - i))) & 0xff);
}

quint32 bigEndian(const QByteArray& bytes, qsizetype offset, int width)
{
    quint32 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

// The engine's variable-length integer at `pos` (moved past it); false when
// it runs past `end`.
bool readVarint(const QByteArray& bytes, qsizetype& pos, qsizetype end, quint64* value)
{
    quint64 result = 0;
    for (int i = 0; i < 9; ++i) {
        if (pos >= end)
            return false;
        const quint8 byte = quint8(bytes.at(pos++));
        if (i == 8) {
            result = (result << 8) | byte;
            break;
        }
        result = (result << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            break;
    }
    *value = result;
    return true;
}

// The values of one row's record; false when it does not parse.
bool parseRecord(const QByteArray& record, QList<QVariant>* values, QByteArray* types)
{
    qsizetype pos = 0;
    quint64 headerSize = 0;
    if (!readVarint(record, pos, record.size(), &headerSize) || headerSize > quint64(record.size()))
        return false;
    QList<quint64> serials;
    while (pos < qsizetype(headerSize)) {
        quint64 serial = 0;
        if (!readVarint(record, pos, qsizetype(headerSize), &serial))
            return false;
        serials.append(serial);
    }
    qsizetype body = qsizetype(headerSize);
    static const int intWidths[] = {0, 1, 2, 3, 4, 6, 8};
    for (const quint64 serial : serials) {
        if (serial == 0) {
            values->append(QVariant());
            types->append('n');
        } else if (serial <= 6) {
            const int width = intWidths[serial];
            if (body + width > record.size())
                return false;
            qint64 value = qint8(record.at(body));
            for (int i = 1; i < width; ++i)
                value = value * 256 + quint8(record.at(body + i)); // no shift: it may be negative
            body += width;
            values->append(QVariant(qlonglong(value)));
            types->append('i');
        } else if (serial == 7) {
            if (body + 8 > record.size())
                return false;
            quint64 bits = 0;
            for (int i = 0; i < 8; ++i)
                bits = (bits << 8) | quint8(record.at(body + i));
            body += 8;
            double value = 0;
            memcpy(&value, &bits, sizeof value);
            values->append(QVariant(value));
            types->append('f');
        } else if (serial == 8 || serial == 9) {
            values->append(QVariant(qlonglong(serial - 8)));
            types->append('i');
        } else if (serial >= 12) {
            const qsizetype length = qsizetype((serial - 12) / 2);
            if (length > record.size() - body)
                return false;
            const QByteArray bytes = record.mid(body, length);
            body += length;
            if (serial % 2 == 1) {
                values->append(QVariant(QString::fromUtf8(bytes)));
                types->append('t');
            } else {
                values->append(QVariant(bytes));
                types->append('b');
            }
        } else {
            return false;
        }
    }
    return true;
}

bool matchesShape(const QByteArray& types, const char* shape)
{
    const QByteArray wanted(shape);
    if (types.size() != wanted.size())
        return false;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const char type = types.at(i);
        const bool ok = wanted.at(i) == 'n' ? (type == 't' || type == 'n') : type == wanted.at(i);
        if (!ok)
            return false;
    }
    return true;
}

void bindVariant(sqlite3_stmt* stmt, int index, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(stmt, index, value.toDouble());
        break;
    case QMetaType::QString: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        sqlite3_bind_null(stmt, index);
    }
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
    : fileName(fileName)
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
            this->pageSize = pageSize;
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
    }
    const QByteArray select =
        "SELECT " + selected + " FROM " + quoted(table) + " WHERE rowid >= ?1 ORDER BY rowid;";
    const QByteArray insertSql = insertStatement(verb, table, columns, keepKeys);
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
                // A damaged tree may give keys out of order: the next read
                // starts past the highest, so that every round moves on.
                last = readAny ? qMax(last, key) : key;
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
        if (readAny && last >= from && !addKey(last, 1, &failing))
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

void DamagedFile::readPages(const std::function<void(qint64 key, const QByteArray& record)>& found)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    int size = pageSize;
    int reserved = 0;
    if (bytes.size() >= 100 && bytes.startsWith(QByteArray("SQLite format 3", 16))) {
        const quint32 stated = bigEndian(bytes, 16, 2);
        const int candidate = stated == 1 ? 65536 : int(stated);
        if (candidate >= 512 && candidate <= 65536 && (candidate & (candidate - 1)) == 0)
            size = candidate;
        reserved = quint8(bytes.at(20));
    }
    if (size == 0)
        size = 4096;
    const int usable = size - reserved;
    if (usable < 480)
        return;

    // The log's pages of committed transactions stand over the file's own.
    QMap<quint32, QByteArray> logged;
    QFile logFile(fileName + QLatin1String("-wal"));
    if (logFile.open(QIODevice::ReadOnly)) {
        const QByteArray log = logFile.readAll();
        if (log.size() >= 32 && (bigEndian(log, 0, 4) & ~quint32(1)) == 0x377f0682
            && int(bigEndian(log, 8, 4)) == size) {
            const quint32 salt1 = bigEndian(log, 16, 4);
            const quint32 salt2 = bigEndian(log, 20, 4);
            QMap<quint32, QByteArray> open;
            for (qsizetype at = 32; at + 24 + size <= log.size(); at += 24 + size) {
                if (bigEndian(log, at + 8, 4) != salt1 || bigEndian(log, at + 12, 4) != salt2)
                    break;
                open.insert(bigEndian(log, at, 4), log.mid(at + 24, size));
                if (bigEndian(log, at + 4, 4) != 0) {
                    for (auto it = open.constBegin(); it != open.constEnd(); ++it)
                        logged.insert(it.key(), it.value());
                    open.clear();
                }
            }
        }
    }
    const auto page = [&](quint32 number) {
        if (logged.contains(number))
            return logged.value(number);
        return bytes.mid(qsizetype(number - 1) * size, size);
    };
    // The pages there are: the file's, then those only the log holds (its
    // page numbers may be anything).
    const quint32 filePages = quint32(bytes.size() / size);
    QList<quint32> numbers;
    for (quint32 number = 1; number <= filePages; ++number)
        numbers << number;
    for (auto it = logged.upperBound(filePages); it != logged.constEnd(); ++it)
        numbers << it.key();
    const auto exists = [&](quint32 number) {
        return (number >= 1 && number <= filePages) || logged.contains(number);
    };
    // A page is part of one overflow chain at most: one that is met again
    // (a loop, or chains that join) ends the chain, so that all chains
    // together read each page once.
    QSet<quint32> overflowRead;

    const qsizetype largestLocal = usable - 35;
    const qsizetype smallestLocal = ((usable - 12) * 32 / 255) - 23;
    for (const quint32 number : numbers) {
        const QByteArray content = page(number);
        const qsizetype header = number == 1 ? 100 : 0;
        // Only the leaves of tables hold rows.
        if (content.size() != size || quint8(content.at(header)) != 0x0d)
            continue;
        const quint32 cells = bigEndian(content, header + 3, 2);
        if (header + 8 + qsizetype(cells) * 2 > usable)
            continue;
        // Cells do not overlap: a cell on bytes another cell holds is not
        // read, so that a page gives at most its own bytes of rows.
        std::map<qsizetype, qsizetype> taken;
        for (quint32 cell = 0; cell < cells; ++cell) {
            const qsizetype start = bigEndian(content, header + 8 + cell * 2, 2);
            qsizetype pos = start;
            if (pos < header + 8 || pos >= usable)
                continue;
            quint64 payload = 0;
            quint64 key = 0;
            if (!readVarint(content, pos, usable, &payload) || !readVarint(content, pos, usable, &key)
                || payload > quint64(std::numeric_limits<int>::max()))
                continue;
            qsizetype local = qsizetype(payload);
            if (local > largestLocal) {
                const qsizetype spread = smallestLocal + (qsizetype(payload) - smallestLocal) % (usable - 4);
                local = spread <= largestLocal ? spread : smallestLocal;
            }
            const qsizetype end = pos + local + (local < qsizetype(payload) ? 4 : 0);
            if (end > usable)
                continue;
            const auto after = taken.lower_bound(start);
            if ((after != taken.end() && after->first < end)
                || (after != taken.begin() && std::prev(after)->second > start))
                continue;
            taken.emplace(start, end);
            QByteArray record = content.mid(pos, local);
            if (local < qsizetype(payload)) {
                // The rest on a chain of overflow pages: no longer than the
                // pages there are.
                if (qsizetype(payload) - local > qsizetype(numbers.size()) * (usable - 4))
                    continue;
                quint32 next = bigEndian(content, pos + local, 4);
                while (next != 0 && exists(next) && record.size() < qsizetype(payload)
                       && !overflowRead.contains(next)) {
                    overflowRead.insert(next);
                    const QByteArray overflow = page(next);
                    if (overflow.size() != size)
                        break;
                    next = bigEndian(overflow, 0, 4);
                    record += overflow.mid(4, qMin<qsizetype>(usable - 4, qsizetype(payload) - record.size()));
                }
                if (record.size() < qsizetype(payload))
                    continue;
            }
            found(qint64(key), record);
        }
    }
}

void DamagedFile::copyFromPages(sqlite3* target, const char* table, const QList<Column>& columns, const char* shape,
                                const char* verb, bool keepKeys, Copied* copied)
{
    const QByteArray insertSql = insertStatement(verb, table, columns, keepKeys);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(target, insertSql.constData(), int(insertSql.size()), &insert, nullptr) != SQLITE_OK)
        return;
    // Each row is copied as it is found: what is kept of the file's rows is
    // in the copy only.
    readPages([&](qint64 key, const QByteArray& record) {
        QList<QVariant> values;
        QByteArray types;
        if (!parseRecord(record, &values, &types) || !matchesShape(types, shape))
            return;
        sqlite3_reset(insert);
        int index = 1;
        if (keepKeys)
            sqlite3_bind_int64(insert, index++, key);
        for (const QVariant& value : values)
            bindVariant(insert, index++, value);
        if (sqlite3_step(insert) == SQLITE_DONE && sqlite3_changes(target) > 0) {
            ++copied->rows;
            ++copied->foundOnPages;
        }
    });
    sqlite3_finalize(insert);
    copied->unread = copied->rows == 0;
    if (!keepKeys)
        return;
    // The keys between the rows carried over that no row was found for.
    sqlite3_stmt* count = nullptr;
    const QByteArray countSql = "SELECT max(rowid), count(*) FROM " + quoted(table) + ";";
    if (sqlite3_prepare_v2(target, countSql.constData(), -1, &count, nullptr) == SQLITE_OK
        && sqlite3_step(count) == SQLITE_ROW) {
        copied->leftBehind = qMax<qint64>(0, sqlite3_column_int64(count, 0) - sqlite3_column_int64(count, 1));
        copied->tailLost = false;
    }
    sqlite3_finalize(count);
}
