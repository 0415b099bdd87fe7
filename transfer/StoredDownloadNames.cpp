/*
 * Re-keys stored rows whose names ofStoredName would change, numbering each new name until no row
 * of its folder, original or re-keyed earlier, holds it.
 */
#include "transfer/StoredDownloadNames.h"

#include "transfer/SafeFileName.h"

#include <QPair>
#include <QSet>

QStringList StoredDownloadNames::of(const QList<TransferInfo>& rows)
{
    // Folder and name of every stored row, and then of every new name given.
    QSet<QPair<QString, QString>> taken;
    taken.reserve(rows.size());
    for (const TransferInfo& row : rows)
        taken.insert({row.filePath, row.fileName});

    QStringList names;
    names.reserve(rows.size());
    for (const TransferInfo& row : rows) {
        const QString safe = SafeFileName::ofStoredName(row.fileName);
        if (safe == row.fileName) {
            names.append(row.fileName);
            continue;
        }
        QString name = safe;
        // With "a.bin" taken: "a (1).bin", then "a (2).bin"; each try numbers the safe form
        // afresh.
        for (int number = 1; taken.contains({row.filePath, name}); ++number)
            name = SafeFileName::numbered(safe, number);
        taken.insert({row.filePath, name});
        names.append(name);
    }
    return names;
}
