/*
 * Table-driven Qt tests pin the exact text that formatSize and formatTime return. Each _data slot
 * fills rows of inputs and expected strings, and the matching slot fetches one row at a time and
 * compares. initTestCase runs before any row and sets a non-English default locale, so any
 * locale-dependent output fails.
 */
#include "transfer/Formatting.h"

#include <QLocale>
#include <QTest>

#include <limits>

class TestFormatting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatSize_data();
    void formatSize();
    void formatTime_data();
    void formatTime();
};

void TestFormatting::initTestCase()
{
    // The texts never follow the locale: a comma-decimal locale must not leak in.
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
}

void TestFormatting::formatSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");

    // Units step by 1024, so 1536 bytes with one decimal gives 1536/1024 = 1.5, shown as "1.5 KB".
    const qint64 KiB = 1024;
    const qint64 MiB = KiB * KiB;
    const qint64 GiB = MiB * KiB;

    QTest::newRow("zero") << qint64(0) << 1 << "0 B";
    QTest::newRow("zero, no decimals") << qint64(0) << 0 << "0 B";
    QTest::newRow("negative") << qint64(-5) << 2 << "0 B";
    QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << 1 << "0 B";
    QTest::newRow("one byte") << qint64(1) << 1 << "1 B";
    // 1000 stays in bytes because the unit only changes at 1024, and zeros in the whole-number
    // part are kept.
    QTest::newRow("1000 keeps its zeros") << qint64(1000) << 1 << "1000 B";
    QTest::newRow("1000, no decimals") << qint64(1000) << 0 << "1000 B";
    QTest::newRow("just below KB") << qint64(1023) << 1 << "1023 B";
    QTest::newRow("exactly KB") << KiB << 1 << "1 KB";
    QTest::newRow("1.5 KB") << qint64(1536) << 1 << "1.5 KB";
    // Nine decimals are cut to five, which leaves 1.5 unchanged. The next row shows the cap:
    // 1025/1024 = 1.0009765… rounds to 1.00098.
    QTest::newRow("decimals capped at five") << qint64(1536) << 9 << "1.5 KB";
    QTest::newRow("five decimals") << qint64(1025) << 5 << "1.00098 KB";
    QTest::newRow("rounded down, no decimals") << qint64(1500) << 0 << "1 KB";
    QTest::newRow("10 KB keeps its zero") << 10 * KiB << 0 << "10 KB";
    QTest::newRow("976.6 KB") << qint64(1000 * 1000 - 1) << 1 << "976.6 KB";
    // MiB - 1 bytes is 1023.999 KB, which rounds to 1024 and stays in KB rather than moving to MB.
    QTest::newRow("rounds up to 1024 KB") << MiB - 1 << 1 << "1024 KB";
    QTest::newRow("exactly MB") << MiB << 1 << "1 MB";
    QTest::newRow("1.5 MB, two decimals") << 1536 * KiB << 2 << "1.5 MB";
    QTest::newRow("1.5 MB rounds to 2") << 1536 * KiB << 0 << "2 MB";
    QTest::newRow("two decimals kept") << qint64(1.25 * MiB) << 2 << "1.25 MB";
    QTest::newRow("5 GB") << 5 * GiB << 1 << "5 GB";
    QTest::newRow("TB") << 3 * GiB * KiB << 1 << "3 TB";
    QTest::newRow("PB") << GiB * MiB << 1 << "1 PB";
    // PB is the largest unit, so 2^60 bytes shows as 1024 PB. The qint64 maximum, just under 2^63,
    // gives 8192 PB.
    QTest::newRow("units stop at PB") << (qint64(1) << 60) << 1 << "1024 PB";
    QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << 1 << "8192 PB";
    // With no decimals, 1.5 KB rounds to 2.
    QTest::newRow("negative decimals count as none") << qint64(1536) << -3 << "2 KB";
}

void TestFormatting::formatSize()
{
    QFETCH(qint64, bytes);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(::formatSize(bytes, decimals), text);
}

void TestFormatting::formatTime_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << "0s";
    QTest::newRow("59") << qint64(59) << "59s";
    QTest::newRow("one minute") << qint64(60) << "1m 0s";
    QTest::newRow("61") << qint64(61) << "1m 1s";
    QTest::newRow("just below an hour") << qint64(3600 - 1) << "59m 59s";
    QTest::newRow("one hour") << qint64(3600) << "1h 0m 0s";
    QTest::newRow("just below a day") << qint64(86400 - 1) << "23h 59m 59s";
    QTest::newRow("one day") << qint64(86400) << "1d 0h 0m 0s";
    QTest::newRow("1d 1h 1m 1s") << qint64(86400 + 3600 + 60 + 1) << "1d 1h 1m 1s";
    QTest::newRow("2d 2h 3m 4s") << qint64(2 * 86400 + 2 * 3600 + 3 * 60 + 4) << "2d 2h 3m 4s";
    QTest::newRow("zero parts inside") << qint64(86400 + 5) << "1d 0h 0m 5s";
    QTest::newRow("negative seconds") << qint64(-5) << "-5s";
    // Each part carries the sign: -61 splits into -1 minute and -1 second, as C++ integer division
    // truncates toward zero.
    QTest::newRow("negative minute") << qint64(-61) << "-1m -1s";
    QTest::newRow("very long") << qint64(1000) * 86400 << "1000d 0h 0m 0s";
}

void TestFormatting::formatTime()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(::formatTime(seconds), text);
}

// Builds a main with a QCoreApplication, since no widgets are needed.
QTEST_GUILESS_MAIN(TestFormatting)
#include "tst_formatting.moc"
