#pragma once

#include <QList>
#include <QtGlobal>

// One download as the scheduler sees it: its state and its byte counts.
struct ScheduledDownload
{
    int status = 0;
    qint64 remainingBytes = 0;
    qint64 fileSize = 0;
};

// What one run of the download queue decides; indices are table rows.
struct SchedulerDecision
{
    // Queued downloads to start, in table order.
    QList<int> start;
    // Queued downloads the credit did not cover, in table order; they are
    // put into ERROR and named in one message. Empty unless the message shows.
    QList<int> insufficient;
    bool showInsufficientMessage = false;
    // Downloads counted as running after the run: those already running and
    // those started by it. The speed limit is split over this many.
    int runningCount = 0;
    bool downloadsActive = false;
    // Each running download's share of the limit in bytes per second; 0 is
    // unlimited (also when nothing runs).
    int speedShare = 0;
};

// The rules of the download queue, free of widgets so that they can be
// checked on their own: every running download takes a slot and its
// remaining bytes from the credit; queued downloads are then walked in table
// order while a slot is free, and each one whose remaining bytes fit into the
// credit left is started and takes a slot and its whole size. One that does
// not fit is passed over and the walk goes on, so a smaller download further
// down may still start. When one was passed over and slots are still free at
// the end, every download passed over is reported for insufficient credit.
class DownloadScheduler
{
public:
    // `slotCount` is the configured number of simultaneous downloads (it may be
    // negative: then nothing starts); `limitBytesPerSecond` the whole speed
    // limit, 0 for none.
    static SchedulerDecision decide(const QList<ScheduledDownload>& rows, qint64 credit, int slotCount,
                                    int limitBytesPerSecond);

    // The whole limit split evenly (truncated) over `runningCount` downloads;
    // 0 (unlimited) when there is no limit or nothing runs.
    static int speedShare(int limitBytesPerSecond, int runningCount);
};
