/*
 * Caches transfer rows by store key, so that an update that would change nothing can be skipped.
 * remember() fills the cache and, between beginTransaction() and the commit or rollback that ends
 * it, records every key it touches. A rollback drops exactly those keys; a commit only empties the
 * record.
 */
#include "store/StoredRows.h"

bool StoredRows::sameColumns(const TransferInfo& a, const TransferInfo& b) const
{
    if (a.fileName != b.fileName || a.filePath != b.filePath || a.row != b.row || a.status != b.status
        || a.errorText != b.errorText)
        return false;
    // Two download records that differ only in url still count as the same, since the download
    // update does not write url; fileSize is never compared.
    return kind == Kind::Downloads ? a.transferred == b.transferred : a.url == b.url;
}

bool StoredRows::holds(const TransferInfo& info) const
{
    // A key of 0 or below does not name a row in the file yet, so such a record is never held nor
    // remembered.
    if (info.storeId <= 0)
        return false;
    const auto known = rows.constFind(info.storeId);
    return known != rows.constEnd() && sameColumns(known.value(), info);
}

void StoredRows::remember(const TransferInfo& info)
{
    if (info.storeId <= 0)
        return;
    rows.insert(info.storeId, info);
    if (inTransaction)
        changedInTransaction.insert(info.storeId);
}

void StoredRows::forget(qint64 storeId)
{
    rows.remove(storeId);
}

void StoredRows::forgetPair(const QString& fileName, const QString& filePath)
{
    // Scans every entry, because the cache is keyed by storeId and not by the pair.
    for (auto it = rows.begin(); it != rows.end();) {
        if (it->fileName == fileName && it->filePath == filePath)
            it = rows.erase(it);
        else
            ++it;
    }
}

void StoredRows::clear()
{
    // The rows changed in an open transaction stay marked: what is read
    // into it anew may still be rolled back.
    rows.clear();
}

void StoredRows::beginTransaction()
{
    inTransaction = true;
    changedInTransaction.clear();
}

void StoredRows::commitTransaction()
{
    inTransaction = false;
    changedInTransaction.clear();
}

void StoredRows::rollbackTransaction()
{
    // Some of these keys may already have been forgotten or cleared; removing an absent key does
    // nothing.
    for (const qint64 id : std::as_const(changedInTransaction))
        rows.remove(id);
    inTransaction = false;
    changedInTransaction.clear();
}
