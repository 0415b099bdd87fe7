#pragma once

#include "store/DBManager.h"
#include "store/StoreBatch.h"

// The store's writes of one scope as one transaction: begun when this is
// made (waiting for another program that writes the file as `patience`
// allows), committed by commit() or at the end of the scope. Where the store is
// missing, or a transaction is open already, the writes go as they would
// without it. A batch of writes still open (StoreBatch) is committed first:
// the writes of this scope are its own.
class StoreTransaction
{
public:
    explicit StoreTransaction(DBManager* store, DBManager::Patience patience = DBManager::Patience::Brief)
        : store(store)
        , patience(patience)
        , open(store && begin(store, patience))
    {
    }
    ~StoreTransaction() { commit(); }

    StoreTransaction(const StoreTransaction&) = delete;
    StoreTransaction& operator=(const StoreTransaction&) = delete;

    // false when the commit failed: the writes are not in the file yet, and
    // the store makes them again later.
    bool commit()
    {
        if (!open)
            return true;
        open = false;
        return store->commitTransaction(patience);
    }

private:
    static bool begin(DBManager* store, DBManager::Patience patience)
    {
        // Whatever became of the batch, this scope's writes go together.
        StoreBatch::commitCurrent();
        return store->beginTransaction(patience);
    }

    DBManager* store;
    DBManager::Patience patience;
    bool open;
};
