// The kept wishes for rows and settings: a later wish folds into an earlier
// one of the same pair as the plain operations would have left the file,
// and a load laid over the file's rows shows that.

#include "store/PendingChanges.h"

#include <QtTest>

namespace {

// Every field that can differ is derived from the name and the status, so two rows built with the
// same arguments describe alike. The status doubles as the row number, so rows fall in status
// order. The key becomes storeId and is 0 unless given.
TransferInfo row(const QString& name, int status, qint64 transferred = 0, qint64 key = 0)
{
    TransferInfo info;
    info.fileName = name;
    info.filePath = QStringLiteral("/d/");
    info.row = status;
    info.status = status;
    info.transferred = transferred;
    info.errorText = QStringLiteral("s%1").arg(status);
    info.url = QStringLiteral("http://127.0.0.1/%1/%2").arg(name).arg(status);
    info.storeId = key;
    return info;
}

// "name|status|transferred" of each row, in row order.
QStringList describe(const QList<TransferInfo>& rows)
{
    // Path, key and row number are left out, so a comparison sees only the fields a wish can
    // change. For example row("a", 5, 50) gives "a|5|50".
    QStringList lines;
    for (const TransferInfo& info : rows)
        lines << QStringLiteral("%1|%2|%3").arg(info.fileName).arg(info.status).arg(info.transferred);
    return lines;
}

} // namespace

// Each slot records wishes in a fresh PendingChanges and checks what an overlay over a hand-built
// file, or the kept wish itself, shows.
class TestPendingChanges : public QObject
{
    Q_OBJECT

private slots:
    void foldsAsTheFileWould_data();
    void foldsAsTheFileWould();
    void insertAfterUpdateAsksTheFile_data();
    void insertAfterUpdateAsksTheFile();
    void removalByKeyLeavesOtherRows();
    void settingsKeepTheLatest();
};

// Each case pairs the steps with the rows the overlay should show and with what present() should
// answer. An update sets transferred to ten times its status, so "u5" over a stored row 4 shows
// "a|5|50". An update alone cannot tell whether the row exists, so present stays unknown.
void TestPendingChanges::foldsAsTheFileWould_data()
{
    // Steps: "i<status>" insert, "u<status>" update, "d" delete of the pair,
    // applied to a file whose rows of the pair are `fileRows` (statuses).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("fileRows");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QVariant>("present"); // bool, or invalid while it depends on the file

    // An invalid QVariant marks cases where present() must return nullopt.
    const QVariant unknown;
    QTest::newRow("insert on an empty file") << QStringList{"i2"} << QList<int>{} << QStringList{"a|2|0"} << QVariant(true);
    QTest::newRow("insert over a stored row keeps it") << QStringList{"i2"} << QList<int>{4} << QStringList{"a|4|0"}
                                                       << QVariant(true);
    // The update folds into the pending insert, so there is one row carrying the update's values:
    // status 5, transferred 50.
    QTest::newRow("insert, then update") << QStringList{"i2", "u5"} << QList<int>{} << QStringList{"a|5|50"}
                                         << QVariant(true);
    // The first insert wins; the second one, with status 3, leaves no trace.
    QTest::newRow("second insert changes nothing") << QStringList{"i2", "i3"} << QList<int>{} << QStringList{"a|2|0"}
                                                   << QVariant(true);
    QTest::newRow("update of a stored row") << QStringList{"u5"} << QList<int>{4} << QStringList{"a|5|50"} << unknown;
    // With no stored row the update has nothing to change, so the overlay adds no row.
    QTest::newRow("update without a row") << QStringList{"u5"} << QList<int>{} << QStringList{} << unknown;
    QTest::newRow("delete") << QStringList{"d"} << QList<int>{4} << QStringList{} << QVariant(false);
    QTest::newRow("delete, then update") << QStringList{"d", "u5"} << QList<int>{4} << QStringList{}
                                         << QVariant(false);
    // The stored row 4 is gone and the inserted row 2 takes its place.
    QTest::newRow("delete, then insert: the new row") << QStringList{"d", "i2"} << QList<int>{4}
                                                      << QStringList{"a|2|0"} << QVariant(true);
    QTest::newRow("delete, insert, update") << QStringList{"d", "i2", "u6"} << QList<int>{4}
                                            << QStringList{"a|6|60"} << QVariant(true);
    QTest::newRow("insert, then delete") << QStringList{"i2", "d"} << QList<int>{} << QStringList{} << QVariant(false);
    QTest::newRow("update, update: the latest") << QStringList{"u5", "u3"} << QList<int>{4} << QStringList{"a|3|30"}
                                                << unknown;
}

// Replays the steps on pair ("a", "/d/") under the uploads side (false), then overlays them on a
// file.
void TestPendingChanges::foldsAsTheFileWould()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, fileRows);
    QFETCH(QStringList, shown);
    QFETCH(QVariant, present);
    PendingChanges pending;
    for (const QString& step : steps) {
        // The digits after the step letter give the status. For "d" this is the empty string,
        // which toInt reads as 0 and the delete branch never uses.
        const int status = step.mid(1).toInt();
        // The third argument tells insertRow whether the file already holds a row of the pair.
        // Here it is taken from the case's file rows.
        if (step.startsWith(QLatin1Char('i')))
            pending.insertRow(false, row(QStringLiteral("a"), status), !fileRows.isEmpty());
        else if (step.startsWith(QLatin1Char('u')))
            pending.updateRow(false, row(QStringLiteral("a"), status, status * 10));
        else
            pending.removeRows(false, QStringLiteral("a"), QStringLiteral("/d/"));
    }
    // Stored rows of the pair all carry key 7.
    QList<TransferInfo> file;
    for (int status : fileRows)
        file << row(QStringLiteral("a"), status, 0, 7);
    // A row of another pair, further down, is left as it is.
    TransferInfo other = row(QStringLiteral("z"), 1, 0, 8);
    // Row 99 keeps the other pair after every row of the pair under test, so its expected place is
    // last.
    other.row = 99;
    file << other;
    // The pair's expected rows come first, followed by the untouched "z" row.
    QCOMPARE(describe(pending.overlay(false, file)), QStringList{shown} << QStringLiteral("z|1|0"));
    // Kept for downloads only.
    QCOMPARE(describe(pending.overlay(true, file)), describe(file));
    // Every case records at least one step for the pair, so a wish must exist.
    const PendingChanges::Rows* wish = pending.rows(false, QStringLiteral("a"), QStringLiteral("/d/"));
    QVERIFY(wish);
    const std::optional<bool> answer = wish->present();
    // present() has a value exactly when the data column holds a bool.
    QCOMPARE(answer.has_value(), present.isValid());
    if (answer)
        QCOMPARE(*answer, present.toBool());
}

void TestPendingChanges::insertAfterUpdateAsksTheFile_data()
{
    // An invalid value stands for a file whose rows are not known; it is passed to insertRow as
    // nullopt.
    QTest::addColumn<QVariant>("fileHasRow");
    QTest::addColumn<bool>("keepsUpdate");
    QTest::addColumn<bool>("inserts");
    QTest::newRow("row there: the update stays, no insert") << QVariant(true) << true << false;
    QTest::newRow("no row: the insert alone") << QVariant(false) << false << true;
    // When the file is unknown, both the update and the insert are kept, to be settled once the
    // file is read.
    QTest::newRow("file unknown: both, the file decides") << QVariant() << true << true;
}

void TestPendingChanges::insertAfterUpdateAsksTheFile()
{
    QFETCH(QVariant, fileHasRow);
    QFETCH(bool, keepsUpdate);
    QFETCH(bool, inserts);
    PendingChanges pending;
    pending.updateRow(true, row(QStringLiteral("a"), 5));
    // With only an update recorded, an insert of the pair cannot be folded without knowing the
    // file, so insertNeedsFile reports true.
    QVERIFY(pending.insertNeedsFile(true, QStringLiteral("a"), QStringLiteral("/d/")));
    pending.insertRow(true, row(QStringLiteral("a"), 2),
                      fileHasRow.isValid() ? std::optional<bool>(fileHasRow.toBool()) : std::nullopt);
    const PendingChanges::Rows* wish = pending.rows(true, QStringLiteral("a"), QStringLiteral("/d/"));
    QVERIFY(wish);
    QCOMPARE(bool(wish->update), keepsUpdate);
    QCOMPARE(bool(wish->insert), inserts);
    // Whenever the insert is kept, insertNeedsFile must no longer ask for the file.
    QVERIFY(!pending.insertNeedsFile(true, QStringLiteral("a"), QStringLiteral("/d/")) || !inserts);
}

void TestPendingChanges::removalByKeyLeavesOtherRows()
{
    // An older file may hold a pair twice; removing one listed row by its
    // key leaves the other, and the pair still has a row.
    PendingChanges pending;
    // Key 7 names one stored row, so only the row with storeId 7 is dropped.
    pending.removeRows(true, QStringLiteral("a"), QStringLiteral("/d/"), 7);
    // Two rows of the same pair, with keys 7 and 9.
    const QList<TransferInfo> file = {row(QStringLiteral("a"), 1, 0, 7), row(QStringLiteral("a"), 2, 0, 9)};
    QCOMPARE(describe(pending.overlay(true, file)), QStringList{QStringLiteral("a|2|0")});
    // The row with key 9 may still be there, so whether the pair has a row stays unknown.
    QVERIFY(!pending.rows(true, QStringLiteral("a"), QStringLiteral("/d/"))->present().has_value());
    // Removed again by the pair: all of them.
    pending.removeRows(true, QStringLiteral("a"), QStringLiteral("/d/"));
    // A removal by pair without a key takes every row of the pair, keys 7 and 9 alike, and
    // present() becomes false.
    QCOMPARE(describe(pending.overlay(true, file)), QStringList());
    QCOMPARE(pending.rows(true, QStringLiteral("a"), QStringLiteral("/d/"))->present(), std::optional<bool>(false));
}

void TestPendingChanges::settingsKeepTheLatest()
{
    PendingChanges pending;
    QVERIFY(pending.isEmpty());
    // A second value for key 3 replaces the first, so size counts keys rather than calls.
    pending.setSetting(3, QStringLiteral("1"));
    pending.setSetting(3, QStringLiteral("2"));
    // A null QString is still kept as a setting. Key 10 counts toward size, and setting(10)
    // returns an engaged optional holding an empty string, unlike the never-set key 4.
    pending.setSetting(10, QString());
    QCOMPARE(pending.size(), 2);
    QCOMPARE(pending.setting(3), std::optional<QString>(QStringLiteral("2")));
    QCOMPARE(pending.setting(10), std::optional<QString>(QString()));
    QVERIFY(!pending.setting(4));
    pending.clear();
    QVERIFY(pending.isEmpty());
}

QTEST_GUILESS_MAIN(TestPendingChanges)
#include "tst_pendingchanges.moc"
