// The download queue's decision as a table: the rows in their states and
// sizes, the credit, the slot count and the limit in; which queued downloads
// start, which are reported for insufficient credit, whether the message
// shows, how many count as running and each one's share of the limit out.

#include "store/TransferStatus.h"
#include "ui/DownloadScheduler.h"

#include <QList>
#include <QTest>

#include <limits>

// Lets QList<ScheduledDownload> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<ScheduledDownload>)

namespace {

const qint64 MB = 1024 * 1024;
const qint64 GiB = 1024 * MB;
// Four of these add up to 2^64, which is past qint64's range; the overflow rows rely on that.
const qint64 Huge = qint64(1) << 62;
const qint64 Largest = std::numeric_limits<qint64>::max();

// A queued download with `remaining` of `size` bytes still to come.
ScheduledDownload queued(qint64 size, qint64 remaining = -1)
{
    // The fields are status, bytes remaining, then size. A negative remaining means nothing has
    // been fetched yet, so the whole size remains.
    return {READY, remaining < 0 ? size : remaining, size};
}

ScheduledDownload running(qint64 size, qint64 remaining = -1)
{
    return {RUNNING, remaining < 0 ? size : remaining, size};
}

// A row in any state, with remaining equal to size.
ScheduledDownload inState(int status, qint64 size = 1000)
{
    return {status, size, size};
}

using Rows = QList<ScheduledDownload>;
using Indices = QList<int>;

} // namespace

class TestDownloadScheduler : public QObject
{
    Q_OBJECT

private slots:
    void decide_data();
    void decide();
    void speedShare_data();
    void speedShare();
};

void TestDownloadScheduler::decide_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<qint64>("credit");
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<int>("limit");
    QTest::addColumn<Indices>("started");
    QTest::addColumn<Indices>("insufficient");
    QTest::addColumn<bool>("message");
    QTest::addColumn<int>("runningCount");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("share");

    // rows | credit | slots | limit || started | insufficient | message | running | active | share
    QTest::newRow("credit equal to the remaining bytes fits")
        << Rows{queued(1000)} << qint64(1000) << 5 << 0 << Indices{0} << Indices{} << false << 1 << true << 0;
    // 999 < 1000: the row is reported, nothing runs, and the queue is not active.
    QTest::newRow("one byte short: passed over, message")
        << Rows{queued(1000)} << qint64(999) << 5 << 0 << Indices{} << Indices{0} << true << 0 << false << 0;
    // A (5 MB) does not fit in 2 MB and is passed over, while B (1 MB) starts. A slot is still
    // free at the end, so A is reported.
    QTest::newRow("A too large, B fits, two slots: A reported alone")
        << Rows{queued(5 * MB), queued(MB)} << 2 * MB << 2 << 0 << Indices{1} << Indices{0} << true << 1 << true
        << 0;
    // B takes the only slot. With no slot left, A's pass-over is not reported.
    QTest::newRow("A too large, B fits, one slot: slots used up, no message")
        << Rows{queued(5 * MB), queued(MB)} << 2 * MB << 1 << 0 << Indices{1} << Indices{} << false << 1 << true
        << 0;
    // The fit is tested on the remaining 5 MB ≤ 6 MB, but the start costs the full 10 MB. That
    // leaves -4 MB, so queued(1) is reported.
    QTest::newRow("resumed half of 10 MB with 6 MB: starts, credit goes negative")
        << Rows{queued(10 * MB, 5 * MB), queued(1)} << 6 * MB << 5 << 0 << Indices{0} << Indices{1} << true << 1
        << true << 0;
    // 5 ≤ 12 fits and costs 10, which leaves 2. The next row's 6 > 2, so it is reported.
    QTest::newRow("a start takes the whole size, not the remaining bytes")
        << Rows{queued(10, 5), queued(6)} << qint64(12) << 5 << 0 << Indices{0} << Indices{1} << true << 1 << true
        << 0;
    // The running row takes its 2 remaining bytes, leaving 8. queued(8) fits exactly, and both
    // rows count as running.
    QTest::newRow("a running download takes its remaining bytes, not its size")
        << Rows{running(10, 2), queued(8)} << qint64(10) << 5 << 0 << Indices{1} << Indices{} << false << 2 << true
        << 0;
    // 5 MB - 8 MB = -3 MB. Both queued rows are reported in order, and the paused row is skipped.
    QTest::newRow("running downloads exceed the credit: every queued one reported")
        << Rows{running(8 * MB), queued(MB), inState(PAUSED), queued(1)} << 5 * MB << 5 << 0 << Indices{}
        << Indices{1, 3} << true << 1 << true << 0;
    // A remainder of 0 is still greater than -1, so the row does not fit.
    QTest::newRow("negative credit: nothing fits, not even an empty remainder")
        << Rows{queued(10, 0)} << qint64(-1) << 5 << 0 << Indices{} << Indices{0} << true << 0 << false << 0;
    // 0 ≤ 0 fits, so the row starts even with no credit.
    QTest::newRow("nothing left to fetch with no credit: starts")
        << Rows{queued(10, 0)} << qint64(0) << 5 << 0 << Indices{0} << Indices{} << false << 1 << true << 0;
    // Running downloads are never stopped. With 2 running and 1 slot, no slot is free, so the
    // queued row is neither started nor reported.
    QTest::newRow("two running, slot count lowered to 1: nothing stops or starts")
        << Rows{running(MB), running(MB), queued(1)} << 100 * MB << 1 << 0 << Indices{} << Indices{} << false << 2
        << true << 0;
    QTest::newRow("more running than slots, credit short: no message either")
        << Rows{running(MB), running(MB), queued(100 * MB)} << 3 * MB << 1 << 0 << Indices{} << Indices{} << false
        << 2 << true << 0;
    // A negative slot count leaves no slot free, the same as a full set of slots.
    QTest::newRow("negative slot count: nothing starts, running go on, no message")
        << Rows{running(MB), queued(1), queued(100 * MB)} << 10 * MB << -1 << 0 << Indices{} << Indices{} << false
        << 1 << true << 0;
    QTest::newRow("zero slots: nothing starts, no message")
        << Rows{queued(100 * MB)} << qint64(0) << 0 << 0 << Indices{} << Indices{} << false << 0 << false << 0;
    QTest::newRow("slots bound the starts, in table order")
        << Rows{queued(1), queued(1), queued(1), queued(1)} << qint64(100) << 2 << 0 << Indices{0, 1} << Indices{}
        << false << 2 << true << 0;
    // 50 > 30 is passed over. 10 starts (20 left), then 10 starts (10 left), which fills both
    // slots, so nothing is reported.
    QTest::newRow("the last slot taken after a pass-over: no message")
        << Rows{queued(50), queued(10), queued(10)} << qint64(30) << 2 << 0 << Indices{1, 2} << Indices{} << false
        << 2 << true << 0;
    // 50 > 30 is passed over. 10 starts (20 left). 60 and 25 are both > 20. A slot stays free, so
    // all three are reported.
    QTest::newRow("slots still free: every pass-over reported in table order")
        << Rows{queued(50), queued(10), queued(60), queued(25)} << qint64(30) << 4 << 0 << Indices{1}
        << Indices{0, 2, 3} << true << 1 << true << 0;
    // 20 ≤ 20 starts and leaves 0, so 15 and 5 are reported.
    QTest::newRow("the first start uses the credit up: the rest reported")
        << Rows{queued(20), queued(15), queued(5)} << qint64(20) << 5 << 0 << Indices{0} << Indices{1, 2} << true
        << 1 << true << 0;
    // Rows in other states neither start nor use up credit or slots. The queued row at index 5
    // gets the credit of 10 and the slot.
    QTest::newRow("other states are passed over and take nothing")
        << Rows{inState(CREATING, 10), inState(PAUSED, 10), inState(STOPPED, 10), inState(FINISHED, 10),
                inState(ERROR, 10), queued(10)}
        << qint64(10) << 1 << 0 << Indices{5} << Indices{} << false << 1 << true << 0;
    QTest::newRow("no queued download: nothing, no message")
        << Rows{inState(PAUSED), inState(FINISHED), inState(ERROR), inState(STOPPED), inState(CREATING)}
        << qint64(0) << 5 << 1024 * 1000 << Indices{} << Indices{} << false << 0 << false << 0;
    QTest::newRow("empty list") << Rows{} << 10 * MB << 5 << 1024 * 1000 << Indices{} << Indices{} << false << 0
                                << false << 0;
    // 4 GiB ≤ 5 GiB starts and leaves 1 GiB, so 3 GiB is reported. The arithmetic must hold beyond
    // 32 bits.
    QTest::newRow("sizes beyond 32 bits")
        << Rows{queued(4 * GiB), queued(3 * GiB)} << 5 * GiB << 5 << 0 << Indices{0} << Indices{1} << true << 1
        << true << 0;
    // The credit never wraps round: what the running downloads need beyond
    // it leaves it at its lowest, and a start of a size below zero (a row
    // whose information failed) at its highest.
    QTest::newRow("four running of 2^62 bytes: the credit stays spent")
        << Rows{running(Huge), running(Huge), running(Huge), running(Huge), queued(1)} << Huge << 5 << 0
        << Indices{} << Indices{4} << true << 4 << true << 0;
    // 0 - 2 × max would wrap round to a positive value. The credit instead stops at the lowest
    // value, so queued(1) is reported.
    QTest::newRow("two running of the largest size, no credit: the credit stays spent")
        << Rows{running(Largest), running(Largest), queued(1)} << qint64(0) << 5 << 0 << Indices{}
        << Indices{2} << true << 2 << true << 0;
    // Remaining 0 fits. Charging -1 against the largest credit would overflow, so the credit stays
    // at its largest and queued(Largest) fits exactly.
    QTest::newRow("a start of size -1 with the largest credit: the credit stays full")
        << Rows{queued(-1, 0), queued(Largest)} << Largest << 5 << 0 << Indices{0, 1} << Indices{} << false << 2
        << true << 0;
    // The smallest int counts as no free slot; the running download goes on.
    QTest::newRow("lowest slot count with a running download: nothing starts")
        << Rows{running(MB), queued(1)} << 10 * MB << std::numeric_limits<int>::min() << 0 << Indices{}
        << Indices{} << false << 1 << true << 0;
    // 1024000 / 2 = 512000 for each of the two running rows.
    QTest::newRow("only running: active, limit split over them")
        << Rows{running(MB), inState(PAUSED), running(MB)} << qint64(0) << 5 << 1024 * 1000 << Indices{}
        << Indices{} << false << 2 << true << 512000;
    // 1 running plus 2 started make 3, and 1024000 / 3 = 341333.33, truncated to 341333.
    QTest::newRow("limit split over running and started: 1000 KiB by 3, truncated")
        << Rows{running(MB), queued(MB), queued(MB)} << 10 * MB << 5 << 1024 * 1000 << Indices{1, 2} << Indices{}
        << false << 3 << true << 341333;
    // Only the started row counts, so it takes the whole 1024000.
    QTest::newRow("passed-over downloads get no share")
        << Rows{queued(MB), queued(100 * MB)} << 2 * MB << 5 << 1024 * 1000 << Indices{0} << Indices{1} << true
        << 1 << true << 1024000;
}

void TestDownloadScheduler::decide()
{
    QFETCH(Rows, rows);
    QFETCH(qint64, credit);
    QFETCH(int, slotCount);
    QFETCH(int, limit);

    const SchedulerDecision decision = DownloadScheduler::decide(rows, credit, slotCount, limit);

    // QTEST compares a value with the current row's column of that name.
    QTEST(decision.start, "started");
    QTEST(decision.insufficient, "insufficient");
    QTEST(decision.showInsufficientMessage, "message");
    QTEST(decision.runningCount, "runningCount");
    QTEST(decision.downloadsActive, "active");
    QTEST(decision.speedShare, "share");
    // A message always names somebody, and names only queued downloads.
    QCOMPARE(decision.showInsufficientMessage, !decision.insufficient.isEmpty());
    // Every index the decision names, whether started or reported, must belong to a READY row.
    for (int index : decision.start + decision.insufficient)
        QCOMPARE(rows.at(index).status, int(READY));
}

void TestDownloadScheduler::speedShare_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("share");

    // 1024000 / 3 truncates to 341333, and 20480 / 7 = 2925.7 truncates to 2925.
    QTest::newRow("1000 KiB over 3, truncated") << 1000 * 1024 << 3 << 341333;
    QTest::newRow("one download takes it all") << 1000 * 1024 << 1 << 1024000;
    QTest::newRow("the slider's lowest over 7") << 20 * 1024 << 7 << 2925;
    // A limit of 0 stays 0 for any count. A count of 0 or below gives 0, so the share is never
    // divided by zero.
    QTest::newRow("unlimited stays unlimited") << 0 << 4 << 0;
    QTest::newRow("nothing running") << 1000 * 1024 << 0 << 0;
    QTest::newRow("negative count") << 1000 * 1024 << -2 << 0;
}

void TestDownloadScheduler::speedShare()
{
    QFETCH(int, limit);
    QFETCH(int, count);
    QTEST(DownloadScheduler::speedShare(limit, count), "share");
}

QTEST_GUILESS_MAIN(TestDownloadScheduler)
#include "tst_downloadscheduler.moc"
