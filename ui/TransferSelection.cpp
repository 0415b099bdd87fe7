#include "ui/TransferSelection.h"

#include "transfer/TransferRowItems.h"

#include <QItemSelectionModel>
#include <QTableWidget>

QList<TransferSelection::Run> TransferSelection::runsOf(const QList<bool>& wanted)
{
    QList<Run> runs;
    const int count = int(wanted.size());
    for (int row = 0; row < count; ++row) {
        if (!wanted.at(row))
            continue;
        int last = row;
        while (last + 1 < count && wanted.at(last + 1))
            ++last;
        runs.append({row, last});
        row = last;
    }
    return runs;
}

QList<bool> TransferSelection::selectedRows(const QTableWidget* table, qsizetype count)
{
    QList<bool> selected(count, false);
    const QItemSelectionModel* model = table ? table->selectionModel() : nullptr;
    if (!model)
        return selected;
    for (const QItemSelectionRange& range : model->selection()) {
        if (range.parent().isValid() || range.left() > TransferColumn::Name || range.right() < TransferColumn::Name)
            continue;
        const int last = qMin(range.bottom(), int(count) - 1);
        for (int row = qMax(0, range.top()); row <= last; ++row)
            selected[row] = true;
    }
    return selected;
}

namespace {

// Closes an open editor on the link cell of every row that `before`
// selected and `kept` (rows past its end: none) does not: one look at each
// row that was selected, however long the table.
void closeEditorsOfDeselected(QTableWidget* table, const QItemSelection& before, const QList<bool>& kept)
{
    for (const QItemSelectionRange& range : before) {
        if (range.parent().isValid() || range.left() > TransferColumn::Name || range.right() < TransferColumn::Name)
            continue;
        for (int row = qMax(0, range.top()); row <= range.bottom(); ++row) {
            if (row < kept.size() && kept.at(row))
                continue;
            // By its place: asking by the cell makes the table search for it
            // wherever its rows have moved.
            const QModelIndex link = table->model()->index(row, TransferColumn::Link);
            if (table->isPersistentEditorOpen(link))
                table->QAbstractItemView::closePersistentEditor(link);
        }
    }
}

} // namespace

void TransferSelection::select(QTableWidget* table, const QList<bool>& wanted)
{
    QItemSelectionModel* selectionModel = table ? table->selectionModel() : nullptr;
    if (!selectionModel)
        return;
    QAbstractItemModel* model = table->model();
    const int rows = model->rowCount();
    const int lastColumn = model->columnCount() - 1;

    QList<bool> rowsWanted = wanted;
    rowsWanted.resize(rows, false);
    QItemSelection selection;
    for (const Run& run : runsOf(rowsWanted))
        selection.select(model->index(run.first, 0), model->index(run.last, lastColumn));

    const QItemSelection before = selectionModel->selection();
    if (before == selection)
        return;

    // Working out what a change selects and deselects compares every old
    // range with every new one; from or to an empty selection it is one
    // pass. So a selection that changes is cleared first, and the new one
    // set on the empty table: two cheap changes instead of one that costs
    // the square of the number of ranges.
    if (!before.isEmpty())
        selectionModel->clearSelection();
    if (!selection.isEmpty())
        selectionModel->select(selection, QItemSelectionModel::Select);
    closeEditorsOfDeselected(table, before, rowsWanted);
}

void TransferSelection::selectAll(QTableWidget* table)
{
    if (table)
        select(table, QList<bool>(table->rowCount(), true));
}

void TransferSelection::clear(QTableWidget* table)
{
    QItemSelectionModel* selectionModel = table ? table->selectionModel() : nullptr;
    if (!selectionModel || !selectionModel->hasSelection())
        return;
    const QItemSelection before = selectionModel->selection();
    selectionModel->clearSelection();
    closeEditorsOfDeselected(table, before, QList<bool>());
}

int TransferSelection::rangeCount(const QTableWidget* table)
{
    const QItemSelectionModel* model = table ? table->selectionModel() : nullptr;
    return model ? int(model->selection().size()) : 0;
}
