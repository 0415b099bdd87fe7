#include "store/DBManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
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
// program's lock on the file. Everyday work waits briefly, so that the window
// does not seem to hang: long enough for a program that only looks into the
// file (a count, a copy of a file of this size) and lets go again; one that
// holds the file longer makes the write wait for a retry from the event loop.
constexpr int briefWaitMs = 200;
// The quit path's writes may wait longer: the user has left the window by
// then, and a write not made now is lost for good. A few seconds leave a
// backup tool's or an indexer's pass over the file time to end, and stay well
// inside the time a desktop session or a service manager gives a quitting
// program before it kills it (which would lose the writes just the same).
// The store waits at most this long once more for writes still kept when it
// closes.
constexpr int quittingWaitMs = 5000;
// Kept writes are tried again after this long, then after twice as long
// each time, up to the longest delay.
constexpr int firstRetryMs = 500;
constexpr int longestRetryMs = 8000;

// A failure that may be gone when the write is made again: the file held by
// another program, a full disk, an I/O or memory fault. A refused write (a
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
        return true;
    default:
        return false;
    }
}

// The name a setting is stored under; `key` is a valid ConfigurationKey.
QString keyName(int key)
{
    return QString::fromLatin1(DBManager::configurationNames[key]);
}

} // namespace

// Sets how long the waits of one operation for another program's lock may
// take in all; an operation inside another keeps the outer one's budget.
class DBManager::WaitBudget
{
public:
    WaitBudget(DBManager& store, Patience patience)
        : store(store)
        , outer(!store.budgetActive)
    {
        if (!outer)
            return;
        store.budgetActive = true;
        store.waitDeadline = QDeadlineTimer(patience == Patience::Quitting ? quittingWaitMs : briefWaitMs);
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

DBManager::DBManager(QObject* parent)
    : QObject(parent)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, [this] {
        // An open transaction's commit makes them, or keeps them again.
        if (transactionOpen)
            scheduleRetry();
        else
            writeHeldWrites(Patience::Brief);
    });
}

DBManager::~DBManager()
{
    // The last chance for writes kept since a passing failure: the quit's
    // settings and rows among them.
    if (!heldWrites.isEmpty() && !transactionOpen && !writeHeldWrites(Patience::Quitting))
        qWarning("The store could not make %lld kept writes to its file; they are lost",
                 qlonglong(heldWrites.size()));
    retryTimer.stop();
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
    getConfigurationQuery.finalize();
    configurationExistsQuery.finalize();
    updateDownloadByKeyQuery.finalize();
    updateUploadByKeyQuery.finalize();
    uploadRowQuery.finalize();
    deleteDownloadByKeyQuery.finalize();
    deleteUploadByKeyQuery.finalize();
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
    // Another program reading the file holds it for a moment: wait for it
    // instead of failing at once.
    sqlite3_busy_handler(db, &DBManager::waitForFile, this);
    return SQLITE_OK;
}

int DBManager::waitForFile(void* context, int attempts)
{
    auto* store = static_cast<DBManager*>(context);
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
    const int opened = openDatabase();
    if (opened != SQLITE_OK) {
        // Only a file that the engine calls damaged is replaced (and kept);
        // one that cannot be opened for another reason is left as it is.
        if ((opened & 0xff) != SQLITE_CORRUPT || !renewDatabase(true))
            return false;
    } else if (!checkDatabase()) {
        return false;
    }
    ensurePairIndexes();
    return prepareStatements();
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
        {getConfigurationQuery, "SELECT value FROM configurations WHERE name = ?;"},
        {configurationExistsQuery, "SELECT 1 FROM configurations WHERE name = ?;"},
        // The row of a known key, as long as it still holds the record's
        // pair: a key that names another row by now changes nothing.
        {updateDownloadByKeyQuery,
         "UPDATE downloads SET row = ?, status = ?, downloaded = ?, error_text = ? "
         "WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
        {updateUploadByKeyQuery,
         "UPDATE uploads SET row = ?, status = ?, newUrl = ?, error_text = ? "
         "WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
        {uploadRowQuery, "SELECT rowid FROM uploads WHERE file_name = ? AND file_path = ? LIMIT 1;"},
        {deleteDownloadByKeyQuery, "DELETE FROM downloads WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
        {deleteUploadByKeyQuery, "DELETE FROM uploads WHERE rowid = ? AND file_name = ? AND file_path = ?;"},
    };
    for (const Statement& statement : statements) {
        if (!statement.query.prepare(db, QByteArray(statement.sql)))
            return false;
    }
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
    // through its rows, and statements of the legacy compile call do not
    // survive the rebuild's schema change: release them all, then compile
    // them again.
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
    return purged && compiled;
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

bool DBManager::checkDatabase()
{
    switch (checkTables()) {
    case TableCheck::Complete:
        return true;
    case TableCheck::TablesMissing:
    case TableCheck::NotADatabase:
        return renewDatabase();
    case TableCheck::Damaged:
        // Left in place, the file would fail every start and every setting
        // would be lost from then on; it is kept for recovery instead.
        return renewDatabase(true);
    case TableCheck::Unreadable:
        break;
    }
    // Busy, locked or unreadable for now: rebuilding would throw away the
    // user's lists and settings over what may be a passing fault.
    qDebug("The store file could not be read and is left as it is.");
    return checkResult(false);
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

    if (failure != 0) {
        // Only the engine's word that this is no database at all, or a
        // damaged one, justifies a rebuild; the primary code is compared,
        // extended codes included.
        switch (failure & 0xff) {
        case SQLITE_NOTADB:
            return TableCheck::NotADatabase;
        case SQLITE_CORRUPT:
            return TableCheck::Damaged;
        default:
            return TableCheck::Unreadable;
        }
    }
    const char* const required[] = {"downloads", "uploads", "configurations", "statuses"};
    for (const char* name : required) {
        if (!tables.contains(QLatin1String(name)))
            return TableCheck::TablesMissing;
    }
    return TableCheck::Complete;
}

bool DBManager::renewDatabase(bool keepDamaged)
{
    qDebug("DB has to be renewed.");
    if (!checkResult(sqlite3_close(db) == SQLITE_OK))
        return false;
    // The closed connection must never be used or closed again.
    db = nullptr;

    if (keepDamaged) {
        if (!setAsideDamaged())
            return false;
    } else {
        const QString fileName = QString::fromLatin1(databaseFileName);
        if (!checkResult(QFile::remove(fileName)))
            return false;
        // A journal left behind belongs to the file just removed; the engine
        // would otherwise play it back into the new file of the same name.
        const QString journal = fileName + QLatin1String("-journal");
        if (QFile::exists(journal) && !checkResult(QFile::remove(journal)))
            return false;
    }

    if (openDatabase() != SQLITE_OK)
        return false;
    return checkResult(createDatabase());
}

bool DBManager::setAsideDamaged()
{
    // The damaged file still holds the user's lists and settings, and maybe
    // much of them can be read back by hand: it is renamed, never removed,
    // and never put over an earlier one (a second damage within the same
    // second gets a number).
    const QString fileName = QString::fromLatin1(databaseFileName);
    const QString journalSuffix = QStringLiteral("-journal");
    const QString base = fileName + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = base;
    for (int n = 2; QFileInfo::exists(kept) || QFileInfo::exists(kept + journalSuffix); ++n)
        kept = base + QLatin1Char('-') + QString::number(n);

    // It holds the user name and the remembered sign-in like the store
    // itself: only its owner may read it, and so its journal.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The journal goes first and under the matching name, so that the engine
    // finds it beside the kept file and never plays it back into the new
    // one; when it cannot be moved, the file stays where it is.
    const QString journal = fileName + journalSuffix;
    if (QFileInfo::exists(journal)) {
        if (!checkResult(QFile::rename(journal, kept + journalSuffix)))
            return false;
        if (!QFile::setPermissions(kept + journalSuffix, ownerOnly))
            qWarning("The damaged store file's journal could not be made private to its owner");
    }
    if (!checkResult(QFile::rename(fileName, kept)))
        return false;
    if (!QFile::setPermissions(kept, ownerOnly))
        qWarning("The damaged store file could not be made private to its owner");
    qDebug("The store file is damaged; it is kept as %s and a new one is made.",
           qPrintable(kept));
    return true;
}

bool DBManager::createDatabase()
{
    SqliteQuery query;
    const char* const statements[] = {
        "CREATE TABLE statuses ('id' INTEGER PRIMARY KEY,'name' TEXT NOT NULL);",
        "CREATE TABLE downloads ('row' INTEGER NOT NULL,'status' INTEGER NOT NULL,"
        "'file_name' TEXT NOT NULL,'file_size' INTEGER NOT NULL,'downloaded' INTEGER NOT NULL,"
        "'file_path' TEXT NOT NULL,'original_url' TEXT NOT NULL,'url' TEXT NOT NULL,"
        "'error_text' TEXT NULL,FOREIGN KEY(status) REFERENCES statuses(id));",
        "CREATE TABLE uploads ('row' INTEGER NOT NULL,'status' INTEGER NOT NULL,"
        "'file_name' TEXT NOT NULL,'file_size' INTEGER NOT NULL,'file_path' TEXT NOT NULL,"
        "'error_text' TEXT NULL,'newUrl' TEXT NULL,FOREIGN KEY(status) REFERENCES statuses(id));",
        "CREATE TABLE configurations ('name' TEXT PRIMARY KEY,'value' TEXT);",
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
    SqliteQuery query;
    const char* const renames[] = {
        "UPDATE configurations SET name = 'DOWNLOAD_AUTOSTART' where name = 'AUTODOWNLOAD'",
        "UPDATE configurations SET name = 'UPLOAD_AUTOSTART' where name = 'AUTOUPLOAD'",
        "UPDATE configurations SET name = 'SEARCH_THUMBNAILS_VIEW' where name = 'THUMBNAILS_VIEW'",
    };
    for (const char* sql : renames) {
        if (!query.exec(db, QByteArray(sql)))
            return false;
    }
    return true;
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
    return checkResult(false);
}

DBManager::Outcome DBManager::failure() const
{
    return passingFault(lastFailure) ? Outcome::Passing : Outcome::Refused;
}

DBManager::Outcome DBManager::submit(Write write)
{
    // The engine ended the transaction under a step that was not a write
    // (a read that failed): what was written in it is gone.
    if (engineRolledBack())
        loseTransaction(nullptr, SQLITE_ABORT, "lost its transaction");
    // Earlier writes are not in the file yet: this one goes after them, or
    // making them later would undo it. A caller's transaction that lost the
    // engine's keeps its writes too, so that they land together.
    if (!heldWrites.isEmpty() || (transactionOpen && !sqlTransaction)) {
        hold(std::move(write));
        return Outcome::Passing;
    }
    WaitBudget budget(*this, Patience::Brief);
    const Outcome outcome = write.apply();
    if (outcome == Outcome::Done) {
        if (sqlTransaction)
            transactionWrites.append(std::move(write));
        return outcome;
    }
    const int code = lastFailure;
    if (sqlTransaction) {
        // A passing failure leaves the transaction in doubt, and the engine
        // may have rolled it back by itself (a full disk, an I/O error), so
        // that later writes would land one by one: its writes are kept and
        // made again together.
        if (outcome == Outcome::Passing || engineRolledBack())
            loseTransaction(outcome == Outcome::Passing ? &write : nullptr, code, "lost its transaction");
        return outcome;
    }
    if (outcome == Outcome::Passing) {
        qWarning("The store could not write to its file (SQLite code %d); the write is kept and made again later",
                 code);
        hold(std::move(write));
    }
    return outcome;
}

void DBManager::hold(Write write)
{
    if (write.settingKey >= 0)
        heldSettings.insert(write.settingKey, write.settingValue);
    heldWrites.append(std::move(write));
    if (!retryTimer.isActive())
        scheduleRetry();
}

void DBManager::rememberHeldSettings()
{
    heldSettings.clear();
    for (const Write& write : std::as_const(heldWrites)) {
        if (write.settingKey >= 0)
            heldSettings.insert(write.settingKey, write.settingValue);
    }
}

void DBManager::scheduleRetry()
{
    retryDelayMs = retryDelayMs == 0 ? firstRetryMs : qMin(retryDelayMs * 2, longestRetryMs);
    retryTimer.start(retryDelayMs);
}

void DBManager::loseTransaction(const Write* failed, int code, const char* what)
{
    undoSql();
    // The open caller's transaction goes on with its writes kept; its
    // rollback drops them again.
    scopeHeldFrom = transactionOpen ? heldWrites.size() : -1;
    QList<Write> writes;
    writes.swap(transactionWrites);
    if (failed)
        writes.append(*failed);
    qWarning("The store %s (SQLite code %d); its %lld writes are kept and made again later", what, code,
             qlonglong(writes.size()));
    for (Write& write : writes)
        hold(std::move(write));
}

bool DBManager::writeHeldWrites(Patience patience)
{
    if (heldWrites.isEmpty())
        return true;
    if (transactionOpen || sqlTransaction || !db)
        return false;
    WaitBudget budget(*this, patience);
    retryTimer.stop();
    if (!beginSql()) {
        scheduleRetry();
        return false;
    }
    QList<Write> writes;
    writes.swap(heldWrites);
    const qsizetype count = writes.size();
    for (qsizetype i = 0; i < writes.size(); ++i) {
        const Outcome outcome = writes[i].apply();
        if (outcome == Outcome::Done) {
            transactionWrites.append(writes[i]);
            continue;
        }
        const bool lost = engineRolledBack();
        qsizetype keepFrom = i;
        if (outcome == Outcome::Refused) {
            qWarning("A kept write of the store was refused (SQLite code %d) and is dropped", lastFailure);
            if (!lost)
                continue;
            keepFrom = i + 1;
        }
        // Everything stays kept, in order, for the next try.
        undoSql();
        heldWrites = transactionWrites + writes.mid(keepFrom);
        transactionWrites.clear();
        rememberHeldSettings();
        scheduleRetry();
        return false;
    }
    if (!commitSql()) {
        undoSql();
        heldWrites.swap(transactionWrites);
        transactionWrites.clear();
        rememberHeldSettings();
        scheduleRetry();
        return false;
    }
    heldSettings.clear();
    retryDelayMs = 0;
    qInfo("The store made %lld kept writes to its file", qlonglong(count));
    return true;
}

QString DBManager::getConfiguration(int key)
{
    if (!validKey(key))
        return QString();
    // A value kept for writing is what the file will hold.
    const auto held = heldSettings.constFind(key);
    if (held != heldSettings.constEnd())
        return held.value();
    const auto cached = configurationCache.constFind(key);
    if (cached != configurationCache.constEnd())
        return cached.value();

    QString value;
    if (run(getConfigurationQuery, {keyName(key)})) {
        getConfigurationQuery.next();
        value = getConfigurationQuery.value(0).toString();
    }
    // Also an empty text: a missing row and a failed read look alike, and
    // the key is not asked of the file again in this run.
    if (value.isNull())
        value = QLatin1String("");
    configurationCache.insert(key, value);
    return value;
}

bool DBManager::setConfiguration(int key, const QString& value)
{
    if (!validKey(key))
        return false;
    const auto held = heldSettings.constFind(key);
    if (held != heldSettings.constEnd()) {
        // Kept already, and not in the file yet.
        if (held.value() == value)
            return false;
    } else {
        const auto cached = configurationCache.constFind(key);
        if (cached != configurationCache.constEnd() && cached.value() == value)
            return true;
    }
    Write write;
    write.settingKey = key;
    write.settingValue = value;
    write.apply = [this, key, value] { return writeSetting(key, value); };
    return submit(std::move(write)) == Outcome::Done;
}

DBManager::Outcome DBManager::writeSetting(int key, const QString& value)
{
    if (!run(setConfigurationQuery, {keyName(key), value}))
        return failure();
    configurationCache.insert(key, value);
    if (sqlTransaction)
        keysSetInTransaction.insert(key);
    return Outcome::Done;
}

bool DBManager::configurationExists(int key)
{
    if (!validKey(key))
        return false;
    if (heldSettings.contains(key))
        return true;
    if (!run(configurationExistsQuery, {keyName(key)}))
        return false;
    configurationExistsQuery.next();
    return configurationExistsQuery.value(0).toInt() == 1;
}

bool DBManager::beginTransaction()
{
    if (transactionOpen)
        return false;
    if (!heldWrites.isEmpty())
        writeHeldWrites(Patience::Brief);
    if (heldWrites.isEmpty()) {
        if (!beginSql())
            return false;
        scopeHeldFrom = -1;
    } else {
        // Kept writes could not be made yet: this transaction's writes are
        // kept after them, and made with them in one transaction.
        scopeHeldFrom = heldWrites.size();
    }
    transactionOpen = true;
    return true;
}

bool DBManager::commitTransaction(Patience patience)
{
    if (!transactionOpen)
        return true;
    transactionOpen = false;
    scopeHeldFrom = -1;
    WaitBudget budget(*this, patience);
    if (sqlTransaction) {
        if (commitSql())
            return true;
        // Busy past the budget, or the disk full: the writes are kept.
        loseTransaction(nullptr, lastFailure, "could not commit its transaction");
        return false;
    }
    // Its writes were kept (after a failure, or behind earlier kept ones):
    // all of them are made now, together.
    return writeHeldWrites(patience);
}

void DBManager::rollbackTransaction()
{
    if (!transactionOpen)
        return;
    transactionOpen = false;
    if (sqlTransaction) {
        undoSql();
        transactionWrites.clear();
    } else if (scopeHeldFrom >= 0 && scopeHeldFrom <= heldWrites.size()) {
        heldWrites.erase(heldWrites.begin() + scopeHeldFrom, heldWrites.end());
        rememberHeldSettings();
    }
    scopeHeldFrom = -1;
}

bool DBManager::engineRolledBack() const
{
    return sqlTransaction && db && sqlite3_get_autocommit(db) != 0;
}

bool DBManager::beginSql()
{
    if (!endTransaction("BEGIN;"))
        return false;
    sqlTransaction = true;
    keysSetInTransaction.clear();
    transactionWrites.clear();
    storedDownloads.beginTransaction();
    storedUploads.beginTransaction();
    return true;
}

bool DBManager::commitSql()
{
    if (!endTransaction("COMMIT;"))
        return false;
    sqlTransaction = false;
    storedDownloads.commitTransaction();
    storedUploads.commitTransaction();
    keysSetInTransaction.clear();
    transactionWrites.clear();
    return true;
}

void DBManager::undoSql()
{
    // The engine may have rolled back by itself already; a busy commit
    // leaves the transaction open.
    if (sqlTransaction && db && sqlite3_get_autocommit(db) == 0)
        endTransaction("ROLLBACK;");
    sqlTransaction = false;
    storedDownloads.rollbackTransaction();
    storedUploads.rollbackTransaction();
    // The file holds the earlier values again; they are read anew.
    for (const int key : std::as_const(keysSetInTransaction))
        configurationCache.remove(key);
    keysSetInTransaction.clear();
}

bool DBManager::endTransaction(const char* sql)
{
    SqliteQuery end;
    lastFailure = 0;
    if (end.exec(db, QByteArray(sql)))
        return true;
    lastFailure = end.lastError() != 0 ? end.lastError() : SQLITE_ERROR;
    return checkResult(false);
}

qint64 DBManager::downloadRow(const TransferInfo& info, bool* found)
{
    *found = false;
    if (!run(downloadRowQuery, {info.fileName, info.filePath}))
        return 0;
    // The row the execution stepped onto, if any; not advanced further.
    const QVariant key = downloadRowQuery.value(0);
    *found = key.isValid();
    return key.toLongLong();
}

qint64 DBManager::insertedRowId()
{
    // Automatic keys start at 1; a row of a hand-edited file may hold any
    // other, and is then found by its pair.
    const qint64 key = sqlite3_last_insert_rowid(db);
    return key > 0 ? key : 0;
}

bool DBManager::insertDownload(const TransferInfo& info)
{
    TransferInfo copy = info;
    return insertDownload(copy);
}

bool DBManager::insertDownload(TransferInfo& info)
{
    auto record = std::make_shared<TransferInfo>(info);
    Write write;
    write.apply = [this, record] { return writeInsertDownload(*record); };
    const Outcome outcome = submit(std::move(write));
    if (outcome == Outcome::Done)
        info.storeId = record->storeId;
    else if (outcome == Outcome::Passing)
        info.storeId = 0; // no row of the file is known for it yet
    return outcome == Outcome::Done;
}

DBManager::Outcome DBManager::writeInsertDownload(TransferInfo& info)
{
    bool exists = false;
    const qint64 existing = downloadRow(info, &exists);
    // Inserted now, the row would land on its own, outside the transaction
    // that the failed look-up cost.
    if (engineRolledBack())
        return Outcome::Passing;
    if (exists) {
        // The row that is there stays as it is, and is this record's row.
        info.storeId = existing > 0 ? existing : 0;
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
    // Every row of the pair changes, whatever its key.
    known.forgetPair(info.fileName, info.filePath);
    if (!run(byPair, {integer(info.row), integer(info.status), changing, info.errorText, info.fileName,
                      info.filePath}))
        return failure();
    if (info.storeId <= 0 || sqlite3_changes(db) > 0)
        return Outcome::Done;
    // The record had a row in this file (its key came from it), and neither
    // the key nor the pair finds one now: the row was lost (say a transaction
    // was rolled back under it). Reporting success would leave the transfer
    // unstored for the rest of the run; it gets its row again.
    qWarning("A listed transfer had no row in the store file; its row is written again");
    TransferInfo again = info;
    return uploads ? writeInsertUpload(again) : writeInsertDownload(again);
}

bool DBManager::updateDownload(const TransferInfo& info)
{
    Write write;
    write.apply = [this, info] { return writeUpdate(false, info); };
    return submit(std::move(write)) == Outcome::Done;
}

DBManager::Outcome DBManager::writeDelete(bool uploads, const QString& fileName, const QString& filePath)
{
    if (!run(uploads ? deleteUploadQuery : deleteDownloadQuery, {fileName, filePath}))
        return failure();
    return Outcome::Done;
}

bool DBManager::deleteDownload(const QString& fileName, const QString& filePath)
{
    Write write;
    write.apply = [this, fileName, filePath] { return writeDelete(false, fileName, filePath); };
    return submit(std::move(write)) == Outcome::Done;
}

bool DBManager::deleteDownload(const TransferInfo& info)
{
    Write write;
    write.apply = [this, info] { return writeDeleteRecord(false, info); };
    return submit(std::move(write)) == Outcome::Done;
}

DBManager::Outcome DBManager::writeDeleteRecord(bool uploads, const TransferInfo& info)
{
    StoredRows& known = uploads ? storedUploads : storedDownloads;
    SqliteQuery& byKey = uploads ? deleteUploadByKeyQuery : deleteDownloadByKeyQuery;
    SqliteQuery& byPair = uploads ? deleteUploadQuery : deleteDownloadQuery;
    if (info.storeId > 0) {
        known.forget(info.storeId);
        if (!run(byKey, {integer(info.storeId), info.fileName, info.filePath}))
            return failure();
        if (sqlite3_changes(db) > 0)
            return Outcome::Done;
    }
    // No key, or its row holds another pair by now: every row of the pair.
    known.forgetPair(info.fileName, info.filePath);
    if (!run(byPair, {info.fileName, info.filePath}))
        return failure();
    return Outcome::Done;
}

bool DBManager::renameDownload(TransferInfo& info, const QString& newName)
{
    const QString oldName = info.fileName;
    info.fileName = newName;
    auto record = std::make_shared<TransferInfo>(info);
    Write write;
    write.apply = [this, record, oldName] { return writeRename(*record, oldName); };
    const Outcome outcome = submit(std::move(write));
    if (outcome == Outcome::Done)
        info.storeId = record->storeId;
    return outcome == Outcome::Done;
}

DBManager::Outcome DBManager::writeRename(TransferInfo& info, const QString& oldName)
{
    if (info.storeId > 0) {
        SqliteQuery rename;
        if (rename.prepare(db, "UPDATE downloads SET file_name = ? "
                               "WHERE rowid = ? AND file_name = ? AND file_path = ?;")) {
            if (!run(rename, {info.fileName, integer(info.storeId), oldName, info.filePath}))
                return failure();
            if (sqlite3_changes(db) > 0) {
                storedDownloads.forget(info.storeId);
                return Outcome::Done;
            }
        } else if (passingFault(rename.lastError())) {
            lastFailure = rename.lastError();
            return Outcome::Passing;
        }
    }
    if (!run(deleteDownloadQuery, {oldName, info.filePath}))
        return failure();
    return writeInsertDownload(info);
}

bool DBManager::loadDownloads(QList<TransferInfo>& list)
{
    list.clear();
    ++wholeListReads;
    // The list as the client wrote it, kept writes included, where it can be.
    writeHeldWrites(Patience::Brief);
    if (!checkResult(selectDownloadsQuery.execute()))
        return false;
    // What the file holds is known afresh.
    storedDownloads.clear();
    while (selectDownloadsQuery.next()) {
        TransferInfo info;
        info.row = selectDownloadsQuery.value(0).toInt();
        info.status = selectDownloadsQuery.value(1).toInt();
        info.fileName = selectDownloadsQuery.value(2).toString();
        info.fileSize = selectDownloadsQuery.value(3).toLongLong();
        info.transferred = selectDownloadsQuery.value(4).toLongLong();
        info.filePath = selectDownloadsQuery.value(5).toString();
        info.originalUrl = selectDownloadsQuery.value(6).toString();
        info.url = selectDownloadsQuery.value(7).toString();
        info.errorText = selectDownloadsQuery.value(8).toString();
        info.storeId = qMax(qint64(0), selectDownloadsQuery.value(9).toLongLong());
        storedDownloads.remember(info);
        list.append(info);
    }
    return true;
}

bool DBManager::insertUpload(const TransferInfo& info)
{
    TransferInfo copy = info;
    return insertUpload(copy);
}

bool DBManager::insertUpload(TransferInfo& info)
{
    auto record = std::make_shared<TransferInfo>(info);
    Write write;
    write.apply = [this, record] { return writeInsertUpload(*record); };
    const Outcome outcome = submit(std::move(write));
    if (outcome == Outcome::Done)
        info.storeId = record->storeId;
    else if (outcome == Outcome::Passing)
        info.storeId = 0;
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
    // A kept insert of the pair counts once it is in the file.
    writeHeldWrites(Patience::Brief);
    if (!run(uploadRowQuery, {fileName, filePath}))
        return false;
    // The row the execution stepped onto, if any.
    const bool found = uploadRowQuery.value(0).isValid();
    // Run to its end, the statement no longer holds the file open for reading.
    while (uploadRowQuery.next()) {
    }
    return found;
}

bool DBManager::updateUpload(const TransferInfo& info)
{
    Write write;
    write.apply = [this, info] { return writeUpdate(true, info); };
    return submit(std::move(write)) == Outcome::Done;
}

bool DBManager::deleteUpload(const QString& fileName, const QString& filePath)
{
    Write write;
    write.apply = [this, fileName, filePath] { return writeDelete(true, fileName, filePath); };
    return submit(std::move(write)) == Outcome::Done;
}

bool DBManager::deleteUpload(const TransferInfo& info)
{
    Write write;
    write.apply = [this, info] { return writeDeleteRecord(true, info); };
    return submit(std::move(write)) == Outcome::Done;
}

bool DBManager::loadUploads(QList<TransferInfo>& list)
{
    list.clear();
    ++wholeListReads;
    writeHeldWrites(Patience::Brief);
    if (!checkResult(selectUploadsQuery.execute()))
        return false;
    storedUploads.clear();
    while (selectUploadsQuery.next()) {
        TransferInfo info;
        info.row = selectUploadsQuery.value(0).toInt();
        info.status = selectUploadsQuery.value(1).toInt();
        info.fileName = selectUploadsQuery.value(2).toString();
        info.fileSize = selectUploadsQuery.value(3).toLongLong();
        info.filePath = selectUploadsQuery.value(4).toString();
        info.url = selectUploadsQuery.value(5).toString();
        info.errorText = selectUploadsQuery.value(6).toString();
        info.originalUrl = QLatin1String("");
        info.transferred = 0;
        info.storeId = qMax(qint64(0), selectUploadsQuery.value(7).toLongLong());
        storedUploads.remember(info);
        list.append(info);
    }
    return true;
}
