#pragma once

#include "store/TransferInfo.h"

#include <QList>
#include <QStringList>

// The names the stored downloads go on under from this start on. A name
// that SafeFileName::ofStoredName would change is re-keyed to that form;
// where another stored row of the same folder holds that name already, to
// the first of "name (1).ext", "name (2).ext", ... that no row of the
// folder holds, so that two stored downloads never end up sharing one row
// (or one file).
// Names that are safe already stay, also when two rows share them: the
// downloader's duplicate question settles those.
class StoredDownloadNames
{
public:
    // For each record of `rows`, in order, the name it is to have.
    static QStringList of(const QList<TransferInfo>& rows);
};
