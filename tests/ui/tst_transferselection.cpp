// The selection of a transfer table set and read for all rows at once: the
// runs a wanted selection is made of, and the table's selection after it is
// set (whole rows, one range per run, nothing else selected).

#include "transfer/TransferRowItems.h"
#include "ui/TransferSelection.h"

#include <QItemSelectionModel>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

using Flags = QList<bool>;
using Runs = QList<TransferSelection::Run>;

// "x.xx." -> {true, false, true, true, false}
Flags flags(const char* pattern)
{
    Flags result;
    for (const char* c = pattern; *c; ++c)
        result << (*c == 'x');
    return result;
}

std::unique_ptr<QTableWidget> makeTable(int rows)
{
    auto table = std::make_unique<QTableWidget>(rows, TransferColumn::Count);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < TransferColumn::Count; ++column)
            table->setItem(row, column, new QTableWidgetItem(QStringLiteral("%1/%2").arg(row).arg(column)));
    }
    return table;
}

// Which rows have every cell selected, and which have any.
void selectedCells(const QTableWidget* table, Flags* whole, Flags* any)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        bool all = true;
        bool some = false;
        for (int column = 0; column < table->columnCount(); ++column) {
            const bool on = table->item(row, column)->isSelected();
            all = all && on;
            some = some || on;
        }
        *whole << all;
        *any << some;
    }
}

} // namespace

class TestTransferSelection : public QObject
{
    Q_OBJECT

private slots:
    void runsOf_data();
    void runsOf();
    void select_data();
    void select();
    void selectAllAndClear();
};

void TestTransferSelection::runsOf_data()
{
    QTest::addColumn<Flags>("wanted");
    QTest::addColumn<Runs>("runs");

    QTest::newRow("nothing") << Flags{} << Runs{};
    QTest::newRow("none wanted") << flags("....") << Runs{};
    QTest::newRow("all") << flags("xxxx") << Runs{{0, 3}};
    QTest::newRow("one row") << flags("..x.") << Runs{{2, 2}};
    QTest::newRow("first and last") << flags("x..x") << Runs{{0, 0}, {3, 3}};
    QTest::newRow("blocks") << flags(".xx.xxx..x") << Runs{{1, 2}, {4, 6}, {9, 9}};
    QTest::newRow("every other") << flags("x.x.x.") << Runs{{0, 0}, {2, 2}, {4, 4}};
    QTest::newRow("all but the first") << flags(".xxxxx") << Runs{{1, 5}};
}

void TestTransferSelection::runsOf()
{
    QFETCH(Flags, wanted);
    QFETCH(Runs, runs);
    QCOMPARE(TransferSelection::runsOf(wanted), runs);
}

void TestTransferSelection::select_data()
{
    QTest::addColumn<Flags>("before"); // selected row by row, as single clicks would
    QTest::addColumn<Flags>("wanted");
    QTest::addColumn<int>("ranges");

    QTest::newRow("from nothing, blocks") << flags("......") << flags(".xx.xx") << 2;
    QTest::newRow("row by row, then all") << flags("x.x.x.") << flags("xxxxxx") << 1;
    QTest::newRow("row by row, the same rows merged") << flags("xxx...") << flags("xxx...") << 1;
    QTest::newRow("other rows") << flags("xx....") << flags("...x.x") << 2;
    QTest::newRow("to nothing") << flags("x.xx..") << flags("......") << 0;
    // Rows past the end of the wanted flags are cleared.
    QTest::newRow("shorter than the table") << flags("xxxxxx") << flags("xx") << 1;
}

void TestTransferSelection::select()
{
    QFETCH(Flags, before);
    QFETCH(Flags, wanted);
    QFETCH(int, ranges);

    auto table = makeTable(int(before.size()));
    for (int row = 0; row < before.size(); ++row) {
        if (before.at(row))
            table->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, TransferColumn::Count - 1), true);
    }
    QSignalSpy changes(table->selectionModel(), &QItemSelectionModel::selectionChanged);

    TransferSelection::select(table.get(), wanted);

    Flags expected = wanted;
    expected.resize(before.size(), false);
    Flags whole;
    Flags any;
    selectedCells(table.get(), &whole, &any);
    QCOMPARE(whole, expected);
    QCOMPARE(any, expected);
    QCOMPARE(TransferSelection::selectedRows(table.get(), table->rowCount()), expected);
    QCOMPARE(TransferSelection::rangeCount(table.get()), ranges);
    // Set for all rows together: cleared, then selected.
    QVERIFY(changes.size() <= 2);

    // Set again: nothing changes.
    changes.clear();
    TransferSelection::select(table.get(), wanted);
    QCOMPARE(changes.size(), 0);
}

void TestTransferSelection::selectAllAndClear()
{
    auto table = makeTable(5);
    for (int row : {1, 3})
        table->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, TransferColumn::Count - 1), true);
    QCOMPARE(TransferSelection::rangeCount(table.get()), 2);

    TransferSelection::selectAll(table.get());
    QCOMPARE(TransferSelection::selectedRows(table.get(), 5), flags("xxxxx"));
    QCOMPARE(TransferSelection::rangeCount(table.get()), 1);

    // A persistent editor on a link goes with the selection of its row.
    table->openPersistentEditor(table->item(2, TransferColumn::Link));
    QVERIFY(table->isPersistentEditorOpen(table->item(2, TransferColumn::Link)));
    TransferSelection::clear(table.get());
    QCOMPARE(TransferSelection::selectedRows(table.get(), 5), flags("....."));
    QCOMPARE(TransferSelection::rangeCount(table.get()), 0);
    QVERIFY(!table->isPersistentEditorOpen(table->item(2, TransferColumn::Link)));

    // An empty table, and no table at all.
    auto empty = makeTable(0);
    TransferSelection::selectAll(empty.get());
    QCOMPARE(TransferSelection::rangeCount(empty.get()), 0);
    TransferSelection::selectAll(nullptr);
    QVERIFY(TransferSelection::selectedRows(nullptr, 2) == flags(".."));
}

QTEST_MAIN(TestTransferSelection)
#include "tst_transferselection.moc"
