#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The change counter in the header of an SQLite file (bytes 24 to 27, big
// endian): the engine adds one for every transaction that wrote to the file
// (in the rollback-journal mode the store uses). Compared before and after
// an operation, it counts the operation's write transactions from outside
// the connection. 0 when the file cannot be read.
inline quint32 storeChangeCounter(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray head = f.read(28);
    if (head.size() < 28)
        return 0;
    const auto* b = reinterpret_cast<const uchar*>(head.constData()) + 24;
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}
