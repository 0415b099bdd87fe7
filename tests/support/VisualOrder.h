#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

// How Qt's own text layout shows a sentence: whether a part of it reads from
// left to right, each character's glyph to the right of the one before,
// once the sentence is laid out as one left-to-right paragraph (as a label or
// a message box of this program shows it), line breaks and all.
inline bool readsLeftToRight(const QString& sentence, const QString& part)
{
    const qsizetype from = sentence.indexOf(part);
    if (from < 0 || part.size() < 2)
        return false;
    // A label shows a line break of plain text as a line separator, which
    // ends no embedding: the lines are one paragraph.
    QString shown = sentence;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, QFont());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(100000);
    layout.endLayout();
    // The part stands on one line; where each of its characters is drawn:
    // its glyph's x.
    const QTextLine line = layout.lineForTextPosition(int(from));
    if (!line.isValid() || from + part.size() > line.textStart() + line.textLength())
        return false;
    qreal previous = 0;
    for (qsizetype i = from; i < from + part.size(); ++i) {
        const QList<QGlyphRun> runs = line.glyphRuns(int(i), 1);
        if (runs.isEmpty() || runs.first().positions().isEmpty())
            return false;
        const qreal x = runs.first().positions().first().x();
        if (i > from && x < previous) // a ligature draws two characters as one
            return false;
        previous = x;
    }
    return true;
}

// The text a rich-text label shows for `html`.
inline QString shownText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}
