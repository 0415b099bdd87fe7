#include "transfer/SafeFileName.h"

QString SafeFileName::make(const QString& name)
{
    static const QString reserved = QStringLiteral("*?|\\/\":><");
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name) {
        // Category Cc covers C0, DEL and C1 (U+0000-U+001F, U+007F-U+009F).
        if (reserved.contains(c) || c.category() == QChar::Other_Control)
            safe += QLatin1Char('_');
        else
            safe += c;
    }
    // A name made of dots alone would point at the folder itself or its parent.
    if (safe.isEmpty())
        return QStringLiteral("download");
    if (safe == QLatin1String(".") || safe == QLatin1String(".."))
        return QString(safe.size(), QLatin1Char('_'));
    return safe;
}

QString SafeFileName::ofRecordName(const QString& name)
{
    return name.isEmpty() ? name : make(name);
}
