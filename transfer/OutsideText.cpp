#include "transfer/OutsideText.h"

namespace {

constexpr char16_t FirstStrongIsolate = 0x2068;
constexpr char16_t PopDirectionalIsolate = 0x2069;

// Whether a character of this bidi class can change the order of the text
// around it: a right-to-left character, or an explicit embedding, override or
// isolate (or their ends).
bool canTurnSurroundings(QChar::Direction direction)
{
    switch (direction) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

bool needsIsolate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Right-to-left scripts outside the BMP too (a surrogate pair).
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (canTurnSurroundings(QChar::direction(c)))
            return true;
    }
    return false;
}

} // namespace

QString OutsideText::isolated(const QString& text)
{
    if (!needsIsolate(text))
        return text;
    QString wrapped;
    wrapped.reserve(text.size() + 8);
    wrapped += QChar(FirstStrongIsolate);
    int open = 0;
    // The characters changed here are all in the BMP: surrogates pass as
    // they are.
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++open;
            wrapped += c;
            break;
        case QChar::DirPDI:
            if (open > 0) {
                --open;
                wrapped += c;
            }
            break;
        case QChar::DirB:
            wrapped += QLatin1Char(' ');
            break;
        default:
            wrapped += c;
        }
    }
    // Our own pop closes every embedding and override begun inside.
    wrapped += QString(open + 1, QChar(PopDirectionalIsolate));
    return wrapped;
}
