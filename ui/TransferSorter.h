#pragma once

#include <QList>

#include <functional>

class FileTransfer;
class QTableWidget;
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

    // The order after moving the rows marked in `selected` one row up (or
    // down), as positions like stableOrder's: each selected row changes
    // place with its neighbour above (below), from the top (bottom) row on,
    // so every selected block moves on by one row and stays together.
    // False, with the positions as they are, when the first (last) row is
    // among the selected: then nothing moves.
    static bool moveOrder(const QList<bool>& selected, bool up, QList<int>* positions);

    // Moves the selected transfers of `list` one row up (or down) in one
    // pass: cells handed over once, the selection set once. False when
    // the first (last) row is selected and nothing may move.
    static bool moveSelected(QList<FileTransfer*>& list, bool up, QWidget* paintOnce = nullptr);

    // Puts `list` into the order `positions` gives (entry k: the position,
    // before, of what goes to position k), as a sort does. `selectedNow`,
    // when given, is the selection of each row as it stands. Returns
    // whether any transfer moved.
    static bool reorder(QList<FileTransfer*>& list, const QList<int>& positions, QWidget* paintOnce = nullptr,
                        const QList<bool>* selectedNow = nullptr);

    // Takes the transfers marked in `going` out of `list` and their rows out
    // of `table` (the transfers themselves are the caller's), in one pass:
    // the rows that stay keep their order and selection, and are numbered
    // 0, 1, 2, ... again.
    static void removeRows(QList<FileTransfer*>& list, QTableWidget* table, const QList<bool>& going);

    // Exchanges the transfers at `first` and `second`: cells, list entries
    // and row numbers. Selection is left to the caller.
    static void swapRows(QList<FileTransfer*>& list, int first, int second);
};
