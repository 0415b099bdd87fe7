// The reply side of ServerApi: validation against the schemas and the readers
// of the four replies, which read every value from the document that was
// validated.
#include "api/ServerApi.h"

#include "api/HeaderToken.h"
#include "api/Prompter.h"
#include "api/XmlSchemaValidator.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QtNumeric>

#include <map>
#include <memory>

namespace {
const QByteArray RefusalText = QByteArrayLiteral("<response>Invalid login</response>");
}

QByteArray ServerApi::withoutHash(const QByteArray& bytes)
{
    static const QRegularExpression hashStart(QStringLiteral("<([^\\s<>/!?]+:)?hash"));
    static const QRegularExpression hashEnd(QStringLiteral("</([^\\s<>/!?]+:)?hash\\s*>"));
    const QString hidden = QStringLiteral("<hash>(not shown)</hash>");
    const QString text = QString::fromUtf8(bytes);
    // Every match looks at the text from where the last one ended, and at no
    // more than it needs: fromUtf8 made the text valid UTF-16, so the regular
    // expressions need not check all of it again for every hash, and the
    // text shown is copied piece by piece instead of replaced in place, which
    // would move the rest of the reply once for every hash.
    const auto unchecked = QRegularExpression::DontCheckSubjectStringMatchOption;
    QString shown;
    shown.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch start = hashStart.match(text, from, QRegularExpression::NormalMatch, unchecked);
        if (!start.hasMatch())
            break;
        shown += QStringView(text).mid(from, start.capturedStart() - from);
        shown += hidden;
        // All of the rest may be the hash when its end tag never comes.
        const QRegularExpressionMatch end =
            hashEnd.match(text, start.capturedEnd(), QRegularExpression::NormalMatch, unchecked);
        from = end.hasMatch() ? end.capturedEnd() : text.size();
    }
    shown += QStringView(text).mid(from);
    return shown.toUtf8();
}

qint64 ServerApi::replyLimit(const QByteArray& schemaName)
{
    if (schemaName == "searchResult")
        return SearchReplyBytes;
    if (schemaName == "login" || schemaName == "currentCredit" || schemaName == "fileAttributes")
        return SmallReplyBytes;
    return MaxReplyBytes;
}

bool ServerApi::validateXml(const QByteArray& schemaName, const QByteArray& data)
{
    return readValid(schemaName, data, nullptr);
}

bool ServerApi::readValid(const QByteArray& schemaName, const QByteArray& data, XmlElement* root)
{
    const qint64 limit = replyLimit(schemaName);
    if (data.size() > limit) {
        qDebug().noquote() << "Server api: reply of" << data.size() << "bytes refused (limit" << limit << ")";
        return false;
    }
    // Each schema is compiled once, on its first use, and serves every
    // reply of its kind afterwards (replies are read on the GUI thread only).
    static std::map<QByteArray, std::unique_ptr<const XmlSchemaValidator>> validators;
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
    const XmlSchemaValidator* validator = cached.get();
    return validator->check(data, nullptr, root);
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

qint64 ServerApi::sizeOf(const XmlElement* data)
{
    if (!data)
        return -1;
    bool ok = false;
    const qint64 value = data->text.trimmed().toLongLong(&ok);
    // The schema's xs:long lets a negative size through; no size or credit is
    // below zero, so it is as unreadable as text that does not convert.
    if (!ok || value < 0)
        return -1;
    if (value == 0)
        return 0;
    // toBytes() gives 0 for a number that does not fit in bytes (or a unit
    // outside the six): not an empty file, an unreadable size.
    const qint64 bytes = toBytes(value, data->attribute(QLatin1String("unit")));
    return bytes > 0 ? bytes : -1;
}

qint64 ServerApi::sizeOrZero(const XmlElement* data)
{
    return qMax<qint64>(0, sizeOf(data));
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

    XmlElement user;
    // The hash goes into the cookie of every download: a hash that is not
    // one header token makes the reply as unreadable as a schema failure.
    if (!readValid("login", bytes, &user) || !HeaderToken::isToken(user.childText(QLatin1String("hash")))) {
        // The reply stays pending while the box is open, so a sign-in asked
        // for meanwhile is not sent twice.
        Prompter::instance()->critical(nullptr, tr("Error"),
                                       tr("Signing in failed, server communication error.\nPlease try again."));
        debugReply("Error in received login xml:\n", withoutHash(bytes));
        loginReply = nullptr;
        emit loginResultReceived(LoginFailed);
        return;
    }

    accountUserId = user.childText(QLatin1String("id"));
    accountEmail = user.childText(QLatin1String("email"));
    accountCredit = sizeOrZero(user.child(QLatin1String("data")));
    accountHash = user.childText(QLatin1String("hash"));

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

    XmlElement user;
    if (!readValid("currentCredit", bytes, &user)) {
        debugReply("Error in received current credit xml:\n", bytes);
        return;
    }
    accountCredit = sizeOrZero(user.child(QLatin1String("data")));
    emit currentCreditReceived();
}

void ServerApi::searchResultResponse()
{
    if (!searchResultReply)
        return;
    searchResultTimer.stop();
    const QByteArray bytes = readReply(searchResultReply);
    searchResultReply = nullptr;

    XmlElement search;
    if (!readValid("searchResult", bytes, &search)) {
        emit searchResultReceived(0, 0);
        Prompter::instance()->critical(nullptr, tr("Error"),
                                       tr("Unable to load search results, server communication error.\nPlease try again."));
        debugReply("Error in received search result xml:\n", bytes);
        return;
    }

    const int total = search.attribute(QLatin1String("total")).toInt();
    const int totalPages = search.attribute(QLatin1String("total_pages")).toInt();
    for (const XmlElement& element : search.children) {
        if (element.name != QLatin1String("file"))
            continue;
        SearchedFile file;
        file.fileName = element.childText(QLatin1String("filename"));
        // An unreadable size stays unknown (-1), not 0: 0 is an empty file,
        // whose download would start without asking for its information.
        file.size = sizeOf(element.child(QLatin1String("data")));
        file.downloadUrl = element.childText(QLatin1String("download_url"));
        file.originalUrl = element.childText(QLatin1String("original_url"));
        const QString duration = element.childText(QLatin1String("duration"));
        file.duration = duration.isEmpty() ? -1 : duration.toInt();
        file.thumbnailUrl = element.childText(QLatin1String("thumbnail"));
        searchResults.append(file);
    }
    emit searchResultReceived(total, totalPages);
}

void ServerApi::parseFileAttributes(QNetworkReply*& reply, QString& fileName, qint64& fileSize, QString& downloadUrl)
{
    const QByteArray bytes = readReply(reply);
    reply = nullptr;
    XmlElement info;
    const XmlElement* file = nullptr;
    qint64 size = -1;
    if (readValid("fileAttributes", bytes, &info)) {
        file = info.child(QLatin1String("file"));
        size = file ? sizeOf(file->child(QLatin1String("data"))) : -1;
    }
    // A size that is negative or does not fit makes the information as
    // unreadable as a document that fails its schema. (0 is an empty file.)
    if (!file || size < 0) {
        fileName.clear();
        downloadUrl.clear();
        fileSize = -1;
        debugReply("Error in received file attribute xml:\n", bytes);
        return;
    }
    fileName = file->childText(QLatin1String("filename"));
    fileSize = size;
    downloadUrl = file->childText(QLatin1String("download_url"));
}
