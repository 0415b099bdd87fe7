#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <optional>

#include "store/ConfigurationKey.h"
#include "store/PendingChanges.h"
#include "store/SqliteQuery.h"
#include "store/StoredRows.h"
#include "store/TransferInfo.h"
#include "store/TransferStatus.h"

struct sqlite3;

// The local store "config.db" in the working folder: the settings (read
// once, at start, into a cache) and the download and upload lists. Used from
// the GUI thread only. Failures are reported as log lines and false results;
// what the start could do is told by startState(), for the caller to tell
// the user.
//
// Other programs may read or write the file while the client runs (a backup
// tool, a file indexer, the sqlite3 shell). The file is in write-ahead-log
// mode, so their reads never hold up the client's writes, nor the client's
// reads theirs; between two operations the client holds no lock on it. A
// write waits for another writer at the begin of its transaction, for a
// bounded time. What the client has asked of the store and the file does not
// hold yet (another program writing it past that time, a full disk, an I/O
// fault) is kept as wanted state, the latest value of each setting and the
// latest wish for each row, and written again later: from the event loop, at
// the next transaction, and at the latest when the store is destroyed. Every
// read answers as the file will hold it. The quit path waits for the file
// once, for all of its writes together; what the file still lacks then is
// lost, and the log says how much. Its last step copies the log into the
// file, so that config.db alone holds everything.
//
// The start waits for another program that holds the file, within a bound
// of a few seconds (startState() then says Busy, and the caller decides). A
// file in a folder the client cannot write, or one it cannot write itself,
// is read as it is and never written (ReadOnly): the run's changes are kept
// in memory only. A damaged file (a table or column missing, pages the
// engine calls damaged at any read or write, a failed integrity check at the
// start, no database at all) is never deleted: it is moved aside as
// config.db.damaged-<date>-<time> with its journal and log, a new file is
// made and what can still be read of the damaged one is carried over.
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
        // The start: opening, checking and reading the file, all together.
        Starting,
        // A kept write tried again from the event loop: a short wait, as it
        // comes back soon.
        Retrying,
    };

    // What the start could do with the file.
    enum class StartState {
        // Read, and written as the run goes.
        Ready,
        // Read, but it cannot be written (its folder or the file itself):
        // the run's changes are kept in memory only.
        ReadOnly,
        // Another program held it all through the start's bound.
        Busy,
        // It cannot be opened or used at all (something else in its place,
        // a damaged file that could not be moved aside).
        Unusable,
        // The run goes on without it (goOnWithoutFile).
        Left,
    };

    explicit DBManager(QObject* parent = nullptr);
    ~DBManager() override;

    // Opens the file, makes sure it is whole and has its tables and
    // columns (a damaged file is replaced, see above) and compiles the
    // statements, waiting for another program within the start's bound;
    // true when the store can read the file (startState() is Ready or
    // ReadOnly). Called again (after Busy, say), it starts over.
    bool initialize();
    StartState startState() const { return start; }
    // Leaves the file alone for the rest of the run: nothing is read from it
    // or written to it any more.
    void goOnWithoutFile();
    // The store file's full path, to tell the user where it is.
    static QString filePath();
    // Gives the keys of older versions their current names.
    bool migrateConfiguration();

    // The value of a ConfigurationKey, "" when there is none. The settings
    // are read once, all together; a value kept for writing counts as
    // stored, and a read that fails keeps the value known before.
    QString getConfiguration(int key);
    // Stores a value; true when the file holds it afterwards (or, inside a
    // transaction, will hold it at the commit).
    bool setConfiguration(int key, const QString& value);
    // Whether the file has a row for the key, or a kept write will give it one.
    bool configurationExists(int key);

    // Transfer rows. A transfer is identified by the pair fileName +
    // filePath. The loads give each record its row's key (storeId), and so
    // does an insert made at once; an update of a record with a key finds
    // its row by the key (the row must still hold the record's pair),
    // without reading the table, and writes nothing when the row is known to
    // hold the values already. Records without a key, and keys that no
    // longer name the pair's row, are found by the pair; an update that
    // finds no row changes nothing. A kept insert gives its record no key.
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
    // Whether the store holds an upload row of this pair, kept writes
    // included: one look-up in the pair's index, never a read of the list.
    // false also when the file cannot be read.
    bool holdsUpload(const QString& fileName, const QString& filePath);
    // How many times this connection has read a whole transfer list
    // (loadDownloads, loadUploads): lets a test show that an operation
    // looks rows up one by one.
    int listReads() const { return wholeListReads; }
    // How many transactions of this connection have changed rows of the
    // file: lets a test or a benchmark count the commits an operation costs.
    quint32 writeTransactions() const { return changingCommits; }
    // Moves the stored download of `info` to the file name `newName` in one
    // step, the rest of its row kept; `info` takes the new name (and key)
    // whatever the file could do.
    bool renameDownload(TransferInfo& info, const QString& newName);

    // Everything written between begin and commit reaches the file at once
    // or not at all: after an abrupt end of the process in between, the file
    // holds what it held before the begin. The wait for another program
    // writing the file comes at the begin (as `patience` allows); a begin
    // that cannot have the file, and a commit that fails, keep the
    // transaction's writes, which are made again later, all together. A
    // begin while a transaction is open gives false and changes nothing.
    bool beginTransaction(Patience patience = Patience::Brief);
    bool commitTransaction(Patience patience = Patience::Brief);
    void rollbackTransaction();
    bool inTransaction() const { return transactionOpen; }

    // Writes kept after a passing failure, not in the file yet. Until they
    // are, reads answer as the file will hold them.
    bool hasHeldWrites() const { return !pending.isEmpty(); }
    // The settings and pairs kept.
    qsizetype heldWriteCount() const { return pending.size(); }
    // Makes the kept writes now, in one transaction; true when none is left.
    // The quit's patience tries again after a full disk or an I/O fault
    // until its time is up.
    bool writeHeldWrites(Patience patience = Patience::Brief);

    // Rewrites the file without its free pages, so that values replaced or
    // deleted earlier (an old sign-in, say) do not linger in it or its log.
    // The statements are compiled again afterwards.
    bool purgeFreePages();

    // Whether a statement of this connection is part-way through its rows
    // (and so holds a read of the file open): never so between operations.
    bool holdsOpenStatement() const;

    // Test seam: the quit's bound for all of its waits together, in ms; a
    // negative value restores the default.
    static void setQuitBound(int ms);
    // Test seam: the start's bound, in ms; a negative value restores the
    // default.
    static void setStartBound(int ms);

    static constexpr int configurationKeyCount = 51;
    static const QByteArray databaseFileName;
    static const QByteArray configurationNames[configurationKeyCount];

signals:
    void sqlErrorOccured(bool error);

private:
    enum class TableCheck { Complete, NoTables, Damaged, Unreadable };
    // How a write went: made; refused for good (a constraint, no statement),
    // so making it again would not help; or failed for a passing reason.
    enum class Outcome { Done, Refused, Passing };
    class WaitBudget;

    bool checkResult(bool ok);
    StartState openAndCheck();
    // The steps after the checks: the log, the indexes, the statements, the
    // settings.
    StartState readyAfterChecks();
    TableCheck checkTables();
    TableCheck checkColumns();
    TableCheck checkIntegrity();
    // The state a failure with `code` at the start leaves.
    StartState failedStart(int code) const;
    void closeFile();
    // Whether the close copies the log into the file (and removes it).
    void copyLogOnClose(bool copy);
    void noteDamage(int code);
    // Moves the damaged file aside, makes a new one and carries over what
    // reads; the statements are compiled again.
    bool replaceDamaged();
    bool setAsideDamaged(QString* keptName);
    void carryOver(const QString& keptName);
    bool createDatabase();
    int openDatabase();
    int openReadOnly();
    // Switches a file still in rollback-journal mode to the log, without
    // waiting: another program's read makes it wait for a later try.
    bool switchToLog();
    // A failure the engine gives for a damaged file.
    static bool damageCode(int code);
    // Where `code` says the file is damaged: replaced now (outside a
    // caller's transaction); true when it was.
    bool replaceIfDamaged(int code);
    // The quit's last step: the log copied into the file.
    void checkpointAtQuit();
    bool prepareStatements();
    void ensurePairIndexes();
    void finalizeStatements();
    bool usable() const;
    // Whether an attempt to have the file is made now, or left to the retry.
    bool mayTryNow(Patience patience) const;
    bool readSettings();
    // The key of a row of the pair (other than `except`), found or not.
    qint64 fileHasRow(bool uploads, const TransferInfo& info, bool* found, qint64 except = 0);
    // Whether the file has a row of the pair, where a kept wish needs to know.
    std::optional<bool> fileAnswer(bool uploads, const TransferInfo& info);
    qint64 insertedRowId();
    bool rowHoldsAlready(bool uploads, const TransferInfo& info) const;
    bool loadRows(bool uploads, QList<TransferInfo>& list);

    // One write: `keep` makes it part of the kept state, `make` runs its
    // statements in the engine's open transaction (the caller's, or one of
    // its own that it commits).
    Outcome write(const std::function<void()>& keep, const std::function<Outcome()>& make);
    Outcome writeSetting(int key, const QString& value);
    Outcome writeInsertDownload(TransferInfo& info);
    Outcome writeInsertUpload(TransferInfo& info);
    Outcome writeUpdate(bool uploads, const TransferInfo& info);
    Outcome writeDelete(bool uploads, const QString& fileName, const QString& filePath);
    Outcome writeDeleteRecord(bool uploads, const TransferInfo& info);
    Outcome writeRename(TransferInfo& info, const QString& oldName);
    // Everything kept, into the engine's open transaction.
    Outcome writePending();
    Outcome writeRows(bool uploads, const PendingChanges::Rows& wish);
    Outcome failure() const;
    void loseTransaction(int code);
    void reportKept(int code) const;
    void scheduleRetry();
    bool engineRolledBack() const;
    // BEGIN IMMEDIATE, and what is kept written into it.
    bool openSql();
    bool commitSql();
    void undoSql();
    bool endTransaction(const char* sql);
    static int waitForFile(void* store, int attempts);
    QList<qint64> rowKeys(const QByteArray& table, QStringList* pairs);
    bool restoreRowKeys(const QByteArray& table, const QList<qint64>& keys, const QStringList& pairs);
    bool bindAll(SqliteQuery& query, std::initializer_list<QVariant> values);
    bool run(SqliteQuery& query, std::initializer_list<QVariant> values);

    // What the file holds of the settings (as far as this connection
    // knows): read at start, and brought up to date by every commit.
    QMap<int, QString> configurationCache;
    bool settingsRead = false;
    sqlite3* db = nullptr;
    bool statementsReady = false;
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
    SqliteQuery updateDownloadByKeyQuery;
    SqliteQuery updateUploadByKeyQuery;
    SqliteQuery uploadRowQuery;
    SqliteQuery deleteDownloadByKeyQuery;
    SqliteQuery deleteUploadByKeyQuery;
    SqliteQuery renameDownloadQuery;

    StoredRows storedDownloads{StoredRows::Kind::Downloads};
    StoredRows storedUploads{StoredRows::Kind::Uploads};
    // What the client asked of the store and the file does not hold yet.
    // While the engine's transaction is open, all of it is written into it.
    PendingChanges pending;
    // What was kept when the caller's transaction began: its rollback
    // brings it back.
    PendingChanges scopeStart;
    // A caller's transaction is open (between beginTransaction and its end).
    bool transactionOpen = false;
    // The engine has a transaction of ours open: kept equal to what
    // sqlite3_get_autocommit says after every failed step.
    bool sqlTransaction = false;
    int wholeListReads = 0;
    quint32 changingCommits = 0;
    qint64 changesAtBegin = 0;
    // The kept settings and pairs written into the engine's open transaction.
    qsizetype keptInTransaction = 0;
    QTimer retryTimer;
    int retryDelayMs = 0;
    // The destructor has begun: no timer starts any more.
    bool closing = false;
    // The code of the last failed step of a write, 0 when none failed.
    int lastFailure = 0;
    // The wait for another program's lock ends at `waitDeadline` while an
    // operation has set a budget; otherwise each wait has a brief one.
    bool budgetActive = false;
    QDeadlineTimer waitDeadline;
    QDeadlineTimer episodeDeadline;
    // Once the quit has begun, every wait of the run ends by its deadline.
    bool quitting = false;
    QDeadlineTimer quitDeadline;
    // The start's one deadline for all of its waits.
    QDeadlineTimer startDeadline;
    StartState start = StartState::Unusable;
    // The file is read only: what is written is kept in memory.
    bool readOnly = false;
    // The file is still in rollback-journal mode: the next transaction tries
    // the switch to the log again.
    bool logPending = false;
    // A try of the switch does not wait for another program.
    bool notWaiting = false;
    // Old key names seen among the settings: the renames have work to do.
    bool oldNamesSeen = false;
    // Within a replacement of a damaged file: no second one.
    bool replacing = false;
    // The code of a damage met by a write not replaced yet, 0 when none.
    int damageFound = 0;
};

extern DBManager* g_db;
