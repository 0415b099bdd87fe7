#pragma once

#include <QString>

// Outside text (a user name, a file name, a link) set into a sentence of
// ours, a message, the status bar or a row's state text.
class OutsideText
{
public:
    // `text` as it may stand inside one of our sentences without turning the
    // rest of it around. Text that holds a right-to-left character or an
    // explicit bidi control comes back wrapped in FIRST STRONG ISOLATE (U+2068)
    // ... POP DIRECTIONAL ISOLATE (U+2069), its own isolates balanced so that
    // none of them ends ours early or keeps it open: a pop without its
    // initiator goes, an initiator without its pop gets one at the end. A
    // paragraph separator in it, which would end every isolate at once,
    // becomes a space. Any other text (left-to-right letters of every
    // script, digits, punctuation) cannot reorder what stands around it and
    // comes back unchanged, so the texts of ordinary names stay as they were.
    static QString isolated(const QString& text);
};
