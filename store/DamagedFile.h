#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

struct sqlite3;

// A damaged store file that was set aside, opened for reading what can still
// be read of it: the rows of its tables, one by one, going round pages that
// do not read, and where a table's tree no longer leads to its rows, the
// rows on its leaf pages, read from the file's bytes (and its log's). The file itself is never written. A file whose first 100
// bytes (the engine's file header) are damaged is read through a copy with a
// header made up for it, which is removed again afterwards; the pages after
// the header are the file's own.
class DamagedFile
{
public:
    // A column of a table as the store makes it; `fallback` is the SQL
    // value a row gets where the damaged file's table lacks the column or
    // holds NULL in it (NULL itself for a column that may hold NULL).
    struct Column {
        const char* name;
        const char* fallback;
    };
    // What a copy of one table carried over and left behind.
    struct Copied {
        qint64 rows = 0;
        // Keys of rows that could not be read, counted between the rows that
        // did read (an upper bound: keys of deleted rows count too).
        qint64 leftBehind = 0;
        // Rows after the last key that read could not be reached at all.
        bool tailLost = false;
        // The table could not be read at all (missing, or its first page
        // damaged).
        bool unread = false;
        // Of `rows`, those found page by page.
        qint64 foundOnPages = 0;
    };

    explicit DamagedFile(const QString& fileName);
    ~DamagedFile();
    DamagedFile(const DamagedFile&) = delete;
    DamagedFile& operator=(const DamagedFile&) = delete;

    bool isOpen() const { return source != nullptr; }
    // Copies every row of `table` that reads into the table of the same name
    // of `target` (with `verb`: "INSERT" or "INSERT OR REPLACE"), keeping each
    // row's key when `keepKeys`; runs inside the caller's transaction.
    Copied copyTable(sqlite3* target, const char* table, const QList<Column>& columns, const char* verb,
                     bool keepKeys);

    // Where the table's tree does not lead to all of its rows (a damaged
    // page on the way, its root among them), the rows are looked for page
    // by page: every row on a table's leaf page whose values have the
    // table's `shape` (one letter per column: 'i' an integer, 't' a text,
    // 'n' a text or NULL) and that the copy does not hold yet is copied
    // (keys kept as copyTable does). Adds to `copied`.
    void copyFromPages(sqlite3* target, const char* table, const QList<Column>& columns, const char* shape,
                       const char* verb, bool keepKeys, Copied* copied);

    // A file header for a file of `fileSize` bytes that lost its own, with
    // the page size `pageSize`: what the engine needs to read the pages
    // after it.
    static QByteArray madeUpHeader(qint64 fileSize, int pageSize, bool withLog);

private:
    bool openReadable(const QString& fileName);
    bool openWithMadeUpHeader(const QString& fileName);
    // Whether the first step of reading `table` from key `from` on succeeds.
    bool readsFrom(const QByteArray& sql, qint64 from);

    // Calls `found` with the key and record of each row on the leaf pages
    // of the file and its log.
    void readPages(const std::function<void(qint64 key, const QByteArray& record)>& found);

    QString fileName;
    int pageSize = 0;
    sqlite3* source = nullptr;
    // The copy with a made-up header, removed again at the end.
    QString copyName;
    // The log and index the engine made beside the damaged file.
    QStringList madeCompanions;
};
