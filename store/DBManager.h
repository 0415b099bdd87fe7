#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <initializer_list>

#include "store/ConfigurationKey.h"
#include "store/SqliteQuery.h"
#include "store/StoredRows.h"
#include "store/TransferInfo.h"
#include "store/TransferStatus.h"

struct sqlite3;

// The local store "config.db" in the working folder: the settings (with a
// cache) and the download and upload lists. Used from the GUI thread only.
// Failures are reported as debug lines and false results, never to the user.
//
// Other programs may read the file while the client runs (a backup tool, a
// file indexer, the sqlite3 shell). A write that meets one waits for it, for
// a bounded time; a write that still fails for a passing reason (the file
// held, the disk full, an I/O error) is kept, in order with the writes after
// it, and made again later: from the event loop, and at the latest when the
// store is destroyed. Such a write reports false, and the log says so.
class DBManager : public QObject
{
    Q_OBJECT

public:
    // How long one operation may keep the GUI thread waiting for another
    // program that holds the file.
    enum class Patience {
        // Everyday writes and reads, while the user works with the window.
        Brief,
        // The last writes of a run: the settings and lists of the quit path.
        Quitting,
    };

    explicit DBManager(QObject* parent = nullptr);
    ~DBManager() override;

    // Opens the file, makes sure it has its tables (rebuilding it when they
    // are missing or the file is not a database; a damaged file is first
    // moved aside as config.db.damaged-<date>-<time>) and compiles the
    // statements; true only when all of that succeeded.
    bool initialize();
    // Gives the keys of older versions their current names.
    bool migrateConfiguration();

    // The value of a ConfigurationKey, "" when there is none (a value kept
    // for writing counts as stored).
    QString getConfiguration(int key);
    // Stores a value; true when the file holds it afterwards.
    bool setConfiguration(int key, const QString& value);
    // Whether the file has a row for the key, or a kept write will give it
    // one (the cache is not used).
    bool configurationExists(int key);

    // Transfer rows. A transfer is identified by the pair fileName +
    // filePath. The loads give each record its row's key (storeId), and so
    // does an insert given a record it may change; an update of a record
    // with a key finds its row by the key (the row must still hold the
    // record's pair), without reading the table, and writes nothing when the
    // row is known to hold the values already. Records without a key, and
    // keys that no longer name the pair's row, are found by the pair; a
    // record with a key whose row neither finds (it was lost) is inserted
    // again. A write kept after a passing failure gives an insert's record
    // no key.
    bool insertDownload(const TransferInfo& info);
    bool insertDownload(TransferInfo& info);
    bool updateDownload(const TransferInfo& info);
    bool deleteDownload(const QString& fileName, const QString& filePath);
    // Deletes the row of a record: by its key, without reading the table,
    // while the key's row holds the record's pair; otherwise by the pair.
    // Many deletes in one transaction cost one write of the file.
    bool deleteDownload(const TransferInfo& info);
    bool loadDownloads(QList<TransferInfo>& list);
    bool insertUpload(const TransferInfo& info);
    bool insertUpload(TransferInfo& info);
    bool updateUpload(const TransferInfo& info);
    bool deleteUpload(const QString& fileName, const QString& filePath);
    bool deleteUpload(const TransferInfo& info);
    bool loadUploads(QList<TransferInfo>& list);
    // Whether the uploads table has a row of this pair: one look-up in the
    // pair's index, never a read of the list. false also when the file
    // cannot be read.
    bool holdsUpload(const QString& fileName, const QString& filePath);
    // How many times this connection has read a whole transfer list
    // (loadDownloads, loadUploads): lets a test show that an operation
    // looks rows up one by one.
    int listReads() const { return wholeListReads; }
    // Moves the stored download of `info` to the file name `newName` in one
    // step, the rest of its row kept; `info` takes the new name (and key)
    // whatever the file could do.
    bool renameDownload(TransferInfo& info, const QString& newName);

    // Everything written between begin and commit reaches the file at once
    // or not at all: after an abrupt end of the process in between, the file
    // holds what it held before the begin. A commit that fails (after
    // waiting as `patience` allows) keeps the transaction's writes and makes
    // them again later, all in one transaction; so does a transaction that
    // the engine rolled back by itself half-way. No transaction is open in
    // between two of them; a begin while one is open gives false and changes
    // nothing.
    bool beginTransaction();
    bool commitTransaction(Patience patience = Patience::Brief);
    void rollbackTransaction();
    bool inTransaction() const { return transactionOpen; }

    // Writes kept after a passing failure, not in the file yet. Until they
    // are, reads of their settings give the kept values.
    bool hasHeldWrites() const { return !heldWrites.isEmpty(); }
    // Makes the kept writes now, in one transaction; true when none is left.
    bool writeHeldWrites(Patience patience = Patience::Brief);

    // Rewrites the file without its free pages, so that values replaced or
    // deleted earlier (an old sign-in, say) do not linger in it. The
    // statements are compiled again afterwards.
    bool purgeFreePages();

    static constexpr int configurationKeyCount = 51;
    static const QByteArray databaseFileName;
    static const QByteArray configurationNames[configurationKeyCount];

signals:
    void sqlErrorOccured(bool error);

private:
    enum class TableCheck { Complete, TablesMissing, NotADatabase, Damaged, Unreadable };
    // How a write went: made; refused for good (a constraint, no statement),
    // so making it again would not help; or failed for a passing reason.
    enum class Outcome { Done, Refused, Passing };
    // One write as it can be made again: `apply` runs its statements and
    // brings the cache and the known rows up to date.
    struct Write {
        std::function<Outcome()> apply;
        int settingKey = -1; // a setting's write: its key and value
        QString settingValue;
    };
    class WaitBudget;

    bool checkResult(bool ok);
    bool checkDatabase();
    TableCheck checkTables();
    bool renewDatabase(bool keepDamaged = false);
    bool setAsideDamaged();
    bool createDatabase();
    int openDatabase();
    bool prepareStatements();
    void ensurePairIndexes();
    void finalizeStatements();
    qint64 downloadRow(const TransferInfo& info, bool* found);
    qint64 insertedRowId();
    Outcome writeSetting(int key, const QString& value);
    Outcome writeInsertDownload(TransferInfo& info);
    Outcome writeInsertUpload(TransferInfo& info);
    Outcome writeUpdate(bool uploads, const TransferInfo& info);
    Outcome writeDelete(bool uploads, const QString& fileName, const QString& filePath);
    Outcome writeDeleteRecord(bool uploads, const TransferInfo& info);
    Outcome writeRename(TransferInfo& info, const QString& oldName);
    Outcome failure() const;
    Outcome submit(Write write);
    void hold(Write write);
    void loseTransaction(const Write* failed, int code, const char* what);
    void rememberHeldSettings();
    void scheduleRetry();
    bool engineRolledBack() const;
    bool beginSql();
    bool commitSql();
    void undoSql();
    bool endTransaction(const char* sql);
    static int waitForFile(void* store, int attempts);
    QList<qint64> rowKeys(const QByteArray& table, QStringList* pairs);
    bool restoreRowKeys(const QByteArray& table, const QList<qint64>& keys, const QStringList& pairs);
    bool bindAll(SqliteQuery& query, std::initializer_list<QVariant> values);
    bool run(SqliteQuery& query, std::initializer_list<QVariant> values);

    QMap<int, QString> configurationCache;
    sqlite3* db = nullptr;
    SqliteQuery insertDownloadQuery;
    SqliteQuery updateDownloadQuery;
    SqliteQuery deleteDownloadQuery;
    SqliteQuery selectDownloadsQuery;
    SqliteQuery downloadRowQuery;
    SqliteQuery insertUploadQuery;
    SqliteQuery updateUploadQuery;
    SqliteQuery deleteUploadQuery;
    SqliteQuery selectUploadsQuery;
    SqliteQuery setConfigurationQuery;
    SqliteQuery getConfigurationQuery;
    SqliteQuery configurationExistsQuery;
    SqliteQuery updateDownloadByKeyQuery;
    SqliteQuery updateUploadByKeyQuery;
    SqliteQuery uploadRowQuery;
    SqliteQuery deleteDownloadByKeyQuery;
    SqliteQuery deleteUploadByKeyQuery;

    StoredRows storedDownloads{StoredRows::Kind::Downloads};
    StoredRows storedUploads{StoredRows::Kind::Uploads};
    // A caller's transaction is open (between beginTransaction and its end).
    bool transactionOpen = false;
    // The engine has a transaction of ours open: kept equal to what
    // sqlite3_get_autocommit says after every failed step.
    bool sqlTransaction = false;
    int wholeListReads = 0;
    // Settings written in the engine's open transaction: a rollback takes
    // them out of the cache again.
    QSet<int> keysSetInTransaction;
    // The writes made in the engine's open transaction, in order: kept when
    // it cannot be committed.
    QList<Write> transactionWrites;
    // Writes that are not in the file yet, in order; made again later.
    QList<Write> heldWrites;
    // Where the open caller's transaction starts in heldWrites once its
    // writes are kept there (-1: none are), for its rollback.
    qsizetype scopeHeldFrom = -1;
    // The values of the settings among heldWrites, the last one per key.
    QMap<int, QString> heldSettings;
    QTimer retryTimer;
    int retryDelayMs = 0;
    // The code of the last failed step of a write, 0 when none failed.
    int lastFailure = 0;
    // The wait for another program's lock ends at `waitDeadline` while an
    // operation has set a budget; otherwise each wait has a brief one.
    bool budgetActive = false;
    QDeadlineTimer waitDeadline;
    QDeadlineTimer episodeDeadline;
};

extern DBManager* g_db;
