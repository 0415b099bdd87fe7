/*
 * Turns byte counts and second counts into short texts for the transfer table cells: sizes take a
 * binary unit with trailing zeros trimmed, and times drop their leading zero parts.
 */
#include "transfer/Formatting.h"

#include <QRegularExpression>

#include <cmath>

QString formatSize(qint64 bytes, int decimals)
{
    // The unit texts are the same in every language, so they are not translated.
    static const QString units[6] = {
        QStringLiteral(" B"),  QStringLiteral(" KB"), QStringLiteral(" MB"),
        QStringLiteral(" GB"), QStringLiteral(" TB"), QStringLiteral(" PB"),
    };

    if (bytes <= 0)
        return QStringLiteral("0 B");

    const double value = static_cast<double>(bytes);
    // The logarithm of an exact power of two is exact, so 1024 is already KB.
    int unit = static_cast<int>(std::log2(value)) / 10;
    if (unit > 5)
        unit = 5;
    const int digits = qBound(0, decimals, 5);

    QString text = QString::number(value / std::pow(1024.0, unit), 'f', digits);
    // The check for a point keeps "10" whole when no decimals are asked for; 1024 with one decimal
    // goes "1.0", "1.", "1", so "1 KB".
    if (text.contains(QLatin1Char('.'))) {
        static const QRegularExpression trailingZeros(QStringLiteral("0+$"));
        static const QRegularExpression trailingPoint(QStringLiteral("\\.$"));
        text.remove(trailingZeros);
        text.remove(trailingPoint);
    }
    return text + units[unit];
}

QString formatTime(qint64 seconds)
{
    // 90061 seconds gives 1d 1h 1m 1s; zero parts after the first shown one stay, so 3600 reads
    // "1h 0m 0s".
    const qint64 d = seconds / 86400;
    const qint64 h = (seconds - d * 86400) / 3600;
    const qint64 m = (seconds - d * 86400 - h * 3600) / 60;
    const qint64 s = seconds - d * 86400 - h * 3600 - m * 60;

    const QString tail = QString::number(s) + QLatin1Char('s');
    if (d != 0)
        return QStringLiteral("%1d %2h %3m %4").arg(QString::number(d), QString::number(h),
                                                    QString::number(m), tail);
    if (h != 0)
        return QStringLiteral("%1h %2m %3").arg(QString::number(h), QString::number(m), tail);
    if (m != 0)
        return QStringLiteral("%1m %2").arg(QString::number(m), tail);
    return tail;
}
