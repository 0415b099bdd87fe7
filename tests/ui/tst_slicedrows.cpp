// Rows handed over by the thousand, added a slice at a time: a short batch
// at once, a long one over several turns of the event loop, in order.

#include "ui/SlicedRows.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

namespace {

QList<TransferInfo> rows(const QString& prefix, int count)
{
    QList<TransferInfo> list;
    for (int i = 0; i < count; ++i) {
        TransferInfo info;
        info.originalUrl = prefix + QString::number(i);
        list.append(info);
    }
    return list;
}

QStringList links(const QList<TransferInfo>& list)
{
    QStringList texts;
    for (const TransferInfo& info : list)
        texts << info.originalUrl;
    return texts;
}

// Keeps the thread busy for `ms`, as adding a costly row does.
void busyFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
    }
}

// Lets the event loop run until a zero timer started now has fired: past
// every zero timer started before it.
void pastPendingZeroTimers()
{
    bool past = false;
    QTimer::singleShot(0, [&past] { past = true; });
    QVERIFY(QTest::qWaitFor([&past] { return past; }, 30000));
}

} // namespace

class TestSlicedRows : public QObject
{
    Q_OBJECT

private slots:
    void slices_data();
    void slices();
    void laterRowsQueueBehind();
    void refusedRowDropsTheRest();
};

void TestSlicedRows::slices_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("msPerRow");
    QTest::addColumn<QList<int>>("slices"); // rows added by each slice

    const int min = SlicedRows::MinRows;
    // However slow: a short batch is added before append() returns.
    QTest::newRow("one row") << 1 << 0 << QList<int>{1};
    QTest::newRow("the least a slice takes, slow rows") << min << 1 << QList<int>{min};
    // Rows that take longer than a slice's time: each slice stops at the
    // least it takes.
    const int slow = SlicedRows::SliceMs / min + 1;
    QTest::newRow("slow rows over several turns") << 3 * min + 5 << slow << QList<int>{min, min, min, 5};
}

void TestSlicedRows::slices()
{
    QFETCH(int, count);
    QFETCH(int, msPerRow);
    QFETCH(QList<int>, slices);

    QList<TransferInfo> added;
    QList<int> sliceSizes;
    qsizetype lastSize = 0;
    SlicedRows sliced(
        [&](TransferInfo& info) {
            busyFor(msPerRow);
            added.append(info);
            return true;
        },
        [&] {
            sliceSizes << int(added.size() - lastSize);
            lastSize = added.size();
        });

    const QList<TransferInfo> given = rows(QStringLiteral("r"), count);
    sliced.append(given);
    // The first slice is there at once; the rest waits for the event loop.
    QCOMPARE(sliceSizes, slices.mid(0, 1));
    QCOMPARE(sliced.waiting(), qsizetype(count - slices.first()));

    QVERIFY(QTest::qWaitFor([&] { return sliced.waiting() == 0; }, 30000));
    pastPendingZeroTimers();
    QCOMPARE(sliceSizes, slices);
    QCOMPARE(links(added), links(given));
}

void TestSlicedRows::laterRowsQueueBehind()
{
    QList<TransferInfo> added;
    const int slow = SlicedRows::SliceMs / SlicedRows::MinRows + 1;
    SlicedRows sliced(
        [&](TransferInfo& info) {
            busyFor(slow);
            added.append(info);
            return true;
        },
        {});
    const QList<TransferInfo> first = rows(QStringLiteral("a"), SlicedRows::MinRows + 20);
    const QList<TransferInfo> second = rows(QStringLiteral("b"), 3);
    sliced.append(first);
    QCOMPARE(added.size(), SlicedRows::MinRows);
    // A second paste while the first still waits: behind it, not before.
    sliced.append(second);
    QCOMPARE(added.size(), SlicedRows::MinRows);
    QCOMPARE(sliced.waiting(), qsizetype(23));
    QVERIFY(QTest::qWaitFor([&] { return sliced.waiting() == 0; }, 30000));
    QCOMPARE(links(added), links(first) + links(second));
}

void TestSlicedRows::refusedRowDropsTheRest()
{
    QList<TransferInfo> added;
    int slicesEnded = 0;
    const int slow = SlicedRows::SliceMs / SlicedRows::MinRows + 1;
    bool refuse = false;
    SlicedRows sliced(
        [&](TransferInfo& info) {
            if (refuse)
                return false;
            busyFor(slow);
            added.append(info);
            return true;
        },
        [&] { ++slicesEnded; });
    sliced.append(rows(QStringLiteral("r"), 2 * SlicedRows::MinRows + 5));
    QCOMPARE(added.size(), SlicedRows::MinRows);
    // The window closes: the next row is refused, and nothing more comes.
    refuse = true;
    pastPendingZeroTimers();
    QCOMPARE(sliced.waiting(), qsizetype(0));
    pastPendingZeroTimers();
    QCOMPARE(added.size(), SlicedRows::MinRows);
    QCOMPARE(slicesEnded, 1);
}

QTEST_GUILESS_MAIN(TestSlicedRows)
#include "tst_slicedrows.moc"
