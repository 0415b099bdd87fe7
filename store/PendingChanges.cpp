/*
 * Folds each insert, update and removal of a transfer row into one Rows wish per pair of file name
 * and folder, kept in the uploads or downloads hash; a setting simply keeps its last value. Each
 * fold looks at which of remove, update and insert the pair already holds, so a removal clears the
 * other two and an update after an insert changes the kept insert. overlay applies the kept wishes
 * to the rows a load reads from the file, and present and insertNeedsFile tell callers what holds
 * without reading the file.
 */
#include "store/PendingChanges.h"

#include <QSet>

#include <algorithm>

std::optional<bool> PendingChanges::Rows::present() const
{
    if (insert)
        return true;
    if (remove && removeKey == 0)
        return false;
    // Rows of the pair that the file holds, updated or (with a key) all but one.
    return std::nullopt;
}

void PendingChanges::clear()
{
    settings.clear();
    downloads.clear();
    uploads.clear();
}

std::optional<QString> PendingChanges::setting(int key) const
{
    const auto found = settings.constFind(key);
    if (found == settings.constEnd())
        return std::nullopt;
    return found.value();
}

void PendingChanges::takeUpdate(bool uploads, TransferInfo& into, const TransferInfo& from)
{
    into.row = from.row;
    into.status = from.status;
    into.errorText = from.errorText;
    if (uploads)
        into.url = from.url;
    else
        into.transferred = from.transferred;
}

void PendingChanges::insertRow(bool uploads, const TransferInfo& info, std::optional<bool> fileHasRow)
{
    Rows& wish = table(uploads)[Pair(info.fileName, info.filePath)];
    wish.fileName = info.fileName;
    wish.filePath = info.filePath;
    // A row inserted earlier stays as it was inserted, as a row in the file does.
    if (wish.insert)
        return;
    // When fileHasRow is unknown, both the update and the insert stay, and overlay picks between
    // them by whether a file row of the pair survives.
    if (!wish.remove && wish.update) {
        // The update was for a row the file holds: with one there, this
        // insert changes nothing; without one, the update changed nothing.
        if (fileHasRow == true)
            return;
        if (fileHasRow == false)
            wish.update.reset();
    }
    TransferInfo row = info;
    // The insert is not yet in the file, so it carries no key.
    row.storeId = 0;
    wish.insert = row;
}

void PendingChanges::updateRow(bool uploads, const TransferInfo& info)
{
    Rows& wish = table(uploads)[Pair(info.fileName, info.filePath)];
    wish.fileName = info.fileName;
    wish.filePath = info.filePath;
    if (wish.remove && !wish.insert)
        return; // no row left to update
    if (wish.insert)
        takeUpdate(uploads, *wish.insert, info);
    if (!wish.remove)
        wish.update = info;
}

void PendingChanges::removeRows(bool uploads, const QString& fileName, const QString& filePath, qint64 key)
{
    Rows& wish = table(uploads)[Pair(fileName, filePath)];
    const bool onlyUpdated = !wish.remove && !wish.insert;
    const bool sameKeyAgain = wish.remove && !wish.insert && wish.removeKey == key;
    wish.fileName = fileName;
    wish.filePath = filePath;
    // Of a pair that a kept insert may have given a second row, all go.
    wish.removeKey = onlyUpdated || sameKeyAgain ? qMax<qint64>(0, key) : 0;
    wish.remove = true;
    wish.update.reset();
    wish.insert.reset();
}

const PendingChanges::Rows* PendingChanges::rows(bool uploads, const QString& fileName,
                                                 const QString& filePath) const
{
    const auto& rows = table(uploads);
    const auto found = rows.constFind(Pair(fileName, filePath));
    return found == rows.constEnd() ? nullptr : &found.value();
}

QList<PendingChanges::Rows> PendingChanges::allRows(bool uploads) const
{
    return table(uploads).values();
}

bool PendingChanges::insertNeedsFile(bool uploads, const QString& fileName, const QString& filePath) const
{
    const Rows* wish = rows(uploads, fileName, filePath);
    return wish && !wish->remove && !wish->insert && wish->update;
}

QList<TransferInfo> PendingChanges::overlay(bool uploads, const QList<TransferInfo>& fileRows) const
{
    const auto& rows = table(uploads);
    if (rows.isEmpty())
        return fileRows;
    QList<TransferInfo> list;
    list.reserve(fileRows.size());
    QSet<Pair> held;
    for (TransferInfo info : fileRows) {
        const Pair pair(info.fileName, info.filePath);
        const auto found = rows.constFind(pair);
        if (found != rows.constEnd()) {
            const Rows& wish = found.value();
            // A keyed removal drops only the file row whose storeId equals it; the other rows of
            // the pair stay and take the update.
            if (wish.remove && (wish.removeKey == 0 || wish.removeKey == info.storeId))
                continue;
            if (wish.update)
                takeUpdate(uploads, info, *wish.update);
        }
        held.insert(pair);
        list.append(info);
    }
    for (const Rows& wish : rows) {
        // An insert is added only when no file row of the pair survived the removal, matching the
        // order of steps in Rows.
        if (wish.insert && !held.contains(Pair(wish.fileName, wish.filePath)))
            list.append(*wish.insert);
    }
    // The sort is stable, so rows with equal row values keep their order, and appended inserts
    // stay after file rows of the same value.
    std::stable_sort(list.begin(), list.end(),
                     [](const TransferInfo& a, const TransferInfo& b) { return a.row < b.row; });
    return list;
}
