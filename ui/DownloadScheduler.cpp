#include "ui/DownloadScheduler.h"

#include "store/TransferStatus.h"

#include <QtNumeric>

#include <limits>

namespace {

// `credit` less `amount`, held at the ends of the range instead of wrapping
// round: running downloads far larger than any credit must leave the credit
// at its lowest, never turn it into a large one.
qint64 takeFromCredit(qint64 credit, qint64 amount)
{
    qint64 left = 0;
    if (!qSubOverflow(credit, amount, &left))
        return left;
    return amount > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

// One slot less; the lowest count stays where it is.
void takeSlot(int& freeSlots)
{
    if (freeSlots > std::numeric_limits<int>::min())
        --freeSlots;
}

} // namespace

SchedulerDecision DownloadScheduler::decide(const QList<ScheduledDownload>& rows, qint64 credit, int slotCount,
                                            int limitBytesPerSecond)
{
    SchedulerDecision decision;
    int freeSlots = slotCount;
    bool passedOver = false;

    for (const ScheduledDownload& row : rows) {
        if (row.status != RUNNING)
            continue;
        // Both may go below zero: nothing is stopped when more run than there
        // are slots, or when the running ones need more than the credit.
        takeSlot(freeSlots);
        credit = takeFromCredit(credit, row.remainingBytes);
        ++decision.runningCount;
        decision.downloadsActive = true;
    }

    for (int i = 0; i < rows.size() && freeSlots > 0; ++i) {
        const ScheduledDownload& row = rows.at(i);
        if (row.status != READY)
            continue;
        if (row.remainingBytes <= credit) {
            decision.start.append(i);
            takeSlot(freeSlots);
            // A started download holds its whole size, not what is left of it.
            credit = takeFromCredit(credit, row.fileSize);
            ++decision.runningCount;
            decision.downloadsActive = true;
        } else {
            passedOver = true;
            decision.insufficient.append(i);
        }
    }

    if (passedOver && freeSlots > 0) {
        // The walk went through the whole list, so every queued download not
        // started was passed over for credit.
        decision.showInsufficientMessage = true;
    } else {
        decision.insufficient.clear();
    }
    decision.speedShare = speedShare(limitBytesPerSecond, decision.runningCount);
    return decision;
}

int DownloadScheduler::speedShare(int limitBytesPerSecond, int runningCount)
{
    if (limitBytesPerSecond <= 0 || runningCount < 1)
        return 0;
    return limitBytesPerSecond / runningCount;
}
