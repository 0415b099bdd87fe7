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
    enum Outcome { Written, Kept, Failed };

    // `effective` gets the download folder the store holds afterwards (with
    // a final "/", as the client stores it); empty after a failure.
    static Outcome preset(const QString& folder, QString* effective);
};
