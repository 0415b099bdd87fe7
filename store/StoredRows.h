#pragma once

#include "store/TransferInfo.h"

#include <QHash>
#include <QSet>
#include <QString>

// What the store file holds in the transfer rows that this connection has
// read or written, by row key (TransferInfo::storeId): a write that would
// leave a row as it is can then be skipped without asking the file. Only
// the columns an update writes are compared, with the pair that the update
// checks the row by.
//
// Rows remembered inside a transaction are marked, so that a rollback can
// forget them: the file holds their earlier values then, which are not known
// here any more.
class StoredRows
{
public:
    // The columns the update of a row writes besides its position, state
    // and state text: the byte count of a download, the link of an upload.
    enum class Kind { Downloads, Uploads };

    explicit StoredRows(Kind kind)
        : kind(kind)
    {
    }

    // Whether the row of info.storeId is known to hold exactly what an
    // update with `info` would write.
    bool holds(const TransferInfo& info) const;
    // The row of info.storeId now holds `info` (it was read or written).
    void remember(const TransferInfo& info);
    void forget(qint64 storeId);
    // Forgets every row stored under this name and folder (an update by the
    // pair changed them all, whatever their keys).
    void forgetPair(const QString& fileName, const QString& filePath);
    void clear();

    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();

private:
    bool sameColumns(const TransferInfo& a, const TransferInfo& b) const;

    Kind kind;
    QHash<qint64, TransferInfo> rows;
    QSet<qint64> changedInTransaction;
    bool inTransaction = false;
};
