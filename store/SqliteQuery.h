#pragma once

#include <QByteArray>
#include <QObject>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// One compiled SQL statement. Turns the engine's result codes into true or
// false and writes every failure it meets to the warning output; it never
// throws. It does not own the connection: prepare() is given it each time.
class SqliteQuery : public QObject
{
    Q_OBJECT

public:
    SqliteQuery();
    ~SqliteQuery() override;

    // Compiles the first statement of sql on db; an earlier statement of
    // this object is released first.
    bool prepare(sqlite3* db, const QByteArray& sql);
    // Runs the statement from its beginning up to its first row or its end.
    bool execute();
    // prepare() and execute() in one, for statements that run once.
    bool exec(sqlite3* db, const QByteArray& sql);
    // Binds value to parameter index + 1 (callers count from 0). Integers go
    // in as 64-bit integers, doubles as doubles, everything else as UTF-8
    // text (a null or invalid value as an empty text, never as NULL).
    // Returns true only when the value is bound now.
    bool bind(int index, const QVariant& value);
    // Advances to the next row; false at the end or on failure.
    bool next();
    // Column of the current row (from 0); invalid when there is no row.
    QVariant value(int column);
    // Rewinds the statement, so that it no longer holds a read of the file
    // open; its bindings stay. lastError() keeps the code of the call before.
    void reset();
    // Releases the compiled statement.
    void finalize();
    // Writes the warning line of a failure.
    void reportError(int code);

    // The engine's most precise code for the failure of the last call,
    // 0 when that call did not fail.
    int lastError() const { return lastCode; }
    bool isPrepared() const { return stmt != nullptr; }
    // execute() stepped onto a first row that next() has not handed out yet.
    bool hasPendingRow() const { return rowPending; }

private:
    int bindOnce(int index, const QVariant& value);
    // The end of a step that failed with `result`: records and reports the
    // precise code and rewinds the statement; always false.
    bool stepFailed(int result);
    // Records and reports the failure `code`; always false.
    bool fail(int code);

    sqlite3_stmt* stmt = nullptr;
    bool rowPending = false;
    int lastCode = 0;
};
