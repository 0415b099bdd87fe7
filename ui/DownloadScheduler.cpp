#include "ui/DownloadScheduler.h"

#include "store/TransferStatus.h"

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
        --freeSlots;
        credit -= row.remainingBytes;
        ++decision.runningCount;
        decision.downloadsActive = true;
    }

    for (int i = 0; i < rows.size() && freeSlots > 0; ++i) {
        const ScheduledDownload& row = rows.at(i);
        if (row.status != READY)
            continue;
        if (row.remainingBytes <= credit) {
            decision.start.append(i);
            --freeSlots;
            // A started download holds its whole size, not what is left of it.
            credit -= row.fileSize;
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
