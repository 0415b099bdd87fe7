#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

using StandInHeaders = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request as the stand-in received it, kept for the tests to inspect.
struct StandInRequest
{
    quint64 serial = 0;       // 1, 2, ... in order of arrival
    QByteArray method;        // "GET", "PUT", ...
    QByteArray target;        // the request target exactly as sent
    QByteArray path;          // the target up to "?", still percent-encoded
    QByteArray rawQuery;      // after "?" (without any "#..."), exactly as sent
    QList<QPair<QString, QString>> queryItems; // split at "&" and the first "=", percent-decoded, UTF-8
    StandInHeaders headers;   // in order, names as sent
    QByteArray body;          // the body, unless its handler streams it
    qint64 bodySize = 0;      // body bytes received so far
    QString kind;             // "login", "credit", "search2", "get_info", "thumbnail", a handler's kind, or "unknown"

    bool hasQueryItem(const QString& key) const;
    QString queryValue(const QString& key) const;   // first item of that key, "" when absent
    QByteArray header(const QByteArray& name) const; // first header of that name (any letter case)
    bool hasHeader(const QByteArray& name) const;
    QString cookie(const QString& name) const;      // a value from the "Cookie" header(s)
    QString decodedPath() const;                    // path percent-decoded as UTF-8

    // Splits a raw query the way the service reads it ("+" stays "+").
    static QList<QPair<QString, QString>> splitQuery(const QByteArray& rawQuery);
};
