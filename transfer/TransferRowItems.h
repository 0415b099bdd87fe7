#pragma once

class QTableWidgetItem;

// The columns of a transfer table, in order; Count is their number.
namespace TransferColumn {
enum : int { State, Name, Size, Transferred, Progress, Speed, Eta, Folder, Link, Count };
}

// The nine cells of one transfer row, in column order. The record belongs to
// the transfer that holds it; the cells belong to the table (they go with the
// row). Rows are exchanged by handing these records between transfers, never
// by sharing one.
struct TransferRowItems
{
    QTableWidgetItem* stateItem = nullptr;       // 0: state icon and text
    QTableWidgetItem* nameItem = nullptr;        // 1: file name
    QTableWidgetItem* sizeItem = nullptr;        // 2: total size
    QTableWidgetItem* transferredItem = nullptr; // 3: bytes transferred
    QTableWidgetItem* progressItem = nullptr;    // 4: percentage (ItemRole::Progress)
    QTableWidgetItem* speedItem = nullptr;       // 5: average speed
    QTableWidgetItem* etaItem = nullptr;         // 6: remaining time
    QTableWidgetItem* folderItem = nullptr;      // 7: local folder
    QTableWidgetItem* urlItem = nullptr;         // 8: link (editable, for copying)
};
