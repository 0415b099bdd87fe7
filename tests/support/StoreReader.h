#pragma once

// Another program reading the store file while the client runs, as a backup
// tool, a file indexer or the sqlite3 shell would: a connection of its own,
// on a thread of its own, that really holds a read of the file open (its
// shared lock, or its place in the write-ahead log), so that a test can show
// what the client does meanwhile.

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace storereader {

inline sqlite3* openConnection(const QString& file)
{
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return nullptr;
    }
    return handle;
}

// Starts a read transaction that keeps the shared lock until it ends.
inline bool takeSharedLock(sqlite3* handle)
{
    if (sqlite3_exec(handle, "BEGIN; SELECT count(*) FROM downloads;", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    sqlite3_exec(handle, "ROLLBACK;", nullptr, nullptr, nullptr);
    return false;
}

inline void dropSharedLock(sqlite3* handle)
{
    sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr);
}

} // namespace storereader

// Holds the shared lock from its construction (which returns once the lock
// is held, see locked()) until release(), or until `holdMs` have passed
// when that is not negative.
class HeldReader
{
public:
    explicit HeldReader(const QString& file, int holdMs = -1)
    {
        std::promise<bool> taken;
        std::future<bool> result = taken.get_future();
        worker = std::thread([this, file, holdMs, taken = std::move(taken)]() mutable {
            sqlite3* handle = storereader::openConnection(file);
            const bool ok = handle && storereader::takeSharedLock(handle);
            taken.set_value(ok);
            std::unique_lock<std::mutex> lock(mutex);
            const auto let = [this] { return released; };
            if (holdMs < 0)
                wake.wait(lock, let);
            else
                wake.wait_for(lock, std::chrono::milliseconds(holdMs), let);
            if (ok)
                storereader::dropSharedLock(handle);
            sqlite3_close(handle);
        });
        held = result.get();
    }
    ~HeldReader() { release(); }
    HeldReader(const HeldReader&) = delete;
    HeldReader& operator=(const HeldReader&) = delete;

    bool locked() const { return held; }

    // Lets go of the file; returns once the lock is gone.
    void release()
    {
        if (!worker.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        wake.notify_all();
        worker.join();
    }

private:
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    bool held = false;
};

// Reads the file over and over, each time holding the shared lock for
// `holdMs` and then leaving the file free for `gapMs`, until stop().
class PollingReader
{
public:
    PollingReader(const QString& file, int holdMs, int gapMs)
    {
        worker = std::thread([this, file, holdMs, gapMs] {
            sqlite3* handle = storereader::openConnection(file);
            std::unique_lock<std::mutex> lock(mutex);
            while (handle && !stopped) {
                lock.unlock();
                // A read that finds the client writing just now fails; it
                // is tried again at once, then the file is left free.
                const bool held = storereader::takeSharedLock(handle);
                if (held) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                    storereader::dropSharedLock(handle);
                }
                lock.lock();
                if (held)
                    ++reads;
                wake.wait_for(lock, std::chrono::milliseconds(held ? gapMs : 1), [this] { return stopped; });
            }
            lock.unlock();
            sqlite3_close(handle);
        });
    }
    ~PollingReader() { stop(); }
    PollingReader(const PollingReader&) = delete;
    PollingReader& operator=(const PollingReader&) = delete;

    // Ends the reads; returns how many of them held the lock.
    int stop()
    {
        if (worker.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopped = true;
            }
            wake.notify_all();
            worker.join();
        }
        return reads;
    }

    // How many reads held the lock so far.
    int readsSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reads;
    }

private:
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    int reads = 0;
};

// A copy of the store file as a reader sees it right now, taken through a
// read of its own (the file and its log together, in one consistent view),
// for a test that looks into a running client's store without touching the
// file it uses. false when the file could not be read.
inline bool snapshotStore(const QString& file, const QString& copy)
{
    sqlite3* handle = storereader::openConnection(file);
    if (!handle)
        return false;
    sqlite3_busy_timeout(handle, 5000);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray target = QFile::encodeName(copy);
    bool ok = sqlite3_prepare_v2(handle, "VACUUM INTO ?;", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_bind_text(stmt, 1, target.constData(), int(target.size()), SQLITE_TRANSIENT) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return ok;
}
