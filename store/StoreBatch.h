#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class DBManager;

// The store writes of a burst of events as few transactions. When many
// answers arrive together (the file information of thousands of pasted
// links, answered at once), each row written on its own would be a commit of
// its own: a write of the file and a wait for the disk each, on the GUI
// thread. Here the first write of a burst opens a transaction, and the event
// loop commits it CommitDelayMs later, once the events that arrived together
// (and those that followed within that time) have been handled; the window
// repaints in between, the transaction holds nothing up. A batch that has
// reached MaxWrites joined writes or is MaxMs old is committed at the next
// write instead, and that write begins the next batch. What a batch holds
// thus reaches the file within about CommitDelayMs.
//
// One batch is current at a time: the one made last, while it lives. A
// writer whose write may wait for the end of its burst calls joinCurrent()
// right before it. Without a current batch, or while another transaction of
// the store is open, the write goes as it would without one (into that
// transaction). A StoreTransaction commits the current batch before it
// begins, so that its own writes stay its own.
class StoreBatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int CommitDelayMs = 50;
    static constexpr int MaxWrites = 500;
    static constexpr int MaxMs = 100;

    explicit StoreBatch(DBManager* store, QObject* parent = nullptr);
    // Commits the open batch.
    ~StoreBatch() override;

    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    // Test seam: the age (ms) from which a batch is committed at the next
    // write, for every batch; a negative value restores MaxMs.
    static void setAgeLimit(int ms);
    static int ageLimit();

    // The current batch; null while there is none.
    static StoreBatch* current();
    // join() on the current batch, if any.
    static void joinCurrent();
    // commit() of the current batch, if any; true when there was none.
    static bool commitCurrent();

    // A write of a burst follows: it joins the open batch, or opens one (a
    // batch at its bounds is committed first).
    void join();
    // Commits the open batch at once; false when the commit failed (the
    // store keeps the batch's writes and makes them again later). true when
    // none was open.
    bool commit();
    bool isOpen() const { return open; }
    // The writes that joined the open batch.
    int joinedWrites() const { return joined; }

signals:
    // A batch of `writes` joined writes ended: committed (ok) or, when the
    // commit failed, kept by the store for a later attempt.
    void committed(int writes, bool ok);

private:
    QPointer<DBManager> store;
    QTimer commitTimer;
    QElapsedTimer age;
    bool open = false;
    int joined = 0;
    StoreBatch* previous = nullptr;
};
