#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <initializer_list>

#include "store/ConfigurationKey.h"
#include "store/SqliteQuery.h"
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

    // Transfer rows, found by the pair fileName + filePath.
    bool insertDownload(const TransferInfo& info);
    bool updateDownload(const TransferInfo& info);
    bool deleteDownload(const QString& fileName, const QString& filePath);
    bool loadDownloads(QList<TransferInfo>& list);
    bool insertUpload(const TransferInfo& info);
    bool updateUpload(const TransferInfo& info);
    bool deleteUpload(const QString& fileName, const QString& filePath);
    bool loadUploads(QList<TransferInfo>& list);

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
    int downloadRow(const TransferInfo& info);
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
};

extern DBManager* g_db;
