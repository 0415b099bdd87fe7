#include "transfer/SafeFileName.h"

namespace {

int utf8Length(const QString& text)
{
    return int(text.toUtf8().size());
}

// The longest start of `text` whose UTF-8 form takes at most `budget` bytes
// and that ends where a character ends (a surrogate pair is not split).
QString leadingPart(const QString& text, int budget)
{
    int bytes = 0;
    int end = 0;
    while (end < text.size()) {
        const char16_t unit = text.at(end).unicode();
        int units = 1;
        int length = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (QChar::isHighSurrogate(unit) && end + 1 < text.size()
            && QChar::isLowSurrogate(text.at(end + 1).unicode())) {
            units = 2;
            length = 4;
        }
        if (bytes + length > budget)
            break;
        bytes += length;
        end += units;
    }
    return text.left(end);
}

// `name` with `insert` put before its extension, the part before the
// extension shortened so that the whole fits MaxBytes. The extension says
// what the file is (and what opens it): it stays, as long as at least one
// character of the name before it does.
QString fitted(const QString& name, const QString& insert)
{
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    if (utf8Length(name) + utf8Length(insert) <= SafeFileName::MaxBytes)
        return dot > 0 ? name.left(dot) + insert + name.mid(dot) : name + insert;
    if (dot > 0) {
        const QString extension = name.mid(dot);
        const QString stem =
            leadingPart(name.left(dot), SafeFileName::MaxBytes - utf8Length(insert) - utf8Length(extension));
        if (!stem.isEmpty())
            return stem + insert + extension;
    }
    return leadingPart(name, SafeFileName::MaxBytes - utf8Length(insert)) + insert;
}

QString shortened(const QString& name)
{
    return fitted(name, QString());
}

// Whether `c` is one of the nine characters Windows file names cannot hold.
bool isReserved(char32_t c)
{
    static const QString reserved = QStringLiteral("*?|\\/\":><");
    return c < 0x80 && reserved.contains(QChar(c));
}

// `name` with every character that `replaced` picks, reserved or not, made
// "_", then fitted to one folder entry; a name of dots alone, or none, is
// replaced.
template<typename Replaced>
QString madeSafe(const QString& name, Replaced replaced)
{
    QString safe;
    safe.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        // One character, also one outside the BMP (a surrogate pair).
        qsizetype units = 1;
        char32_t c = name.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            units = 2;
        }
        // Category Cc covers C0, DEL and C1 (U+0000-U+001F, U+007F-U+009F).
        if (isReserved(c) || QChar::category(c) == QChar::Other_Control || replaced(c))
            safe += QLatin1Char('_');
        else
            safe += QStringView(name).mid(i, units);
        i += units;
    }
    // Longer than a folder entry can be, the file could not be made at all.
    safe = shortened(safe);
    // A name made of dots alone would point at the folder itself or its parent.
    if (safe.isEmpty())
        return QStringLiteral("download");
    if (safe == QLatin1String(".") || safe == QLatin1String(".."))
        return QString(safe.size(), QLatin1Char('_'));
    return safe;
}

} // namespace

QString SafeFileName::make(const QString& name)
{
    // Format characters (category Cf: the bidi controls, zero-width and
    // invisible ones, also those outside the BMP) show nothing themselves
    // but change how the rest is shown: "photo\u202Egpj.sh" reads as
    // "photohs.jpg" in a file manager. They go as the control characters do.
    return madeSafe(name, [](char32_t c) { return QChar::category(c) == QChar::Other_Format; });
}

QString SafeFileName::ofStoredName(const QString& name)
{
    return name.isEmpty() ? name : madeSafe(name, [](char32_t) { return false; });
}

QString SafeFileName::ofRecordName(const QString& name)
{
    return name.isEmpty() ? name : make(name);
}

QString SafeFileName::numbered(const QString& name, int number)
{
    return fitted(name, QStringLiteral(" (%1)").arg(number));
}
