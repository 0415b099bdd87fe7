#include "store/SqliteQuery.h"

#include <QMetaType>
#include <QString>
#include <QtDebug>

#include <sqlite3.h>

SqliteQuery::SqliteQuery()
    : QObject(nullptr)
{
}

SqliteQuery::~SqliteQuery()
{
    if (stmt)
        sqlite3_finalize(stmt);
}

bool SqliteQuery::prepare(sqlite3* db, const QByteArray& sql)
{
    finalize();
    lastCode = 0;
    // The length is passed, so the text need not end with a zero byte. A
    // statement of this compile call is compiled again by the engine when
    // another program changes the file's schema (a VACUUM, a new index), and
    // its steps answer with the precise code of a failure.
    const int result = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr);
    if (result == SQLITE_OK)
        return true;
    stmt = nullptr;
    return fail(result);
}

bool SqliteQuery::execute()
{
    lastCode = 0;
    rowPending = false;
    // A failed run is rewound right when it fails (below), so this reset
    // gives 0 in practice. Should it hand back an old failure, that failure
    // was reported back then and the statement is rewound all the same, so
    // there is no reason to refuse this run.
    sqlite3_reset(stmt);
    const int result = sqlite3_step(stmt);
    if (result == SQLITE_DONE)
        return true;
    if (result == SQLITE_ROW) {
        rowPending = true;
        return true;
    }
    return stepFailed(result);
}

bool SqliteQuery::stepFailed(int result)
{
    // The reset leaves the statement ready for its next use (and no longer
    // reading the file); it hands over the failure's code once more.
    if (stmt) {
        const int precise = sqlite3_reset(stmt);
        if (precise != SQLITE_OK)
            result = precise;
    }
    return fail(result);
}

bool SqliteQuery::fail(int code)
{
    lastCode = code;
    reportError(code);
    return false;
}

bool SqliteQuery::exec(sqlite3* db, const QByteArray& sql)
{
    prepare(db, sql);
    return execute();
}

int SqliteQuery::bindOnce(int index, const QVariant& value)
{
    const int parameter = index + 1;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return sqlite3_bind_int64(stmt, parameter, sqlite3_int64(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, parameter, value.toDouble());
    default: {
        const QByteArray text = value.toString().toUtf8();
        // A null pointer would bind NULL; an empty value is an empty text.
        const char* bytes = text.isNull() ? "" : text.constData();
        return sqlite3_bind_text(stmt, parameter, bytes, int(text.size()), SQLITE_TRANSIENT);
    }
    }
}

bool SqliteQuery::bind(int index, const QVariant& value)
{
    lastCode = 0;
    int result = bindOnce(index, value);
    if (result == SQLITE_OK)
        return true;
    if (result == SQLITE_MISUSE) {
        // The statement was stepped and not rewound since (for instance only
        // its first row was read). The reset rewinds it even when it hands
        // back the code of an earlier failed run, so bind again in any case:
        // giving up here would leave the previous call's value bound.
        const int reset = sqlite3_reset(stmt);
        rowPending = false;
        if (reset != SQLITE_OK)
            reportError(reset);
    }
    result = bindOnce(index, value);
    if (result == SQLITE_OK)
        return true;
    return fail(result);
}

bool SqliteQuery::next()
{
    lastCode = 0;
    if (rowPending) {
        rowPending = false;
        return true;
    }
    const int result = sqlite3_step(stmt);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE) {
        const int reset = sqlite3_reset(stmt);
        if (reset != SQLITE_OK)
            return fail(reset);
        return false;
    }
    return stepFailed(result);
}

QVariant SqliteQuery::value(int column)
{
    if (!stmt)
        return QVariant();
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Up to the first zero byte, as the engine hands text out.
        const auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return QVariant(QString::fromUtf8(text ? text : ""));
    }
    default:
        // NULL, or no current row.
        return QVariant();
    }
}

void SqliteQuery::reset()
{
    rowPending = false;
    if (stmt)
        sqlite3_reset(stmt);
}

void SqliteQuery::finalize()
{
    if (!stmt)
        return;
    sqlite3_finalize(stmt);
    stmt = nullptr;
    rowPending = false;
}

void SqliteQuery::reportError(int code)
{
    qWarning("Sqlite reported error code %d", code);
}
