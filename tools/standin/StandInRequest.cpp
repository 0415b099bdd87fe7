/*
 * Reads parts of a parsed request for handlers and tests: query items, headers and cookies are
 * searched in order and the first match wins, with an empty result when nothing matches.
 */
#include "tools/standin/StandInRequest.h"

QList<QPair<QString, QString>> StandInRequest::splitQuery(const QByteArray& rawQuery)
{
    QList<QPair<QString, QString>> items;
    if (rawQuery.isEmpty())
        return items;
    for (const QByteArray& piece : rawQuery.split('&')) {
        // Empty pieces, as from "a=1&&b=2" or a trailing "&", are skipped; a piece without "="
        // gets an empty value.
        if (piece.isEmpty())
            continue;
        const int equals = piece.indexOf('=');
        const QByteArray key = equals < 0 ? piece : piece.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : piece.mid(equals + 1);
        // Percent-decoding only, so "q=a+b%20c" gives "a+b c".
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return items;
}

bool StandInRequest::hasQueryItem(const QString& key) const
{
    for (const auto& item : queryItems) {
        if (item.first == key)
            return true;
    }
    return false;
}

QString StandInRequest::queryValue(const QString& key) const
{
    for (const auto& item : queryItems) {
        if (item.first == key)
            return item.second;
    }
    return QString();
}

QByteArray StandInRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        // Names compare without regard to letter case; the value is returned exactly as sent.
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool StandInRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString StandInRequest::cookie(const QString& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        // Each Cookie header is searched in order, split at ";"; names compare exactly, and a part
        // with an empty name ("=x") is skipped.
        for (const QByteArray& part : h.second.split(';')) {
            const QByteArray trimmed = part.trimmed();
            const int equals = trimmed.indexOf('=');
            if (equals > 0 && QString::fromUtf8(trimmed.left(equals)) == name)
                return QString::fromUtf8(trimmed.mid(equals + 1));
        }
    }
    return QString();
}

QString StandInRequest::decodedPath() const
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(path));
}
