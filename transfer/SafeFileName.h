#pragma once

#include <QString>

// A file name that came from outside (the service, a search result) made fit
// to become one file inside the chosen folder: besides the nine characters
// that Windows file names cannot hold (* ? | \ / " : > <), which become "_",
// control characters and format characters (bidi controls, zero-width and
// other invisible characters) become "_", a name longer than a file system
// holds is shortened, and names that would not name a file of their own in
// the folder (empty, "." or "..") are replaced. Letters of every script,
// combining marks included, stay as they are.
class SafeFileName
{
public:
    // The longest name, in bytes of its UTF-8 form, that one folder entry
    // can have (255 on the usual Linux file systems).
    static constexpr int MaxBytes = 255;

    // The safe form of `name`; a name that is safe already comes back unchanged.
    // A longer name is cut at the end of a character, before its extension
    // (the part from the last dot on), which is kept.
    static QString make(const QString& name);
    static bool isSafe(const QString& name) { return make(name) == name; }
    // The safe form of the name a new transfer record holds (make()); a name
    // that is not known yet (empty, while the file information is still to
    // come) stays empty.
    static QString ofRecordName(const QString& name);
    // The name a stored row goes on under: only what cannot be one file in
    // the folder is replaced (the nine characters, control characters, the
    // length, dots alone); format characters stay, so a row stored before
    // they were replaced keeps its name, and the file it has begun. Empty
    // stays empty. The stored rows are re-keyed with it before they are
    // loaded and the downloader applies it to every stored record it is made
    // from, so that both always agree on the name a row is stored under.
    static QString ofStoredName(const QString& name);
    // The safe name `name` with " (number)" before its extension (the part
    // from the last dot on): "a.bin" and 1 give "a (1).bin". The part before
    // the extension is shortened where the whole would pass MaxBytes.
    static QString numbered(const QString& name, int number);
};
