// Writes the fuzzer's seeds: a config.db made by the store (a few hundred
// rows of each list and the settings) and the same file with a log that
// holds the last changes, each as one input of the harness's format.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include "store/DBManager.h"
#include "store/StoreTransaction.h"

namespace {

TransferInfo record(int row, const QString& name)
{
    TransferInfo info;
    info.row = row;
    info.fileName = name;
    info.filePath = QStringLiteral("/d/");
    info.status = READY;
    info.originalUrl = QStringLiteral("http://127.0.0.1/file/") + QString::number(row);
    info.url = QStringLiteral("http://127.0.0.1/direct/") + QString::number(row);
    info.fileSize = (qint64(1) << 33) + row;
    info.transferred = qint64(row) * 1000;
    info.errorText = row % 3 ? QString() : QStringLiteral("state ") + QString::number(row);
    return info;
}

QByteArray readAll(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeInput(const QString& name, const QByteArray& db, const QByteArray& log)
{
    QByteArray input(4, '\0');
    const quint32 size = quint32(db.size());
    for (int i = 0; i < 4; ++i)
        input[i] = char((size >> (8 * i)) & 0xff);
    input += db + log;
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(input) == input.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1])))
        return 2;
    {
        DBManager store;
        if (!store.initialize())
            return 1;
        StoreTransaction all(&store);
        for (int i = 0; i < 300; ++i) {
            // A few long names, so that some rows spill onto overflow pages.
            const QString name = QStringLiteral("stored%1.bin").arg(i) + (i % 50 ? QString() : QString(5000, u'n'));
            store.insertDownload(record(i, name));
        }
        for (int i = 0; i < 100; ++i)
            store.insertUpload(record(i, QStringLiteral("up%1.bin").arg(i)));
        store.setConfiguration(USERNAME, QStringLiteral("alice"));
        store.setConfiguration(DOWNLOAD_LIMIT, QStringLiteral("100"));
    }
    const QByteArray plain = readAll(QStringLiteral("config.db"));
    if (!writeInput(out + QStringLiteral("/plain"), plain, QByteArray()))
        return 1;
    // A client that ended abruptly: its last changes in the log only.
    sqlite3* db = nullptr;
    if (sqlite3_open("config.db", &db) != SQLITE_OK)
        return 1;
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE downloads SET status = 5 WHERE rowid % 2 = 0;"
                     "DELETE FROM uploads WHERE rowid > 50;", nullptr, nullptr, nullptr);
    const QByteArray withLog = readAll(QStringLiteral("config.db"));
    const QByteArray log = readAll(QStringLiteral("config.db-wal"));
    sqlite3_close(db);
    if (log.isEmpty() || !writeInput(out + QStringLiteral("/with-log"), withLog, log))
        return 1;
    // And the same with its first 100 bytes lost.
    QByteArray headless = withLog;
    headless.replace(0, 100, QByteArray(100, 'x'));
    return writeInput(out + QStringLiteral("/headless-with-log"), headless, log) ? 0 : 1;
}
