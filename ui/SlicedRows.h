#pragma once

#include "store/TransferInfo.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

// Rows handed over by the thousand (the links of one paste) are added a
// slice at a time, so that the window repaints and answers arrive in
// between: a slice adds at least MinRows rows and then stops once it has
// taken SliceMs; the rest waits for the next turn of the event loop. The
// first slice is added at once, so a paste of up to MinRows links is in the
// list when the call returns. Rows handed over while others wait are added
// after them, in order.
class SlicedRows : public QObject
{
    Q_OBJECT

public:
    static constexpr int MinRows = 100;
    static constexpr int SliceMs = 50;

    // Adds one row; false drops it and every row still waiting (the window
    // is closing).
    using Add = std::function<bool(TransferInfo&)>;
    // Called after each slice that added rows.
    using SliceEnded = std::function<void()>;

    SlicedRows(Add add, SliceEnded sliceEnded, QObject* parent = nullptr);

    // Queues `rows` and, unless a slice is due already, adds the first one now.
    void append(const QList<TransferInfo>& rows);
    // The rows not added yet.
    qsizetype waiting() const { return queue.size() - next; }
    // Drops the rows not added yet.
    void clear();

private:
    void runSlice();

    Add add;
    SliceEnded sliceEnded;
    QList<TransferInfo> queue;
    qsizetype next = 0;
    QTimer nextSlice;
    bool running = false;
};
