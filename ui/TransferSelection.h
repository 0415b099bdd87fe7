#pragma once

#include <QList>

class QTableWidget;

// The selection of a transfer table, read and set for all rows at once.
//
// Selecting rows one by one makes one change of the selection per row, each
// of which copies the whole selection, and leaves it as one range per row;
// the table's header then walks every range whenever it repaints, and each
// row's "is it selected?" walks them too. Here the selection is read in one
// pass and set for all rows together (cleared, then selected: at most two
// changes), as the fewest ranges that cover the rows: consecutive selected
// rows are one range.
class TransferSelection
{
public:
    // A run of consecutive rows, first to last inclusive.
    struct Run {
        int first = 0;
        int last = 0;
        bool operator==(const Run& other) const { return first == other.first && last == other.last; }
    };

    // The runs of consecutive true entries of `wanted`, in row order: the
    // fewest whole-row ranges that select exactly those rows.
    static QList<Run> runsOf(const QList<bool>& wanted);

    // Whether each of the first `count` rows of `table` counts as selected,
    // which is whether its name cell is (FileTransfer::isSelected), read in
    // one pass over the selection.
    static QList<bool> selectedRows(const QTableWidget* table, qsizetype count);

    // Selects exactly the rows marked in `wanted` (rows past its end are
    // cleared), each whole, as merged ranges. A row that loses its
    // selection closes an open editor on its link cell, as
    // FileTransfer::setSelected(false) does. Nothing changes when the table
    // shows that selection already, in as few ranges.
    static void select(QTableWidget* table, const QList<bool>& wanted);
    // Every row of `table`, as one range.
    static void selectAll(QTableWidget* table);
    // No row of `table`.
    static void clear(QTableWidget* table);

    // How many ranges the selection of `table` is made of.
    static int rangeCount(const QTableWidget* table);
};
