/*
 * Feeds queued rows to the add callback in slices, and a zero-interval single-shot timer resumes
 * the work on the next turn of the event loop. The field next indexes the first row not yet added,
 * and the queue is emptied only once it is used up.
 */
#include "ui/SlicedRows.h"

SlicedRows::SlicedRows(Add add, SliceEnded sliceEnded, QObject* parent)
    : QObject(parent)
    , add(std::move(add))
    , sliceEnded(std::move(sliceEnded))
{
    nextSlice.setSingleShot(true);
    nextSlice.setInterval(0);
    connect(&nextSlice, &QTimer::timeout, this, &SlicedRows::runSlice);
}

void SlicedRows::append(const QList<TransferInfo>& rows)
{
    if (rows.isEmpty())
        return;
    queue.append(rows);
    // running stops an append made from inside add from starting a nested slice; those rows wait
    // for the slice already under way.
    if (!nextSlice.isActive() && !running)
        runSlice();
}

void SlicedRows::clear()
{
    nextSlice.stop();
    queue.clear();
    next = 0;
}

void SlicedRows::runSlice()
{
    running = true;
    QElapsedTimer clock;
    clock.start();
    int added = 0;
    while (next < queue.size()) {
        TransferInfo row = queue.at(next++);
        if (!add(row)) {
            clear();
            break;
        }
        ++added;
        if (added >= MinRows && clock.elapsed() >= SliceMs)
            break;
    }
    if (next >= queue.size()) {
        queue.clear();
        next = 0;
    } else {
        nextSlice.start();
    }
    running = false;
    if (added > 0 && sliceEnded)
        sliceEnded();
}
