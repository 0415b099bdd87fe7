#pragma once

#include <QString>

// The download folder of a demo working folder (scripts/run): the store in
// the current folder gets `folder` as its download folder only when it holds
// none yet (no store at all, an empty file, or a store without that
// setting). A stored folder is never replaced: it may be the user's choice,
// and the client's own default from an earlier run cannot be told from one.
class DemoDownloadFolder
{
public:
    // FolderNotMade: `folder` does not exist and could not be made; the
    // store is left without a download folder (a missing store is not made),
    // so that a later run, once the cause is mended, still writes it.
    enum Outcome { Written, Kept, Failed, FolderNotMade };

    // `effective` gets the download folder the store holds afterwards (with
    // a final "/", as the client stores it), and the folder that could not
    // be made after FolderNotMade; empty after any other failure. The folder
    // is made (with its parents) before it is written into the store.
    static Outcome preset(const QString& folder, QString* effective);
};
