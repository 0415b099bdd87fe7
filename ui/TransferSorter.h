#pragma once

#include <QList>

#include <functional>

class FileTransfer;
class QWidget;

// Sorting of a transfer list, which for downloads is the queue. A sort moves
// row contents, not table rows: each transfer that changes place takes over
// the cells of the row it moves to, and its selection goes with it, so
// table row i always shows list entry i.
class TransferSorter
{
public:
    // The stable order of `count` entries: entry k of the result is the
    // position, before the sort, of what goes to position k. `greater(a, b)`
    // tells whether the entry at a sorts strictly after the one at b. Order
    // 0 is ascending, 1 descending; any other order keeps the list as it is.
    // Entries that compare equal keep their relative order.
    static QList<int> stableOrder(int count, const std::function<bool(int, int)>& greater, int order);

    // Sorts `list` by table column `column` (-1: unsorted, nothing happens)
    // in `order`. Each transfer that moves is handed its new row's cells
    // once; one already in place is not touched. When rows move, the
    // updates of `paintOnce` (the table, if given) are off meanwhile, so it
    // is painted once afterwards. Returns whether any moved.
    static bool sortTransfers(QList<FileTransfer*>& list, int column, int order, QWidget* paintOnce = nullptr);

    // Exchanges the transfers at `first` and `second`: cells, list entries
    // and row numbers. Selection is left to the caller.
    static void swapRows(QList<FileTransfer*>& list, int first, int second);
};
