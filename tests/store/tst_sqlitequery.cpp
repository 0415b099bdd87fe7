// The statement wrapper against an in-memory database: binding of Qt values,
// the walk over result rows, the lazy rewind by bind, and failures.

#include <QRegularExpression>
#include <QtTest>

#include <sqlite3.h>

#include "store/SqliteQuery.h"

namespace {

// The wrapper's warning text for a failing SQLite code. Tests build the exact message through
// warningFor so that QTest::ignoreMessage swallows only the expected warning.
const char* const kWarning = "Sqlite reported error code %1";

QString warningFor(int code)
{
    return QString::fromLatin1(kWarning).arg(code);
}

} // namespace

// Each test drives SqliteQuery against a fresh in-memory database and checks results either
// through the wrapper or straight through SQLite.
class TstSqliteQuery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bindStoresValue_data();
    void bindStoresValue();
    void textRoundTrip_data();
    void textRoundTrip();
    void nullColumnIsInvalid();

    void executeOfWriteHasNoPendingRow();
    void walkOfTwoRows();
    void bindAfterFullWalkNeedsNoReset();
    void bindAfterFirstRowRewinds();
    void bindAfterFailedRunBindsNewValue();
    void failedRunDoesNotSpoilNextRun();

    void parameterOutOfRange();
    void neverCompiledStatement();
    void prepareReplacesStatement();
    void failedPrepareReportsCode();
    void execRunsOnce();

private:
    void execRaw(const char* sql);
    void noWarnings();

    // Opened by init and closed by cleanup around every test function and every data row, so each
    // starts with an empty table t.
    sqlite3* db = nullptr;
};

void TstSqliteQuery::init()
{
    QCOMPARE(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
             SQLITE_OK);
    // Column v has no declared type, so it keeps whatever storage class was bound, and typeof(v)
    // shows exactly how a value was bound.
    execRaw("CREATE TABLE t (id INTEGER PRIMARY KEY, v);");
}

void TstSqliteQuery::cleanup()
{
    // Every query of a test is gone by now; a leftover statement would make
    // the close fail.
    QCOMPARE(sqlite3_close(db), SQLITE_OK);
    db = nullptr;
}

// Runs setup SQL directly through sqlite3_exec, which runs every statement in the text, unlike
// SqliteQuery::exec. The error message is copied into a QString before sqlite3_free releases it,
// and only then is it reported.
void TstSqliteQuery::execRaw(const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    const QString text = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    QVERIFY2(rc == SQLITE_OK, qPrintable(text));
}

// From this call on, any warning fails the test. parameterOutOfRange registers ignoreMessage
// entries beforehand so that its expected range warnings still pass.
void TstSqliteQuery::noWarnings()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Maps each QVariant type to the storage class SQLite reports and to the stored value read back as
// text.
void TstSqliteQuery::bindStoresValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("storedType");
    QTest::addColumn<QString>("storedText");

    // Bools are bound as the words true and false, not as integers.
    QTest::newRow("bool true is text") << QVariant(true) << "text" << "true";
    QTest::newRow("bool false is text") << QVariant(false) << "text" << "false";
    // A null QString is stored as empty text, so typeof gives "text" rather than "null".
    QTest::newRow("null string is empty text, not NULL") << QVariant(QString()) << "text" << "";
    QTest::newRow("empty string") << QVariant(QLatin1String("")) << "text" << "";
    QTest::newRow("invalid is empty text") << QVariant() << "text" << "";
    QTest::newRow("int") << QVariant(int(-42)) << "integer" << "-42";
    // 4000000000 exceeds 2147483647. Reading it back unchanged shows uint is bound as a 64-bit
    // integer, not as a signed 32-bit one.
    QTest::newRow("uint") << QVariant(uint(4000000000u)) << "integer" << "4000000000";
    QTest::newRow("qlonglong beyond 32 bits")
        << QVariant(qlonglong(1) << 40) << "integer" << "1099511627776";
    // -(2^45) - 3 = -35184372088832 - 3 = -35184372088835, which needs the full 64 bits.
    QTest::newRow("negative qlonglong beyond 32 bits")
        << QVariant(-(qlonglong(1) << 45) - 3) << "integer" << "-35184372088835";
    QTest::newRow("short") << QVariant::fromValue<short>(short(-7)) << "integer" << "-7";
    QTest::newRow("uchar") << QVariant::fromValue<uchar>(uchar(200)) << "integer" << "200";
    QTest::newRow("double") << QVariant(2.5) << "real" << "2.5";
    // 0.5 is exact in binary, so the float's widening to double cannot change its text form.
    QTest::newRow("float") << QVariant(float(0.5f)) << "real" << "0.5";
    // The column has no affinity, so the digit string is not turned into an integer.
    QTest::newRow("number in a string stays text") << QVariant(QStringLiteral("5")) << "text" << "5";
}

// The inner block destroys the insert before the select runs. Because each data row starts from an
// empty table, exactly one row is expected.
void TstSqliteQuery::bindStoresValue()
{
    QFETCH(QVariant, value);
    QFETCH(QString, storedType);
    QFETCH(QString, storedText);

    {
        SqliteQuery insert;
        QVERIFY(insert.prepare(db, "INSERT INTO t (v) VALUES (?);"));
        QVERIFY(insert.bind(0, value));
        QVERIFY(insert.execute());
    }
    SqliteQuery select;
    QVERIFY(select.prepare(db, "SELECT typeof(v), CAST(v AS TEXT) FROM t;"));
    QVERIFY(select.execute());
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toString(), storedType);
    QCOMPARE(select.value(1).toString(), storedText);
    QVERIFY(!select.next());
}

void TstSqliteQuery::textRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("czech") << QStringLiteral("P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148");
    // Quotes and SQL punctuation must survive verbatim because the value is bound, not spliced
    // into the statement text.
    QTest::newRow("apostrophe and quotes") << QStringLiteral("it's \"quoted\" '); DROP TABLE t; --");
    QTest::newRow("polish and emoji") << QStringLiteral("\u0141\u00f3d\u017a \U0001F600");
    QTest::newRow("long") << QString(5000, QLatin1Char('x'));
}

// The WHERE v = ? lookup with the same bound text also checks that the stored text compares equal,
// not just that it reads back alike.
void TstSqliteQuery::textRoundTrip()
{
    QFETCH(QString, text);
    SqliteQuery insert;
    QVERIFY(insert.prepare(db, "INSERT INTO t (v) VALUES (?);"));
    QVERIFY(insert.bind(0, text));
    QVERIFY(insert.execute());
    insert.finalize();

    SqliteQuery select;
    QVERIFY(select.prepare(db, "SELECT v FROM t WHERE v = ?;"));
    QVERIFY(select.bind(0, text));
    QVERIFY(select.execute());
    QVERIFY(select.next());
    const QVariant value = select.value(0);
    // A text column must come back as a QString, not as a byte array.
    QCOMPARE(value.typeId(), int(QMetaType::QString));
    QCOMPARE(value.toString(), text);
}

// A NULL column reads as an invalid QVariant. An integer reads as qlonglong and a real as double.
void TstSqliteQuery::nullColumnIsInvalid()
{
    execRaw("INSERT INTO t (id, v) VALUES (1, NULL);");
    SqliteQuery select;
    QVERIFY(select.prepare(db, "SELECT v, id, 1.5 FROM t;"));
    QVERIFY(select.execute());
    QVERIFY(select.next());
    QVERIFY(!select.value(0).isValid());
    QCOMPARE(select.value(0).toString(), QString());
    QCOMPARE(select.value(1).typeId(), int(QMetaType::LongLong));
    QCOMPARE(select.value(2).typeId(), int(QMetaType::Double));
    QVERIFY(!select.next());
    // No current row any more: invalid, read as empty and 0.
    QVERIFY(!select.value(1).isValid());
    // An invalid QVariant converts to 0.
    QCOMPARE(select.value(1).toInt(), 0);
}

// A write statement has no row after execute, and executing again runs it again. The count of 2
// shows that both runs inserted.
void TstSqliteQuery::executeOfWriteHasNoPendingRow()
{
    noWarnings();
    SqliteQuery insert;
    QVERIFY(insert.prepare(db, "INSERT INTO t (v) VALUES ('a');"));
    QVERIFY(insert.execute());
    QVERIFY(!insert.hasPendingRow());
    QVERIFY(insert.execute());
    QVERIFY(!insert.hasPendingRow());
    insert.finalize();

    SqliteQuery count;
    QVERIFY(count.prepare(db, "SELECT count(*) FROM t;"));
    QVERIFY(count.execute());
    QVERIFY(count.hasPendingRow());
    QCOMPARE(count.value(0).toInt(), 2);
}

// execute steps to the first row and holds it as pending. The first next() hands that row over
// without stepping, so "first" is read twice before "second".
void TstSqliteQuery::walkOfTwoRows()
{
    noWarnings();
    execRaw("INSERT INTO t (id, v) VALUES (1, 'first'), (2, 'second');");
    SqliteQuery select;
    QVERIFY(select.prepare(db, "SELECT v FROM t ORDER BY id;"));
    QVERIFY(select.execute());
    QVERIFY(select.hasPendingRow());
    // The first row is already current after execute.
    QCOMPARE(select.value(0).toString(), QStringLiteral("first"));
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toString(), QStringLiteral("first"));
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toString(), QStringLiteral("second"));
    QVERIFY(!select.next());
    // Walking off the end is not an error, so lastError stays 0.
    QCOMPARE(select.lastError(), 0);
}

// Once the walk has reached the end, binding again needs no explicit reset. The later bind of
// index 0 overrides the earlier one, so the rerun starts from id 1.
void TstSqliteQuery::bindAfterFullWalkNeedsNoReset()
{
    noWarnings();
    execRaw("INSERT INTO t (id, v) VALUES (1, 'a'), (2, 'b'), (3, 'c');");
    SqliteQuery select;
    QVERIFY(select.prepare(db, "SELECT v FROM t WHERE id >= ? ORDER BY id;"));
    QVERIFY(select.bind(0, 2));
    QVERIFY(select.execute());
    QVERIFY(select.next());
    QVERIFY(select.next());
    QVERIFY(!select.next());
    QVERIFY(select.bind(0, 3));
    QVERIFY(select.bind(0, 1));
    QVERIFY(select.execute());
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toString(), QStringLiteral("a"));
}

// A bind while rows remain rewinds the statement and drops the pending row. The rerun with id >= 3
// yields only "c".
void TstSqliteQuery::bindAfterFirstRowRewinds()
{
    noWarnings();
    execRaw("INSERT INTO t (id, v) VALUES (1, 'a'), (2, 'b'), (3, 'c');");
    SqliteQuery select;
    QVERIFY(select.prepare(db, "SELECT v FROM t WHERE id >= ? ORDER BY id;"));
    QVERIFY(select.bind(0, 1));
    QVERIFY(select.execute());
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toString(), QStringLiteral("a"));
    // Left in the middle of its rows: the bind rewinds it and binds.
    QVERIFY(select.bind(0, 3));
    QVERIFY(!select.hasPendingRow());
    QVERIFY(select.execute());
    QVERIFY(select.next());
    QCOMPARE(select.value(0).toString(), QStringLiteral("c"));
    QVERIFY(!select.next());
}

void TstSqliteQuery::bindAfterFailedRunBindsNewValue()
{
    // A run that failed leaves an error code behind. The next binds must
    // still take the new values: otherwise the next run would use the old
    // key with new values and touch the wrong row.
    execRaw("CREATE TABLE u (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "INSERT INTO u VALUES ('a', 'a0'), ('b', 'b0');");
    // The bound values never hold NULL, so the statement makes one itself to
    // break the NOT NULL rule on demand.
    SqliteQuery update;
    // The failed execute below is expected to warn with the constraint code.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_CONSTRAINT)));
    // The first parameter picks the value: "boom" makes the CASE yield NULL and breaks NOT NULL.
    // Any other value uses the second parameter.
    QVERIFY(update.prepare(db, "UPDATE u SET value = CASE WHEN ? = 'boom' THEN NULL ELSE ? END "
                               "WHERE name = ?;"));
    QVERIFY(update.bind(0, QStringLiteral("boom")));
    QVERIFY(update.bind(1, QStringLiteral("unused")));
    QVERIFY(update.bind(2, QStringLiteral("a")));
    QVERIFY(!update.execute());
    // SQLite's extended result codes keep the primary code in the low byte, so masking with 0xff
    // compares only the primary code.
    QCOMPARE(update.lastError() & 0xff, SQLITE_CONSTRAINT);

    QVERIFY(update.bind(0, QStringLiteral("fine")));
    QVERIFY(update.bind(1, QStringLiteral("b1")));
    QVERIFY(update.bind(2, QStringLiteral("b")));
    QVERIFY(update.execute());
    update.finalize();

    SqliteQuery select;
    QVERIFY(select.prepare(db, "SELECT name, value FROM u ORDER BY name;"));
    QVERIFY(select.execute());
    QVERIFY(select.next());
    // Row "a" still holds "a0", so the failed run changed nothing. Row "b" holding "b1" shows that
    // all three new bindings, key included, reached the second run.
    QCOMPARE(select.value(1).toString(), QStringLiteral("a0"));
    QVERIFY(select.next());
    QCOMPARE(select.value(1).toString(), QStringLiteral("b1"));
}

void TstSqliteQuery::failedRunDoesNotSpoilNextRun()
{
    // A statement without parameters meets no bind that would rewind it:
    // after a failed run the next run must still work.
    execRaw("CREATE TABLE once (k INTEGER PRIMARY KEY);");
    SqliteQuery insert;
    QVERIFY(insert.prepare(db, "INSERT INTO once (k) VALUES (1);"));
    QVERIFY(insert.execute());
    // The second run hits the primary key 1 already inserted. After the DELETE the same statement
    // runs cleanly without any bind or prepare in between.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_CONSTRAINT)));
    QVERIFY(!insert.execute());
    execRaw("DELETE FROM once;");
    QVERIFY(insert.execute());
}

// Indexes passed to bind start at 0, so with one placeholder both 1 and -1 are out of range and
// report SQLITE_RANGE.
void TstSqliteQuery::parameterOutOfRange()
{
    SqliteQuery insert;
    QVERIFY(insert.prepare(db, "INSERT INTO t (v) VALUES (?);"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_RANGE)));
    noWarnings();
    QVERIFY(!insert.bind(1, QStringLiteral("x")));
    QCOMPARE(insert.lastError(), SQLITE_RANGE);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_RANGE)));
    QVERIFY(!insert.bind(-1, 5));
    // The statement itself is still usable.
    QVERIFY(insert.bind(0, 5));
    QVERIFY(insert.execute());
}

// A query never prepared fails bind, execute and next, each with a misuse warning. value returns
// an invalid QVariant without a warning, and finalize may be called on it twice.
void TstSqliteQuery::neverCompiledStatement()
{
    SqliteQuery empty;
    QVERIFY(!empty.isPrepared());
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_MISUSE)));
    QVERIFY(!empty.bind(0, 1));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_MISUSE)));
    QVERIFY(!empty.execute());
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_MISUSE)));
    QVERIFY(!empty.next());
    QVERIFY(!empty.value(0).isValid());
    empty.finalize();
    empty.finalize();
}

// A second prepare replaces the first statement. With sqlite3_next_stmt finding none afterwards,
// no statement is left open on the connection.
void TstSqliteQuery::prepareReplacesStatement()
{
    SqliteQuery query;
    QVERIFY(query.prepare(db, "SELECT 1;"));
    QVERIFY(query.execute());
    QVERIFY(query.prepare(db, "SELECT 2;"));
    QVERIFY(query.execute());
    QCOMPARE(query.value(0).toInt(), 2);
    // The first statement is gone: once this one is released too, the
    // connection closes cleanly.
    query.finalize();
    QVERIFY(sqlite3_next_stmt(db, nullptr) == nullptr);
}

// A failed compile leaves the query unprepared and keeps SQLite's code in lastError.
void TstSqliteQuery::failedPrepareReportsCode()
{
    SqliteQuery query;
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_ERROR)));
    QVERIFY(!query.prepare(db, "SELECT * FROM no_such_table;"));
    QVERIFY(!query.isPrepared());
    QCOMPARE(query.lastError(), SQLITE_ERROR);

    // Only the first statement of a text is compiled, and the length counts.
    const QByteArray two("INSERT INTO t (v) VALUES ('one'); INSERT INTO t (v) VALUES ('two');");
    QVERIFY(query.exec(db, two));
    // The 23 bytes end just after "SELECT count(*) FROM t;", so the trailing garbage is never
    // seen. Only "one" was inserted by the first exec, so the count is 1.
    QVERIFY(query.exec(db, QByteArray("SELECT count(*) FROM t; garbage", 23)));
    QCOMPARE(query.value(0).toInt(), 1);
}

// exec runs its statement once. For text that does not compile, two warnings are expected: the
// compile error and a misuse one.
void TstSqliteQuery::execRunsOnce()
{
    SqliteQuery query;
    QVERIFY(query.exec(db, "INSERT INTO t (v) VALUES ('x');"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_ERROR)));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warningFor(SQLITE_MISUSE)));
    QVERIFY(!query.exec(db, "NOT SQL AT ALL"));
}

QTEST_GUILESS_MAIN(TstSqliteQuery)
#include "tst_sqlitequery.moc"
