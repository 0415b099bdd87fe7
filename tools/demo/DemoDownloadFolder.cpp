#include "tools/demo/DemoDownloadFolder.h"

#include "store/ConfigurationKey.h"
#include "store/DBManager.h"

#include <QDir>
#include <QFileInfo>

DemoDownloadFolder::Outcome DemoDownloadFolder::preset(const QString& folder, QString* effective)
{
    effective->clear();
    // Opening makes a missing or empty store with the client's defaults, the
    // home folder's Downloads among them: such a store is new, and its
    // default is no one's choice.
    const QFileInfo before(QString::fromLatin1(DBManager::databaseFileName));
    const bool fresh = !before.exists() || (before.isFile() && before.size() == 0);
    // The client puts file names right after the folder.
    const QString value = QDir::cleanPath(QDir(folder).absolutePath()) + QLatin1Char('/');
    auto folderMade = [&] {
        if (QDir().mkpath(value))
            return true;
        *effective = value;
        return false;
    };

    // A new store is made only once its folder exists: made with the
    // client's defaults, it would hold a folder of its own at the next run.
    if (fresh && !folderMade())
        return FolderNotMade;
    DBManager store;
    if (!store.initialize())
        return Failed;
    if (!fresh && store.configurationExists(DOWNLOAD_FOLDER)) {
        *effective = store.getConfiguration(DOWNLOAD_FOLDER);
        return Kept;
    }
    if (!fresh && !folderMade())
        return FolderNotMade;
    if (!store.setConfiguration(DOWNLOAD_FOLDER, value))
        return Failed;
    *effective = value;
    return Written;
}
