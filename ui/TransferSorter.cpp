#include "ui/TransferSorter.h"

#include "transfer/FileTransfer.h"

#include <QItemSelectionModel>
#include <QTableWidget>

#include <algorithm>
#include <numeric>

QList<int> TransferSorter::stableOrder(int count, const std::function<bool(int, int)>& greater, int order)
{
    QList<int> positions(count);
    std::iota(positions.begin(), positions.end(), 0);
    if (order != 0 && order != 1)
        return positions;

    // "a goes strictly before b" for the order asked for.
    auto before = [&](int a, int b) { return order == 0 ? greater(b, a) : greater(a, b); };

    // The list is re-sorted every second, and is then nearly always in order
    // already: one pass over neighbours tells.
    bool sorted = true;
    for (int i = 1; i < count && sorted; ++i)
        sorted = !before(i, i - 1);
    if (sorted)
        return positions;

    std::stable_sort(positions.begin(), positions.end(), before);
    return positions;
}

namespace {

// The table that shows the list (null when the cells are in none).
QTableWidget* tableOf(const QList<FileTransfer*>& list)
{
    for (const FileTransfer* transfer : list) {
        const TransferRowItems* cells = transfer->rowItems();
        if (cells && cells->nameItem)
            return cells->nameItem->tableWidget();
    }
    return nullptr;
}

// Whether each row's name cell is selected, which is what a transfer's
// isSelected() asks. Read in one pass over the selection: asking row by row
// walks the whole selection every time, which with many selected rows costs
// far more than the sort itself.
QList<bool> selectedRows(QTableWidget* table, qsizetype count)
{
    QList<bool> selected(count, false);
    const QItemSelection selection = table->selectionModel()->selection();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent().isValid() || range.left() > 1 || range.right() < 1)
            continue;
        const int last = qMin(range.bottom(), int(count) - 1);
        for (int row = qMax(0, range.top()); row <= last; ++row)
            selected[row] = true;
    }
    return selected;
}

// Selects exactly the whole rows marked in `selected`, with one change of
// the selection; rows that lose it close an open editor on their link cell,
// as FileTransfer::setSelected(false) does.
void selectRows(QTableWidget* table, const QList<FileTransfer*>& list, const QList<bool>& was,
                const QList<bool>& selected)
{
    QAbstractItemModel* model = table->model();
    const int lastColumn = model->columnCount() - 1;
    QItemSelection selection;
    for (int row = 0; row < selected.size(); ++row) {
        if (!selected.at(row))
            continue;
        int end = row;
        while (end + 1 < selected.size() && selected.at(end + 1))
            ++end;
        selection.select(model->index(row, 0), model->index(end, lastColumn));
        row = end;
    }
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    for (int row = 0; row < selected.size(); ++row) {
        QTableWidgetItem* link = list.at(row)->rowItems()->urlItem;
        if (was.at(row) && !selected.at(row) && link && link->tableWidget() == table)
            table->closePersistentEditor(link);
    }
}

} // namespace

bool TransferSorter::sortTransfers(QList<FileTransfer*>& list, int column, int order, QWidget* paintOnce)
{
    if (column == -1)
        return false;

    const QList<FileTransfer*> before = list;
    const QList<int> positions = stableOrder(
        int(before.size()), [&](int a, int b) { return before.at(a)->isGreaterThan(before.at(b), column); },
        order);

    bool moved = false;
    for (int k = 0; k < positions.size(); ++k) {
        if (positions.at(k) != k) {
            moved = true;
            break;
        }
    }
    if (!moved)
        return false;

    // Row k keeps its cells (and its selection in the table); the transfer
    // that now stands there takes them over.
    QTableWidget* table = tableOf(before);
    QList<bool> selected;
    if (table) {
        selected = selectedRows(table, before.size());
    } else {
        selected.reserve(before.size());
        for (const FileTransfer* transfer : before)
            selected.append(transfer->isSelected());
    }
    QList<TransferRowItems*> cells;
    cells.reserve(before.size());
    for (const FileTransfer* transfer : before)
        cells.append(transfer->rowItems());

    // Switching the table's updates off and on again walks its child widgets
    // and repaints it whole, so it is done only when rows really move.
    if (paintOnce)
        paintOnce->setUpdatesEnabled(false);
    for (int k = 0; k < positions.size(); ++k) {
        const int from = positions.at(k);
        if (from == k)
            continue;
        FileTransfer* transfer = before.at(from);
        list[k] = transfer;
        transfer->setRowItems(cells.at(k));
        transfer->setRow(k);
    }

    // Each transfer's selection goes with it to its new row.
    QList<bool> wanted(selected.size());
    bool selectionChanges = false;
    for (int k = 0; k < positions.size(); ++k) {
        wanted[k] = selected.at(positions.at(k));
        selectionChanges = selectionChanges || wanted.at(k) != selected.at(k);
    }
    if (selectionChanges) {
        if (table) {
            selectRows(table, list, selected, wanted);
        } else {
            for (int k = 0; k < positions.size(); ++k) {
                if (wanted.at(k) != selected.at(k))
                    list.at(k)->setSelected(wanted.at(k));
            }
        }
    }
    if (paintOnce)
        paintOnce->setUpdatesEnabled(true);
    return true;
}

void TransferSorter::swapRows(QList<FileTransfer*>& list, int first, int second)
{
    FileTransfer* a = list.at(first);
    FileTransfer* b = list.at(second);
    TransferRowItems* cellsOfA = a->rowItems();
    TransferRowItems* cellsOfB = b->rowItems();
    a->setRowItems(cellsOfB);
    b->setRowItems(cellsOfA);
    list.swapItemsAt(first, second);
    list.at(first)->setRow(first);
    list.at(second)->setRow(second);
}
