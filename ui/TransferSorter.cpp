#include "ui/TransferSorter.h"

#include "transfer/FileTransfer.h"
#include "ui/TransferSelection.h"

#include <QSignalBlocker>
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

} // namespace

bool TransferSorter::sortTransfers(QList<FileTransfer*>& list, int column, int order, QWidget* paintOnce)
{
    if (column == -1)
        return false;
    const QList<FileTransfer*>& before = list;
    const QList<int> positions = stableOrder(
        int(before.size()), [&](int a, int b) { return before.at(a)->isGreaterThan(before.at(b), column); },
        order);
    return reorder(list, positions, paintOnce);
}

bool TransferSorter::moveOrder(const QList<bool>& selected, bool up, QList<int>* positions)
{
    const int count = int(selected.size());
    positions->resize(count);
    std::iota(positions->begin(), positions->end(), 0);
    if (count == 0)
        return true;
    if (up ? selected.first() : selected.last())
        return false;
    // The row exchanges of a move, made on positions instead of rows: each
    // selected row changes place with the one before (after) it, and its
    // flag goes with it, so a selected block moves on by one row whole.
    QList<bool> flags = selected;
    if (up) {
        for (int i = 1; i < count; ++i) {
            if (!flags.at(i))
                continue;
            positions->swapItemsAt(i - 1, i);
            flags.swapItemsAt(i - 1, i);
        }
    } else {
        for (int i = count - 2; i >= 0; --i) {
            if (!flags.at(i))
                continue;
            positions->swapItemsAt(i, i + 1);
            flags.swapItemsAt(i, i + 1);
        }
    }
    return true;
}

bool TransferSorter::moveSelected(QList<FileTransfer*>& list, bool up, QWidget* paintOnce)
{
    QTableWidget* table = tableOf(list);
    QList<bool> selected;
    if (table) {
        selected = TransferSelection::selectedRows(table, list.size());
    } else {
        for (const FileTransfer* transfer : std::as_const(list))
            selected.append(transfer->isSelected());
    }
    QList<int> positions;
    if (!moveOrder(selected, up, &positions))
        return false;
    reorder(list, positions, paintOnce, &selected);
    return true;
}

bool TransferSorter::reorder(QList<FileTransfer*>& list, const QList<int>& positions, QWidget* paintOnce,
                             const QList<bool>* selectedNow)
{
    bool moved = false;
    for (int k = 0; k < positions.size(); ++k) {
        if (positions.at(k) != k) {
            moved = true;
            break;
        }
    }
    if (!moved)
        return false;

    const QList<FileTransfer*> before = list;
    // Row k keeps its cells (and its selection in the table); the transfer
    // that now stands there takes them over.
    QTableWidget* table = tableOf(before);
    QList<bool> selected;
    if (selectedNow) {
        selected = *selectedNow;
    } else if (table) {
        selected = TransferSelection::selectedRows(table, before.size());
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

    // Each transfer's selection goes with it to its new row, set once for
    // all rows.
    QList<bool> wanted(selected.size());
    bool selectionChanges = false;
    for (int k = 0; k < positions.size(); ++k) {
        wanted[k] = selected.at(positions.at(k));
        selectionChanges = selectionChanges || wanted.at(k) != selected.at(k);
    }
    if (table) {
        // Also where no row's selection changes: a selection of one range
        // per row is merged, which keeps the header's repaint cheap.
        TransferSelection::select(table, wanted);
    } else if (selectionChanges) {
        for (int k = 0; k < positions.size(); ++k) {
            if (wanted.at(k) != selected.at(k))
                list.at(k)->setSelected(wanted.at(k));
        }
    }
    if (paintOnce)
        paintOnce->setUpdatesEnabled(true);
    return true;
}

void TransferSorter::removeRows(QList<FileTransfer*>& list, QTableWidget* table, const QList<bool>& going)
{
    int first = 0;
    while (first < list.size() && !going.value(first))
        ++first;
    if (first == list.size())
        return;

    // The table keeps the rows above the first that goes; below it, the
    // cells of the rows that stay are taken out, the rows cut off at once
    // and the kept cells put back in order. Taken out row by row, every
    // row below each would move each time, and the cells below would lose
    // their place in the table: every later change of such a cell would
    // then search the whole table for it.
    //
    // Taking a cell out and putting it back each tell the views that the
    // cell changed; nothing else listens, and the views are told once, by
    // one repaint, instead of once per cell.
    const int columns = table->columnCount();
    const QList<bool> wasSelected = TransferSelection::selectedRows(table, list.size());
    QList<bool> staysSelected;
    QList<FileTransfer*> kept;
    QList<QTableWidgetItem*> cells;
    kept.reserve(list.size());
    staysSelected.reserve(list.size());
    {
        const QSignalBlocker quiet(table->model());
        for (int i = 0; i < list.size(); ++i) {
            if (going.value(i))
                continue;
            kept.append(list.at(i));
            staysSelected.append(wasSelected.at(i));
            if (i < first)
                continue;
            for (int column = 0; column < columns; ++column)
                cells.append(table->takeItem(i, column));
        }
    }
    table->setRowCount(first);
    table->setRowCount(int(kept.size()));
    {
        const QSignalBlocker quiet(table->model());
        for (qsizetype k = 0; k < cells.size(); ++k)
            table->setItem(first + int(k / columns), int(k % columns), cells.at(k));
    }
    table->viewport()->update();
    TransferSelection::select(table, staysSelected);
    list = kept;
    for (int i = first; i < list.size(); ++i)
        list.at(i)->setRow(i);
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
