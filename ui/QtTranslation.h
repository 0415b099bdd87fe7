#pragma once

#include <QString>

class QObject;
class QTranslator;

// Qt's own texts (the file and folder pickers, the colour and font dialogs,
// the standard buttons) in the user's language: the catalogue Qt ships for
// it, "qtbase_<code>.qm" in Qt's translations folder (Debian's
// qt6-translations-l10n), installed beside the client's own translation.
// Install it before the client's translation, so that the client's own texts
// (its translations of the standard buttons among them) answer first.
//
// One catalogue is in use at a time; it is made with the given parent and
// goes with it.
class QtTranslation
{
public:
    // Puts the catalogue for `code` in place of the one in use: the new one
    // is installed before the old one is removed and deleted. "en", a code
    // without a catalogue, and a catalogue that does not load leave none in
    // use (Qt's texts are then English). Returns whether one is in use.
    static bool use(const QString& code, QObject* parent);

    // The catalogue in use, null when none.
    static QTranslator* current();

    // Where the catalogues are looked for; an empty folder (the default)
    // means Qt's translations folder.
    static QString folder();
    static void setFolder(const QString& folder);
};
