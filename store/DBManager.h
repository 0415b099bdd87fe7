#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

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
class DBManager : public QObject
{
    Q_OBJECT

public:
    explicit DBManager(QObject* parent = nullptr);
    ~DBManager() override;

    // Opens the file, makes sure it has its tables (rebuilding it when they
    // are missing or the file is not a database; a damaged file is first
    // moved aside as config.db.damaged-<date>-<time>) and compiles the
    // statements; true only when all of that succeeded.
    bool initialize();
    // Gives the keys of older versions their current names.
    bool migrateConfiguration();

    // The value of a ConfigurationKey, "" when there is none.
    QString getConfiguration(int key);
    // Stores a value; true when the file holds it afterwards.
    bool setConfiguration(int key, const QString& value);
    // Whether the file has a row for the key (the cache is not used).
    bool configurationExists(int key);

    // Transfer rows. A transfer is identified by the pair fileName +
    // filePath. The loads give each record its row's key (storeId), and so
    // does an insert given a record it may change; an update of a record
    // with a key finds its row by the key (the row must still hold the
    // record's pair), without reading the table, and writes nothing when the
    // row is known to hold the values already. Records without a key, and
    // keys that no longer name the pair's row, are found by the pair.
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
    // Moves the stored download of `info` to the file name `newName` in one
    // step, the rest of its row kept; `info` takes the new name (and key)
    // whatever the file could do.
    bool renameDownload(TransferInfo& info, const QString& newName);

    // Everything written between begin and commit reaches the file at once
    // or not at all: after an abrupt end of the process in between, the file
    // holds what it held before the begin. A commit that fails rolls the
    // writes back. No transaction is open in between two of them; a begin
    // while one is open gives false and changes nothing.
    bool beginTransaction();
    bool commitTransaction();
    void rollbackTransaction();
    bool inTransaction() const { return transactionOpen; }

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

    bool checkResult(bool ok);
    bool checkDatabase();
    TableCheck checkTables();
    bool renewDatabase(bool keepDamaged = false);
    bool setAsideDamaged();
    bool createDatabase();
    int openDatabase();
    bool prepareStatements();
    void finalizeStatements();
    qint64 downloadRow(const TransferInfo& info, bool* found);
    qint64 insertedRowId();
    bool deleteRow(StoredRows& known, SqliteQuery& byKey, SqliteQuery& byPair, const TransferInfo& info);
    bool updateRow(StoredRows& known, SqliteQuery& byKey, SqliteQuery& byPair, const TransferInfo& info,
                   const QVariant& changing);
    bool endTransaction(const char* sql);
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
    SqliteQuery deleteDownloadByKeyQuery;
    SqliteQuery deleteUploadByKeyQuery;

    StoredRows storedDownloads{StoredRows::Kind::Downloads};
    StoredRows storedUploads{StoredRows::Kind::Uploads};
    bool transactionOpen = false;
    // Settings written in the open transaction: a rollback takes them out
    // of the cache again.
    QSet<int> keysSetInTransaction;
};

extern DBManager* g_db;
