#pragma once

#include "store/TransferInfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// What the client has asked of the store and the file does not hold yet:
// the latest value of each setting, and for each transfer (by its pair of
// file name and folder) the latest wish for its rows. Not a log of steps:
// a later wish folds into an earlier one of the same pair, so what is kept
// never outgrows the lists, and making it gives the same file however often
// it is made. The store writes it in one transaction and forgets it once
// that transaction is committed.
class PendingChanges
{
public:
    // The wish for the rows of one pair, made in this order: the removal,
    // the update of the rows that are there, and the insert when the pair
    // has no row then.
    struct Rows {
        QString fileName;
        QString filePath;
        // Every row of the pair goes, or only the row of this key (0: all).
        bool remove = false;
        qint64 removeKey = 0;
        // The position, state, byte count or link, and state text of the
        // rows the file holds.
        std::optional<TransferInfo> update;
        // The whole row, written when the pair has no row.
        std::optional<TransferInfo> insert;

        // Whether the pair has a row once this is made: true, false, or
        // unknown (nullopt) while that depends on the file.
        std::optional<bool> present() const;
    };

    bool isEmpty() const { return settings.isEmpty() && downloads.isEmpty() && uploads.isEmpty(); }
    // The number of settings and pairs kept.
    qsizetype size() const { return settings.size() + downloads.size() + uploads.size(); }
    void clear();

    void setSetting(int key, const QString& value) { settings.insert(key, value); }
    // The kept value of a setting, if any.
    std::optional<QString> setting(int key) const;
    const QMap<int, QString>& allSettings() const { return settings; }

    // The wishes of one list (uploads or downloads), as the store's own
    // operations make them. An insert after a wish that only updates rows
    // needs to know whether the file has a row of the pair (`fileHasRow`,
    // nullopt when the file could not tell).
    void insertRow(bool uploads, const TransferInfo& info, std::optional<bool> fileHasRow = std::nullopt);
    void updateRow(bool uploads, const TransferInfo& info);
    void removeRows(bool uploads, const QString& fileName, const QString& filePath, qint64 key = 0);

    // The kept wish for a pair; null when there is none.
    const Rows* rows(bool uploads, const QString& fileName, const QString& filePath) const;
    // Every kept wish of one list, by pair.
    QList<Rows> allRows(bool uploads) const;
    // Whether inserting this pair needs the file's word on the row it may
    // hold: the pair has a wish that only updates rows.
    bool insertNeedsFile(bool uploads, const QString& fileName, const QString& filePath) const;

    // The list a load gives: the rows read from the file (in row order,
    // each with its key) with the kept wishes made on them.
    QList<TransferInfo> overlay(bool uploads, const QList<TransferInfo>& fileRows) const;

    // The columns an update writes, from `from` into `into`.
    static void takeUpdate(bool uploads, TransferInfo& into, const TransferInfo& from);

private:
    using Pair = QPair<QString, QString>;
    QHash<Pair, Rows>& table(bool uploads) { return uploads ? this->uploads : downloads; }
    const QHash<Pair, Rows>& table(bool uploads) const { return uploads ? this->uploads : downloads; }

    QMap<int, QString> settings;
    QHash<Pair, Rows> downloads;
    QHash<Pair, Rows> uploads;
};
