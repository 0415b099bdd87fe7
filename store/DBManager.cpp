#include "store/DBManager.h"

#include "store/DamagedFile.h"
#include "store/StoreTables.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QtDebug>

#include <sqlite3.h>

#include <memory>

DBManager* g_db = nullptr;

const QByteArray DBManager::databaseFileName("config.db");

const QByteArray DBManager::configurationNames[DBManager::configurationKeyCount] = {
    "AUTOLOGIN",
    "USERNAME",
    "PASSWORD",
    "ACTIVE_TAB",
    "TURNOFF_OPTION",
    "DOWNLOAD_FOLDER",
    "DOWNLOAD_AUTOSTART",
    "DOWNLOAD_AUTODELETE",
    "DOWNLOAD_FINISHINFO",
    "DOWNLOAD_WARNCANCEL",
    "DOWNLOAD_LIMIT",
    "DOWNLOAD_MAXSIMULTANEOUS",
    "UPLOAD_FOLDER",
    "UPLOAD_AUTOSTART",
    "UPLOAD_AUTODELETE",
    "UPLOAD_FINISHINFO",
    "UPLOAD_WARNCANCEL",
    "SEARCH_THUMBNAILS_VIEW",
    "SEARCH_FILETYPE",
    "SEARCH_PAGESIZE",
    "WINDOW_STATE",
    "WINDOW_POSX",
    "WINDOW_POSY",
    "WINDOW_WIDTH",
    "WINDOW_HEIGHT",
    "DLSIZE_STATE",
    "DLSIZE_NAME",
    "DLSIZE_TOTALSIZE",
    "DLSIZE_TRANSFERRED",
    "DLSIZE_PROGRESS",
    "DLSIZE_SPEED",
    "DLSIZE_ETA",
    "DLSIZE_FOLDERPATH",
    "DLSIZE_URL",
    "DLHEADERSORTINDEX",
    "DLHEADERSORTORDER",
    "ULSIZE_STATE",
    "ULSIZE_NAME",
    "ULSIZE_TOTALSIZE",
    "ULSIZE_TRANSFERRED",
    "ULSIZE_PROGRESS",
    "ULSIZE_SPEED",
    "ULSIZE_ETA",
    "ULSIZE_FOLDERPATH",
    "ULSIZE_NEWURL",
    "ULHEADERSORTINDEX",
    "ULHEADERSORTORDER",
    "SEARCHSIZE_NAME",
    "SEARCHSIZE_SIZE",
    "SEARCHSIZE_LENGTH",
    "SEARCHSIZE_URL",
};

namespace {

bool validKey(int key)
{
    if (key >= 0 && key < DBManager::configurationKeyCount)
        return true;
    qWarning("Unknown configuration key %d", key);
    return false;
}

QVariant integer(qint64 value)
{
    return QVariant(qlonglong(value));
}

// How long an operation may keep the GUI thread waiting for another
// program that writes the file. Everyday work waits briefly, so that the
// window does not seem to hang: long enough for a program that writes a
// little and lets go again; one that holds the file longer makes the write
// wait for a retry from the event loop.
constexpr int briefWaitMs = 200;
// The quit path's writes may wait longer, all of them together: the user has
// left the window by then, and a write not made now is lost for good. A few
// seconds leave a backup tool's or an indexer's pass over the file time to
// end, and stay well inside the time a desktop session or a service manager
// gives a quitting program before it kills it (which would lose the writes
// just the same).
constexpr int defaultQuitBoundMs = 5000;
int g_quitBoundMs = defaultQuitBoundMs;
// The start waits as long for another program that holds the file, for all
// of its reads together: a backup tool's pass ends within it, and the window
// then shows everything. Past it the user decides.
constexpr int defaultStartBoundMs = defaultQuitBoundMs;
int g_startBoundMs = defaultStartBoundMs;
// How often the quit tries again after a full disk or an I/O fault.
constexpr int quitRetryMs = 50;
// Kept writes are tried again after this long, then after twice as long
// each time, up to the longest delay: well under a second, so that a file
// another program leaves free for a second is found free. Each retry waits
// only briefly for the file: it comes back soon, and the window does not
// stutter while another program holds the file for long.
constexpr int firstRetryMs = 250;
constexpr int longestRetryMs = 500;
constexpr int retryWaitMs = 50;

// A failure that may be gone when the write is made again: the file held by
// another program, a full disk, an I/O or memory fault, a schema another
// program changed, a file made read-only for a while. A refused write (a
// constraint, a statement the store could not compile) fails again.
bool passingFault(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_INTERRUPT:
    case SQLITE_PROTOCOL:
    case SQLITE_CANTOPEN:
    case SQLITE_ABORT:
    case SQLITE_SCHEMA:
    case SQLITE_READONLY:
    // A damaged file is replaced, and what was asked of it is written into
    // the new one.
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

// The files the engine keeps beside the store file: the rollback journal of
// older versions, the write-ahead log and its index. They belong to the file
// of their name and go wherever it goes.
const char* const companionSuffixes[] = {"-journal", "-wal", "-shm"};

// The name a setting is stored under; `key` is a valid ConfigurationKey.
QString keyName(int key)
{
    return QString::fromLatin1(DBManager::configurationNames[key]);
}

// The names of older versions that the renames give their current names.
const char* const oldKeyNames[] = {"AUTODOWNLOAD", "AUTOUPLOAD", "THUMBNAILS_VIEW"};


} // namespace

// Sets how long the waits of one operation for another program's lock may
// take in all; an operation inside another keeps the outer one's budget.
// Once the quit has begun, no wait goes past the quit's one deadline.
class DBManager::WaitBudget
{
public:
    WaitBudget(DBManager& store, Patience patience)
        : store(store)
        , outer(!store.budgetActive)
    {
        if (patience == Patience::Quitting && !store.quitting) {
            store.quitting = true;
            store.quitDeadline = QDeadlineTimer(g_quitBoundMs);
        }
        if (!outer)
            return;
        store.budgetActive = true;
        const int brief = patience == Patience::Retrying ? retryWaitMs : briefWaitMs;
        if (patience == Patience::Starting)
            store.waitDeadline = store.startDeadline;
        else if (!store.quitting)
            store.waitDeadline = QDeadlineTimer(brief);
        else if (patience == Patience::Quitting)
            store.waitDeadline = store.quitDeadline;
        else
            store.waitDeadline = qMin(QDeadlineTimer(brief), store.quitDeadline);
    }
    ~WaitBudget()
    {
        if (outer)
            store.budgetActive = false;
    }
    WaitBudget(const WaitBudget&) = delete;
    WaitBudget& operator=(const WaitBudget&) = delete;

private:
    DBManager& store;
    bool outer;
};

void DBManager::setQuitBound(int ms)
{
    g_quitBoundMs = ms < 0 ? defaultQuitBoundMs : ms;
}

void DBManager::setStartBound(int ms)
{
    g_startBoundMs = ms < 0 ? defaultStartBoundMs : ms;
}

QString DBManager::filePath()
{
    return QFileInfo(QString::fromLatin1(databaseFileName)).absoluteFilePath();
}

DBManager::DBManager(QObject* parent)
    : QObject(parent)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, [this] {
        // An open transaction's commit makes them, or keeps them again.
        if (!transactionOpen)
            writeHeldWrites(Patience::Retrying);
    });
}

DBManager::~DBManager()
{
    closing = true;
    retryTimer.stop();
    // The last chance for what is kept: the quit's settings and rows among
    // them, within what is left of the quit's time.
    if (transactionOpen)
        commitTransaction(Patience::Quitting);
    else if (!pending.isEmpty())
        writeHeldWrites(Patience::Quitting);
    if (!pending.isEmpty() && readOnly)
        qWarning("config.db cannot be written; %lld settings and transfers changed in this run are not kept",
                 qlonglong(pending.size()));
    else if (!pending.isEmpty())
        qWarning("The store could not write %lld settings and transfers to its file; they are lost",
                 qlonglong(pending.size()));
    checkpointAtQuit();
    closeFile();
}

void DBManager::checkpointAtQuit()
{
    if (!db || readOnly || !statementsReady)
        return;
    // The close copies the log into the file only when no other program
    // has the file open; a backup tool that copies config.db alone would
    // then miss the run's rows. A passive copy needs no wait (another
    // program's reader only holds back the pages it still reads); whatever
    // is left is copied once that reader lets go, within the quit's bound.
    int logged = -1;
    int copied = -1;
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    if (rc == SQLITE_OK && logged == copied)
        return;
    WaitBudget budget(*this, Patience::Quitting);
    rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
    if (rc != SQLITE_OK || logged > 0)
        qWarning("The store's log could not be copied into config.db at the quit (SQLite code %d); "
                 "%d of its %d pages are in config.db-wal only",
                 rc, qMax(0, logged - qMax(0, copied)), qMax(0, logged));
}

void DBManager::copyLogOnClose(bool copy)
{
    if (db)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, copy ? 0 : 1, nullptr);
}

void DBManager::closeFile()
{
    // Every statement goes first: the close only releases the file when
    // none is left.
    finalizeStatements();
    sqlite3_close(db);
    db = nullptr;
}

void DBManager::finalizeStatements()
{
    insertDownloadQuery.finalize();
    updateDownloadQuery.finalize();
    deleteDownloadQuery.finalize();
    selectDownloadsQuery.finalize();
    downloadRowQuery.finalize();
    insertUploadQuery.finalize();
    updateUploadQuery.finalize();
    deleteUploadQuery.finalize();
    selectUploadsQuery.finalize();
    setConfigurationQuery.finalize();
    updateDownloadByKeyQuery.finalize();
    updateUploadByKeyQuery.finalize();
    uploadRowQuery.finalize();
    deleteDownloadByKeyQuery.finalize();
    deleteUploadByKeyQuery.finalize();
    renameDownloadQuery.finalize();
    statementsReady = false;
}

bool DBManager::checkResult(bool ok)
{
    if (!ok) {
        qDebug("Some SQL error occured");
        emit sqlErrorOccured(true);
    }
    return ok;
}

int DBManager::openDatabase()
{
    // The file holds the user name and the remembered sign-in: only its
    // owner may read it. The engine would create it with the umask's mode,
    // so an absent file is created here first; an existing one (older
    // versions left it readable by all) loses its group and other bits. The
    // engine gives its journal the mode of the database file.
    const QString fileName = QString::fromLatin1(databaseFileName);
    QFile file(fileName);
    if (!file.exists()) {
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            file.close();
    } else if (QFileInfo(fileName).isFile()) {
        const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner;
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        const QFileDevice::Permissions current = file.permissions();
        if ((current & others) && !file.setPermissions(current & owner))
            qWarning("The store file could not be made private to its owner");
    }

    db = nullptr;
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(databaseFileName.constData(), &connection,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        // The engine hands out a connection even when the open fails; it is
        // of no use and only needs releasing.
        sqlite3_close(connection);
        checkResult(false);
        return result;
    }
    db = connection;
    // Another program writing the file holds it for a moment: wait for it
    // instead of failing at once.
    sqlite3_busy_handler(db, &DBManager::waitForFile, this);
    // Until the file has passed its checks, a close must not copy a log into
    // it (nor remove the log): a damaged file is kept as it was found.
    copyLogOnClose(false);
    // With a write-ahead log, another program's reads (a backup, an indexer)
    // and the client's writes do not hold each other up. Every commit is
    // synced, as with the rollback journal before. A file that is no
    // database says so to the table check that follows. The switch comes
    // once the file has passed its checks: it writes the file's header.
    logPending = true;
    SqliteQuery mode;
    mode.exec(db, "PRAGMA synchronous=FULL;");
    return SQLITE_OK;
}

bool DBManager::switchToLog()
{
    if (!logPending)
        return true;
    // The switch needs a moment when no other program reads the file; it
    // does not wait for one (the start would wait its whole bound for a
    // reader that stays), the next transaction tries again.
    notWaiting = true;
    SqliteQuery mode;
    QString now;
    if (mode.prepare(db, "PRAGMA journal_mode=WAL;") && mode.execute())
        now = mode.value(0).toString().toLower();
    // Refused (another program reads the file just now): the mode it is in.
    if (now.isEmpty() && mode.prepare(db, "PRAGMA journal_mode;") && mode.execute())
        now = mode.value(0).toString().toLower();
    mode.finalize();
    notWaiting = false;
    if (now == QLatin1String("wal")) {
        if (statementsReady)
            qInfo("The store file is in write-ahead-log mode now.");
        logPending = false;
        return true;
    }
    if (now.isEmpty())
        qDebug("The store file's journal mode could not be read now; the next transaction tries the "
               "switch to the write-ahead log again.");
    else
        qDebug("The store file is in journal mode \"%s\" for now; the next transaction that has the file "
               "alone switches it to the write-ahead log.",
               qPrintable(now));
    return false;
}

int DBManager::openReadOnly()
{
    // The folder or the file cannot be written: the file is read as it is.
    // The engine reads a file in write-ahead-log mode through its log and
    // the log's index, which it cannot make in a folder it cannot write;
    // there it reads the file as unchanging (a closed client's file has
    // everything in it, its log empty or gone).
    const QString absolute = filePath();
    QByteArray uri = QUrl::fromLocalFile(absolute).toEncoded();
    int result = SQLITE_CANTOPEN;
    for (const char* mode : {"?mode=ro", "?immutable=1"}) {
        sqlite3* connection = nullptr;
        result = sqlite3_open_v2((uri + mode).constData(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                 nullptr);
        if (result == SQLITE_OK) {
            sqlite3_busy_handler(connection, &DBManager::waitForFile, this);
            sqlite3_stmt* probe = nullptr;
            result = sqlite3_prepare_v2(connection, "SELECT count(*) FROM sqlite_master;", -1, &probe, nullptr);
            if (result == SQLITE_OK)
                result = sqlite3_step(probe) == SQLITE_ROW ? SQLITE_OK : sqlite3_extended_errcode(connection);
            sqlite3_finalize(probe);
        }
        if (result == SQLITE_OK) {
            db = connection;
            qDebug("The store file cannot be written; it is read as it is (%s).", mode + 1);
            return SQLITE_OK;
        }
        sqlite3_close(connection);
        // Only a log the engine cannot open calls for the second way.
        if ((result & 0xff) != SQLITE_CANTOPEN)
            break;
    }
    checkResult(false);
    return result;
}

int DBManager::waitForFile(void* context, int attempts)
{
    auto* store = static_cast<DBManager*>(context);
    if (store->notWaiting)
        return 0;
    if (!store->budgetActive && attempts == 0)
        store->episodeDeadline = QDeadlineTimer(briefWaitMs);
    const QDeadlineTimer& deadline = store->budgetActive ? store->waitDeadline : store->episodeDeadline;
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
        return 0;
    // Short naps: the lock is taken soon after the other program lets go.
    sqlite3_sleep(int(qMin<qint64>(left, attempts < 10 ? 1 : 5)));
    return 1;
}

bool DBManager::initialize()
{
    // Called again after a start that could not have the file: from the
    // beginning, with a bound of its own.
    closeFile();
    configurationCache.clear();
    settingsRead = false;
    readOnly = false;
    logPending = false;
    storedDownloads.clear();
    storedUploads.clear();
    startDeadline = QDeadlineTimer(g_startBoundMs);
    WaitBudget budget(*this, Patience::Starting);
    start = openAndCheck();
    if (start != StartState::Ready && start != StartState::ReadOnly) {
        if (start == StartState::Busy)
            qWarning("config.db is held by another program; the store could not read it within %d ms",
                     g_startBoundMs);
        closeFile();
        return false;
    }
    return true;
}

DBManager::StartState DBManager::openAndCheck()
{
    const QString fileName = QString::fromLatin1(databaseFileName);
    const QFileInfo file(fileName);
    if (file.exists() && !file.isFile()) {
        checkResult(false);
        return StartState::Unusable;
    }
    // Only a folder the client can write takes the journal, the log and a
    // new file; only a file it can write takes the run's changes. (The
    // check follows the file system: an immutable file or a read-only mount
    // counts as not writable for root too.)
    readOnly = !QFileInfo(file.absolutePath()).isWritable() || (file.exists() && !file.isWritable());
    if (readOnly && !file.exists()) {
        checkResult(false);
        return StartState::Unusable;
    }
    // A file that does not begin as every database file does is never handed to the
    // engine for writing: it would remove a journal or log beside it that it
    // cannot read, which belongs with the file.
    QFile head(fileName);
    if (!readOnly && file.size() > 0 && head.open(QIODevice::ReadOnly)
        && head.read(16) != QByteArray("SQLite format 3", 16)) {
        qWarning("config.db is not a database file");
        if (!replaceDamaged())
            return failedStart(lastFailure);
        return readyAfterChecks();
    }
    head.close();
    const int opened = readOnly ? openReadOnly() : openDatabase();
    if (opened != SQLITE_OK && !(damageCode(opened) && !readOnly))
        return failedStart(opened);
    // The engine's code of the step that failed last.
    const auto engineCode = [this] { return db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN; };

    TableCheck check = opened == SQLITE_OK ? checkTables() : TableCheck::Damaged;
    if (check == TableCheck::Complete)
        check = checkColumns();
    if (check == TableCheck::Complete)
        check = checkIntegrity();
    switch (check) {
    case TableCheck::Complete:
        break;
    case TableCheck::NoTables:
        // A new file (or one with none of the store's tables): they are
        // made in it, and whatever else it holds stays.
        qDebug("DB has to be renewed.");
        if (readOnly || !checkResult(createDatabase()))
            return failedStart(engineCode());
        break;
    case TableCheck::Damaged:
        if (readOnly) {
            // It cannot be moved aside: what reads is shown.
            qWarning("The store file is damaged and cannot be replaced in a folder the client cannot write");
            break;
        }
        if (!replaceDamaged())
            return failedStart(lastFailure);
        break;
    case TableCheck::Unreadable:
        // Busy, locked or unreadable for now: replacing it would throw away
        // the user's lists and settings over what may be a passing fault.
        qDebug("The store file could not be read and is left as it is.");
        checkResult(false);
        return failedStart(lastFailure);
    }
    return readyAfterChecks();
}

DBManager::StartState DBManager::readyAfterChecks()
{
    const auto engineCode = [this] { return db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN; };
    copyLogOnClose(true);
    if (!readOnly) {
        switchToLog();
        ensurePairIndexes();
    }
    if (!statementsReady && !prepareStatements())
        return failedStart(engineCode());
    if (!readSettings())
        return failedStart(engineCode());
    return readOnly ? StartState::ReadOnly : StartState::Ready;
}

DBManager::StartState DBManager::failedStart(int code) const
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StartState::Busy;
    default:
        return StartState::Unusable;
    }
}

void DBManager::goOnWithoutFile()
{
    closeFile();
    pending.clear();
    retryTimer.stop();
    readOnly = false;
    start = StartState::Left;
    qWarning("The store goes on without config.db in this run: nothing is read from it or written to it, "
             "and the run's changes to the lists and settings are not kept");
}

void DBManager::ensurePairIndexes()
{
    // A transfer is looked up by its pair whenever a row is inserted,
    // updated without a key or deleted: without an index every such look-up
    // reads the whole table, and adding or removing many rows takes time
    // with the square of the list's length. Files of earlier versions get
    // the indexes at their first start; those versions read and write the
    // tables as before, the engine keeping the indexes up to date. Not
    // unique: a file may hold a pair twice, and keeps both rows. Without
    // them (a read-only file) every statement still works, only slower.
    const char* const statements[] = {
        "CREATE INDEX IF NOT EXISTS downloads_pair ON downloads(file_name, file_path);",
        "CREATE INDEX IF NOT EXISTS uploads_pair ON uploads(file_name, file_path);",
    };
    SqliteQuery query;
    for (const char* sql : statements) {
        if (!query.exec(db, QByteArray(sql)))
            qDebug("The store's pair index could not be made; look-ups read the whole table.");
    }
}

bool DBManager::prepareStatements()
{
    struct Statement {
        SqliteQuery& query;
        const char* sql;
    };
    const Statement statements[] = {
        {insertDownloadQuery,
         "INSERT INTO downloads(row, status, file_name, file_size, downloaded, file_path, "
         "original_url, url, error_text) VALUES (?,?,?,?,?,?,?,?,?);"},
        {updateDownloadQuery,
         "UPDATE downloads SET row = ?, status = ?, downloaded = ?, error_text = ? "
         "WHERE file_name = ? AND file_path = ?;"},
        {deleteDownloadQuery, "DELETE FROM downloads WHERE file_name = ? AND file_path = ?;"},
        {selectDownloadsQuery,
         "SELECT row, status, file_name, file_size, downloaded, file_path, original_url, url, "
         "error_text, rowid FROM downloads ORDER BY row;"},
        {downloadRowQuery, "SELECT rowid FROM downloads WHERE file_name = ? AND file_path = ?;"},
        {insertUploadQuery,
         "INSERT INTO uploads(row, status, file_name, file_size, file_path, newUrl, error_text) "
         "VALUES (?,?,?,?,?,?,?);"},
        {updateUploadQuery,
         "UPDATE uploads SET row = ?, status = ?, newUrl = ?, error_text = ? "
         "WHERE file_name = ? AND file_path = ?"},
        {deleteUploadQuery, "DELETE FROM uploads WHERE file_name = ? AND file_path = ?;"},
        {selectUploadsQuery,
         "SELECT row, status, file_name, file_size, file_path, newUrl, error_text, rowid "
         "FROM uploads ORDER BY row;"},
        {setConfigurationQuery, "INSERT OR REPLACE INTO configurations (name, value) VALUES (?, ?);"},
        // The row of a known key, as long as it still holds the record's
        // pair: a key that names another row by now changes nothing.
        {updateDownloadByKeyQuery,
         "UPDATE downloads SET row = ?, status = ?, downloaded = ?, error_text = ? "
         "WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
        {updateUploadByKeyQuery,
         "UPDATE uploads SET row = ?, status = ?, newUrl = ?, error_text = ? "
         "WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
        {uploadRowQuery, "SELECT rowid FROM uploads WHERE file_name = ? AND file_path = ?;"},
        {deleteDownloadByKeyQuery, "DELETE FROM downloads WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
        {deleteUploadByKeyQuery, "DELETE FROM uploads WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
        {renameDownloadQuery,
         "UPDATE downloads SET file_name = ? WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
    };
    for (const Statement& statement : statements) {
        if (!statement.query.prepare(db, QByteArray(statement.sql)))
            return false;
    }
    statementsReady = true;
    return true;
}

bool DBManager::purgeFreePages()
{
    // The rebuild needs the file to itself, and kept writes go first.
    if (transactionOpen || !writeHeldWrites(Patience::Brief))
        return checkResult(false);
    // The rebuild numbers the rows of the transfer tables anew, closing the
    // gaps that deleted rows left; the records of the lists hold the old
    // keys, so the rows get them back.
    QStringList downloadPairs;
    QStringList uploadPairs;
    const QList<qint64> downloadKeys = rowKeys("downloads", &downloadPairs);
    const QList<qint64> uploadKeys = rowKeys("uploads", &uploadPairs);

    // The engine refuses to rebuild the file while a statement is part-way
    // through its rows: release them all, then compile them again.
    finalizeStatements();
    SqliteQuery vacuum;
    const bool purged = checkResult(vacuum.exec(db, "VACUUM;"));
    vacuum.finalize();
    const bool compiled = prepareStatements();

    if (purged) {
        if (!restoreRowKeys("downloads", downloadKeys, downloadPairs))
            storedDownloads.clear();
        if (!restoreRowKeys("uploads", uploadKeys, uploadPairs))
            storedUploads.clear();
    }
    // The log still holds the pages of before the rebuild: they are copied
    // into the file and the log emptied, so that nothing of them lingers.
    // Another program's read of an older view makes the copy wait for it.
    bool emptied = true;
    if (purged) {
        SqliteQuery checkpoint;
        emptied = checkpoint.exec(db, "PRAGMA wal_checkpoint(TRUNCATE);") && checkpoint.value(0).toInt() == 0;
        checkpoint.reset();
        if (!emptied)
            qDebug("The store's log could not be emptied after the rebuild.");
    }
    return checkResult(purged && compiled && emptied);
}

QList<qint64> DBManager::rowKeys(const QByteArray& table, QStringList* pairs)
{
    QList<qint64> keys;
    SqliteQuery query;
    if (!query.prepare(db, "SELECT rowid, file_name, file_path FROM " + table + " ORDER BY rowid;")
        || !query.execute())
        return keys;
    while (query.next()) {
        keys.append(query.value(0).toLongLong());
        pairs->append(query.value(1).toString() + QLatin1Char('\n') + query.value(2).toString());
    }
    return keys;
}

bool DBManager::restoreRowKeys(const QByteArray& table, const QList<qint64>& keys, const QStringList& pairs)
{
    QStringList pairsNow;
    const QList<qint64> keysNow = rowKeys(table, &pairsNow);
    if (keysNow == keys)
        return true;
    // The rebuild copies the rows in key order; only then is the n-th row
    // now the n-th row before.
    if (pairsNow != pairs)
        return false;
    if (!beginTransaction())
        return false;
    SqliteQuery move;
    bool ok = move.prepare(db, "UPDATE " + table + " SET rowid = ? WHERE rowid = ?;");
    // The new keys are the old ones with the gaps closed, each at most its
    // old value: moving the last row first never meets a key in use.
    for (qsizetype i = keys.size() - 1; ok && i >= 0; --i) {
        if (keys.at(i) != keysNow.at(i))
            ok = run(move, {integer(keys.at(i)), integer(keysNow.at(i))});
    }
    move.finalize();
    if (!ok) {
        rollbackTransaction();
        return false;
    }
    return commitTransaction();
}

bool DBManager::damageCode(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

DBManager::TableCheck DBManager::checkTables()
{
    SqliteQuery query;
    QStringList tables;
    int failure = 0;
    if (!query.prepare(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;")) {
        failure = query.lastError();
    } else if (!query.execute()) {
        failure = query.lastError();
    } else {
        while (query.next())
            tables << query.value(0).toString();
        failure = query.lastError();
    }
    query.finalize();

    lastFailure = failure;
    if (failure != 0)
        return damageCode(failure) ? TableCheck::Damaged : TableCheck::Unreadable;
    // The engine takes table names in any letter case.
    int found = 0;
    for (int i = 0; i < StoreTables::count; ++i)
        found += tables.contains(QLatin1String(StoreTables::at(i).name), Qt::CaseInsensitive) ? 1 : 0;
    if (found == 0)
        return TableCheck::NoTables;
    // Some of them gone: the others hold the user's lists and settings.
    return found == StoreTables::count ? TableCheck::Complete : TableCheck::Damaged;
}

DBManager::TableCheck DBManager::checkColumns()
{
    // A table without a column of the store's statements fails every
    // compile of them, at every start.
    for (int i = 0; i < StoreTables::count; ++i) {
        const StoreTables::Table& table = StoreTables::at(i);
        SqliteQuery info;
        QStringList present;
        if (info.prepare(db, "PRAGMA table_info(\"" + QByteArray(table.name) + "\");") && info.execute()) {
            while (info.next())
                present << info.value(1).toString();
        }
        lastFailure = info.lastError();
        if (lastFailure != 0)
            return damageCode(lastFailure) ? TableCheck::Damaged : TableCheck::Unreadable;
        for (const DamagedFile::Column& column : table.columns) {
            if (!present.contains(QLatin1String(column.name), Qt::CaseInsensitive)) {
                qWarning("The store file's table %s has no column %s", table.name, column.name);
                return TableCheck::Damaged;
            }
        }
    }
    return TableCheck::Complete;
}

DBManager::TableCheck DBManager::checkIntegrity()
{
    // The table check reads only the schema: damaged pages of the lists
    // would show as an empty list and refuse every write, at every start.
    // The quick check reads every page once (milliseconds at 10,000 rows).
    SqliteQuery check;
    QStringList problems;
    if (check.prepare(db, "PRAGMA quick_check;") && check.execute()) {
        while (check.next()) {
            const QString line = check.value(0).toString();
            if (line != QLatin1String("ok"))
                problems << line;
        }
    }
    lastFailure = check.lastError();
    if (lastFailure != 0)
        return damageCode(lastFailure) ? TableCheck::Damaged : TableCheck::Unreadable;
    if (problems.isEmpty())
        return TableCheck::Complete;
    qWarning("The store file failed its integrity check: %s", qPrintable(problems.first()));
    return TableCheck::Damaged;
}

bool DBManager::replaceDamaged()
{
    if (replacing || readOnly)
        return false;
    replacing = true;
    qDebug("DB has to be renewed.");
    copyLogOnClose(false);
    closeFile();
    storedDownloads.clear();
    storedUploads.clear();
    QString kept;
    bool ok = setAsideDamaged(&kept);
    if (ok)
        ok = openDatabase() == SQLITE_OK;
    if (ok) {
        // All of the new file at once: a crash part-way leaves no half.
        SqliteQuery begin;
        ok = begin.exec(db, "BEGIN IMMEDIATE;") && createDatabase();
        if (ok)
            carryOver(kept);
        ok = ok && endTransaction("COMMIT;");
        if (!ok && db && sqlite3_get_autocommit(db) == 0)
            endTransaction("ROLLBACK;");
    }
    if (ok)
        switchToLog();
    ok = checkResult(ok) && prepareStatements();
    damageFound = 0;
    // What the settings cache knew came from the damaged file: read anew.
    settingsRead = false;
    if (ok)
        readSettings();
    replacing = false;
    return ok;
}

void DBManager::carryOver(const QString& keptName)
{
    DamagedFile damaged(keptName);
    if (!damaged.isOpen()) {
        qWarning("Nothing could be read from the damaged store file %s; it is kept as it is",
                 qPrintable(keptName));
        return;
    }
    QStringList counts;
    for (int i = 0; i < StoreTables::carried; ++i) {
        const StoreTables::Table& table = StoreTables::at(i);
        const bool settings = i == 0;
        DamagedFile::Copied copied = damaged.copyTable(db, table.name, table.columns,
                                                       settings ? "INSERT OR REPLACE" : "INSERT", !settings);
        // The tree did not lead to every row: the rest are looked for page
        // by page (a setting found there replaces a default only where the
        // tree gave none).
        if (copied.unread || copied.leftBehind > 0 || copied.tailLost)
            damaged.copyFromPages(db, table.name, table.columns, table.shape,
                                  settings && copied.rows == 0 ? "INSERT OR REPLACE" : "INSERT OR IGNORE", !settings,
                                  &copied);
        QString count = QStringLiteral("%1: %2 carried over").arg(QLatin1String(table.name)).arg(copied.rows);
        if (copied.foundOnPages > 0)
            count += QStringLiteral(" (%1 of them found page by page)").arg(copied.foundOnPages);
        if (copied.unread)
            count += QStringLiteral(", none could be read");
        if (copied.leftBehind > 0)
            count += QStringLiteral(", up to %1 left behind").arg(copied.leftBehind);
        if (copied.tailLost)
            count += QStringLiteral(", the rows after the last that read left behind");
        counts << count;
    }
    qWarning("From the damaged store file %s, %s", qPrintable(keptName), qPrintable(counts.join(QLatin1String("; "))));
}

bool DBManager::replaceIfDamaged(int code)
{
    if (code == 0)
        code = damageFound;
    if (!damageCode(code) || transactionOpen || sqlTransaction || replacing || readOnly)
        return false;
    qWarning("The store file is damaged (SQLite code %d)", code);
    return replaceDamaged();
}

bool DBManager::setAsideDamaged(QString* keptName)
{
    // The damaged file still holds the user's lists and settings, and maybe
    // much of them can be read back by hand: it is renamed, never removed,
    // and never put over an earlier one (a second damage within the same
    // second gets a number).
    const QString fileName = QString::fromLatin1(databaseFileName);
    const QString base = fileName + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const auto taken = [](const QString& name) {
        if (QFileInfo::exists(name))
            return true;
        for (const char* suffix : companionSuffixes) {
            if (QFileInfo::exists(name + QLatin1String(suffix)))
                return true;
        }
        return false;
    };
    QString kept = base;
    for (int n = 2; taken(kept); ++n)
        kept = base + QLatin1Char('-') + QString::number(n);

    // An empty log (the engine makes one as it opens such a file) holds
    // nothing, and its index nothing but what the log holds.
    const QString log = fileName + QLatin1String("-wal");
    if (QFileInfo(log).isFile() && QFileInfo(log).size() == 0 && QFile::remove(log))
        QFile::remove(fileName + QLatin1String("-shm"));

    // It holds the user name and the remembered sign-in like the store
    // itself: only its owner may read it, and so its journal and log.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The journal and the log go first and under the matching names, so
    // that the engine finds them beside the kept file and never plays them
    // back into the new one; when one cannot be moved, the file stays where
    // it is.
    for (const char* suffix : companionSuffixes) {
        const QString companion = fileName + QLatin1String(suffix);
        if (!QFileInfo::exists(companion))
            continue;
        const QString keptCompanion = kept + QLatin1String(suffix);
        if (!checkResult(QFile::rename(companion, keptCompanion)))
            return false;
        if (!QFile::setPermissions(keptCompanion, ownerOnly))
            qWarning("The damaged store file's journal could not be made private to its owner");
    }
    if (!checkResult(QFile::rename(fileName, kept)))
        return false;
    if (!QFile::setPermissions(kept, ownerOnly))
        qWarning("The damaged store file could not be made private to its owner");
    qDebug("The store file is damaged; it is kept as %s and a new one is made.",
           qPrintable(kept));
    *keptName = kept;
    return true;
}

bool DBManager::createDatabase()
{
    SqliteQuery query;
    for (const char* sql : StoreTables::create) {
        if (!query.exec(db, QByteArray(sql)))
            return false;
    }
    const char* const statements[] = {
        "INSERT INTO statuses (id, name) VALUES (0, 'CREATING')",
        "INSERT INTO statuses (id, name) VALUES (1, 'RUNNING')",
        "INSERT INTO statuses (id, name) VALUES (2, 'READY')",
        "INSERT INTO statuses (id, name) VALUES (3, 'PAUSED')",
        "INSERT INTO statuses (id, name) VALUES (4, 'STOPPED')",
        "INSERT INTO statuses (id, name) VALUES (5, 'FINISHED')",
        "INSERT INTO statuses (id, name) VALUES (6, 'ERROR')",
    };
    for (const char* sql : statements) {
        if (!query.exec(db, QByteArray(sql)))
            return false;
    }

    struct Default {
        ConfigurationKey key;
        QString value;
    };
    const Default defaults[] = {
        {DOWNLOAD_FOLDER, QDir::homePath() + QLatin1String("/Downloads/")},
        {AUTOLOGIN, QStringLiteral("0")},
        {SEARCH_THUMBNAILS_VIEW, QStringLiteral("1")},
        {DOWNLOAD_AUTOSTART, QStringLiteral("1")},
        {UPLOAD_AUTOSTART, QStringLiteral("1")},
        {DOWNLOAD_WARNCANCEL, QStringLiteral("1")},
        {UPLOAD_WARNCANCEL, QStringLiteral("1")},
        {DOWNLOAD_MAXSIMULTANEOUS, QStringLiteral("5")},
    };
    for (const Default& entry : defaults) {
        // Bound, never pasted into the text: the home folder may hold
        // apostrophes or any other character.
        if (!query.prepare(db, "INSERT INTO configurations (name, value) VALUES (?, ?);"))
            return false;
        if (!bindAll(query, {keyName(entry.key), entry.value}))
            return false;
        if (!query.execute())
            return false;
    }
    return true;
}

bool DBManager::migrateConfiguration()
{
    // Nothing to rename (the settings are read at the start, all of them):
    // no write, which another program's lock would hold up.
    if (db && settingsRead && !oldNamesSeen)
        return true;
    if (readOnly)
        return false;
    SqliteQuery query;
    const char* const renames[] = {
        "UPDATE configurations SET name = 'DOWNLOAD_AUTOSTART' where name = 'AUTODOWNLOAD'",
        "UPDATE configurations SET name = 'UPLOAD_AUTOSTART' where name = 'AUTOUPLOAD'",
        "UPDATE configurations SET name = 'SEARCH_THUMBNAILS_VIEW' where name = 'THUMBNAILS_VIEW'",
    };
    bool renamed = true;
    for (const char* sql : renames) {
        if (!query.exec(db, QByteArray(sql))) {
            renamed = false;
            break;
        }
    }
    query.finalize();
    // The settings are read again under their current names.
    settingsRead = false;
    readSettings();
    return renamed;
}

bool DBManager::bindAll(SqliteQuery& query, std::initializer_list<QVariant> values)
{
    // Any failed bind stops the operation before it runs: running it would
    // write (or match) a value left over from an earlier call.
    int index = 0;
    for (const QVariant& value : values) {
        if (!query.bind(index++, value))
            return false;
    }
    return true;
}

bool DBManager::run(SqliteQuery& query, std::initializer_list<QVariant> values)
{
    lastFailure = 0;
    if (!bindAll(query, values)) {
        lastFailure = query.lastError() != 0 ? query.lastError() : SQLITE_MISUSE;
        return checkResult(false);
    }
    if (query.execute())
        return true;
    lastFailure = query.lastError() != 0 ? query.lastError() : SQLITE_ERROR;
    noteDamage(lastFailure);
    return checkResult(false);
}

void DBManager::noteDamage(int code)
{
    if (damageCode(code))
        damageFound = code;
}

DBManager::Outcome DBManager::failure() const
{
    return passingFault(lastFailure) ? Outcome::Passing : Outcome::Refused;
}

// ---------------------------------------------------------------------------
// The way of every write: kept as wanted state, and made in a transaction

bool DBManager::usable() const
{
    return db && statementsReady;
}

DBManager::Outcome DBManager::write(const std::function<void()>& keep, const std::function<Outcome()>& make)
{
    if (!usable()) {
        // Nothing would ever make it: there is no file to write to.
        checkResult(false);
        return Outcome::Refused;
    }
    if (readOnly) {
        // The run goes on with what it asked for; the file never gets it.
        keep();
        return Outcome::Passing;
    }
    if (sqlTransaction && engineRolledBack())
        loseTransaction(SQLITE_ABORT);
    if (transactionOpen && !sqlTransaction) {
        // The caller's transaction could not have the file: what it writes
        // is kept, and its commit makes it all together.
        keep();
        return Outcome::Passing;
    }
    const bool ownTransaction = !transactionOpen;
    if (ownTransaction && !mayTryNow(Patience::Brief)) {
        // The file could not be had a moment ago: this joins what is kept,
        // without another wait of the window, until the next try.
        keep();
        return Outcome::Passing;
    }
    WaitBudget budget(*this, Patience::Brief);
    if (ownTransaction && !openSql()) {
        keep();
        scheduleRetry();
        return Outcome::Passing;
    }
    // Kept first, made second: should the making fail, the wish is kept
    // already; while the engine's transaction is open, everything kept is
    // in it.
    keep();
    const Outcome outcome = make();
    if (outcome == Outcome::Passing || engineRolledBack()) {
        const int failed = lastFailure;
        loseTransaction(failed);
        // Kept already: the new file gets it.
        if (ownTransaction && replaceIfDamaged(failed))
            writeHeldWrites(Patience::Brief);
        return Outcome::Passing;
    }
    if (outcome == Outcome::Refused)
        qWarning("The store's file refused a write (SQLite code %d); it is dropped", lastFailure);
    if (!ownTransaction)
        return outcome;
    if (!commitSql()) {
        const int failed = lastFailure;
        loseTransaction(failed);
        if (replaceIfDamaged(failed))
            writeHeldWrites(Patience::Brief);
        return Outcome::Passing;
    }
    return outcome;
}

bool DBManager::openSql()
{
    // Between two transactions of its own the client holds nothing: the
    // moment to switch a file that is still in rollback-journal mode.
    switchToLog();
    if (!endTransaction("BEGIN IMMEDIATE;"))
        return false;
    sqlTransaction = true;
    changesAtBegin = sqlite3_total_changes64(db);
    keptInTransaction = 0;
    storedDownloads.beginTransaction();
    storedUploads.beginTransaction();
    if (pending.isEmpty())
        return true;
    // What was kept goes first; the writes that follow come after it.
    if (writePending() == Outcome::Done)
        return true;
    undoSql();
    return false;
}

DBManager::Outcome DBManager::writePending()
{
    const qsizetype kept = pending.size();
    const auto made = [this](Outcome outcome) {
        if (outcome == Outcome::Refused && !engineRolledBack()) {
            qWarning("A kept write of the store was refused (SQLite code %d) and is dropped", lastFailure);
            return true;
        }
        return outcome == Outcome::Done;
    };
    const QMap<int, QString>& settings = pending.allSettings();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        if (!made(writeSetting(it.key(), it.value())))
            return Outcome::Passing;
    }
    for (const bool uploads : {false, true}) {
        for (const PendingChanges::Rows& wish : pending.allRows(uploads)) {
            if (!made(writeRows(uploads, wish)))
                return Outcome::Passing;
        }
    }
    keptInTransaction = kept;
    return Outcome::Done;
}

DBManager::Outcome DBManager::writeRows(bool uploads, const PendingChanges::Rows& wish)
{
    if (wish.remove) {
        TransferInfo keyed;
        keyed.fileName = wish.fileName;
        keyed.filePath = wish.filePath;
        keyed.storeId = wish.removeKey;
        const Outcome removed = writeDeleteRecord(uploads, keyed);
        if (removed != Outcome::Done)
            return removed;
    }
    if (wish.update) {
        const Outcome updated = writeUpdate(uploads, *wish.update);
        if (updated != Outcome::Done)
            return updated;
    }
    if (!wish.insert)
        return Outcome::Done;
    TransferInfo row = *wish.insert;
    if (!uploads)
        return writeInsertDownload(row);
    // Made again after a commit in doubt, the insert must not give the
    // upload a second row.
    bool exists = false;
    fileHasRow(true, row, &exists);
    if (lastFailure != 0)
        return failure();
    return exists ? Outcome::Done : writeInsertUpload(row);
}

void DBManager::loseTransaction(int code)
{
    undoSql();
    if (pending.isEmpty())
        return;
    reportKept(code);
    scheduleRetry();
}

void DBManager::reportKept(int code) const
{
    qWarning("The store could not write to its file (SQLite code %d); %lld settings and transfers are kept "
             "and written later",
             code, qlonglong(pending.size()));
}

void DBManager::scheduleRetry()
{
    // Not while the store closes: its destructor makes the last attempt,
    // and the event loop may be gone by then. A file that cannot be written
    // never will be in this run.
    if (closing || readOnly || pending.isEmpty() || retryTimer.isActive())
        return;
    retryDelayMs = retryDelayMs == 0 ? firstRetryMs : qMin(retryDelayMs * 2, longestRetryMs);
    retryTimer.start(retryDelayMs);
}

bool DBManager::writeHeldWrites(Patience patience)
{
    if (pending.isEmpty())
        return true;
    if (transactionOpen || sqlTransaction || !usable() || readOnly)
        return false;
    WaitBudget budget(*this, patience);
    retryTimer.stop();
    bool replaced = false;
    for (;;) {
        if (openSql() && commitSql())
            return true;
        undoSql();
        // A damaged file is replaced once, and the writes go into the new one.
        if (!replaced && damageCode(lastFailure)) {
            const int failed = lastFailure;
            replaced = true;
            if (replaceIfDamaged(failed))
                continue;
            lastFailure = failed;
        }
        // A full disk or an I/O fault does not wait in the engine's busy
        // handler: the quit tries again, within the same bound as its waits
        // for another program.
        const qint64 left = waitDeadline.remainingTime();
        if (patience != Patience::Quitting || !passingFault(lastFailure) || left <= 0)
            break;
        sqlite3_sleep(int(qMin<qint64>(left, quitRetryMs)));
    }
    reportKept(lastFailure);
    scheduleRetry();
    return false;
}

QString DBManager::getConfiguration(int key)
{
    if (!validKey(key))
        return QString();
    if (const std::optional<QString> kept = pending.setting(key))
        return *kept;
    readSettings();
    // A failed read keeps the last value known; a key without a row is empty.
    return configurationCache.value(key, QLatin1String(""));
}

bool DBManager::readSettings()
{
    if (settingsRead)
        return true;
    if (!db)
        return false;
    // All at once: a read that fails later on (another program holding the
    // file) can then never pass for an empty value.
    SqliteQuery query;
    if (!query.prepare(db, "SELECT name, value FROM configurations;") || !query.execute())
        return checkResult(false);
    QHash<QString, int> keys;
    for (int key = 0; key < configurationKeyCount; ++key)
        keys.insert(keyName(key), key);
    QMap<int, QString> values;
    bool oldNames = false;
    while (query.next()) {
        const QString name = query.value(0).toString();
        const auto key = keys.constFind(name);
        if (key == keys.constEnd()) {
            for (const char* old : oldKeyNames)
                oldNames = oldNames || name == QLatin1String(old);
            continue;
        }
        const QString value = query.value(1).toString();
        values.insert(key.value(), value.isNull() ? QLatin1String("") : value);
    }
    if (query.lastError() != 0)
        return checkResult(false);
    configurationCache = values;
    oldNamesSeen = oldNames;
    settingsRead = true;
    return true;
}

bool DBManager::setConfiguration(int key, const QString& value)
{
    if (!validKey(key))
        return false;
    if (const std::optional<QString> kept = pending.setting(key)) {
        // In the engine's open transaction, or still waiting for the file.
        if (*kept == value)
            return transactionOpen && sqlTransaction;
    } else if (readSettings() && configurationCache.value(key) == value) {
        // The file holds it already (or, for an empty value, holds nothing).
        return true;
    }
    const Outcome outcome = write([this, key, value] { pending.setSetting(key, value); },
                                  [this, key, value] { return writeSetting(key, value); });
    return outcome == Outcome::Done;
}

DBManager::Outcome DBManager::writeSetting(int key, const QString& value)
{
    if (!run(setConfigurationQuery, {keyName(key), value}))
        return failure();
    return Outcome::Done;
}

bool DBManager::configurationExists(int key)
{
    if (!validKey(key))
        return false;
    if (pending.setting(key))
        return true;
    readSettings();
    return configurationCache.contains(key);
}

bool DBManager::beginTransaction(Patience patience)
{
    if (transactionOpen)
        return false;
    scopeStart = pending;
    transactionOpen = true;
    if (!usable() || readOnly || !mayTryNow(patience))
        return true;
    WaitBudget budget(*this, patience);
    // Without the file (another program writing it), the scope's writes are
    // kept, and its commit tries again.
    openSql();
    return true;
}

bool DBManager::commitTransaction(Patience patience)
{
    if (!transactionOpen)
        return true;
    transactionOpen = false;
    scopeStart.clear();
    WaitBudget budget(*this, patience);
    if (sqlTransaction) {
        if (commitSql())
            return true;
        undoSql();
    }
    // A damaged file met in the transaction is replaced now, and what the
    // transaction wrote goes into the new one.
    if (!(damageFound != 0 && replaceIfDamaged(damageFound)) && !mayTryNow(patience))
        return pending.isEmpty();
    return writeHeldWrites(patience);
}

bool DBManager::mayTryNow(Patience patience) const
{
    // Everyday writes leave the next try to the retry; the quit's try now.
    return patience == Patience::Quitting || !retryTimer.isActive();
}

void DBManager::rollbackTransaction()
{
    if (!transactionOpen)
        return;
    transactionOpen = false;
    if (sqlTransaction)
        undoSql();
    // The wishes of before the scope stay kept; the scope's own go.
    pending = scopeStart;
    scopeStart.clear();
    scheduleRetry();
}

bool DBManager::engineRolledBack() const
{
    return sqlTransaction && db && sqlite3_get_autocommit(db) != 0;
}

bool DBManager::commitSql()
{
    if (!endTransaction("COMMIT;"))
        return false;
    sqlTransaction = false;
    if (sqlite3_total_changes64(db) != changesAtBegin)
        ++changingCommits;
    if (keptInTransaction > 0)
        qInfo("The store wrote %lld kept settings and transfers to its file", qlonglong(keptInTransaction));
    keptInTransaction = 0;
    storedDownloads.commitTransaction();
    storedUploads.commitTransaction();
    // The file holds all that was kept now.
    const QMap<int, QString>& settings = pending.allSettings();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        configurationCache.insert(it.key(), it.value());
    pending.clear();
    retryTimer.stop();
    retryDelayMs = 0;
    return true;
}

void DBManager::undoSql()
{
    // The engine may have rolled back by itself already; a failed commit
    // may leave the transaction open.
    const int failed = lastFailure;
    if (sqlTransaction && db && sqlite3_get_autocommit(db) == 0)
        endTransaction("ROLLBACK;");
    lastFailure = failed;
    sqlTransaction = false;
    storedDownloads.rollbackTransaction();
    storedUploads.rollbackTransaction();
}

bool DBManager::endTransaction(const char* sql)
{
    SqliteQuery end;
    lastFailure = 0;
    if (end.exec(db, QByteArray(sql)))
        return true;
    lastFailure = end.lastError() != 0 ? end.lastError() : SQLITE_ERROR;
    noteDamage(lastFailure);
    return checkResult(false);
}

qint64 DBManager::fileHasRow(bool uploads, const TransferInfo& info, bool* found, qint64 except)
{
    *found = false;
    SqliteQuery& query = uploads ? uploadRowQuery : downloadRowQuery;
    if (!run(query, {info.fileName, info.filePath}))
        return 0;
    qint64 key = 0;
    while (query.next()) {
        const qint64 rowKey = query.value(0).toLongLong();
        if (except > 0 && rowKey == except)
            continue;
        *found = true;
        key = rowKey;
        break;
    }
    // A statement left on a row holds a read of the file open: another
    // program could never write it, and this connection's next write would
    // meet its own old view of the file.
    query.reset();
    if (query.lastError() != 0)
        lastFailure = query.lastError();
    noteDamage(lastFailure);
    return key > 0 ? key : 0;
}

qint64 DBManager::insertedRowId()
{
    // Automatic keys start at 1; a row of a hand-edited file may hold any
    // other, and is then found by its pair.
    const qint64 key = sqlite3_last_insert_rowid(db);
    return key > 0 ? key : 0;
}

std::optional<bool> DBManager::fileAnswer(bool uploads, const TransferInfo& info)
{
    if (!pending.insertNeedsFile(uploads, info.fileName, info.filePath))
        return std::nullopt;
    bool exists = false;
    fileHasRow(uploads, info, &exists);
    if (lastFailure != 0)
        return std::nullopt;
    return exists;
}

bool DBManager::insertDownload(const TransferInfo& info)
{
    TransferInfo copy = info;
    return insertDownload(copy);
}

bool DBManager::insertDownload(TransferInfo& info)
{
    TransferInfo made = info;
    const Outcome outcome = write([this, &info] { pending.insertRow(false, info, fileAnswer(false, info)); },
                                  [this, &made] { return writeInsertDownload(made); });
    // A kept insert gives no key: the row is found by its pair.
    info.storeId = outcome == Outcome::Done ? made.storeId : 0;
    return outcome == Outcome::Done;
}

DBManager::Outcome DBManager::writeInsertDownload(TransferInfo& info)
{
    bool exists = false;
    const qint64 existing = fileHasRow(false, info, &exists);
    if (lastFailure != 0)
        return failure();
    if (exists) {
        // The row that is there stays as it is, and is this record's row.
        info.storeId = existing;
        return Outcome::Done;
    }
    if (!run(insertDownloadQuery,
             {integer(info.row), integer(info.status), info.fileName, integer(info.fileSize),
              integer(info.transferred), info.filePath, info.originalUrl, info.url, info.errorText}))
        return failure();
    info.storeId = insertedRowId();
    storedDownloads.remember(info);
    return Outcome::Done;
}

DBManager::Outcome DBManager::writeUpdate(bool uploads, const TransferInfo& info)
{
    StoredRows& known = uploads ? storedUploads : storedDownloads;
    SqliteQuery& byKey = uploads ? updateUploadByKeyQuery : updateDownloadByKeyQuery;
    SqliteQuery& byPair = uploads ? updateUploadQuery : updateDownloadQuery;
    const QVariant changing = uploads ? QVariant(info.url) : integer(info.transferred);
    if (known.holds(info))
        return Outcome::Done;
    if (info.storeId > 0) {
        if (!run(byKey, {integer(info.row), integer(info.status), changing, info.errorText, integer(info.storeId),
                         info.fileName, info.filePath}))
            return failure();
        if (sqlite3_changes(db) > 0) {
            known.remember(info);
            return Outcome::Done;
        }
        known.forget(info.storeId);
    }
    // Every row of the pair changes, whatever its key; a pair without a row
    // changes nothing.
    known.forgetPair(info.fileName, info.filePath);
    if (!run(byPair, {integer(info.row), integer(info.status), changing, info.errorText, info.fileName,
                      info.filePath}))
        return failure();
    return Outcome::Done;
}

bool DBManager::rowHoldsAlready(bool uploads, const TransferInfo& info) const
{
    // The row is known to hold these values, and nothing kept would change
    // them: not even a transaction is needed. (A transfer writes its row
    // again and again as it goes, mostly unchanged.)
    const StoredRows& known = uploads ? storedUploads : storedDownloads;
    return known.holds(info) && !pending.rows(uploads, info.fileName, info.filePath);
}

bool DBManager::updateDownload(const TransferInfo& info)
{
    if (rowHoldsAlready(false, info))
        return true;
    return write([this, &info] { pending.updateRow(false, info); },
                 [this, &info] { return writeUpdate(false, info); })
        == Outcome::Done;
}

DBManager::Outcome DBManager::writeDelete(bool uploads, const QString& fileName, const QString& filePath)
{
    (uploads ? storedUploads : storedDownloads).forgetPair(fileName, filePath);
    if (!run(uploads ? deleteUploadQuery : deleteDownloadQuery, {fileName, filePath}))
        return failure();
    return Outcome::Done;
}

bool DBManager::deleteDownload(const QString& fileName, const QString& filePath)
{
    return write([this, &fileName, &filePath] { pending.removeRows(false, fileName, filePath); },
                 [this, &fileName, &filePath] { return writeDelete(false, fileName, filePath); })
        == Outcome::Done;
}

bool DBManager::deleteDownload(const TransferInfo& info)
{
    return write([this, &info] { pending.removeRows(false, info.fileName, info.filePath, info.storeId); },
                 [this, &info] { return writeDeleteRecord(false, info); })
        == Outcome::Done;
}

DBManager::Outcome DBManager::writeDeleteRecord(bool uploads, const TransferInfo& info)
{
    StoredRows& known = uploads ? storedUploads : storedDownloads;
    SqliteQuery& byKey = uploads ? deleteUploadByKeyQuery : deleteDownloadByKeyQuery;
    if (info.storeId > 0) {
        known.forget(info.storeId);
        if (!run(byKey, {integer(info.storeId), info.fileName, info.filePath}))
            return failure();
        if (sqlite3_changes(db) > 0)
            return Outcome::Done;
    }
    // No key, or its row holds another pair by now: every row of the pair.
    return writeDelete(uploads, info.fileName, info.filePath);
}

bool DBManager::renameDownload(TransferInfo& info, const QString& newName)
{
    const QString oldName = info.fileName;
    const qint64 oldKey = info.storeId;
    info.fileName = newName;
    TransferInfo made = info;
    const Outcome outcome = write(
        [this, &info, &oldName, oldKey] {
            pending.removeRows(false, oldName, info.filePath, oldKey);
            pending.insertRow(false, info, fileAnswer(false, info));
        },
        [this, &made, &oldName] { return writeRename(made, oldName); });
    info.storeId = outcome == Outcome::Done ? made.storeId : 0;
    return outcome == Outcome::Done;
}

DBManager::Outcome DBManager::writeRename(TransferInfo& info, const QString& oldName)
{
    if (info.storeId > 0) {
        // The row keeps all of its values, and its key.
        if (!run(renameDownloadQuery, {info.fileName, integer(info.storeId), oldName, info.filePath}))
            return failure();
        if (sqlite3_changes(db) > 0) {
            storedDownloads.forget(info.storeId);
            return Outcome::Done;
        }
    }
    const Outcome removed = writeDelete(false, oldName, info.filePath);
    if (removed != Outcome::Done)
        return removed;
    return writeInsertDownload(info);
}

bool DBManager::loadDownloads(QList<TransferInfo>& list)
{
    return loadRows(false, list);
}

bool DBManager::loadUploads(QList<TransferInfo>& list)
{
    return loadRows(true, list);
}

bool DBManager::loadRows(bool uploads, QList<TransferInfo>& list)
{
    list.clear();
    ++wholeListReads;
    // The list as the client wrote it: kept wishes go to the file first
    // where they can, and are laid over what the file holds where not.
    if (!transactionOpen)
        writeHeldWrites(Patience::Brief);
    SqliteQuery& query = uploads ? selectUploadsQuery : selectDownloadsQuery;
    if (!usable())
        return false;
    if (!query.execute()) {
        // A damaged file is replaced, and the list read from the new one.
        if (replaceIfDamaged(query.lastError()))
            return loadRows(uploads, list);
        return checkResult(false);
    }
    StoredRows& known = uploads ? storedUploads : storedDownloads;
    // What the file holds is known afresh.
    known.clear();
    QList<TransferInfo> rows;
    while (query.next()) {
        TransferInfo info;
        if (uploads) {
            info.row = query.value(0).toInt();
            info.status = query.value(1).toInt();
            info.fileName = query.value(2).toString();
            info.fileSize = query.value(3).toLongLong();
            info.filePath = query.value(4).toString();
            info.url = query.value(5).toString();
            info.errorText = query.value(6).toString();
            info.originalUrl = QLatin1String("");
            info.transferred = 0;
            info.storeId = qMax(qint64(0), query.value(7).toLongLong());
        } else {
            info.row = query.value(0).toInt();
            info.status = query.value(1).toInt();
            info.fileName = query.value(2).toString();
            info.fileSize = query.value(3).toLongLong();
            info.transferred = query.value(4).toLongLong();
            info.filePath = query.value(5).toString();
            info.originalUrl = query.value(6).toString();
            info.url = query.value(7).toString();
            info.errorText = query.value(8).toString();
            info.storeId = qMax(qint64(0), query.value(9).toLongLong());
        }
        known.remember(info);
        rows.append(info);
    }
    if (damageCode(query.lastError())) {
        known.clear();
        if (replaceIfDamaged(query.lastError()))
            return loadRows(uploads, list);
    }
    list = pending.overlay(uploads, rows);
    return true;
}

bool DBManager::insertUpload(const TransferInfo& info)
{
    TransferInfo copy = info;
    return insertUpload(copy);
}

bool DBManager::insertUpload(TransferInfo& info)
{
    TransferInfo made = info;
    const Outcome outcome = write([this, &info] { pending.insertRow(true, info, fileAnswer(true, info)); },
                                  [this, &made] { return writeInsertUpload(made); });
    info.storeId = outcome == Outcome::Done ? made.storeId : 0;
    return outcome == Outcome::Done;
}

DBManager::Outcome DBManager::writeInsertUpload(TransferInfo& info)
{
    if (!run(insertUploadQuery,
             {integer(info.row), integer(info.status), info.fileName, integer(info.fileSize), info.filePath,
              info.url, info.errorText}))
        return failure();
    info.storeId = insertedRowId();
    storedUploads.remember(info);
    return Outcome::Done;
}

bool DBManager::holdsUpload(const QString& fileName, const QString& filePath)
{
    // What is kept decides first: a removal not in the file yet, or an
    // insert not in it yet, is what the file will hold.
    qint64 except = 0;
    if (const PendingChanges::Rows* wish = pending.rows(true, fileName, filePath)) {
        if (const std::optional<bool> present = wish->present())
            return *present;
        except = wish->remove ? wish->removeKey : 0;
    }
    if (!usable())
        return false;
    TransferInfo info;
    info.fileName = fileName;
    info.filePath = filePath;
    bool found = false;
    fileHasRow(true, info, &found, except);
    return found;
}

bool DBManager::updateUpload(const TransferInfo& info)
{
    if (rowHoldsAlready(true, info))
        return true;
    return write([this, &info] { pending.updateRow(true, info); },
                 [this, &info] { return writeUpdate(true, info); })
        == Outcome::Done;
}

bool DBManager::deleteUpload(const QString& fileName, const QString& filePath)
{
    return write([this, &fileName, &filePath] { pending.removeRows(true, fileName, filePath); },
                 [this, &fileName, &filePath] { return writeDelete(true, fileName, filePath); })
        == Outcome::Done;
}

bool DBManager::deleteUpload(const TransferInfo& info)
{
    return write([this, &info] { pending.removeRows(true, info.fileName, info.filePath, info.storeId); },
                 [this, &info] { return writeDeleteRecord(true, info); })
        == Outcome::Done;
}

bool DBManager::holdsOpenStatement() const
{
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) {
        if (sqlite3_stmt_busy(stmt))
            return true;
    }
    return false;
}
