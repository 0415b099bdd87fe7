/*
 * Keeps the batches in a chain through file-level state: each new batch becomes current and
 * remembers the one made before it, and its destructor hands back to that one only while it is
 * itself still current. join() begins a store transaction and starts a single-shot timer. commit()
 * ends the transaction, whether called from that timer, from a bounds check in join(), or from
 * destruction.
 */
#include "store/StoreBatch.h"

#include "store/DBManager.h"

namespace {

StoreBatch* g_current = nullptr;
// Shared by every batch, so setAgeLimit() also moves the bound of a batch that is open already.
int g_ageLimitMs = StoreBatch::MaxMs;

} // namespace

StoreBatch::StoreBatch(DBManager* store, QObject* parent)
    : QObject(parent)
    , store(store)
    , previous(g_current)
{
    commitTimer.setSingleShot(true);
    commitTimer.setInterval(CommitDelayMs);
    connect(&commitTimer, &QTimer::timeout, this, [this] { commit(); });
    g_current = this;
}

StoreBatch::~StoreBatch()
{
    commit();
    if (g_current == this)
        g_current = previous;
}

void StoreBatch::setAgeLimit(int ms)
{
    g_ageLimitMs = ms < 0 ? MaxMs : ms;
}

int StoreBatch::ageLimit()
{
    return g_ageLimitMs;
}

StoreBatch* StoreBatch::current()
{
    return g_current;
}

void StoreBatch::joinCurrent()
{
    if (g_current)
        g_current->join();
}

bool StoreBatch::commitCurrent()
{
    return g_current ? g_current->commit() : true;
}

void StoreBatch::join()
{
    if (!store)
        return;
    // Without this reset, open would stay true and commit() would call commitTransaction() for a
    // transaction this batch no longer has.
    if (open && !store->inTransaction()) {
        // Ended by someone else: its writes are in the file, or gone.
        commitTimer.stop();
        open = false;
        joined = 0;
    }
    // With MaxWrites 500, the 501st join commits the 500 writes and opens a new batch in which it
    // counts as 1.
    if (open && (joined >= MaxWrites || age.elapsed() >= g_ageLimitMs))
        commit();
    if (!open) {
        // Another transaction is open: the write goes into that one.
        if (!store->beginTransaction())
            return;
        open = true;
        joined = 0;
        age.start();
        commitTimer.start();
    }
    ++joined;
}

bool StoreBatch::commit()
{
    if (!open)
        return true;
    commitTimer.stop();
    // Cleared before the store commits, so a failed commit still ends this batch and the next
    // join() opens a new one.
    open = false;
    const int writes = joined;
    joined = 0;
    // A store that no longer exists (null QPointer) counts as committed.
    const bool ok = !store || store->commitTransaction();
    emit committed(writes, ok);
    return ok;
}
