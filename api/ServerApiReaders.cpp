// The reply side of ServerApi: validation against the schemas and the readers
// of the four replies.
#include "api/ServerApi.h"

#include "api/Prompter.h"
#include "api/XmlSchemaValidator.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtNumeric>

#include <map>
#include <memory>

namespace {
const QByteArray RefusalText = QByteArrayLiteral("<response>Invalid login</response>");

// A sign-in reply that fails its schema may still carry a login hash; the
// debug output never shows one. Everything from a hash start tag (also with a
// namespace prefix) up to its end tag is blanked; a reply cut off before the
// end tag is blanked to its end, since all of the rest may be the hash.
QByteArray withoutHash(const QByteArray& bytes)
{
    static const QRegularExpression hashStart(QStringLiteral("<([^\\s<>/!?]+:)?hash"));
    static const QRegularExpression hashEnd(QStringLiteral("</([^\\s<>/!?]+:)?hash\\s*>"));
    const QString hidden = QStringLiteral("<hash>(not shown)</hash>");
    QString text = QString::fromUtf8(bytes);
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch start = hashStart.match(text, from);
        if (!start.hasMatch())
            break;
        const QRegularExpressionMatch end = hashEnd.match(text, start.capturedEnd());
        const qsizetype stop = end.hasMatch() ? end.capturedEnd() : text.size();
        text.replace(start.capturedStart(), stop - start.capturedStart(), hidden);
        from = start.capturedStart() + hidden.size();
    }
    return text.toUtf8();
}
}

bool ServerApi::validateXml(const QByteArray& schemaName, const QByteArray& data)
{
    if (data.size() > MaxReplyBytes) {
        qDebug().noquote() << "Server api: reply of" << data.size() << "bytes refused (limit" << MaxReplyBytes << ")";
        return false;
    }
    // Each schema is compiled once, on its first use, and serves every
    // reply of its kind afterwards.
    static QMutex mutex;
    static std::map<QByteArray, std::unique_ptr<const XmlSchemaValidator>> validators;
    const XmlSchemaValidator* validator = nullptr;
    {
        QMutexLocker locker(&mutex);
        std::unique_ptr<const XmlSchemaValidator>& cached = validators[schemaName];
        if (!cached) {
            QFile file(QStringLiteral(":/xsd/") + QString::fromLatin1(schemaName));
            if (!file.open(QIODevice::ReadOnly)) {
                qWarning().noquote() << "Server api: schema resource missing:" << file.fileName();
                validators.erase(schemaName);
                return false;
            }
            cached = std::make_unique<const XmlSchemaValidator>(file.readAll());
            if (!cached->isReady())
                qWarning().noquote() << "Server api: schema" << file.fileName() << "unusable:" << cached->schemaError();
        }
        validator = cached.get();
    }
    return validator->check(data, nullptr);
}

QByteArray ServerApi::readReply(QNetworkReply* reply)
{
    if (!reply)
        return QByteArray();
    QByteArray bytes;
    if (isOversized(reply) || reply->bytesAvailable() > MaxReplyBytes) {
        qDebug().noquote() << "Server api: reply larger than" << MaxReplyBytes << "bytes refused";
    } else {
        bytes = reply->readAll();
    }
    reply->close();
    reply->deleteLater();
    return bytes;
}

bool ServerApi::readUntilElement(const QString& name, QXmlStreamReader& reader)
{
    do {
        reader.readNext();
    } while (reader.name() != name && !reader.atEnd());
    return reader.name() == name;
}

QString ServerApi::readElementText(const QString& name, QXmlStreamReader& reader)
{
    if (!readUntilElement(name, reader) || !reader.isStartElement())
        return QString();
    // The whole text, also when it comes in several pieces (entities, CDATA).
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}

qint64 ServerApi::readSize(const QString& name, QXmlStreamReader& reader)
{
    if (!readUntilElement(name, reader) || !reader.isStartElement())
        return 0;
    const QString unit = reader.attributes().value(QLatin1String("unit")).toString();
    bool ok = false;
    const qint64 value = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toLongLong(&ok);
    // The schema's xs:long lets a negative size through; no size or credit is
    // below zero, so it is as unreadable as text that does not convert.
    return ok && value >= 0 ? toBytes(value, unit) : 0;
}

qint64 ServerApi::toBytes(qint64 value, const QString& unit)
{
    qint64 factor = 0;
    if (unit == QLatin1String("B"))
        factor = 1;
    else if (unit == QLatin1String("kB") || unit == QLatin1String("KB"))
        factor = Q_INT64_C(1024);
    else if (unit == QLatin1String("MB"))
        factor = Q_INT64_C(1024) * 1024;
    else if (unit == QLatin1String("GB"))
        factor = Q_INT64_C(1024) * 1024 * 1024;
    else if (unit == QLatin1String("TB"))
        factor = Q_INT64_C(1024) * 1024 * 1024 * 1024;
    else
        return 0;
    qint64 bytes = 0;
    if (qMulOverflow(value, factor, &bytes))
        return 0; // does not fit: as unreadable as a bad unit
    return bytes;
}

void ServerApi::debugReply(const char* what, const QByteArray& bytes)
{
    // The bytes are data: streamed, never used as a format.
    qDebug().noquote().nospace() << what << QString::fromUtf8(bytes);
}

void ServerApi::loginResponse()
{
    if (!loginReply)
        return;
    loginTimer.stop();
    const QByteArray bytes = readReply(loginReply);

    if (bytes.contains(RefusalText)) {
        loginReply = nullptr;
        emit loginResultReceived(LoginRejected);
        Prompter::instance()->critical(nullptr, tr("Signing in not successful"), tr("Incorrect username or password."));
        return;
    }

    if (!validateXml("login", bytes)) {
        // The reply stays pending while the box is open, so a sign-in asked
        // for meanwhile is not sent twice.
        Prompter::instance()->critical(nullptr, tr("Error"),
                                       tr("Signing in failed, server communication error.\nPlease try again."));
        debugReply("Error in received login xml:\n", withoutHash(bytes));
        loginReply = nullptr;
        emit loginResultReceived(LoginFailed);
        return;
    }

    QXmlStreamReader reader(bytes);
    accountUserId = readElementText(QStringLiteral("id"), reader);
    accountEmail = readElementText(QStringLiteral("email"), reader);
    accountCredit = readSize(QStringLiteral("data"), reader);
    accountHash = readElementText(QStringLiteral("hash"), reader);

    qDebug().noquote().nospace() << "Email: " << accountEmail << ", credit: " << accountCredit
                                 << ", user id: " << accountUserId;
    g_loggedIn = true;
    accountUserName = pendingUserName;
    emit loginResultReceived(LoginSucceeded);
    loginReply = nullptr;
}

void ServerApi::currentCreditResponse()
{
    if (!currentCreditReply)
        return;
    currentCreditTimer.stop();
    const QByteArray bytes = readReply(currentCreditReply);
    currentCreditReply = nullptr;

    if (!validateXml("currentCredit", bytes)) {
        debugReply("Error in received current credit xml:\n", bytes);
        return;
    }
    QXmlStreamReader reader(bytes);
    accountCredit = readSize(QStringLiteral("data"), reader);
    emit currentCreditReceived();
}

void ServerApi::searchResultResponse()
{
    if (!searchResultReply)
        return;
    searchResultTimer.stop();
    const QByteArray bytes = readReply(searchResultReply);
    searchResultReply = nullptr;

    if (!validateXml("searchResult", bytes)) {
        emit searchResultReceived(0, 0);
        Prompter::instance()->critical(nullptr, tr("Error"),
                                       tr("Unable to load search results, server communication error.\nPlease try again."));
        debugReply("Error in received search result xml:\n", bytes);
        return;
    }

    QXmlStreamReader reader(bytes);
    int total = 0;
    int totalPages = 0;
    if (readUntilElement(QStringLiteral("search"), reader)) {
        const QXmlStreamAttributes attributes = reader.attributes();
        total = attributes.value(QLatin1String("total")).toInt();
        totalPages = attributes.value(QLatin1String("total_pages")).toInt();
    }
    while (readUntilElement(QStringLiteral("filename"), reader) && reader.isStartElement()) {
        SearchedFile file;
        file.fileName = reader.readElementText(QXmlStreamReader::SkipChildElements);
        file.size = readSize(QStringLiteral("data"), reader);
        file.downloadUrl = readElementText(QStringLiteral("download_url"), reader);
        file.originalUrl = readElementText(QStringLiteral("original_url"), reader);
        const QString duration = readElementText(QStringLiteral("duration"), reader);
        file.duration = duration.isEmpty() ? -1 : duration.toInt();
        file.thumbnailUrl = readElementText(QStringLiteral("thumbnail"), reader);
        searchResults.append(file);
    }
    emit searchResultReceived(total, totalPages);
}

void ServerApi::parseFileAttributes(QNetworkReply*& reply, QString& fileName, qint64& fileSize, QString& downloadUrl)
{
    const QByteArray bytes = readReply(reply);
    reply = nullptr;
    if (!validateXml("fileAttributes", bytes)) {
        fileName.clear();
        downloadUrl.clear();
        fileSize = -1;
        debugReply("Error in received file attribute xml:\n", bytes);
        return;
    }
    QXmlStreamReader reader(bytes);
    fileName = readElementText(QStringLiteral("filename"), reader);
    fileSize = readSize(QStringLiteral("data"), reader);
    downloadUrl = readElementText(QStringLiteral("download_url"), reader);
}
