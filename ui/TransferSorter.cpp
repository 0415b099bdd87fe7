#include "ui/TransferSorter.h"

#include "transfer/FileTransfer.h"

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

bool TransferSorter::sortTransfers(QList<FileTransfer*>& list, int column, int order)
{
    if (column == -1)
        return false;

    const QList<FileTransfer*> before = list;
    const QList<int> positions = stableOrder(
        int(before.size()), [&](int a, int b) { return before.at(a)->isGreaterThan(before.at(b), column); },
        order);

    // Row k keeps its cells (and its selection in the table); the transfer
    // that now stands there takes them over.
    QList<TransferRowItems*> cells;
    QList<bool> selected;
    bool moved = false;
    for (int k = 0; k < positions.size(); ++k) {
        if (positions.at(k) != k) {
            moved = true;
            break;
        }
    }
    if (!moved)
        return false;

    cells.reserve(before.size());
    selected.reserve(before.size());
    for (FileTransfer* transfer : before) {
        cells.append(transfer->rowItems());
        selected.append(transfer->isSelected());
    }

    for (int k = 0; k < positions.size(); ++k) {
        const int from = positions.at(k);
        if (from == k)
            continue;
        FileTransfer* transfer = before.at(from);
        list[k] = transfer;
        transfer->setRowItems(cells.at(k));
        transfer->setRow(k);
    }
    // The row's selection belonged to the transfer that stood there before;
    // only where that differs from the newcomer's does it change.
    for (int k = 0; k < positions.size(); ++k) {
        const int from = positions.at(k);
        if (from != k && selected.at(from) != selected.at(k))
            list.at(k)->setSelected(selected.at(from));
    }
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
