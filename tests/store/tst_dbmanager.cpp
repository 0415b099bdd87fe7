// The store file: creation, renewal (and when not to renew), key renames,
// the settings cache and the transfer rows. Every test runs in its own
// temporary working folder; a second, raw connection looks at the file from
// outside the store.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <memory>
#include <new>

#include "store/DBManager.h"
#include "store/StoreTransaction.h"
#include "tests/support/OtherProgram.h"
#include "tests/support/ReadOnlyPath.h"
#include "tests/support/StoreReader.h"

namespace {

const char* const kCreateStatuses =
    "CREATE TABLE statuses ('id' INTEGER PRIMARY KEY,'name' TEXT NOT NULL);";
const char* const kCreateDownloads =
    "CREATE TABLE downloads ('row' INTEGER NOT NULL,'status' INTEGER NOT NULL,"
    "'file_name' TEXT NOT NULL,'file_size' INTEGER NOT NULL,'downloaded' INTEGER NOT NULL,"
    "'file_path' TEXT NOT NULL,'original_url' TEXT NOT NULL,'url' TEXT NOT NULL,"
    "'error_text' TEXT NULL,FOREIGN KEY(status) REFERENCES statuses(id));";
const char* const kCreateUploads =
    "CREATE TABLE uploads ('row' INTEGER NOT NULL,'status' INTEGER NOT NULL,"
    "'file_name' TEXT NOT NULL,'file_size' INTEGER NOT NULL,'file_path' TEXT NOT NULL,"
    "'error_text' TEXT NULL,'newUrl' TEXT NULL,FOREIGN KEY(status) REFERENCES statuses(id));";
const char* const kCreateConfigurations =
    "CREATE TABLE configurations ('name' TEXT PRIMARY KEY,'value' TEXT);";

const char* const kRenewed = "DB has to be renewed.";
const char* const kSqlError = "Some SQL error occured";
const char* const kRefused = "The store's file refused a write (SQLite code 19); it is dropped";

// A connection of its own to the store file, as another program would have.
class RawDb
{
public:
    explicit RawDb(const QString& file = QStringLiteral("config.db"))
    {
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &handle,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            qFatal("raw connection failed");
    }
    ~RawDb() { sqlite3_close(handle); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool exec(const QString& sql)
    {
        char* message = nullptr;
        const int rc = sqlite3_exec(handle, sql.toUtf8().constData(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK)
            qWarning("raw: %s", message ? message : "?");
        sqlite3_free(message);
        return rc == SQLITE_OK;
    }

    // Each result row as its columns joined by "|", NULL shown as "<null>".
    QStringList rows(const QString& sql)
    {
        QStringList result;
        sqlite3_stmt* stmt = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &stmt, nullptr)
            != SQLITE_OK) {
            qWarning("raw prepare: %s", sqlite3_errmsg(handle));
            return {QStringLiteral("<error>")};
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
                    columns << QStringLiteral("<null>");
                else
                    columns << QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
            }
            result << columns.join(QLatin1Char('|'));
        }
        if (rc != SQLITE_DONE)
            result << QStringLiteral("<error %1>").arg(rc);
        sqlite3_finalize(stmt);
        return result;
    }

    QString value(const QString& sql)
    {
        const QStringList all = rows(sql);
        return all.isEmpty() ? QString() : all.first();
    }

    sqlite3* handle = nullptr;
};

QStringList tableNames(RawDb& raw)
{
    return raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"));
}

QStringList settings(RawDb& raw)
{
    return raw.rows(QStringLiteral("SELECT name, value FROM configurations ORDER BY name;"));
}

int fileMode(const char* name)
{
    struct stat info;
    if (stat(name, &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

QByteArray fileBytes(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFileBytes(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int openDescriptorsOf(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(entry)).symLinkTarget() == target)
            ++count;
    }
    return count;
}

TransferInfo record(int row, const QString& name, const QString& path, int status = READY)
{
    TransferInfo info;
    info.row = row;
    info.fileName = name;
    info.filePath = path;
    info.status = status;
    info.originalUrl = QStringLiteral("http://127.0.0.1/file/") + QString::number(row);
    info.url = QStringLiteral("http://127.0.0.1/direct/") + QString::number(row);
    info.fileSize = (qint64(1) << 33) + row; // beyond 32 bits on purpose
    info.transferred = qint64(row) * 1000;
    info.errorText = QStringLiteral("state ") + QString::number(row);
    return info;
}

bool sameDownload(const TransferInfo& a, const TransferInfo& b)
{
    return a.row == b.row && a.fileName == b.fileName && a.originalUrl == b.originalUrl
        && a.url == b.url && a.fileSize == b.fileSize && a.transferred == b.transferred
        && a.filePath == b.filePath && a.status == b.status && a.errorText == b.errorText;
}

QString describe(const TransferInfo& i)
{
    return QStringLiteral("row=%1 name=%2 path=%3 status=%4 size=%5 transferred=%6 url=%7 "
                          "original=%8 error=%9")
        .arg(QString::number(i.row), i.fileName, i.filePath, QString::number(i.status),
             QString::number(i.fileSize), QString::number(i.transferred), i.url, i.originalUrl,
             i.errorText);
}

} // namespace

class TstDBManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordHasDefinedInitialValues();

    void freshFile_data();
    void freshFile();
    void fileIsPrivateToOwner();

    void renewal_data();
    void renewal();
    void tableNamesInAnyLetterCase();
    void lockedFileIsNotRenewed();
    void extraTableLeftAlone();
    void olderFileGetsPairIndexes();
    void unusableFileIsNotRemoved();
    void damagedFileIsKeptAndReplaced_data();
    void damagedFileIsKeptAndReplaced();

    void renames_data();
    void renames();

    void equalValueNotWritten();
    void settingsReadOnceAtStart();
    void settingsOutlastALockedFile();
    void missingRowCachedAsEmpty();
    void configurationExistsReadsFile();
    void keyOutOfRange();

    void downloadsLoadInRowOrder_data();
    void downloadsLoadInRowOrder();
    void insertDownloadKeepsFirst();
    void updateDownloadWritesOnlyState();
    void uploadsLoad();
    void uploadDuplicatePairs();
    void rowIdentity_data();
    void rowIdentity();
    void failedWriteDoesNotLeakIntoNext_data();
    void failedWriteDoesNotLeakIntoNext();

    void keysFindOwnRows_data();
    void keysFindOwnRows();
    void deleteByRecord_data();
    void deleteByRecord();
    void unchangedRowsNotWritten_data();
    void unchangedRowsNotWritten();
    void transactionAllOrNothing_data();
    void transactionAllOrNothing();

    void readerNeverHoldsUpWrites_data();
    void readerNeverHoldsUpWrites();
    void writerPastTheBoundKeepsWrites_data();
    void writerPastTheBoundKeepsWrites();
    void rekeyedRecordNeverWritesNowhere_data();
    void rekeyedRecordNeverWritesNowhere();
    void idleStoreHoldsNoLock();
    void otherProgramChangesTheSchema_data();
    void otherProgramChangesTheSchema();
    void quitWaitsOnceForAWriter_data();
    void quitWaitsOnceForAWriter();
    void keptRemovalSeenByChecks();
    void keptStateMadeTwiceGivesOneFile();
    void fullDiskAtTheQuit_data();
    void fullDiskAtTheQuit();
    void randomLocksKeepTheLists_data();
    void randomLocksKeepTheLists();
    void engineRollbackNoticed_data();
    void engineRollbackNoticed();

    void startWaitsForAHeldFile_data();
    void startWaitsForAHeldFile();
    void heldPastTheStartBound();
    void readOnlyFileIsRead_data();
    void readOnlyFileIsRead();
    void damagedFileCarriedOver_data();
    void damagedFileCarriedOver();
    void damageFoundInTheRun();
    void quitCopiesTheLog_data();
    void quitCopiesTheLog();
    void laterTransactionSwitchesToLog();
    void keptWritesFindAShortGap();

    void purgeFreePagesDropsReplacedValues();
    void destructorReleasesFile();

private:
    std::unique_ptr<DBManager> openStore(bool expectRenewal = false);
    void makeFileWithTables(const QStringList& creates, const QStringList& extra = {});

    std::unique_ptr<QTemporaryDir> dir;
    QString originalFolder;
    QByteArray originalHome;
};

void TstDBManager::initTestCase()
{
    // The file must come out private whatever the umask lets through.
    umask(022);
    originalFolder = QDir::currentPath();
    originalHome = qgetenv("HOME");
}

void TstDBManager::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
}

void TstDBManager::cleanup()
{
    DBManager::setStartBound(-1);
    QDir::setCurrent(originalFolder);
    qputenv("HOME", originalHome);
    dir.reset();
}

std::unique_ptr<DBManager> TstDBManager::openStore(bool expectRenewal)
{
    if (expectRenewal)
        QTest::ignoreMessage(QtDebugMsg, kRenewed);
    auto store = std::make_unique<DBManager>();
    if (!store->initialize())
        qWarning("initialize failed");
    return store;
}

void TstDBManager::makeFileWithTables(const QStringList& creates, const QStringList& extra)
{
    RawDb raw;
    for (const QString& sql : creates + extra)
        QVERIFY(raw.exec(sql));
}

void TstDBManager::recordHasDefinedInitialValues()
{
    // Garbage in the bytes where the record will live must not show through.
    alignas(TransferInfo) unsigned char buffer[sizeof(TransferInfo)];
    memset(buffer, 0xA5, sizeof buffer);
    auto* info = new (buffer) TransferInfo;
    QCOMPARE(info->row, 0);
    QCOMPARE(info->fileSize, qint64(0));
    QCOMPARE(info->transferred, qint64(0));
    QCOMPARE(info->status, int(STOPPED));
    QVERIFY(info->fileName.isEmpty());
    QVERIFY(info->originalUrl.isEmpty());
    QVERIFY(info->url.isEmpty());
    QVERIFY(info->filePath.isEmpty());
    QVERIFY(info->errorText.isEmpty());
    QCOMPARE(info->storeId, qint64(0));
    info->~TransferInfo();
}

void TstDBManager::freshFile_data()
{
    QTest::addColumn<QString>("homeName");
    QTest::newRow("plain home") << QStringLiteral("home");
    QTest::newRow("apostrophe and non-ASCII letter") << QStringLiteral("O'Brien \u017dlu\u0165");
    QTest::newRow("quote-like SQL") << QStringLiteral("x'); DROP TABLE configurations; --");
}

void TstDBManager::freshFile()
{
    QFETCH(QString, homeName);
    const QString home = dir->path() + QLatin1Char('/') + homeName;
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));

    {
        auto store = openStore(true);
        QCOMPARE(store->getConfiguration(DOWNLOAD_FOLDER), home + QStringLiteral("/Downloads/"));
    }

    RawDb raw;
    QCOMPARE(tableNames(raw), QStringList({"configurations", "downloads", "statuses", "uploads"}));
    // Nothing else in the file besides the primary key's own index and the
    // indexes of the transfers' pairs.
    QCOMPARE(raw.rows(QStringLiteral(
                 "SELECT type, name FROM sqlite_master WHERE type <> 'table' ORDER BY name;")),
             QStringList({"index|downloads_pair", "index|sqlite_autoindex_configurations_1", "index|uploads_pair"}));
    QCOMPARE(raw.rows(QStringLiteral("SELECT id, name FROM statuses ORDER BY id;")),
             QStringList({"0|CREATING", "1|RUNNING", "2|READY", "3|PAUSED", "4|STOPPED",
                          "5|FINISHED", "6|ERROR"}));
    QCOMPARE(settings(raw),
             QStringList({"AUTOLOGIN|0", "DOWNLOAD_AUTOSTART|1",
                          "DOWNLOAD_FOLDER|" + home + "/Downloads/", "DOWNLOAD_MAXSIMULTANEOUS|5",
                          "DOWNLOAD_WARNCANCEL|1", "SEARCH_THUMBNAILS_VIEW|1", "UPLOAD_AUTOSTART|1",
                          "UPLOAD_WARNCANCEL|1"}));
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM downloads;")), QStringLiteral("0"));
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM uploads;")), QStringLiteral("0"));
    // Values are text, never NULL.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM configurations WHERE typeof(value) <> 'text';")),
             QStringLiteral("0"));
}

void TstDBManager::fileIsPrivateToOwner()
{
    // New file.
    openStore(true).reset();
    QCOMPARE(fileMode("config.db"), 0600);

    // An existing file that an older version left readable by all.
    QVERIFY(QFile::setPermissions(QStringLiteral("config.db"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QCOMPARE(fileMode("config.db"), 0644);
    {
        auto store = openStore(false);
        QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("alice")));
        QCOMPARE(fileMode("config.db"), 0600);
    }

    // The engine's log and its index hold the same data while the file is
    // in use; they take the file's mode.
    auto store = openStore(false);
    QVERIFY(store->setConfiguration(PASSWORD, QStringLiteral("secret")));
    for (const char* companion : {"config.db-wal", "config.db-shm"}) {
        QVERIFY2(QFile::exists(QLatin1String(companion)), companion);
        QCOMPARE(fileMode(companion), 0600);
    }
}

void TstDBManager::renewal_data()
{
    QTest::addColumn<QByteArray>("content");   // raw bytes, used when no tables are given
    QTest::addColumn<QStringList>("tables");   // CREATE statements of an old file
    QTest::addColumn<QString>("leftover");     // a journal or log left beside it: its suffix
    QTest::addColumn<bool>("notADatabase");    // the engine says so while checking the tables
    QTest::addColumn<bool>("setAside");        // the file is kept beside the new one

    QByteArray pattern(4096, '\0');
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 37 + 11) & 0xff);

    QTest::newRow("text file") << QByteArray("this is not a database\n") << QStringList() << QString() << true
                               << true;
    QTest::newRow("4 KiB of other bytes with a journal") << pattern << QStringList() << QStringLiteral("-journal")
                                                         << true << true;
    QTest::newRow("4 KiB of other bytes with a log") << pattern << QStringList() << QStringLiteral("-wal") << true
                                                     << true;
    QTest::newRow("empty file") << QByteArray() << QStringList() << QString() << false << false;
    QTest::newRow("only uploads") << QByteArray() << QStringList({kCreateUploads}) << QString() << false << true;
    QTest::newRow("missing statuses")
        << QByteArray()
        << QStringList({kCreateDownloads, kCreateUploads, kCreateConfigurations}) << QString() << false << true;
    QTest::newRow("missing configurations")
        << QByteArray() << QStringList({kCreateStatuses, kCreateDownloads, kCreateUploads}) << QString()
        << false << true;
}

void TstDBManager::renewal()
{
    // A file without the store's tables gets them; one that is no database,
    // or lacks some of them, is kept beside the new file (with its journal
    // or log), never removed, and the rows that read are carried over.
    QFETCH(QByteArray, content);
    QFETCH(QStringList, tables);
    QFETCH(QString, leftover);
    QFETCH(bool, notADatabase);
    QFETCH(bool, setAside);

    if (tables.isEmpty()) {
        QFile file(QStringLiteral("config.db"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
    } else {
        QStringList extra;
        if (tables.contains(kCreateUploads))
            extra << QStringLiteral("INSERT INTO uploads VALUES (0, 2, 'old.bin', 5, '/old/', '', '');");
        if (tables.contains(kCreateConfigurations))
            extra << QStringLiteral("INSERT INTO configurations VALUES ('USERNAME', 'old');");
        makeFileWithTables(tables, extra);
    }
    if (!leftover.isEmpty()) {
        QFile journal(QStringLiteral("config.db") + leftover);
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write(content);
    }
    QVERIFY(QFile::setPermissions(QStringLiteral("config.db"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QByteArray before = fileBytes(QStringLiteral("config.db"));

    if (notADatabase)
        QTest::ignoreMessage(QtWarningMsg, "config.db is not a database file");
    QTest::ignoreMessage(QtDebugMsg, kRenewed);
    auto store = std::make_unique<DBManager>();
    QVERIFY(store->initialize());
    QCOMPARE(store->getConfiguration(USERNAME),
             tables.contains(kCreateConfigurations) ? QStringLiteral("old") : QString());
    QCOMPARE(store->getConfiguration(DOWNLOAD_MAXSIMULTANEOUS), QStringLiteral("5"));
    QList<TransferInfo> uploads;
    QVERIFY(store->loadUploads(uploads));
    QCOMPARE(uploads.size(), tables.contains(kCreateUploads) ? 1 : 0);
    store.reset();

    // The index of a log (-shm) that the engine may have made beside it
    // holds nothing of its own.
    QStringList kept = QDir().entryList({QStringLiteral("config.db.damaged-*")}, QDir::Files);
    kept = kept.filter(QRegularExpression(QStringLiteral("^(?!.*-shm$)")));
    if (setAside) {
        QCOMPARE(kept.size(), leftover.isEmpty() ? 1 : 2);
        QCOMPARE(fileBytes(kept.first()), before);
        if (!leftover.isEmpty())
            QCOMPARE(fileBytes(kept.first() + leftover), content);
    } else {
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(QLatin1Char(' '))));
    }
    QCOMPARE(fileMode("config.db"), 0600);
    QVERIFY(!QFile::exists(QStringLiteral("config.db-journal")));
    // Closed, the new file has no log left beside it.
    QVERIFY(!QFile::exists(QStringLiteral("config.db-wal")));
    RawDb raw;
    QCOMPARE(tableNames(raw), QStringList({"configurations", "downloads", "statuses", "uploads"}));
    QCOMPARE(settings(raw).size(), tables.contains(kCreateConfigurations) ? 9 : 8);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM statuses;")), QStringLiteral("7"));
}

void TstDBManager::tableNamesInAnyLetterCase()
{
    // The engine takes table names in any letter case: such a file has its
    // tables, and stays as it is.
    makeFileWithTables({kCreateStatuses, kCreateDownloads, kCreateUploads,
                        "CREATE TABLE Configurations ('name' TEXT PRIMARY KEY,'value' TEXT);"},
                       {"INSERT INTO Configurations VALUES ('USERNAME', 'old');"});
    {
        auto store = openStore(false);
        QCOMPARE(store->getConfiguration(USERNAME), QStringLiteral("old"));
        QVERIFY(store->setConfiguration(ACTIVE_TAB, QStringLiteral("1")));
    }
    QVERIFY(QDir().entryList({QStringLiteral("config.db.damaged-*")}, QDir::Files).isEmpty());
    RawDb raw;
    QCOMPARE(tableNames(raw), QStringList({"Configurations", "downloads", "statuses", "uploads"}));
    QCOMPARE(settings(raw), QStringList({"ACTIVE_TAB|1", "USERNAME|old"}));
}

void TstDBManager::lockedFileIsNotRenewed()
{
    // A file that another connection holds locked cannot be read for now;
    // it must stay as it is (with its rows and settings), and the store says
    // it failed.
    makeFileWithTables({kCreateStatuses, kCreateDownloads, kCreateUploads, kCreateConfigurations},
                       {"INSERT INTO downloads VALUES (0, 2, 'kept.iso', 10, 4, '/d/', 'o', 'u', '');",
                        "INSERT INTO configurations VALUES ('USERNAME', 'alice');"});
    const QByteArray before = [] {
        QFile file(QStringLiteral("config.db"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!before.isEmpty());

    auto locker = std::make_unique<RawDb>();
    QVERIFY(locker->exec(QStringLiteral("BEGIN EXCLUSIVE;")));

    // Past the start's bound (the wait itself: startWaitsForAHeldFile).
    DBManager::setStartBound(300);
    auto store = std::make_unique<DBManager>();
    QSignalSpy errors(store.get(), &DBManager::sqlErrorOccured);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Sqlite reported error code 5$")));
    QTest::ignoreMessage(QtDebugMsg, "The store file could not be read and is left as it is.");
    QTest::ignoreMessage(QtDebugMsg, kSqlError);
    QVERIFY(!store->initialize());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toBool(), true);

    // Without its statements the store refuses everything and loads nothing.
    QList<TransferInfo> list{record(3, QStringLiteral("x"), QStringLiteral("/"))};
    QVERIFY(!store->loadDownloads(list));
    QVERIFY(list.isEmpty());
    QVERIFY(!store->insertDownload(record(1, QStringLiteral("new"), QStringLiteral("/d/"))));
    QVERIFY(!store->setConfiguration(USERNAME, QStringLiteral("bob")));
    QCOMPARE(store->getConfiguration(USERNAME), QString());
    store.reset();

    QVERIFY(locker->exec(QStringLiteral("COMMIT;")));
    locker.reset();

    QFile file(QStringLiteral("config.db"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();

    // Once the lock is gone the same file opens with everything in it.
    auto later = openStore(false);
    QCOMPARE(later->getConfiguration(USERNAME), QStringLiteral("alice"));
    QList<TransferInfo> downloads;
    QVERIFY(later->loadDownloads(downloads));
    QCOMPARE(downloads.size(), 1);
    QCOMPARE(downloads.first().fileName, QStringLiteral("kept.iso"));
}

void TstDBManager::extraTableLeftAlone()
{
    makeFileWithTables({kCreateStatuses, kCreateDownloads, kCreateUploads, kCreateConfigurations,
                        "CREATE TABLE notes (text TEXT);"},
                       {"INSERT INTO notes VALUES ('mine');",
                        "INSERT INTO configurations VALUES ('USERNAME', 'alice');",
                        "INSERT INTO uploads VALUES (0, 4, 'up.bin', 5, '/u/', '', '');"});
    {
        auto store = openStore(false);
        QCOMPARE(store->getConfiguration(USERNAME), QStringLiteral("alice"));
        // No defaults are added to an existing file.
        QCOMPARE(store->getConfiguration(DOWNLOAD_MAXSIMULTANEOUS), QString());
        QList<TransferInfo> uploads;
        QVERIFY(store->loadUploads(uploads));
        QCOMPARE(uploads.size(), 1);
    }
    RawDb raw;
    QCOMPARE(tableNames(raw),
             QStringList({"configurations", "downloads", "notes", "statuses", "uploads"}));
    QCOMPARE(raw.rows(QStringLiteral("SELECT text FROM notes;")), QStringList({"mine"}));
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM statuses;")), QStringLiteral("0"));
}

void TstDBManager::olderFileGetsPairIndexes()
{
    // A file of an earlier version: no indexes, and a pair stored twice in
    // each transfer table (as earlier versions could leave it).
    makeFileWithTables({kCreateStatuses, kCreateDownloads, kCreateUploads, kCreateConfigurations},
                       {"INSERT INTO downloads VALUES (0, 4, 'a.bin', 5, 0, '/d/', 'o', 'u', '');",
                        "INSERT INTO downloads VALUES (1, 4, 'a.bin', 5, 0, '/d/', 'o', 'u', '');",
                        "INSERT INTO downloads VALUES (2, 4, 'b.bin', 5, 0, '/d/', 'o', 'u', '');",
                        "INSERT INTO uploads VALUES (0, 4, 'up.bin', 5, '/u/', '', '');",
                        "INSERT INTO uploads VALUES (1, 4, 'up.bin', 5, '/u/', '', '');"});
    {
        auto store = openStore(false);
        QList<TransferInfo> rows;
        QVERIFY(store->loadDownloads(rows));
        QCOMPARE(rows.size(), 3);
        QVERIFY(store->loadUploads(rows));
        QCOMPARE(rows.size(), 2);
        QVERIFY(store->holdsUpload(QStringLiteral("up.bin"), QStringLiteral("/u/")));
        // A new row's existence test finds the pair.
        QVERIFY(store->insertDownload(record(3, QStringLiteral("b.bin"), QStringLiteral("/d/"))));
        QVERIFY(store->loadDownloads(rows));
        QCOMPARE(rows.size(), 3);
    }
    RawDb raw;
    QCOMPARE(raw.rows(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' "
                                     "AND name NOT LIKE 'sqlite_%' ORDER BY name;")),
             QStringList({"downloads_pair|downloads", "uploads_pair|uploads"}));
    // Both look up a pair without reading the table.
    for (const QString& table : {QStringLiteral("downloads"), QStringLiteral("uploads")}) {
        const QStringList plan = raw.rows(QStringLiteral("EXPLAIN QUERY PLAN SELECT rowid FROM %1 "
                                                         "WHERE file_name = 'a.bin' AND file_path = '/d/';")
                                              .arg(table));
        QVERIFY2(plan.join(QLatin1Char(' ')).contains(QStringLiteral("INDEX %1_pair").arg(table)),
                 qPrintable(plan.join(QLatin1Char(' '))));
    }
}

void TstDBManager::unusableFileIsNotRemoved()
{
    // Something that is no file at all sits where the store file belongs:
    // the store fails, refuses its operations and removes nothing.
    QVERIFY(QDir().mkdir(QStringLiteral("config.db")));
    QFile keep(QStringLiteral("config.db/keep.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    keep.close();

    auto store = std::make_unique<DBManager>();
    QSignalSpy errors(store.get(), &DBManager::sqlErrorOccured);
    QVERIFY(!store->initialize());
    QVERIFY(errors.size() >= 1);
    QCOMPARE(store->getConfiguration(AUTOLOGIN), QString());
    QVERIFY(!store->setConfiguration(AUTOLOGIN, QStringLiteral("1")));
    QCOMPARE(store->getConfiguration(AUTOLOGIN), QString());
    QVERIFY(!store->insertUpload(record(0, QStringLiteral("u"), QStringLiteral("/u/"))));
    QVERIFY(!store->updateDownload(record(0, QStringLiteral("d"), QStringLiteral("/d/"))));
    QVERIFY(!store->deleteDownload(QStringLiteral("d"), QStringLiteral("/d/")));
    QList<TransferInfo> list;
    QVERIFY(!store->loadUploads(list));
    QVERIFY(list.isEmpty());
    QCOMPARE(store->migrateConfiguration(), false);
    store.reset();

    QVERIFY(QFileInfo(QStringLiteral("config.db")).isDir());
    QVERIFY(QFile::exists(QStringLiteral("config.db/keep.txt")));
}

void TstDBManager::damagedFileIsKeptAndReplaced_data()
{
    QTest::addColumn<bool>("journal");   // a journal the engine does not play back lies beside it
    QTest::addColumn<int>("times");      // damaged again after the first replacement
    QTest::newRow("schema page damaged") << false << 1;
    QTest::newRow("with its journal") << true << 1;
    QTest::newRow("damaged again: the first kept file stays") << false << 2;
}

void TstDBManager::damagedFileIsKeptAndReplaced()
{
    // A real store file whose first page (the table of tables) points its
    // cells outside the page: the engine calls it damaged at the table check.
    QFETCH(bool, journal);
    QFETCH(int, times);
    const QString name = QStringLiteral("config.db");
    const QString journalName = QStringLiteral("config.db-journal");
    const QRegularExpression keptName(
        QStringLiteral("^config\\.db\\.damaged-\\d{8}-\\d{6}(-\\d+)?$"));
    const QFileDevice::Permissions readableByAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QMap<QString, QByteArray> kept;   // file name -> the bytes it must still hold

    for (int round = 0; round < times; ++round) {
        {
            auto store = openStore(round == 0);
            QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("alice %1").arg(round)));
            QVERIFY(store->insertDownload(record(0, QStringLiteral("kept.iso"), QStringLiteral("/d/"))));
        }
        QByteArray damaged = fileBytes(name);
        QVERIFY(damaged.size() > 4096);
        // Page 1: the 100-byte file header, the 8-byte page header of a
        // leaf, then the array of cell offsets.
        damaged.replace(108, 8, QByteArray(8, '\xff'));
        QVERIFY(writeFileBytes(name, damaged));
        QVERIFY(QFile::setPermissions(name, readableByAll));
        QByteArray journalBytes;
        if (journal) {
            // A first byte of zero: not a journal to play back, so the
            // engine leaves it where it is.
            journalBytes = QByteArray(1, '\0') + QByteArray("left over by a crash").repeated(200);
            QVERIFY(writeFileBytes(journalName, journalBytes));
            QVERIFY(QFile::setPermissions(journalName, readableByAll));
        }

        QTest::ignoreMessage(QtWarningMsg, "Sqlite reported error code 11");
        QTest::ignoreMessage(QtDebugMsg, kRenewed);
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral(
                                 "^The store file is damaged; it is kept as config\\.db\\.damaged-"
                                 "[0-9-]+ and a new one is made\\.$")));
        auto store = std::make_unique<DBManager>();
        QVERIFY(store->initialize());
        QVERIFY(store->migrateConfiguration());
        // A new file with what still reads of the damaged one: its table of
        // tables does not, its rows are found page by page.
        QCOMPARE(store->getConfiguration(USERNAME), QStringLiteral("alice %1").arg(round));
        QCOMPARE(store->getConfiguration(DOWNLOAD_MAXSIMULTANEOUS), QStringLiteral("5"));
        QList<TransferInfo> downloads;
        QVERIFY(store->loadDownloads(downloads));
        QCOMPARE(downloads.size(), 1);
        QCOMPARE(downloads.first().fileName, QStringLiteral("kept.iso"));
        QVERIFY(store->setConfiguration(ACTIVE_TAB, QStringLiteral("2")));
        QVERIFY(store->insertUpload(record(0, QStringLiteral("up.bin"), QStringLiteral("/u/"))));
        store.reset();

        // Exactly one new kept file, with the damaged bytes as they were.
        QStringList added;
        for (const QString& entry :
             QDir().entryList({QStringLiteral("config.db.damaged-*")}, QDir::Files)) {
            if (!entry.endsWith(QLatin1String("-journal")) && !entry.endsWith(QLatin1String("-wal"))
                && !entry.endsWith(QLatin1String("-shm")) && !kept.contains(entry))
                added << entry;
        }
        QCOMPARE(added.size(), 1);
        const QString keptFile = added.first();
        QVERIFY2(keptName.match(keptFile).hasMatch(), qPrintable(keptFile));
        kept.insert(keptFile, damaged);
        if (journal)
            kept.insert(keptFile + QLatin1String("-journal"), journalBytes);
        QVERIFY(!QFile::exists(journalName));
    }

    QCOMPARE(QDir().entryList({QStringLiteral("config.db.damaged-*")}, QDir::Files).size(),
             kept.size());
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it) {
        QVERIFY2(fileBytes(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(fileMode(qPrintable(it.key())), 0600);
    }

    // What was written after the replacement is there at the next start.
    auto later = openStore(false);
    QCOMPARE(later->getConfiguration(ACTIVE_TAB), QStringLiteral("2"));
    QCOMPARE(later->getConfiguration(AUTOLOGIN), QStringLiteral("0"));
    // Each round's upload: the earlier rounds' carried over each time.
    QList<TransferInfo> uploads;
    QVERIFY(later->loadUploads(uploads));
    QCOMPARE(uploads.size(), times);
    QCOMPARE(uploads.first().fileName, QStringLiteral("up.bin"));
    QCOMPARE(fileMode("config.db"), 0600);
}

void TstDBManager::renames_data()
{
    QTest::addColumn<QStringList>("before");   // name|value rows of the old file
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("older version's AUTODOWNLOAD")
        << QStringList({"AUTODOWNLOAD|0", "USERNAME|alice"}) << true
        << QStringList({"DOWNLOAD_AUTOSTART|0", "USERNAME|alice"});
    QTest::newRow("all three old names")
        << QStringList({"AUTODOWNLOAD|0", "AUTOUPLOAD|1", "THUMBNAILS_VIEW|0"}) << true
        << QStringList({"DOWNLOAD_AUTOSTART|0", "SEARCH_THUMBNAILS_VIEW|0", "UPLOAD_AUTOSTART|1"});
    QTest::newRow("nothing to rename")
        << QStringList({"DOWNLOAD_AUTOSTART|1", "USERNAME|alice"}) << true
        << QStringList({"DOWNLOAD_AUTOSTART|1", "USERNAME|alice"});
    QTest::newRow("target already exists")
        << QStringList({"AUTOUPLOAD|0", "THUMBNAILS_VIEW|0", "UPLOAD_AUTOSTART|1"}) << false
        << QStringList({"AUTOUPLOAD|0", "THUMBNAILS_VIEW|0", "UPLOAD_AUTOSTART|1"});
}

void TstDBManager::renames()
{
    QFETCH(QStringList, before);
    QFETCH(bool, result);
    QFETCH(QStringList, after);

    QStringList inserts;
    for (const QString& row : before) {
        const QStringList parts = row.split(QLatin1Char('|'));
        inserts << QStringLiteral("INSERT INTO configurations VALUES ('%1', '%2');").arg(parts[0], parts[1]);
    }
    makeFileWithTables({kCreateStatuses, kCreateDownloads, kCreateUploads, kCreateConfigurations},
                       inserts);

    auto store = openStore(false);
    // The same at every start: run it twice.
    for (int run = 0; run < 2; ++run) {
        if (!result)
            QTest::ignoreMessage(QtWarningMsg, "Sqlite reported error code 19");
        QCOMPARE(store->migrateConfiguration(), result);
    }
    RawDb raw;
    QCOMPARE(settings(raw), after);
    if (after.contains(QStringLiteral("DOWNLOAD_AUTOSTART|0")))
        QCOMPARE(store->getConfiguration(DOWNLOAD_AUTOSTART), QStringLiteral("0"));
}

void TstDBManager::equalValueNotWritten()
{
    auto store = openStore(true);
    QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("alice")));

    RawDb raw;
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name='USERNAME';")),
             QStringLiteral("alice"));
    // Changed behind the store's back: an equal value is not written again,
    // so the outside change survives, and the store still reads its cache.
    QVERIFY(raw.exec(QStringLiteral("UPDATE configurations SET value='outside' WHERE name='USERNAME';")));
    QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("alice")));
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name='USERNAME';")),
             QStringLiteral("outside"));
    QCOMPARE(store->getConfiguration(USERNAME), QStringLiteral("alice"));

    // A different value is written.
    QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("bob")));
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name='USERNAME';")),
             QStringLiteral("bob"));
    QCOMPARE(store->getConfiguration(USERNAME), QStringLiteral("bob"));
}

void TstDBManager::settingsReadOnceAtStart()
{
    openStore(true).reset();
    {
        // Count every write of a setting.
        RawDb raw;
        QVERIFY(raw.exec(QStringLiteral(
            "CREATE TABLE writes (name TEXT);"
            "CREATE TRIGGER count_writes AFTER INSERT ON configurations "
            "BEGIN INSERT INTO writes VALUES (NEW.name); END;"
            "INSERT INTO configurations VALUES ('DOWNLOAD_LIMIT', '7');"
            "DELETE FROM writes;")));
    }
    auto store = openStore(false);
    // Every value is known from the start: one equal to the file's is not
    // written, read or not.
    QVERIFY(store->setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("7")));
    QVERIFY(store->setConfiguration(AUTOLOGIN, QStringLiteral("0")));
    QVERIFY(store->setConfiguration(AUTOLOGIN, QStringLiteral("1"))); // changed: written
    RawDb raw;
    QCOMPARE(raw.rows(QStringLiteral("SELECT name FROM writes;")), QStringList({"AUTOLOGIN"}));

    // A row that another program adds later is not read in this run; the
    // next start reads it.
    QVERIFY(raw.exec(QStringLiteral("INSERT INTO configurations VALUES ('ACTIVE_TAB', '2');")));
    QCOMPARE(store->getConfiguration(ACTIVE_TAB), QString());
    QVERIFY(!store->configurationExists(ACTIVE_TAB));
    store.reset();
    QCOMPARE(openStore(false)->getConfiguration(ACTIVE_TAB), QStringLiteral("2"));
}

void TstDBManager::settingsOutlastALockedFile()
{
    // Another program takes an exclusive lock right when the window reads
    // its settings: they come from what was read at start, never empty; a
    // write waits, is kept, and lands once the program lets go. (While the
    // client has the file open, no other program can keep even its reads
    // out: the log lets every reader in.)
    auto store = openStore(true);
    const QString folder = store->getConfiguration(DOWNLOAD_FOLDER);
    QVERIFY(!folder.isEmpty());
    OtherProgram other;
    QCOMPARE(other.run(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE;")), QStringLiteral("ok"));
    QCOMPARE(other.run(QStringLiteral("BEGIN EXCLUSIVE;")), QStringLiteral("error 5"));
    QCOMPARE(other.run(QStringLiteral("PRAGMA locking_mode=NORMAL;")), QStringLiteral("ok"));
    QCOMPARE(other.run(QStringLiteral("BEGIN EXCLUSIVE;")), QStringLiteral("ok"));
    QCOMPARE(other.run(QStringLiteral("UPDATE configurations SET value = value WHERE name = 'AUTOLOGIN';")),
             QStringLiteral("ok"));
    QCOMPARE(store->getConfiguration(DOWNLOAD_FOLDER), folder);
    QCOMPARE(store->getConfiguration(DOWNLOAD_AUTOSTART), QStringLiteral("1"));
    QVERIFY(store->configurationExists(DOWNLOAD_MAXSIMULTANEOUS));
    QVERIFY(!store->setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("300")));
    QCOMPARE(store->getConfiguration(DOWNLOAD_LIMIT), QStringLiteral("300"));
    QList<TransferInfo> list;
    QVERIFY(store->loadDownloads(list));
    other.end();
    QVERIFY(store->writeHeldWrites());
    RawDb raw;
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'DOWNLOAD_LIMIT';")),
             QStringLiteral("300"));
}

void TstDBManager::missingRowCachedAsEmpty()
{
    auto store = openStore(true);
    const QString value = store->getConfiguration(USERNAME);
    QVERIFY(value.isEmpty());
    QVERIFY(!value.isNull());

    // An empty text for a key without a row writes nothing.
    QCOMPARE(store->getConfiguration(UPLOAD_FOLDER), QString());
    QVERIFY(store->setConfiguration(UPLOAD_FOLDER, QString()));
    QVERIFY(store->setConfiguration(UPLOAD_FOLDER, QLatin1String("")));
    QVERIFY(!store->configurationExists(UPLOAD_FOLDER));
    QVERIFY(store->setConfiguration(TURNOFF_OPTION, QString()));
    QVERIFY(!store->configurationExists(TURNOFF_OPTION));
    // An empty text for a key with a row is written, as an empty text.
    QVERIFY(store->setConfiguration(DOWNLOAD_MAXSIMULTANEOUS, QString()));
    QVERIFY(store->configurationExists(DOWNLOAD_MAXSIMULTANEOUS));

    RawDb raw;
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM configurations WHERE name='UPLOAD_FOLDER';")),
             QStringLiteral("0"));
    QCOMPARE(raw.value(QStringLiteral("SELECT typeof(value) FROM configurations WHERE name='DOWNLOAD_MAXSIMULTANEOUS';")),
             QStringLiteral("text"));
}

void TstDBManager::configurationExistsReadsFile()
{
    auto store = openStore(true);
    QVERIFY(store->configurationExists(DOWNLOAD_MAXSIMULTANEOUS));
    QVERIFY(!store->configurationExists(DLSIZE_STATE));
    QVERIFY(store->setConfiguration(DLSIZE_STATE, QStringLiteral("120")));
    QVERIFY(store->configurationExists(DLSIZE_STATE));
    QCOMPARE(store->getConfiguration(DLSIZE_STATE), QStringLiteral("120"));
    QVERIFY(store->configurationExists(DLSIZE_STATE));
}

void TstDBManager::keyOutOfRange()
{
    auto store = openStore(true);
    for (int key : {-1, DBManager::configurationKeyCount, 1000}) {
        const QByteArray line = "Unknown configuration key " + QByteArray::number(key);
        QTest::ignoreMessage(QtWarningMsg, line.constData());
        QCOMPARE(store->getConfiguration(key), QString());
        QTest::ignoreMessage(QtWarningMsg, line.constData());
        QVERIFY(!store->setConfiguration(key, QStringLiteral("x")));
        QTest::ignoreMessage(QtWarningMsg, line.constData());
        QVERIFY(!store->configurationExists(key));
    }
    QCOMPARE(DBManager::configurationNames[SEARCHSIZE_URL], QByteArray("SEARCHSIZE_URL"));
    QCOMPARE(DBManager::configurationNames[DLSIZE_FOLDERPATH], QByteArray("DLSIZE_FOLDERPATH"));
    QCOMPARE(DBManager::configurationNames[ULHEADERSORTORDER], QByteArray("ULHEADERSORTORDER"));
}

void TstDBManager::downloadsLoadInRowOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("ASCII") << QStringList({"two.iso", "zero.iso", "one.iso"});
    QTest::newRow("non-ASCII and apostrophes")
        << QStringList({"\u017elu\u0165ou\u010dk\u00fd k\u016f\u0148.avi", "it's mine.zip",
                        "\u0141\u00f3d\u017a \"x\" '; DROP TABLE downloads; --.txt"});
}

void TstDBManager::downloadsLoadInRowOrder()
{
    QFETCH(QStringList, names);
    auto store = openStore(true);
    const QString folder = QStringLiteral("/home/o'neil/St\u00e1hnut\u00e9/");
    const int rows[] = {2, 0, 1};
    QList<TransferInfo> inserted;
    for (int i = 0; i < 3; ++i) {
        inserted << record(rows[i], names[i], folder, i == 0 ? ERROR : PAUSED);
        QVERIFY(store->insertDownload(inserted.last()));
    }
    QList<TransferInfo> loaded{record(9, QStringLiteral("stale"), folder)};
    QVERIFY(store->loadDownloads(loaded));
    QCOMPARE(loaded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(loaded[i].row, i);
        const TransferInfo& expected = inserted[(i + 1) % 3];
        QVERIFY2(sameDownload(loaded[i], expected), qPrintable(describe(loaded[i])));
    }
    // A second store on the same file sees the same rows.
    store.reset();
    auto again = openStore(false);
    QList<TransferInfo> reloaded;
    QVERIFY(again->loadDownloads(reloaded));
    QCOMPARE(reloaded.size(), 3);
    QVERIFY(sameDownload(reloaded[2], inserted[0]));
}

void TstDBManager::insertDownloadKeepsFirst()
{
    auto store = openStore(true);
    TransferInfo first = record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"), READY);
    TransferInfo second = record(4, QStringLiteral("a.bin"), QStringLiteral("/d/"), FINISHED);
    second.url = QStringLiteral("http://127.0.0.1/other");
    QVERIFY(store->insertDownload(first));
    QVERIFY(store->insertDownload(second));
    // The existence test of the duplicate stopped on its row; the next
    // insert must test its own pair, not the one left behind.
    const TransferInfo third = record(1, QStringLiteral("b.bin"), QStringLiteral("/d/"), STOPPED);
    QVERIFY(store->insertDownload(third));
    QList<TransferInfo> list;
    QVERIFY(store->loadDownloads(list));
    QCOMPARE(list.size(), 2);
    QVERIFY2(sameDownload(list[0], first), qPrintable(describe(list[0])));
    QVERIFY2(sameDownload(list[1], third), qPrintable(describe(list[1])));
}

void TstDBManager::updateDownloadWritesOnlyState()
{
    auto store = openStore(true);
    const TransferInfo inserted = record(1, QStringLiteral("a.bin"), QStringLiteral("/d/"), RUNNING);
    QVERIFY(store->insertDownload(inserted));
    QVERIFY(store->insertDownload(record(0, QStringLiteral("b.bin"), QStringLiteral("/d/"))));

    TransferInfo changed = inserted;
    changed.row = 3;
    changed.status = FINISHED;
    changed.transferred = qint64(1) << 34;
    changed.errorText = QStringLiteral("Hotovo \u2713");
    changed.url = QStringLiteral("http://127.0.0.1/changed");
    changed.originalUrl = QStringLiteral("http://127.0.0.1/changed-too");
    changed.fileSize = 1;
    QVERIFY(store->updateDownload(changed));

    // A pair without a row: true, nothing changes.
    QVERIFY(store->updateDownload(record(7, QStringLiteral("nobody.bin"), QStringLiteral("/d/"))));

    QList<TransferInfo> list;
    QVERIFY(store->loadDownloads(list));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].fileName, QStringLiteral("b.bin"));
    const TransferInfo& got = list[1];
    QCOMPARE(got.row, 3);
    QCOMPARE(got.status, int(FINISHED));
    QCOMPARE(got.transferred, qint64(1) << 34);
    QCOMPARE(got.errorText, changed.errorText);
    // Kept from the insert.
    QCOMPARE(got.url, inserted.url);
    QCOMPARE(got.originalUrl, inserted.originalUrl);
    QCOMPARE(got.fileSize, inserted.fileSize);
}

void TstDBManager::uploadsLoad()
{
    auto store = openStore(true);
    const QString folder = QStringLiteral("/home/u/\u0160kola's/");
    TransferInfo a = record(2, QStringLiteral("c \u010d.txt"), folder, STOPPED);
    TransferInfo b = record(0, QStringLiteral("a'1.txt"), folder, FINISHED);
    TransferInfo c = record(1, QStringLiteral("b.txt"), folder, READY);
    a.transferred = 1000;
    a.url.clear(); // an unfinished upload has no link yet
    for (const TransferInfo& info : {a, b, c})
        QVERIFY(store->insertUpload(info));

    QList<TransferInfo> list;
    QVERIFY(store->loadUploads(list));
    QCOMPARE(list.size(), 3);
    const TransferInfo* expected[] = {&b, &c, &a};
    for (int i = 0; i < 3; ++i) {
        const TransferInfo& got = list[i];
        QCOMPARE(got.row, i);
        QCOMPARE(got.fileName, expected[i]->fileName);
        QCOMPARE(got.filePath, folder);
        QCOMPARE(got.status, expected[i]->status);
        QCOMPARE(got.fileSize, expected[i]->fileSize);
        QCOMPARE(got.url, expected[i]->url);
        QCOMPARE(got.errorText, expected[i]->errorText);
        // Not kept for uploads.
        QCOMPARE(got.transferred, qint64(0));
        QCOMPARE(got.originalUrl, QString());
    }
    RawDb raw;
    QCOMPARE(raw.value(QStringLiteral("SELECT typeof(newUrl) FROM uploads WHERE row = 2;")),
             QStringLiteral("text"));
}

void TstDBManager::uploadDuplicatePairs()
{
    auto store = openStore(true);
    QVERIFY(store->insertUpload(record(0, QStringLiteral("same.bin"), QStringLiteral("/u/"), READY)));
    QVERIFY(store->insertUpload(record(1, QStringLiteral("same.bin"), QStringLiteral("/u/"), STOPPED)));
    QVERIFY(store->insertUpload(record(2, QStringLiteral("other.bin"), QStringLiteral("/u/"), STOPPED)));

    TransferInfo done = record(5, QStringLiteral("same.bin"), QStringLiteral("/u/"), FINISHED);
    done.url = QStringLiteral("http://127.0.0.1/f/abc");
    QVERIFY(store->updateUpload(done));
    QList<TransferInfo> list;
    QVERIFY(store->loadUploads(list));
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].fileName, QStringLiteral("other.bin"));
    for (int i : {1, 2}) {
        QCOMPARE(list[i].row, 5);
        QCOMPARE(list[i].status, int(FINISHED));
        QCOMPARE(list[i].url, done.url);
    }

    QVERIFY(store->deleteUpload(QStringLiteral("same.bin"), QStringLiteral("/u/")));
    QVERIFY(store->loadUploads(list));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].fileName, QStringLiteral("other.bin"));
}

void TstDBManager::rowIdentity_data()
{
    QTest::addColumn<bool>("uploads");
    QTest::addColumn<bool>("remove");
    QTest::newRow("download update") << false << false;
    QTest::newRow("download delete") << false << true;
    QTest::newRow("upload update") << true << false;
    QTest::newRow("upload delete") << true << true;
}

void TstDBManager::rowIdentity()
{
    // Only the exact pair is touched: not the same name in another folder,
    // nor another letter case, nor a name with a trailing space.
    QFETCH(bool, uploads);
    QFETCH(bool, remove);
    auto store = openStore(true);
    const QList<TransferInfo> rows = {
        record(0, QStringLiteral("a.bin"), QStringLiteral("/d/")),
        record(1, QStringLiteral("a.bin"), QStringLiteral("/e/")),
        record(2, QStringLiteral("A.bin"), QStringLiteral("/d/")),
        record(3, QStringLiteral("a.bin "), QStringLiteral("/d/")),
        record(4, QStringLiteral("a.bin"), QStringLiteral("/D/")),
    };
    for (const TransferInfo& info : rows)
        QVERIFY(uploads ? store->insertUpload(info) : store->insertDownload(info));

    TransferInfo target = rows[0];
    target.status = ERROR;
    target.errorText = QStringLiteral("touched");
    target.row = 9;
    if (remove)
        QVERIFY(uploads ? store->deleteUpload(target.fileName, target.filePath)
                        : store->deleteDownload(target.fileName, target.filePath));
    else
        QVERIFY(uploads ? store->updateUpload(target) : store->updateDownload(target));

    if (uploads) {
        // The look-up of a pair answers for that exact pair alone, and reads
        // no list.
        const int reads = store->listReads();
        QCOMPARE(store->holdsUpload(target.fileName, target.filePath), !remove);
        for (const TransferInfo& other : rows.mid(1))
            QVERIFY(store->holdsUpload(other.fileName, other.filePath));
        QVERIFY(!store->holdsUpload(QStringLiteral("a.bin"), QStringLiteral("/f/")));
        QCOMPARE(store->listReads(), reads);
    }

    QList<TransferInfo> list;
    QVERIFY(uploads ? store->loadUploads(list) : store->loadDownloads(list));
    QCOMPARE(list.size(), remove ? 4 : 5);
    for (const TransferInfo& got : list) {
        if (got.fileName == target.fileName && got.filePath == target.filePath) {
            QVERIFY(!remove);
            QCOMPARE(got.row, 9);
            QCOMPARE(got.errorText, QStringLiteral("touched"));
        } else {
            QCOMPARE(got.status, int(READY));
            QCOMPARE(got.errorText, rows[got.row].errorText);
        }
    }
}

void TstDBManager::failedWriteDoesNotLeakIntoNext_data()
{
    QTest::addColumn<bool>("uploads");
    QTest::newRow("downloads") << false;
    QTest::newRow("uploads") << true;
}

void TstDBManager::failedWriteDoesNotLeakIntoNext()
{
    // A failed update must leave nothing behind that the next update could
    // pick up: the second update writes its own values under its own key.
    QFETCH(bool, uploads);
    openStore(true).reset();
    {
        RawDb raw;
        const QString table = uploads ? QStringLiteral("uploads") : QStringLiteral("downloads");
        QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON %1 "
                                        "WHEN NEW.error_text = 'refuse' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                             .arg(table)));
    }
    auto store = openStore(false);
    const TransferInfo a = record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"), RUNNING);
    const TransferInfo b = record(1, QStringLiteral("b.bin"), QStringLiteral("/d/"), RUNNING);
    for (const TransferInfo& info : {a, b})
        QVERIFY(uploads ? store->insertUpload(info) : store->insertDownload(info));

    TransferInfo refused = a;
    refused.row = 5;
    refused.status = ERROR;
    refused.errorText = QStringLiteral("refuse");
    QTest::ignoreMessage(QtWarningMsg, "Sqlite reported error code 19");
    QTest::ignoreMessage(QtDebugMsg, kSqlError);
    QTest::ignoreMessage(QtWarningMsg, kRefused);
    QVERIFY(uploads ? !store->updateUpload(refused) : !store->updateDownload(refused));

    TransferInfo next = b;
    next.row = 7;
    next.status = FINISHED;
    next.errorText = QStringLiteral("done");
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QVERIFY(uploads ? store->updateUpload(next) : store->updateDownload(next));

    QList<TransferInfo> list;
    QVERIFY(uploads ? store->loadUploads(list) : store->loadDownloads(list));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].fileName, QStringLiteral("a.bin"));
    QCOMPARE(list[0].row, 0);
    QCOMPARE(list[0].status, int(RUNNING));
    QCOMPARE(list[0].errorText, a.errorText);
    QCOMPARE(list[1].fileName, QStringLiteral("b.bin"));
    QCOMPARE(list[1].row, 7);
    QCOMPARE(list[1].status, int(FINISHED));
    QCOMPARE(list[1].errorText, QStringLiteral("done"));

    // Deletes after a failed run hit their own pair too.
    QTest::ignoreMessage(QtWarningMsg, "Sqlite reported error code 19");
    QTest::ignoreMessage(QtDebugMsg, kSqlError);
    QTest::ignoreMessage(QtWarningMsg, kRefused);
    QVERIFY(uploads ? !store->updateUpload(refused) : !store->updateDownload(refused));
    QVERIFY(uploads ? store->deleteUpload(b.fileName, b.filePath)
                    : store->deleteDownload(b.fileName, b.filePath));
    QVERIFY(uploads ? store->loadUploads(list) : store->loadDownloads(list));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].fileName, QStringLiteral("a.bin"));
}

// ---------------------------------------------------------------------------
// Row keys, unchanged rows and transactions

namespace {

QString tableOf(bool uploads)
{
    return uploads ? QStringLiteral("uploads") : QStringLiteral("downloads");
}

// A row put into the file from outside the store, which refuses a second
// download row of a pair.
QString rawInsert(bool uploads, int row, const QString& name, const QString& path)
{
    if (uploads)
        return QStringLiteral("INSERT INTO uploads(row, status, file_name, file_size, file_path, newUrl, "
                              "error_text) VALUES (%1, 2, '%2', 10, '%3', '', 'stored');")
            .arg(row)
            .arg(name, path);
    return QStringLiteral("INSERT INTO downloads(row, status, file_name, file_size, downloaded, file_path, "
                          "original_url, url, error_text) VALUES (%1, 2, '%2', 10, 0, '%3', "
                          "'http://127.0.0.1/p/%1', 'http://127.0.0.1/d/%1', 'stored');")
        .arg(row)
        .arg(name, path);
}

bool loadRows(DBManager& store, bool uploads, QList<TransferInfo>& list)
{
    return uploads ? store.loadUploads(list) : store.loadDownloads(list);
}

bool updateRow(DBManager& store, bool uploads, const TransferInfo& info)
{
    return uploads ? store.updateUpload(info) : store.updateDownload(info);
}

// Every UPDATE that reaches a row of either list leaves the row's key in
// the table write_log.
void logRowWrites(RawDb& raw)
{
    QVERIFY(raw.exec(QStringLiteral("CREATE TABLE write_log (id INTEGER);")));
    for (const QString& table : {QStringLiteral("downloads"), QStringLiteral("uploads")})
        QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER log_%1 AFTER UPDATE ON %1 "
                                        "BEGIN INSERT INTO write_log VALUES (NEW.rowid); END;")
                             .arg(table)));
}

} // namespace

void TstDBManager::keysFindOwnRows_data()
{
    QTest::addColumn<bool>("uploads");
    QTest::addColumn<QString>("before");
    // Two rows of one name and folder, which the pair cannot tell apart.
    QTest::newRow("download rows of one pair") << false << QString();
    QTest::newRow("upload rows of one pair") << true << QString();
    // One of them moved to another name: the other keeps the old one.
    QTest::newRow("download row renamed") << false << QStringLiteral("rename");
    // The file rebuilt after a row before them was removed, which closes
    // the gap in the keys.
    QTest::newRow("download rows after a purge") << false << QStringLiteral("purge");
    QTest::newRow("upload rows after a purge") << true << QStringLiteral("purge");
}

void TstDBManager::deleteByRecord_data()
{
    QTest::addColumn<bool>("uploads");
    QTest::addColumn<QString>("key"); // "own", "none", or "other's": the key of another pair's row
    QTest::addColumn<bool>("inTransaction");

    for (bool uploads : {false, true}) {
        const char* list = uploads ? "uploads" : "downloads";
        QTest::addRow("%s, own key", list) << uploads << "own" << false;
        QTest::addRow("%s, no key", list) << uploads << "none" << false;
        QTest::addRow("%s, another pair's key", list) << uploads << "other's" << false;
        QTest::addRow("%s, own key, many in one transaction", list) << uploads << "own" << true;
    }
}

// A record's row goes by its key while the key's row holds the record's
// pair; a key that names another pair's row deletes nothing of that row,
// and the record's own row goes by its pair.
void TstDBManager::deleteByRecord()
{
    QFETCH(bool, uploads);
    QFETCH(QString, key);
    QFETCH(bool, inTransaction);
    openStore(true).reset();
    {
        RawDb raw;
        for (int i = 0; i < 4; ++i)
            QVERIFY(raw.exec(rawInsert(uploads, i, QStringLiteral("f%1.bin").arg(i), QStringLiteral("/d/"))));
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE delete_log (name TEXT);"
                                        "CREATE TRIGGER log_delete AFTER DELETE ON %1 "
                                        "BEGIN INSERT INTO delete_log VALUES (OLD.file_name); END;")
                             .arg(uploads ? QStringLiteral("uploads") : QStringLiteral("downloads"))));
    }
    auto store = openStore(false);
    QList<TransferInfo> rows;
    QVERIFY(loadRows(*store, uploads, rows));
    QCOMPARE(rows.size(), 4);

    QList<TransferInfo> going{rows.at(1), rows.at(2)};
    for (TransferInfo& info : going) {
        if (key == QLatin1String("none"))
            info.storeId = 0;
        else if (key == QLatin1String("other's"))
            info.storeId = rows.at(3).storeId;
    }
    if (inTransaction)
        QVERIFY(store->beginTransaction());
    for (const TransferInfo& info : std::as_const(going))
        QVERIFY(uploads ? store->deleteUpload(info) : store->deleteDownload(info));
    if (inTransaction)
        QVERIFY(store->commitTransaction());

    QList<TransferInfo> after;
    QVERIFY(loadRows(*store, uploads, after));
    QStringList names;
    for (const TransferInfo& info : after)
        names << info.fileName;
    QCOMPARE(names, (QStringList{"f0.bin", "f3.bin"}));
    RawDb raw;
    QCOMPARE(raw.rows(QStringLiteral("SELECT name FROM delete_log;")), (QStringList{"f1.bin", "f2.bin"}));
    // The row kept is written as before: its key still finds it.
    TransferInfo last = after.at(1);
    last.errorText = QStringLiteral("after");
    QVERIFY(updateRow(*store, uploads, last));
    QCOMPARE(raw.value(QStringLiteral("SELECT error_text FROM %1 WHERE file_name = 'f3.bin';")
                           .arg(uploads ? QStringLiteral("uploads") : QStringLiteral("downloads"))),
             QStringLiteral("after"));
}

void TstDBManager::keysFindOwnRows()
{
    QFETCH(bool, uploads);
    QFETCH(QString, before);
    openStore(true).reset();
    {
        RawDb raw;
        QVERIFY(raw.exec(rawInsert(uploads, 0, QStringLiteral("gone.bin"), QStringLiteral("/d/"))));
        QVERIFY(raw.exec(rawInsert(uploads, 1, QStringLiteral("same.bin"), QStringLiteral("/d/"))));
        QVERIFY(raw.exec(rawInsert(uploads, 2, QStringLiteral("same.bin"), QStringLiteral("/d/"))));
        QVERIFY(raw.exec(rawInsert(uploads, 3, QStringLiteral("other.bin"), QStringLiteral("/d/"))));
    }
    auto store = openStore(false);
    QList<TransferInfo> rows;
    QVERIFY(loadRows(*store, uploads, rows));
    QCOMPARE(rows.size(), 4);
    QSet<qint64> keys;
    for (const TransferInfo& info : rows)
        keys.insert(info.storeId);
    QCOMPARE(keys.size(), 4);
    QVERIFY(!keys.contains(0));
    const TransferInfo gone = rows.takeFirst();

    if (before == QLatin1String("rename")) {
        QVERIFY(store->renameDownload(rows[0], QStringLiteral("same (1).bin")));
        QCOMPARE(rows[0].fileName, QStringLiteral("same (1).bin"));
    } else if (before == QLatin1String("purge")) {
        QVERIFY(uploads ? store->deleteUpload(gone.fileName, gone.filePath)
                        : store->deleteDownload(gone.fileName, gone.filePath));
        QVERIFY(store->purgeFreePages());
    }

    // Each record writes values of its own.
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].row = 10 + i;
        rows[i].status = i == 0 ? FINISHED : i == 1 ? PAUSED : ERROR;
        rows[i].errorText = QStringLiteral("own %1").arg(i);
        rows[i].transferred = 100 + i;
        rows[i].url = QStringLiteral("http://127.0.0.1/own/%1").arg(i);
        QVERIFY(updateRow(*store, uploads, rows[i]));
    }

    QList<TransferInfo> after;
    QVERIFY(loadRows(*store, uploads, after));
    QCOMPARE(after.size(), before == QLatin1String("purge") ? 3 : 4);
    if (before != QLatin1String("purge"))
        QCOMPARE(after.takeFirst().errorText, QStringLiteral("stored")); // untouched
    for (int i = 0; i < rows.size(); ++i) {
        const TransferInfo& got = after.at(i);
        QCOMPARE(got.storeId, rows[i].storeId);
        QCOMPARE(got.fileName, rows[i].fileName);
        QCOMPARE(got.row, rows[i].row);
        QCOMPARE(got.status, rows[i].status);
        QCOMPARE(got.errorText, rows[i].errorText);
        if (uploads)
            QCOMPARE(got.url, rows[i].url);
        else
            QCOMPARE(got.transferred, rows[i].transferred);
    }
}

void TstDBManager::unchangedRowsNotWritten_data()
{
    QTest::addColumn<bool>("uploads");
    QTest::addColumn<bool>("reloaded");
    QTest::newRow("downloads as inserted") << false << false;
    QTest::newRow("downloads as loaded by the next start") << false << true;
    QTest::newRow("uploads as inserted") << true << false;
    QTest::newRow("uploads as loaded by the next start") << true << true;
}

void TstDBManager::unchangedRowsNotWritten()
{
    QFETCH(bool, uploads);
    QFETCH(bool, reloaded);
    openStore(true).reset();
    {
        RawDb raw;
        logRowWrites(raw);
    }
    auto store = openStore(false);
    QList<TransferInfo> rows = {record(0, QStringLiteral("a.bin"), QStringLiteral("/d/")),
                                record(1, QStringLiteral("b.bin"), QStringLiteral("/d/"), PAUSED),
                                record(2, QStringLiteral("c.bin"), QStringLiteral("/d/"), FINISHED)};
    rows[2].errorText.clear();
    for (TransferInfo& info : rows) {
        QVERIFY(uploads ? store->insertUpload(info) : store->insertDownload(info));
        QVERIFY(info.storeId > 0);
    }
    if (reloaded) {
        store = openStore(false);
        QVERIFY(loadRows(*store, uploads, rows));
    }
    RawDb raw;
    const auto writes = [&raw] { return raw.rows(QStringLiteral("SELECT id FROM write_log ORDER BY rowid;")); };

    for (const TransferInfo& info : rows)
        QVERIFY(updateRow(*store, uploads, info));
    QCOMPARE(writes(), QStringList());

    // A column the update does not write is no change either.
    TransferInfo other = rows[0];
    other.fileSize += 1;
    other.originalUrl = QStringLiteral("http://127.0.0.1/elsewhere");
    if (uploads)
        other.transferred += 1;
    else
        other.url = QStringLiteral("http://127.0.0.1/moved");
    QVERIFY(updateRow(*store, uploads, other));
    QCOMPARE(writes(), QStringList());

    rows[1].status = STOPPED;
    for (int round = 0; round < 2; ++round) {
        for (const TransferInfo& info : rows)
            QVERIFY(updateRow(*store, uploads, info));
    }
    QCOMPARE(writes(), QStringList{QString::number(rows[1].storeId)});
    QCOMPARE(raw.value(QStringLiteral("SELECT status FROM %1 WHERE rowid = %2;")
                           .arg(tableOf(uploads))
                           .arg(rows[1].storeId)),
             QString::number(STOPPED));

    // A record without a key is found by its pair, and always written.
    TransferInfo unkeyed = rows[2];
    unkeyed.storeId = 0;
    QVERIFY(updateRow(*store, uploads, unkeyed));
    QCOMPARE(writes().size(), 2);
}

void TstDBManager::transactionAllOrNothing_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("textLength");
    QTest::newRow("committed") << QStringLiteral("commit") << 50 << 10;
    QTest::newRow("rolled back") << QStringLiteral("rollback") << 50 << 10;
    // More than the engine keeps in memory: part of the new rows is in the
    // file already when the process ends.
    QTest::newRow("killed before the commit") << QStringLiteral("kill") << 3000 << 1000;
    QTest::newRow("killed after the commit") << QStringLiteral("kill after commit") << 3000 << 1000;
}

void TstDBManager::transactionAllOrNothing()
{
    QFETCH(QString, ending);
    QFETCH(int, count);
    QFETCH(int, textLength);
    auto store = openStore(true);
    QList<TransferInfo> rows;
    {
        StoreTransaction inserts(store.get());
        for (int i = 0; i < count; ++i) {
            TransferInfo info = record(i, QStringLiteral("f%1.bin").arg(i), QStringLiteral("/d/"), READY);
            info.errorText = QString(textLength, QLatin1Char('o'));
            QVERIFY(store->insertDownload(info));
            rows.append(info);
        }
        QVERIFY(inserts.commit());
    }
    QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("old")));
    // The file and its log, as another program or the next start reads them.
    const auto onDisk = [] { return fileBytes(QStringLiteral("config.db")) + fileBytes(QStringLiteral("config.db-wal")); };
    const QByteArray before = onDisk();

    // What a second program, or the next start after a kill, finds in the file.
    const auto finishedRows = [](const QString& file) {
        RawDb raw(file);
        return raw.value(QStringLiteral("SELECT count(*) FROM downloads WHERE status = 5;")).toInt();
    };
    const auto copyOfFiles = [] {
        // The files as they are on disk: what the process leaves when it is killed.
        QDir().mkpath(QStringLiteral("killed"));
        for (const QString& name : {QStringLiteral("config.db"), QStringLiteral("config.db-wal")}) {
            QFile::remove(QStringLiteral("killed/") + name);
            if (QFile::exists(name))
                QFile::copy(name, QStringLiteral("killed/") + name);
        }
        return QStringLiteral("killed/config.db");
    };

    QVERIFY(store->beginTransaction());
    QVERIFY(!store->beginTransaction());
    for (TransferInfo& info : rows) {
        info.status = FINISHED;
        info.errorText = QString(textLength, QLatin1Char('n'));
        QVERIFY(store->updateDownload(info));
    }
    QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("new")));

    if (ending == QLatin1String("kill")) {
        QVERIFY2(onDisk() != before, "no new row reached the file before the commit");
        const QString killed = copyOfFiles();
        QCOMPARE(finishedRows(killed), 0);
        RawDb raw(killed);
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM downloads WHERE status = 2;")).toInt(), count);
        QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'USERNAME';")),
                 QStringLiteral("old"));
    } else if (count < 100) {
        QCOMPARE(finishedRows(QStringLiteral("config.db")), 0);
    }

    if (ending == QLatin1String("rollback")) {
        store->rollbackTransaction();
        QCOMPARE(finishedRows(QStringLiteral("config.db")), 0);
        // The old values are read again, and the same writes reach the file.
        QCOMPARE(store->getConfiguration(USERNAME), QStringLiteral("old"));
        for (const TransferInfo& info : rows)
            QVERIFY(store->updateDownload(info));
        QCOMPARE(finishedRows(QStringLiteral("config.db")), count);
        return;
    }
    QVERIFY(store->commitTransaction());
    QVERIFY(!store->inTransaction());
    const QString file = ending == QLatin1String("kill after commit") ? copyOfFiles() : QStringLiteral("config.db");
    QCOMPARE(finishedRows(file), count);
    RawDb raw(file);
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'USERNAME';")),
             QStringLiteral("new"));
}

// ---------------------------------------------------------------------------
// Another program reading the file, and faults of the disk

namespace {

int countOf(RawDb& raw, const QString& table)
{
    return raw.value(QStringLiteral("SELECT count(*) FROM %1;").arg(table)).toInt();
}

// A file layer over the engine's own that fails every write with `code`
// while that is not 0, as a full or failing disk does. Made the default
// layer while it lives, so the store's connection goes through it.
class FaultyDisk
{
public:
    FaultyDisk()
    {
        base = sqlite3_vfs_find(nullptr);
        layer = *base;
        layer.zName = "faulty-disk";
        layer.szOsFile = int(sizeof(File));
        layer.xOpen = &FaultyDisk::open;
        layer.pAppData = this;
        sqlite3_vfs_register(&layer, 1);
    }
    ~FaultyDisk()
    {
        sqlite3_vfs_unregister(&layer);
        sqlite3_vfs_register(base, 1);
    }
    FaultyDisk(const FaultyDisk&) = delete;
    FaultyDisk& operator=(const FaultyDisk&) = delete;

    void failWritesWith(int code) { failWritesWith(code, -1); }
    // Fails the next `count` writes (all of them while negative), then
    // writes again: a disk that has room again.
    void failWritesWith(int code, int count)
    {
        failure = code;
        failuresLeft = count;
    }
    int failedWrites() const { return failed; }

private:
    struct File {
        sqlite3_file header;
        sqlite3_file* real;
        FaultyDisk* disk;
    };
    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* disk = static_cast<FaultyDisk*>(vfs->pAppData);
        auto* own = reinterpret_cast<File*>(file);
        own->disk = disk;
        own->real = static_cast<sqlite3_file*>(sqlite3_malloc(disk->base->szOsFile));
        std::memset(own->real, 0, size_t(disk->base->szOsFile));
        const int rc = disk->base->xOpen(disk->base, name, own->real, flags, outFlags);
        if (rc != SQLITE_OK || !own->real->pMethods) {
            sqlite3_free(own->real);
            own->header.pMethods = nullptr;
            return rc;
        }
        static sqlite3_io_methods methods = [] {
            sqlite3_io_methods m{};
            // With the shared-memory calls of version 2, so that the file can
            // have its write-ahead log through this layer too.
            m.iVersion = 2;
            m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
            };
            m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
                return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
            };
            m.xClose = [](sqlite3_file* f) {
                sqlite3_file* r = real(f);
                const int result = r->pMethods->xClose(r);
                sqlite3_free(r);
                return result;
            };
            m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return real(f)->pMethods->xRead(real(f), b, n, o);
            };
            m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                FaultyDisk* disk = reinterpret_cast<File*>(f)->disk;
                if (disk->failure != 0 && disk->failuresLeft != 0) {
                    if (disk->failuresLeft > 0 && --disk->failuresLeft == 0) {
                        const int code = disk->failure;
                        disk->failure = 0;
                        ++disk->failed;
                        return code;
                    }
                    ++disk->failed;
                    return disk->failure;
                }
                return real(f)->pMethods->xWrite(real(f), b, n, o);
            };
            m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
                return real(f)->pMethods->xTruncate(real(f), size);
            };
            m.xSync = [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
            m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
                return real(f)->pMethods->xFileSize(real(f), size);
            };
            m.xLock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); };
            m.xUnlock = [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); };
            m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
                return real(f)->pMethods->xCheckReservedLock(real(f), out);
            };
            m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return real(f)->pMethods->xFileControl(real(f), op, arg);
            };
            m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
            m.xDeviceCharacteristics = [](sqlite3_file* f) {
                return real(f)->pMethods->xDeviceCharacteristics(real(f));
            };
            return m;
        }();
        own->header.pMethods = &methods;
        return rc;
    }

    sqlite3_vfs* base = nullptr;
    sqlite3_vfs layer{};
    int failure = 0;
    int failuresLeft = -1;
    int failed = 0;
};

} // namespace

void TstDBManager::readerNeverHoldsUpWrites_data()
{
    QTest::addColumn<bool>("uploads");
    QTest::newRow("downloads") << false;
    QTest::newRow("uploads") << true;
}

void TstDBManager::readerNeverHoldsUpWrites()
{
    // A program that counts the rows again and again, holding a read of the
    // file each time, while many rows are added one by one: with the log,
    // every write goes to the file at once, none waits or is kept.
    QFETCH(bool, uploads);
    auto store = openStore(true);
    PollingReader reader(QStringLiteral("config.db"), 20, 5);
    int count = 0;
    QStringList kept;
    // At least 300 rows, and on until the reader has held the file a few times.
    while (count < 300 || reader.readsSoFar() < 5) {
        TransferInfo info = record(count, QStringLiteral("f%1.bin").arg(count), QStringLiteral("/d/"));
        if (!(uploads ? store->insertUpload(info) : store->insertDownload(info)))
            kept << info.fileName;
        ++count;
    }
    reader.stop();
    QCOMPARE(kept, QStringList());
    QVERIFY(!store->hasHeldWrites());
    RawDb raw;
    QCOMPARE(countOf(raw, tableOf(uploads)), count);
}

void TstDBManager::writerPastTheBoundKeepsWrites_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("inTransaction");
    QTest::addColumn<bool>("closeStore");
    const QString immediate = QStringLiteral("BEGIN IMMEDIATE;");
    const QString exclusive = QStringLiteral("BEGIN EXCLUSIVE;");
    QTest::newRow("single writes, made again from the event loop") << immediate << false << false;
    QTest::newRow("a transaction's writes, made again from the event loop") << immediate << true << false;
    QTest::newRow("single writes, made when the store closes") << immediate << false << true;
    QTest::newRow("a transaction's writes, made when the store closes") << immediate << true << true;
    QTest::newRow("exclusive lock, single writes") << exclusive << false << false;
    QTest::newRow("exclusive lock, a transaction's writes") << exclusive << true << true;
}

void TstDBManager::writerPastTheBoundKeepsWrites()
{
    // Another program writing the file that does not let go while a write
    // may wait: the write is reported failed, kept, and lands once the
    // program has gone; meanwhile the store answers as the file will hold.
    QFETCH(QString, lock);
    QFETCH(bool, inTransaction);
    QFETCH(bool, closeStore);
    openStore(true).reset();
    {
        RawDb raw;
        logRowWrites(raw);
    }
    auto store = openStore(false);
    TransferInfo download = record(0, QStringLiteral("kept.bin"), QStringLiteral("/d/"));
    TransferInfo upload = record(1, QStringLiteral("up.bin"), QStringLiteral("/u/"));
    QVERIFY(store->insertDownload(download));
    QVERIFY(store->insertUpload(upload));
    QVERIFY(store->setConfiguration(ACTIVE_TAB, QStringLiteral("0")));

    OtherProgram other;
    QCOMPARE(other.run(lock), QStringLiteral("ok"));
    if (inTransaction)
        QVERIFY(store->beginTransaction());
    download.status = FINISHED;
    download.transferred = 777;
    download.errorText = QStringLiteral("done");
    upload.status = FINISHED;
    upload.url = QStringLiteral("http://127.0.0.1/link");
    TransferInfo added = record(2, QStringLiteral("added.bin"), QStringLiteral("/d/"));
    const QList<bool> results = {store->updateDownload(download), store->updateUpload(upload),
                                 store->setConfiguration(ACTIVE_TAB, QStringLiteral("2")),
                                 store->insertDownload(added)};
    QCOMPARE(results, QList<bool>(4, false));
    if (inTransaction) {
        QVERIFY(!store->commitTransaction());
        QVERIFY(!store->inTransaction());
    }
    QVERIFY(store->hasHeldWrites());
    {
        // Readers still see the file as it was.
        RawDb raw;
        QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'ACTIVE_TAB';")),
                 QStringLiteral("0"));
        QCOMPARE(countOf(raw, QStringLiteral("downloads")), 1);
    }
    // What the client reads back is what it wrote, not yet in the file.
    QCOMPARE(store->getConfiguration(ACTIVE_TAB), QStringLiteral("2"));
    QVERIFY(store->configurationExists(ACTIVE_TAB));
    QVERIFY(store->holdsUpload(upload.fileName, upload.filePath));
    QList<TransferInfo> listed;
    QVERIFY(store->loadDownloads(listed));
    QCOMPARE(listed.size(), 2);
    QVERIFY2(sameDownload(listed[0], download), qPrintable(describe(listed[0])));
    QVERIFY2(sameDownload(listed[1], added), qPrintable(describe(listed[1])));

    other.end();
    if (closeStore)
        store.reset();
    else
        QTRY_VERIFY_WITH_TIMEOUT(!store->hasHeldWrites(), 20000);

    RawDb raw;
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'ACTIVE_TAB';")),
             QStringLiteral("2"));
    QCOMPARE(raw.rows(QStringLiteral("SELECT file_name, status, downloaded, error_text FROM downloads ORDER BY row;")),
             (QStringList{QStringLiteral("kept.bin|5|777|done"), QStringLiteral("added.bin|2|2000|state 2")}));
    QCOMPARE(raw.rows(QStringLiteral("SELECT file_name, status, newUrl FROM uploads;")),
             QStringList{QStringLiteral("up.bin|5|http://127.0.0.1/link")});
    if (closeStore)
        return;

    // The cache and the known rows are true to the file: writing the same
    // again writes nothing, a change is written.
    const auto writes = [&raw] { return countOf(raw, QStringLiteral("write_log")); };
    const int before = writes();
    QVERIFY(store->updateDownload(download));
    QVERIFY(store->updateUpload(upload));
    QVERIFY(store->setConfiguration(ACTIVE_TAB, QStringLiteral("2")));
    QCOMPARE(writes(), before);
    download.status = PAUSED;
    QVERIFY(store->updateDownload(download));
    QCOMPARE(writes(), before + 1);
    QVERIFY(!store->hasHeldWrites());
}

void TstDBManager::rekeyedRecordNeverWritesNowhere_data()
{
    QTest::addColumn<QString>("fault");
    // The re-key's transaction cannot have the file while another program writes it.
    QTest::newRow("re-key meets a writer") << QStringLiteral("writer");
    // Another program took the row out of the file under a record the client lists.
    QTest::newRow("row removed under a listed record") << QStringLiteral("removed");
}

void TstDBManager::rekeyedRecordNeverWritesNowhere()
{
    // The record takes its new name whatever the file could do; its later
    // updates reach the row of the file, and never a row of their own.
    QFETCH(QString, fault);
    openStore(true).reset();
    {
        RawDb raw;
        QVERIFY(raw.exec(rawInsert(false, 0, QStringLiteral("a|b.bin"), QStringLiteral("/d/"))));
    }
    auto store = openStore(false);
    QList<TransferInfo> rows;
    QVERIFY(store->loadDownloads(rows));
    QCOMPARE(rows.size(), 1);
    TransferInfo& info = rows[0];

    if (fault == QLatin1String("writer")) {
        OtherProgram other;
        QCOMPARE(other.run(QStringLiteral("BEGIN IMMEDIATE;")), QStringLiteral("ok"));
        StoreTransaction rekeying(store.get());
        QVERIFY(!store->renameDownload(info, QStringLiteral("a_b.bin")));
        QVERIFY(!rekeying.commit());
        QCOMPARE(info.fileName, QStringLiteral("a_b.bin"));
        info.status = FINISHED;
        info.errorText = QStringLiteral("done");
        QVERIFY(!store->updateDownload(info));
        other.end();
        QVERIFY(store->writeHeldWrites());
    } else {
        QVERIFY(store->renameDownload(info, QStringLiteral("a_b.bin")));
        {
            RawDb raw;
            QVERIFY(raw.exec(QStringLiteral("DELETE FROM downloads;")));
        }
        info.status = FINISHED;
        info.errorText = QStringLiteral("done");
        // Nothing to update: no row is made up on a guess that it was lost.
        QVERIFY(store->updateDownload(info));
        RawDb raw;
        QCOMPARE(countOf(raw, QStringLiteral("downloads")), 0);
        return;
    }

    RawDb raw;
    QCOMPARE(raw.rows(QStringLiteral("SELECT file_name, status, error_text, url FROM downloads;")),
             QStringList{QStringLiteral("a_b.bin|5|done|http://127.0.0.1/d/0")});
    // And the next update finds that row.
    info.status = PAUSED;
    QVERIFY(store->updateDownload(info));
    QCOMPARE(raw.value(QStringLiteral("SELECT status FROM downloads WHERE file_name = 'a_b.bin';")),
             QString::number(PAUSED));
    QCOMPARE(countOf(raw, QStringLiteral("downloads")), 1);
}

void TstDBManager::idleStoreHoldsNoLock()
{
    // Between two operations the client holds nothing of the file open:
    // another program can write it and empty its log, and the client's next
    // write after that waits for nothing and meets no old view of the file.
    auto store = openStore(true);
    QVERIFY(store->insertDownload(record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"))));
    QVERIFY(store->insertDownload(record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"))));
    QVERIFY(store->insertUpload(record(1, QStringLiteral("u.bin"), QStringLiteral("/u/"))));
    QVERIFY(store->holdsUpload(QStringLiteral("u.bin"), QStringLiteral("/u/")));
    QVERIFY(!store->holdsUpload(QStringLiteral("v.bin"), QStringLiteral("/u/")));
    QVERIFY(!store->getConfiguration(DOWNLOAD_FOLDER).isEmpty());
    QVERIFY(store->configurationExists(AUTOLOGIN));
    QList<TransferInfo> list;
    QVERIFY(store->loadDownloads(list));
    QVERIFY(store->loadUploads(list));
    QVERIFY(!store->holdsOpenStatement());

    OtherProgram other;
    QCOMPARE(other.run(QStringLiteral("BEGIN IMMEDIATE;")), QStringLiteral("ok"));
    QCOMPARE(other.run(QStringLiteral("UPDATE configurations SET value = 'outside' WHERE name = 'USERNAME';")),
             QStringLiteral("ok"));
    QCOMPARE(other.run(QStringLiteral("COMMIT;")), QStringLiteral("ok"));
    QStringList checkpoint;
    QCOMPARE(other.run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"), &checkpoint), QStringLiteral("ok"));
    QCOMPARE(checkpoint, QStringList{QStringLiteral("0|0|0")});
    QVERIFY(store->setConfiguration(ACTIVE_TAB, QStringLiteral("1")));
    QVERIFY(store->updateDownload(record(3, QStringLiteral("a.bin"), QStringLiteral("/d/"), FINISHED)));
    QVERIFY(!store->hasHeldWrites());
    QVERIFY(!store->holdsOpenStatement());
}

void TstDBManager::otherProgramChangesTheSchema_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rebuilt") << QStringLiteral("VACUUM;");
    QTest::newRow("new index") << QStringLiteral("CREATE INDEX outside_index ON downloads(status);");
    QTest::newRow("index dropped") << QStringLiteral("DROP INDEX downloads_pair;");
}

void TstDBManager::otherProgramChangesTheSchema()
{
    // Another program rebuilds the file or changes its indexes while the
    // client runs: every later write of the client still lands, on its own
    // rows (a rebuild may give the rows new keys).
    QFETCH(QString, change);
    auto store = openStore(true);
    QList<TransferInfo> rows;
    for (int i = 0; i < 6; ++i) {
        TransferInfo info = record(i, QStringLiteral("f%1.bin").arg(i), QStringLiteral("/d/"));
        QVERIFY(store->insertDownload(info));
        rows.append(info);
    }
    // Gaps in the keys, which a rebuild closes.
    QVERIFY(store->deleteDownload(rows[0]));
    QVERIFY(store->deleteDownload(rows[2]));
    QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("before")));

    OtherProgram other;
    QCOMPARE(other.run(change), QStringLiteral("ok"));
    other.end();

    TransferInfo changed = rows[3];
    changed.status = FINISHED;
    changed.transferred = 42;
    QVERIFY(store->updateDownload(changed));
    QVERIFY(store->deleteDownload(rows[4]));
    QVERIFY(store->insertDownload(record(9, QStringLiteral("new.bin"), QStringLiteral("/d/"))));
    QVERIFY(store->insertUpload(record(1, QStringLiteral("u.bin"), QStringLiteral("/u/"))));
    QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("after")));
    QVERIFY(!store->hasHeldWrites());
    store.reset();

    RawDb raw;
    QCOMPARE(raw.rows(QStringLiteral("SELECT file_name, status, downloaded FROM downloads ORDER BY row;")),
             (QStringList{QStringLiteral("f1.bin|2|1000"), QStringLiteral("f3.bin|5|42"),
                          QStringLiteral("f5.bin|2|5000"), QStringLiteral("new.bin|2|9000")}));
    QCOMPARE(countOf(raw, QStringLiteral("uploads")), 1);
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'USERNAME';")),
             QStringLiteral("after"));
}

void TstDBManager::quitWaitsOnceForAWriter_data()
{
    QTest::addColumn<int>("holdMs");
    // Lets go well inside the quit's bound: all of the quit's writes land.
    QTest::newRow("lets go during the quit") << 1500;
    // Never lets go: the quit gives up at its bound, and says what is lost.
    QTest::newRow("holds the file all through") << -1;
}

void TstDBManager::quitWaitsOnceForAWriter()
{
    QFETCH(int, holdMs);
    DBManager::setQuitBound(holdMs < 0 ? 400 : 10000);
    auto store = openStore(true);
    QList<TransferInfo> rows;
    {
        StoreTransaction inserts(store.get());
        for (int i = 0; i < 1000; ++i) {
            TransferInfo info = record(i, QStringLiteral("f%1.bin").arg(i), QStringLiteral("/d/"), RUNNING);
            QVERIFY(store->insertDownload(info));
            rows.append(info);
        }
    }
    QVERIFY(!store->hasHeldWrites());
    // Everyday reads and checks, as the window makes them before the quit.
    QVERIFY(store->insertDownload(rows[1]));
    QVERIFY(!store->getConfiguration(DOWNLOAD_FOLDER).isEmpty());
    QVERIFY(store->configurationExists(AUTOLOGIN));

    OtherProgram other;
    QCOMPARE(other.run(QStringLiteral("BEGIN IMMEDIATE;")), QStringLiteral("ok"));
    if (holdMs >= 0) {
        other.send(QStringLiteral("sleep %1").arg(holdMs));
        other.send(QStringLiteral("COMMIT;"));
    }
    // A timer may not be started while the store closes.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Timers")));
    {
        // The quit: every row back into the queue and the settings, in one
        // transaction; then the transfers' own last writes and the store's end.
        StoreTransaction quit(store.get(), DBManager::Patience::Quitting);
        for (TransferInfo& info : rows) {
            info.status = READY;
            store->updateDownload(info);
        }
        store->setConfiguration(ACTIVE_TAB, QStringLiteral("1"));
        store->setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("250"));
    }
    store->deleteDownload(rows[0]);
    if (holdMs < 0)
        QTest::ignoreMessage(QtWarningMsg,
                             "The store could not write 1002 settings and transfers to its file; they are lost");
    store.reset();
    DBManager::setQuitBound(-1);
    QVERIFY(other.settle());
    other.end();

    RawDb raw;
    if (holdMs < 0) {
        // The file as it was before the quit: no part of it.
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM downloads WHERE status = 1;")).toInt(), 1000);
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM configurations WHERE name = 'ACTIVE_TAB';")),
                 QStringLiteral("0"));
        return;
    }
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM downloads WHERE status = 2;")).toInt(), 999);
    QCOMPARE(countOf(raw, QStringLiteral("downloads")), 999);
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'ACTIVE_TAB';")),
             QStringLiteral("1"));
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'DOWNLOAD_LIMIT';")),
             QStringLiteral("250"));
}

void TstDBManager::keptRemovalSeenByChecks()
{
    // While another program writes the file, the user removes an upload and
    // chooses the same file again, and removes a download and pastes its
    // link again: the checks see the kept removals, and the file ends with
    // one row of each.
    auto store = openStore(true);
    TransferInfo upload = record(0, QStringLiteral("u.bin"), QStringLiteral("/u/"), FINISHED);
    TransferInfo download = record(0, QStringLiteral("d.bin"), QStringLiteral("/d/"), FINISHED);
    QVERIFY(store->insertUpload(upload));
    QVERIFY(store->insertDownload(download));

    OtherProgram other;
    QCOMPARE(other.run(QStringLiteral("BEGIN IMMEDIATE;")), QStringLiteral("ok"));
    QVERIFY(!store->deleteUpload(upload));
    QVERIFY(!store->holdsUpload(upload.fileName, upload.filePath));
    TransferInfo again = record(3, QStringLiteral("u.bin"), QStringLiteral("/u/"), READY);
    QVERIFY(!store->insertUpload(again));
    QVERIFY(store->holdsUpload(upload.fileName, upload.filePath));
    QVERIFY(!store->deleteDownload(download));
    TransferInfo pasted = record(4, QStringLiteral("d.bin"), QStringLiteral("/d/"), READY);
    QVERIFY(!store->insertDownload(pasted));
    other.end();
    QVERIFY(store->writeHeldWrites());
    store.reset();

    auto later = openStore(false);
    QList<TransferInfo> uploads;
    QList<TransferInfo> downloads;
    QVERIFY(later->loadUploads(uploads));
    QVERIFY(later->loadDownloads(downloads));
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads[0].row, 3);
    QCOMPARE(uploads[0].status, int(READY));
    QCOMPARE(downloads.size(), 1);
    QVERIFY2(sameDownload(downloads[0], pasted), qPrintable(describe(downloads[0])));
}

void TstDBManager::keptStateMadeTwiceGivesOneFile()
{
    // A commit in doubt (the file says it failed after it landed) is made
    // again: what is kept, made on a file that holds it already, gives the
    // same file, never a second row.
    auto store = openStore(true);
    TransferInfo gone = record(0, QStringLiteral("gone.bin"), QStringLiteral("/u/"));
    QVERIFY(store->insertUpload(gone));
    TransferInfo download = record(1, QStringLiteral("d.bin"), QStringLiteral("/d/"));
    QVERIFY(store->insertDownload(download));

    OtherProgram other;
    QCOMPARE(other.run(QStringLiteral("BEGIN IMMEDIATE;")), QStringLiteral("ok"));
    TransferInfo upload = record(2, QStringLiteral("up.bin"), QStringLiteral("/u/"));
    QVERIFY(!store->insertUpload(upload));
    upload.status = FINISHED;
    upload.url = QStringLiteral("http://127.0.0.1/link");
    QVERIFY(!store->updateUpload(upload));
    QVERIFY(!store->deleteUpload(gone));
    download.status = PAUSED;
    download.transferred = 5;
    QVERIFY(!store->updateDownload(download));
    TransferInfo added = record(3, QStringLiteral("added.bin"), QStringLiteral("/d/"));
    QVERIFY(!store->insertDownload(added));
    QVERIFY(!store->setConfiguration(USERNAME, QStringLiteral("alice")));
    // The same, landed already.
    for (const QString& sql :
         {QStringLiteral("INSERT INTO uploads(row, status, file_name, file_size, file_path, newUrl, error_text) "
                         "VALUES (2, 5, 'up.bin', 8589934594, '/u/', 'http://127.0.0.1/link', 'state 2');"),
          QStringLiteral("DELETE FROM uploads WHERE file_name = 'gone.bin';"),
          QStringLiteral("UPDATE downloads SET status = 3, downloaded = 5 WHERE file_name = 'd.bin';"),
          rawInsert(false, 3, QStringLiteral("added.bin"), QStringLiteral("/d/")),
          QStringLiteral("INSERT OR REPLACE INTO configurations VALUES ('USERNAME', 'alice');"),
          QStringLiteral("COMMIT;")})
        QCOMPARE(other.run(sql), QStringLiteral("ok"));
    other.end();
    QVERIFY(store->writeHeldWrites());
    store.reset();

    RawDb raw;
    QCOMPARE(raw.rows(QStringLiteral("SELECT file_name, status, newUrl FROM uploads;")),
             QStringList{QStringLiteral("up.bin|5|http://127.0.0.1/link")});
    QCOMPARE(raw.rows(QStringLiteral("SELECT file_name, status, downloaded FROM downloads ORDER BY row;")),
             (QStringList{QStringLiteral("d.bin|3|5"), QStringLiteral("added.bin|2|0")}));
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'USERNAME';")),
             QStringLiteral("alice"));
}

void TstDBManager::fullDiskAtTheQuit_data()
{
    QTest::addColumn<int>("failures");
    // Room again after a while: the quit tries again and its writes land.
    QTest::newRow("room again") << 40;
    // No room all through: the quit gives up at its bound.
    QTest::newRow("full all through") << -1;
}

void TstDBManager::fullDiskAtTheQuit()
{
    QFETCH(int, failures);
    DBManager::setQuitBound(failures < 0 ? 300 : 20000);
    FaultyDisk disk;
    auto store = openStore(true);
    QList<TransferInfo> rows;
    {
        StoreTransaction inserts(store.get());
        for (int i = 0; i < 300; ++i) {
            TransferInfo info = record(i, QStringLiteral("f%1.bin").arg(i), QStringLiteral("/d/"), RUNNING);
            QVERIFY(store->insertDownload(info));
            rows.append(info);
        }
    }
    disk.failWritesWith(SQLITE_FULL, failures);
    {
        StoreTransaction quit(store.get(), DBManager::Patience::Quitting);
        for (TransferInfo& info : rows) {
            info.status = READY;
            store->updateDownload(info);
        }
        store->setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("250"));
    }
    if (failures < 0) {
        QVERIFY(store->hasHeldWrites());
        QTest::ignoreMessage(QtWarningMsg,
                             "The store could not write 301 settings and transfers to its file; they are lost");
    } else {
        QVERIFY(!store->hasHeldWrites());
        QVERIFY(disk.failedWrites() >= failures);
    }
    store.reset();
    disk.failWritesWith(0);
    DBManager::setQuitBound(-1);

    RawDb raw;
    const int ready = raw.value(QStringLiteral("SELECT count(*) FROM downloads WHERE status = 2;")).toInt();
    QCOMPARE(countOf(raw, QStringLiteral("downloads")), 300);
    QCOMPARE(ready, failures < 0 ? 0 : 300);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM configurations WHERE name = 'DOWNLOAD_LIMIT';")),
             QString::number(failures < 0 ? 0 : 1));
}

namespace {

// What the lists and settings must be after any sequence of the store's
// operations: the plain rules, with the file always at hand.
struct ListModel {
    QMap<QPair<QString, QString>, TransferInfo> downloads;
    QMap<QPair<QString, QString>, TransferInfo> uploads;
    QMap<int, QString> settings;

    QMap<QPair<QString, QString>, TransferInfo>& of(bool up) { return up ? uploads : downloads; }
};

QStringList shown(const QList<TransferInfo>& list, bool uploads)
{
    QStringList lines;
    for (const TransferInfo& info : list)
        lines << QStringLiteral("%1|%2|%3|%4|%5|%6")
                     .arg(info.fileName, info.filePath, QString::number(info.row), QString::number(info.status),
                          info.errorText, uploads ? info.url : QString::number(info.transferred));
    lines.sort();
    return lines;
}

QStringList shown(const QMap<QPair<QString, QString>, TransferInfo>& rows, bool uploads)
{
    return shown(QList<TransferInfo>(rows.begin(), rows.end()), uploads);
}

} // namespace

void TstDBManager::randomLocksKeepTheLists_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 4u})
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TstDBManager::randomLocksKeepTheLists()
{
    // Another program takes and lets go of the file at random moments (a
    // read, a write lock, an exclusive one, a rebuild) while the client adds,
    // changes, moves and removes rows and settings, alone and in
    // transactions, and then quits. At every step the store answers as the
    // plain rules say; after a restart the file holds exactly that: no row
    // lost, doubled or brought back.
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    auto store = openStore(true);
    ListModel model;
    for (int key = 0; key < DBManager::configurationKeyCount; ++key) {
        if (store->configurationExists(key))
            model.settings.insert(key, store->getConfiguration(key));
    }
    OtherProgram other;
    QString held; // the other program's lock, if any
    const QStringList names = {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin"),
                               QStringLiteral("d.bin"), QStringLiteral("e.bin"), QStringLiteral("f.bin")};
    const QStringList folders = {QStringLiteral("/one/"), QStringLiteral("/two/")};
    const int settingKeys[] = {ACTIVE_TAB, DOWNLOAD_LIMIT, USERNAME, UPLOAD_FOLDER};
    QMap<QPair<QString, QString>, TransferInfo> records[2]; // the lists' records, with their keys
    bool inTransaction = false;

    for (int step = 0; step < 400; ++step) {
        const int what = int(random.bounded(100));
        const bool up = random.bounded(2) == 1;
        const QPair<QString, QString> pair(names.at(int(random.bounded(names.size()))),
                                           folders.at(int(random.bounded(folders.size()))));
        auto& rows = model.of(up);
        auto& known = records[up ? 1 : 0];
        if (what < 8 && !inTransaction) {
            // The other program changes what it holds.
            if (!held.isEmpty()) {
                QCOMPARE(other.run(QStringLiteral("COMMIT;")), QStringLiteral("ok"));
                held.clear();
            } else {
                const QStringList kinds = {QStringLiteral("BEGIN IMMEDIATE;"), QStringLiteral("BEGIN EXCLUSIVE;"),
                                           QStringLiteral("BEGIN; SELECT count(*) FROM downloads;"),
                                           QStringLiteral("VACUUM;")};
                held = kinds.at(int(random.bounded(kinds.size())));
                QCOMPARE(other.run(held), QStringLiteral("ok"));
                if (held == QLatin1String("VACUUM;"))
                    held.clear();
            }
        } else if (what < 14) {
            if (!inTransaction) {
                QVERIFY(store->beginTransaction());
                inTransaction = true;
            } else {
                store->commitTransaction();
                inTransaction = false;
            }
        } else if (what < 18) {
            // The retry the event loop would make.
            if (!inTransaction)
                store->writeHeldWrites();
        } else if (what < 34) {
            TransferInfo info = record(int(random.bounded(50)), pair.first, pair.second,
                                       int(random.bounded(7)));
            if (up) {
                // As the window does: an upload of a pair the store holds is refused.
                const bool holds = store->holdsUpload(pair.first, pair.second);
                QCOMPARE(holds, rows.contains(pair));
                if (holds)
                    continue;
                store->insertUpload(info);
                rows.insert(pair, info);
            } else {
                store->insertDownload(info);
                if (!rows.contains(pair))
                    rows.insert(pair, info);
            }
            known.insert(pair, info);
        } else if (what < 70) {
            if (!known.contains(pair))
                continue;
            TransferInfo info = known.value(pair);
            info.row = int(random.bounded(50));
            info.status = int(random.bounded(7));
            info.errorText = QStringLiteral("step %1").arg(step);
            if (up)
                info.url = QStringLiteral("http://127.0.0.1/l/%1").arg(step);
            else
                info.transferred = step;
            up ? store->updateUpload(info) : store->updateDownload(info);
            known.insert(pair, info);
            if (rows.contains(pair)) {
                TransferInfo& row = rows[pair];
                row.row = info.row;
                row.status = info.status;
                row.errorText = info.errorText;
                if (up)
                    row.url = info.url;
                else
                    row.transferred = info.transferred;
            }
        } else if (what < 85) {
            if (known.contains(pair) && random.bounded(2) == 1)
                up ? store->deleteUpload(known.value(pair)) : store->deleteDownload(known.value(pair));
            else
                up ? store->deleteUpload(pair.first, pair.second) : store->deleteDownload(pair.first, pair.second);
            rows.remove(pair);
            known.remove(pair);
        } else {
            const int key = settingKeys[random.bounded(4)];
            const QString value = QString::number(random.bounded(5));
            store->setConfiguration(key, value);
            if (!value.isEmpty() || model.settings.contains(key))
                model.settings.insert(key, value);
            QCOMPARE(store->getConfiguration(key), value);
        }
    }
    if (inTransaction)
        store->commitTransaction();
    // What the window would show now, from the store's own answers.
    QList<TransferInfo> list;
    QVERIFY(store->loadDownloads(list));
    QCOMPARE(shown(list, false), shown(model.downloads, false));
    QVERIFY(store->loadUploads(list));
    QCOMPARE(shown(list, true), shown(model.uploads, true));

    other.end();
    store.reset();
    auto later = openStore(false);
    QVERIFY(later->loadDownloads(list));
    QCOMPARE(shown(list, false), shown(model.downloads, false));
    QVERIFY(later->loadUploads(list));
    QCOMPARE(shown(list, true), shown(model.uploads, true));
    for (auto it = model.settings.constBegin(); it != model.settings.constEnd(); ++it)
        QCOMPARE(later->getConfiguration(it.key()), it.value());
}

void TstDBManager::engineRollbackNoticed_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("textLength");
    // The rows fit the engine's memory: the fault meets the commit.
    QTest::newRow("disk full at the commit") << int(SQLITE_FULL) << 10;
    QTest::newRow("write error at the commit") << int(SQLITE_IOERR_WRITE) << 10;
    // More than the engine keeps in memory: it writes part of them out
    // before the commit, and the fault meets it half-way.
    QTest::newRow("disk full half-way") << int(SQLITE_FULL) << 4000;
    QTest::newRow("write error half-way") << int(SQLITE_IOERR_WRITE) << 4000;
}

void TstDBManager::engineRollbackNoticed()
{
    // A disk fault within a transaction, half-way or at its commit, makes
    // the engine roll it back, maybe by itself: the writes before it are
    // gone from the file, and the ones after it would land one by one. The
    // store notices, and the whole transaction reaches the file in the end,
    // once the disk writes again.
    QFETCH(int, code);
    QFETCH(int, textLength);
    FaultyDisk disk;
    auto store = openStore(true);
    QVERIFY(store->beginTransaction());
    TransferInfo a = record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"));
    QVERIFY(store->insertDownload(a));
    disk.failWritesWith(code);
    store->setConfiguration(USERNAME, QStringLiteral("alice"));
    const int count = 1000;
    for (int i = 1; i < count; ++i) {
        TransferInfo info = record(i, QStringLiteral("f%1.bin").arg(i), QStringLiteral("/d/"));
        info.errorText = QString(textLength, QLatin1Char('x'));
        store->insertDownload(info);
    }
    QVERIFY(store->inTransaction());
    {
        // Nothing of it is in the file before the commit.
        RawDb raw;
        QCOMPARE(countOf(raw, QStringLiteral("downloads")), 0);
    }
    QVERIFY(!store->commitTransaction());
    QVERIFY(store->hasHeldWrites());
    QVERIFY(disk.failedWrites() > 0);
    QCOMPARE(store->getConfiguration(USERNAME), QStringLiteral("alice"));
    disk.failWritesWith(0);
    QVERIFY(store->writeHeldWrites());
    QVERIFY(!store->hasHeldWrites());
    RawDb raw;
    QCOMPARE(countOf(raw, QStringLiteral("downloads")), count);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(DISTINCT file_name) FROM downloads;")).toInt(), count);
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'USERNAME';")),
             QStringLiteral("alice"));
    QCOMPARE(store->getConfiguration(USERNAME), QStringLiteral("alice"));
}

// ---------------------------------------------------------------------------
// The start beside other programs, damaged files and the quit's log

namespace {

// A store file as a client of the session before left it: `rows` downloads,
// a user name and a limit; in rollback-journal mode for an older client's.
void makeStoredFile(int rows, bool olderClient)
{
    {
        DBManager store;
        store.initialize();
        StoreTransaction all(&store);
        for (int i = 0; i < rows; ++i)
            store.insertDownload(record(i, QStringLiteral("stored%1.bin").arg(i), QStringLiteral("/d/")));
        store.setConfiguration(USERNAME, QStringLiteral("alice"));
        store.setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("100"));
    }
    if (olderClient) {
        RawDb raw;
        raw.exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
    }
}

// The session: 50 pasted links and a new limit.
void pasteAndMoveTheLimit(DBManager& store)
{
    StoreTransaction paste(&store);
    for (int i = 0; i < 50; ++i)
        store.insertDownload(record(1000 + i, QStringLiteral("pasted%1.bin").arg(i), QStringLiteral("/p/")));
    store.setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("250"));
}

QString journalMode(RawDb& raw)
{
    return raw.value(QStringLiteral("PRAGMA journal_mode;"));
}

QStringList keptDamagedFiles()
{
    QStringList files;
    for (const QString& entry : QDir().entryList({QStringLiteral("config.db.damaged-*")}, QDir::Files)) {
        if (!entry.endsWith(QLatin1String("-journal")) && !entry.endsWith(QLatin1String("-wal"))
            && !entry.endsWith(QLatin1String("-shm")))
            files << entry;
    }
    return files;
}

// What the window shows of the downloads is what the file holds.
void compareWithFile(DBManager& store)
{
    QList<TransferInfo> shown;
    QVERIFY(store.loadDownloads(shown));
    RawDb raw;
    QCOMPARE(shown.size(), countOf(raw, QStringLiteral("downloads")));
}

} // namespace

void TstDBManager::startWaitsForAHeldFile_data()
{
    QTest::addColumn<bool>("olderClient");
    QTest::addColumn<QStringList>("lock");   // the other program's lines that take the lock
    QTest::addColumn<QStringList>("unlock"); // and let it go again
    QTest::addColumn<int>("holdMs");

    const QStringList exclusive{QStringLiteral("BEGIN EXCLUSIVE;")};
    const QStringList commit{QStringLiteral("COMMIT;")};
    // With the log, only the exclusive locking mode keeps readers out.
    const QStringList logExclusive{QStringLiteral("PRAGMA locking_mode=EXCLUSIVE;"),
                                   QStringLiteral("BEGIN EXCLUSIVE;")};
    // Which it leaves only when it closes the file.
    const QStringList logUnlock;
    QTest::newRow("older client's file, exclusive lock for 1 s") << true << exclusive << commit << 1000;
    QTest::newRow("older client's file, exclusive lock for 3 s") << true << exclusive << commit << 3000;
    QTest::newRow("log file, exclusive locking mode for 3 s") << false << logExclusive << logUnlock << 3000;
}

void TstDBManager::startWaitsForAHeldFile()
{
    // Another program holds the file across the start: the start waits for
    // it within its bound, and then everything is there; what the session
    // stores reaches the file.
    QFETCH(bool, olderClient);
    QFETCH(QStringList, lock);
    QFETCH(QStringList, unlock);
    QFETCH(int, holdMs);
    makeStoredFile(300, olderClient);

    OtherProgram other;
    for (const QString& line : lock)
        QCOMPARE(other.run(line), QStringLiteral("ok"));
    other.send(QStringLiteral("sleep %1").arg(holdMs));
    for (const QString& line : unlock)
        other.send(line);
    if (unlock.isEmpty())
        other.endInput();

    {
        DBManager store;
        QVERIFY(store.initialize());
        QCOMPARE(store.startState(), DBManager::StartState::Ready);
        QVERIFY(store.migrateConfiguration());
        QCOMPARE(store.getConfiguration(USERNAME), QStringLiteral("alice"));
        QList<TransferInfo> shown;
        QVERIFY(store.loadDownloads(shown));
        QCOMPARE(shown.size(), 300);
        QVERIFY(other.settle());
        pasteAndMoveTheLimit(store);
        QVERIFY(!store.hasHeldWrites());
    }
    other.end();

    RawDb raw;
    QCOMPARE(countOf(raw, QStringLiteral("downloads")), 350);
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'DOWNLOAD_LIMIT';")),
             QStringLiteral("250"));
    // The older client's file is in the log's mode now.
    QCOMPARE(journalMode(raw), QStringLiteral("wal"));
}

void TstDBManager::heldPastTheStartBound()
{
    // Held past the start's bound: the store says so and reads nothing. Going
    // on without the file leaves it as it was; a second try once the other
    // program has let go has everything.
    makeStoredFile(300, true);
    const QByteArray before = fileBytes(QStringLiteral("config.db"));
    DBManager::setStartBound(300);
    OtherProgram other;
    QCOMPARE(other.run(QStringLiteral("BEGIN EXCLUSIVE;")), QStringLiteral("ok"));
    {
        DBManager store;
        QTest::ignoreMessage(QtWarningMsg,
                             "config.db is held by another program; the store could not read it within 300 ms");
        QVERIFY(!store.initialize());
        QCOMPARE(store.startState(), DBManager::StartState::Busy);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The store goes on without config.db")));
        store.goOnWithoutFile();
        QCOMPARE(store.startState(), DBManager::StartState::Left);
        QVERIFY(!store.setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("250")));
        QVERIFY(!store.insertDownload(record(1, QStringLiteral("x.bin"), QStringLiteral("/p/"))));
        QCOMPARE(other.run(QStringLiteral("COMMIT;")), QStringLiteral("ok"));
    }
    QCOMPARE(fileBytes(QStringLiteral("config.db")), before);

    // Retry: the lock is taken again, and let go inside the bound.
    DBManager::setStartBound(-1);
    QCOMPARE(other.run(QStringLiteral("BEGIN EXCLUSIVE;")), QStringLiteral("ok"));
    DBManager::setStartBound(200);
    DBManager store;
    QTest::ignoreMessage(QtWarningMsg,
                         "config.db is held by another program; the store could not read it within 200 ms");
    QVERIFY(!store.initialize());
    other.send(QStringLiteral("sleep 500"));
    other.send(QStringLiteral("COMMIT;"));
    DBManager::setStartBound(-1);
    QVERIFY(store.initialize());
    QCOMPARE(store.startState(), DBManager::StartState::Ready);
    QCOMPARE(store.getConfiguration(DOWNLOAD_LIMIT), QStringLiteral("100"));
    compareWithFile(store);
    QVERIFY(other.settle());
}

void TstDBManager::readOnlyFileIsRead_data()
{
    QTest::addColumn<bool>("folder");      // the folder cannot be written, else the file
    QTest::addColumn<bool>("olderClient"); // rollback journal rather than the log
    QTest::newRow("log file in a folder the client cannot write") << true << false;
    QTest::newRow("older client's file in a folder the client cannot write") << true << true;
    QTest::newRow("log file the client cannot write") << false << false;
}

void TstDBManager::readOnlyFileIsRead()
{
    QFETCH(bool, folder);
    QFETCH(bool, olderClient);
    makeStoredFile(300, olderClient);
    QVERIFY(!QFile::exists(QStringLiteral("config.db-wal")));
    const QByteArray before = fileBytes(QStringLiteral("config.db"));
    ReadOnlyPath readOnly(folder ? dir->path() : dir->filePath(QStringLiteral("config.db")));
    QVERIFY(readOnly.isReadOnly());
    {
        DBManager store;
        QVERIFY(store.initialize());
        QCOMPARE(store.startState(), DBManager::StartState::ReadOnly);
        store.migrateConfiguration();
        QCOMPARE(store.getConfiguration(USERNAME), QStringLiteral("alice"));
        QList<TransferInfo> shown;
        QVERIFY(store.loadDownloads(shown));
        QCOMPARE(shown.size(), 300);
        // The run goes on with its changes; the file never gets them.
        pasteAndMoveTheLimit(store);
        QVERIFY(store.loadDownloads(shown));
        QCOMPARE(shown.size(), 350);
        QCOMPARE(store.getConfiguration(DOWNLOAD_LIMIT), QStringLiteral("250"));
        QTest::ignoreMessage(QtWarningMsg, "config.db cannot be written; 51 settings and transfers changed in "
                                           "this run are not kept");
    }
    readOnly.undo();
    QCOMPARE(fileBytes(QStringLiteral("config.db")), before);
}

void TstDBManager::damagedFileCarriedOver_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("carried"); // downloads read from the damaged file; -1: some
    QTest::newRow("a column missing") << QStringLiteral("column") << 300;
    QTest::newRow("a table missing") << QStringLiteral("table") << 300;
    // The root of the downloads' tree among them: the rows are found page
    // by page.
    QTest::newRow("garbage over pages 2 and 3") << QStringLiteral("pages") << 300;
    QTest::newRow("garbage over two pages of rows") << QStringLiteral("rows") << -1;
    QTest::newRow("garbage over the first 100 bytes") << QStringLiteral("header") << 300;
    QTest::newRow("garbage over the first 100 bytes, with its log") << QStringLiteral("header with log") << 300;
}

void TstDBManager::damagedFileCarriedOver()
{
    // A damaged file is moved aside with its log, never deleted; a new file
    // gets what still reads of it; the window shows what the new file holds
    // and the session's rows reach it.
    QFETCH(QString, damage);
    QFETCH(int, carried);
    makeStoredFile(300, false);
    QByteArray log;
    if (damage == QLatin1String("column")) {
        RawDb raw;
        QVERIFY(raw.exec(QStringLiteral("ALTER TABLE downloads DROP COLUMN error_text;")));
    } else if (damage == QLatin1String("table")) {
        RawDb raw;
        QVERIFY(raw.exec(QStringLiteral("DROP TABLE statuses;")));
    } else if (damage == QLatin1String("pages") || damage == QLatin1String("rows")) {
        QByteArray bytes = fileBytes(QStringLiteral("config.db"));
        QVERIFY(bytes.size() > 8 * 4096);
        QByteArray garbage(8192, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 131 + 7) & 0xff);
        if (damage == QLatin1String("pages")) {
            bytes.replace(4096, 8192, garbage);
        } else {
            // Two leaves of the downloads' tree (pages of rows, type 13).
            int leaves = 0;
            for (qsizetype page = 10; page < bytes.size() / 4096 && leaves < 2; page += 3) {
                if (bytes.at(page * 4096) == 13) {
                    bytes.replace(page * 4096, 4096, garbage.left(4096));
                    ++leaves;
                }
            }
            QCOMPARE(leaves, 2);
        }
        QVERIFY(writeFileBytes(QStringLiteral("config.db"), bytes));
    } else {
        if (damage == QLatin1String("header with log")) {
            // A client that ended abruptly: the last rows in the log only.
            RawDb raw;
            QVERIFY(raw.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0;")));
            QVERIFY(raw.exec(QStringLiteral("UPDATE downloads SET status = 5;")));
            QVERIFY(QFile::copy(QStringLiteral("config.db-wal"), QStringLiteral("log-copy")));
            log = fileBytes(QStringLiteral("log-copy"));
            QVERIFY(!log.isEmpty());
        }
        QByteArray bytes = fileBytes(QStringLiteral("config.db"));
        bytes.replace(0, 100, QByteArray(100, 'x'));
        QVERIFY(writeFileBytes(QStringLiteral("config.db"), bytes));
        if (!log.isEmpty())
            QVERIFY(writeFileBytes(QStringLiteral("config.db-wal"), log));
    }
    const QByteArray damaged = fileBytes(QStringLiteral("config.db"));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^From the damaged store file config\\.db\\.damaged-"
                                                           "[0-9-]+, configurations: \\d+ carried over.*; "
                                                           "downloads: \\d+ carried over")));
    {
        DBManager store;
        QVERIFY(store.initialize());
        QCOMPARE(store.startState(), DBManager::StartState::Ready);
        QVERIFY(store.migrateConfiguration());
        QList<TransferInfo> shown;
        QVERIFY(store.loadDownloads(shown));
        if (carried >= 0)
            QCOMPARE(shown.size(), carried);
        else
            QVERIFY2(shown.size() > 200 && shown.size() < 300, qPrintable(QString::number(shown.size())));
        if (carried >= 0) {
            QCOMPARE(store.getConfiguration(USERNAME), QStringLiteral("alice"));
            QCOMPARE(shown.first().fileName, QStringLiteral("stored0.bin"));
            QCOMPARE(shown.first().status, log.isEmpty() ? int(READY) : int(FINISHED));
        }
        compareWithFile(store);
        pasteAndMoveTheLimit(store);
        QVERIFY(!store.hasHeldWrites());
    }

    const QStringList kept = keptDamagedFiles();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(fileBytes(kept.first()), damaged);
    if (!log.isEmpty())
        QCOMPARE(fileBytes(kept.first() + QLatin1String("-wal")), log);
    QVERIFY(!QFile::exists(kept.first() + QLatin1String(".reading")));

    RawDb raw;
    QCOMPARE(raw.value(QStringLiteral("PRAGMA quick_check;")), QStringLiteral("ok"));
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM downloads WHERE file_path = '/p/';")),
             QStringLiteral("50"));
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'DOWNLOAD_LIMIT';")),
             QStringLiteral("250"));
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM statuses;")), QStringLiteral("7"));
    if (carried >= 0)
        QCOMPARE(countOf(raw, QStringLiteral("downloads")), carried + 50);
}

void TstDBManager::damageFoundInTheRun()
{
    // Pages of the list go bad while the client runs: the write that meets
    // them is kept, the file is moved aside and replaced, and the write
    // made in the new one.
    makeStoredFile(300, false);
    DBManager store;
    QVERIFY(store.initialize());
    QList<TransferInfo> shown;
    QVERIFY(store.loadDownloads(shown));
    QCOMPARE(shown.size(), 300);
    {
        RawDb raw;
        QVERIFY(raw.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);")));
    }
    QByteArray bytes = fileBytes(QStringLiteral("config.db"));
    const qsizetype pages = bytes.size() / 4096;
    QVERIFY(pages > 8);
    // The last pages hold the downloads' pair index and their last rows.
    bytes.replace(bytes.size() - 3 * 4096, 3 * 4096, QByteArray(3 * 4096, '\x5a'));
    QVERIFY(writeFileBytes(QStringLiteral("config.db"), bytes));
    {
        // Another program's write: the client's connection reads the file
        // afresh.
        RawDb raw;
        raw.exec(QStringLiteral("INSERT INTO statuses VALUES (100, 'x');"));
    }
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^From the damaged store file config\\.db\\.damaged-")));
    pasteAndMoveTheLimit(store);
    QVERIFY(!store.hasHeldWrites());
    QCOMPARE(keptDamagedFiles().size(), 1);
    compareWithFile(store);
    RawDb raw;
    QCOMPARE(raw.value(QStringLiteral("PRAGMA quick_check;")), QStringLiteral("ok"));
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM downloads WHERE file_path = '/p/';")),
             QStringLiteral("50"));
}

void TstDBManager::quitCopiesTheLog_data()
{
    QTest::addColumn<QStringList>("before"); // the other program's lines before the session's writes
    QTest::addColumn<QStringList>("during"); // and during the quit
    QTest::newRow("another program has the file open")
        << QStringList{QStringLiteral("SELECT count(*) FROM downloads;")} << QStringList();
    // Its view of the file from before the session holds the copy back
    // until it ends, within the quit's bound.
    QTest::newRow("another program reads across the quit")
        << QStringList{QStringLiteral("BEGIN;"), QStringLiteral("SELECT count(*) FROM downloads;")}
        << QStringList{QStringLiteral("sleep 800"), QStringLiteral("COMMIT;")};
}

void TstDBManager::quitCopiesTheLog()
{
    // config.db alone (what a backup tool that copies one file takes) holds
    // the session's rows after the quit, also with another program's reader
    // open.
    QFETCH(QStringList, before);
    QFETCH(QStringList, during);
    makeStoredFile(300, false);
    OtherProgram other;
    for (const QString& line : before)
        QCOMPARE(other.run(line), QStringLiteral("ok"));
    auto store = openStore(false);
    pasteAndMoveTheLimit(*store);
    QVERIFY(!store->hasHeldWrites());
    for (const QString& line : during)
        other.send(line);
    store.reset();
    QVERIFY(other.settle());

    QVERIFY(QDir().mkdir(QStringLiteral("backup")));
    QVERIFY(QFile::copy(QStringLiteral("config.db"), QStringLiteral("backup/config.db")));
    other.end();
    RawDb copy(QStringLiteral("backup/config.db"));
    QCOMPARE(countOf(copy, QStringLiteral("downloads")), 350);
    QCOMPARE(copy.value(QStringLiteral("SELECT value FROM configurations WHERE name = 'DOWNLOAD_LIMIT';")),
             QStringLiteral("250"));
}

void TstDBManager::laterTransactionSwitchesToLog()
{
    // An older client's file with a reader open at the start stays in its
    // rollback journal for now; the first write that has the file alone
    // switches it.
    makeStoredFile(10, true);
    auto reader = std::make_unique<HeldReader>(QStringLiteral("config.db"));
    QVERIFY(reader->locked());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("journal mode \"delete\" for now")));
    auto store = openStore(false);
    QCOMPARE(store->startState(), DBManager::StartState::Ready);
    {
        RawDb raw;
        QCOMPARE(journalMode(raw), QStringLiteral("delete"));
    }
    reader->release();
    QTest::ignoreMessage(QtInfoMsg, "The store file is in write-ahead-log mode now.");
    QVERIFY(store->setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("250")));
    RawDb raw;
    QCOMPARE(journalMode(raw), QStringLiteral("wal"));
}

void TstDBManager::keptWritesFindAShortGap()
{
    // Another program writes the file for a long while, leaves it free for
    // under a second, then takes it again: the kept writes land in the gap.
    makeStoredFile(10, false);
    auto store = openStore(false);
    OtherProgram other;
    QCOMPARE(other.run(QStringLiteral("BEGIN IMMEDIATE;")), QStringLiteral("ok"));
    other.send(QStringLiteral("sleep 3000"));
    other.send(QStringLiteral("COMMIT;"));
    other.send(QStringLiteral("sleep 900"));
    other.send(QStringLiteral("BEGIN IMMEDIATE;"));
    pasteAndMoveTheLimit(*store);
    QVERIFY(store->hasHeldWrites());
    // The event loop runs (and the store's retries with it) until the other
    // program holds the file again: four answers after the first.
    int answers = 0;
    QTRY_VERIFY_WITH_TIMEOUT((answers += other.answerIfReady().isEmpty() ? 0 : 1) == 4, 60000);
    QVERIFY(!store->hasHeldWrites());
    QCOMPARE(other.run(QStringLiteral("COMMIT;")), QStringLiteral("ok"));
}

void TstDBManager::purgeFreePagesDropsReplacedValues()
{
    auto store = openStore(true);
    // Long enough to spill onto pages of its own, which the engine only
    // puts on its free list when the value is replaced.
    const QByteArray secret("0123456789abcdef0123456789abcdef01234567");
    QVERIFY(store->setConfiguration(PASSWORD, QString::fromLatin1(secret.repeated(300))));
    QVERIFY(store->setConfiguration(PASSWORD, QStringLiteral("replacement")));
    QVERIFY(store->insertDownload(record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"))));
    // Leave statements part-way through their rows, as everyday use does.
    QVERIFY(store->insertDownload(record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"))));
    QCOMPARE(store->getConfiguration(DOWNLOAD_MAXSIMULTANEOUS), QStringLiteral("5"));

    const auto fileBytes = [] {
        QFile file(QStringLiteral("config.db"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto freePages = [] {
        RawDb raw;
        return raw.value(QStringLiteral("PRAGMA freelist_count;")).toInt();
    };
    // The pages of the replaced value are free now; whether the engine wiped
    // them depends on how it was built, so the purge must not rely on that.
    QVERIFY(freePages() > 0);
    QVERIFY(store->purgeFreePages());
    QCOMPARE(freePages(), 0);
    QVERIFY(!fileBytes().contains(secret));
    // Nor does its log, which held every page written before the rebuild.
    QFile log(QStringLiteral("config.db-wal"));
    QVERIFY(!log.open(QIODevice::ReadOnly) || !log.readAll().contains(secret));
    QVERIFY(!QFile::exists(QStringLiteral("config.db-journal")));
    QCOMPARE(fileMode("config.db"), 0600);

    // Every statement works after the rebuild.
    QVERIFY(store->configurationExists(PASSWORD));
    QVERIFY(store->setConfiguration(USERNAME, QStringLiteral("alice")));
    QVERIFY(store->insertDownload(record(1, QStringLiteral("b.bin"), QStringLiteral("/d/"))));
    QVERIFY(store->updateDownload(record(2, QStringLiteral("a.bin"), QStringLiteral("/d/"), FINISHED)));
    QList<TransferInfo> list;
    QVERIFY(store->loadDownloads(list));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].fileName, QStringLiteral("b.bin"));
    QCOMPARE(list[1].status, int(FINISHED));
    store.reset();

    auto later = openStore(false);
    QCOMPARE(later->getConfiguration(PASSWORD), QStringLiteral("replacement"));
    QCOMPARE(later->getConfiguration(USERNAME), QStringLiteral("alice"));
}

void TstDBManager::destructorReleasesFile()
{
    auto store = openStore(true);
    // Leave statements in the middle of their rows.
    QVERIFY(store->insertDownload(record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"))));
    QVERIFY(store->insertDownload(record(0, QStringLiteral("a.bin"), QStringLiteral("/d/"))));
    QCOMPARE(store->getConfiguration(DOWNLOAD_FOLDER).isEmpty(), false);
    QVERIFY(store->configurationExists(AUTOLOGIN));
    store.reset();

    // The connection is closed: no descriptor of the process points at the
    // file any more.
    QCOMPARE(openDescriptorsOf(QDir::current().absoluteFilePath(QStringLiteral("config.db"))), 0);
    // Nothing of the store holds the file any more: another connection can
    // take it whole, and the file can go.
    {
        RawDb raw;
        QVERIFY(raw.exec(QStringLiteral("BEGIN EXCLUSIVE;")));
        QVERIFY(raw.exec(QStringLiteral("COMMIT;")));
    }
    QVERIFY(QFile::remove(QStringLiteral("config.db")));
}

QTEST_GUILESS_MAIN(TstDBManager)
#include "tst_dbmanager.moc"
