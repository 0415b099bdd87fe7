// The names the stored downloads are re-keyed to at start: the safe form of
// an unsafe name, numbered where another row of the folder holds it.

#include "transfer/SafeFileName.h"
#include "transfer/StoredDownloadNames.h"

#include <QtTest>

namespace {

// "name" in folder "/d/", or "folder|name".
QList<TransferInfo> rowsOf(const QStringList& entries)
{
    QList<TransferInfo> rows;
    for (const QString& entry : entries) {
        TransferInfo info;
        // The row number is the entry's position, so the result lines up index by index with the
        // expected list.
        info.row = int(rows.size());
        // With no bar, the entry goes to folder "/d/". For example, "/e/|a_b.bin" becomes folder
        // "/e/" and name "a_b.bin".
        const qsizetype bar = entry.indexOf(QLatin1Char('|'));
        info.filePath = bar < 0 ? QStringLiteral("/d/") : entry.left(bar);
        info.fileName = bar < 0 ? entry : entry.mid(bar + 1);
        rows.append(info);
    }
    return rows;
}

} // namespace

class TestStoredDownloadNames : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void numberedNamesFitOneFolderEntry_data();
    void numberedNamesFitOneFolderEntry();
};

void TestStoredDownloadNames::names_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("safe names stay") << QStringList{"a.bin", "b c (1).txt"} << QStringList{"a.bin", "b c (1).txt"};
    QTest::newRow("unsafe name, nothing in the way") << QStringList{"a?b.bin"} << QStringList{"a_b.bin"};
    // The unsafe row's safe form "a_b.bin" is already held in the same folder, so the unsafe row
    // takes number 1 and the held row keeps its name.
    QTest::newRow("safe name held by another row")
        << QStringList{"a?b.bin", "a_b.bin"} << QStringList{"a_b (1).bin", "a_b.bin"};
    QTest::newRow("held by a row after it or before it")
        << QStringList{"a_b.bin", "a?b.bin"} << QStringList{"a_b.bin", "a_b (1).bin"};
    // Numbering climbs past every form already held: both "a_b.bin" and "a_b (1).bin" are taken,
    // so the result is "(2)".
    QTest::newRow("the numbered name held too")
        << QStringList{"a?b.bin", "a_b.bin", "a_b (1).bin"} << QStringList{"a_b (2).bin", "a_b.bin", "a_b (1).bin"};
    // The first unsafe row gets the bare safe form, and the later ones are numbered in table
    // order.
    QTest::newRow("two unsafe names with one safe form")
        << QStringList{"a?b.bin", "a*b.bin", "a:b.bin"} << QStringList{"a_b.bin", "a_b (1).bin", "a_b (2).bin"};
    QTest::newRow("another folder is no conflict")
        << QStringList{"/d/|a?b.bin", "/e/|a_b.bin"} << QStringList{"a_b.bin", "a_b.bin"};
    // Names are compared with their case, so "A_b.bin" does not collide with "a_b.bin".
    QTest::newRow("letter case counts") << QStringList{"A?b.bin", "a_b.bin"} << QStringList{"A_b.bin", "a_b.bin"};
    // The number goes before the last extension only. A name without an extension, or one that
    // starts with a dot, takes it at the very end.
    QTest::newRow("no extension") << QStringList{"a?b", "a_b"} << QStringList{"a_b (1)", "a_b"};
    QTest::newRow("a name that starts with a dot") << QStringList{".a?b", ".a_b"} << QStringList{".a_b (1)", ".a_b"};
    QTest::newRow("two extensions") << QStringList{"a?.tar.gz", "a_.tar.gz"}
                                    << QStringList{"a_.tar (1).gz", "a_.tar.gz"};
    QTest::newRow("dots") << QStringList{"..", "__"} << QStringList{"__ (1)", "__"};
    // Two safe rows of one pair are the duplicate question's to settle.
    QTest::newRow("safe names shared stay") << QStringList{"x.bin", "x.bin"} << QStringList{"x.bin", "x.bin"};
    // The file information is still to come.
    QTest::newRow("names not known yet") << QStringList{"", ""} << QStringList{"", ""};
    // New names lose their format characters; a stored row keeps its name,
    // and the file it has begun under it.
    QTest::newRow("format characters of a stored name stay")
        << QStringList{QStringLiteral("photo\u202Egpj.sh"), QStringLiteral("a\u200B?.txt")}
        << QStringList{QStringLiteral("photo\u202Egpj.sh"), QStringLiteral("a\u200B_.txt")};
}

void TestStoredDownloadNames::names()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expected);
    // of() answers one name per row, in row order.
    QCOMPARE(StoredDownloadNames::of(rowsOf(stored)), expected);
}

void TestStoredDownloadNames::numberedNamesFitOneFolderEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");

    // A stem of 250 plus ".mkv" is 254 characters. The stem shrinks to 247 so that 247 + " (1)"
    // (4) + ".mkv" (4) comes to 255.
    const QString stem250 = QString(250, QLatin1Char('s'));
    QTest::newRow("short") << QStringLiteral("a.bin") << 3 << QStringLiteral("a (3).bin");
    QTest::newRow("full length: the stem gives way, the extension stays")
        << stem250 + QStringLiteral(".mkv") << 1 << QString(247, QLatin1Char('s')) + QStringLiteral(" (1).mkv");
    // " (12)" is 5 characters, so the 255-character name keeps 250 of them, 255 in all.
    QTest::newRow("full length without extension")
        << QString(255, QLatin1Char('s')) << 12 << QString(250, QLatin1Char('s')) + QStringLiteral(" (12)");
    // Two bytes a letter: the stem is cut at a letter's end.
    QTest::newRow("non-ASCII at full length")
        << QString(125, QChar(0x17e)) + QStringLiteral(".bin") << 1
        << QString(123, QChar(0x17e)) + QStringLiteral(" (1).bin");
}

void TestStoredDownloadNames::numberedNamesFitOneFolderEntry()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, expected);
    const QString numbered = SafeFileName::numbered(name, number);
    QCOMPARE(numbered, expected);
    // The limit is checked in UTF-8 bytes, not in characters.
    QVERIFY(numbered.toUtf8().size() <= SafeFileName::MaxBytes);
    QVERIFY(SafeFileName::isSafe(numbered));
}

QTEST_GUILESS_MAIN(TestStoredDownloadNames)
#include "tst_storeddownloadnames.moc"
