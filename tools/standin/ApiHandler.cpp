/*
 * Answers GET requests to "/api/api.php" with XML documents chosen by the query's "process" value.
 * kindOf maps the path and process to a request kind, and handle dispatches on request.kind, which
 * it does not compute itself, to one of the document builders. Each builder looks up accounts or
 * catalogue files through service() and writes its XML with QXmlStreamWriter into a byte array.
 * Sizes and credit share one "data" element that carries a unit, and failures get a small
 * "response" document with a fixed message.
 */
#include "tools/standin/ApiHandler.h"

#include "tools/standin/StandInConnection.h"
#include "tools/standin/StandInService.h"

#include <QUrl>
#include <QXmlStreamWriter>

namespace {
const QByteArray XmlType = QByteArrayLiteral("text/xml; charset=utf-8");

// The text is inserted unescaped; every caller here passes a fixed literal without markup.
QByteArray response(const char* text)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>") + text + "</response>\n";
}

// The number and its unit both come from sizeInUnit, so the element holds the size already
// converted into the unit it names.
void writeSize(QXmlStreamWriter& xml, const StandInFile& file)
{
    QString unit;
    const qint64 value = file.sizeInUnit(&unit);
    xml.writeStartElement(QStringLiteral("data"));
    xml.writeAttribute(QStringLiteral("unit"), unit);
    xml.writeCharacters(QString::number(value));
    xml.writeEndElement();
}

// Credit is given the same unit-bearing form as a file size by putting it in the size of an
// otherwise default StandInFile.
void writeCredit(QXmlStreamWriter& xml, qint64 credit)
{
    StandInFile asSize;
    asSize.size = credit;
    writeSize(xml, asSize);
}

// A missing or non-numeric value gives the fallback, so "page=abc" searches page 1.
int intValue(const StandInRequest& request, const char* key, int fallback)
{
    bool ok = false;
    const int value = request.queryValue(QString::fromLatin1(key)).toInt(&ok);
    return ok ? value : fallback;
}
}

ApiHandler::ApiHandler(StandInService* service)
    : StandInHandler(service)
{
}

// An empty kind means the path is not this handler's; any unlisted process becomes "api", which
// handle answers with 400 "Unknown process".
QString ApiHandler::kindOf(const StandInRequest& request) const
{
    if (request.path != "/api/api.php")
        return QString();
    const QString process = request.queryValue(QStringLiteral("process"));
    if (process == QLatin1String("login") || process == QLatin1String("credit")
        || process == QLatin1String("search2") || process == QLatin1String("get_info"))
        return process;
    return QStringLiteral("api");
}

void ApiHandler::handle(StandInConnection* connection, const StandInRequest& request)
{
    // The method is checked before the kind, so a POST to a known process also gets 400.
    if (request.method != "GET") {
        connection->respond(400, response("Unsupported method"), XmlType);
        return;
    }
    if (request.kind == QLatin1String("login")) {
        connection->respond(200, answerLogin(request), XmlType);
    } else if (request.kind == QLatin1String("credit")) {
        connection->respond(200, creditDocument(request.queryValue(QStringLiteral("hash"))), XmlType);
    } else if (request.kind == QLatin1String("search2")) {
        // Missing paging values default to page 1, 10 per page and type 0.
        connection->respond(200,
                            searchDocument(request.queryValue(QStringLiteral("term")), intValue(request, "page", 1),
                                           intValue(request, "pagination", 10), intValue(request, "type", 0)),
                            XmlType);
    } else if (request.kind == QLatin1String("get_info")) {
        connection->respond(200, fileInfoDocument(request.queryValue(QStringLiteral("url"))), XmlType);
    } else {
        connection->respond(400, response("Unknown process"), XmlType);
    }
}

QByteArray ApiHandler::refusalDocument()
{
    return response("Invalid login");
}

// The password query value is compared directly with the stored passwordDigest; an unknown name
// and a wrong password get the same refusal.
QByteArray ApiHandler::answerLogin(const StandInRequest& request) const
{
    StandInAccount* account = service()->accounts().byName(request.queryValue(QStringLiteral("login")));
    if (!account || account->passwordDigest != request.queryValue(QStringLiteral("password")))
        return refusalDocument();
    return loginDocument(account->name);
}

QByteArray ApiHandler::loginDocument(const QString& name) const
{
    // The account is looked up again by name so that tests can call this builder directly; an
    // unknown name gives the refusal.
    StandInAccount* account = service()->accounts().byName(name);
    if (!account)
        return refusalDocument();
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("user"));
    xml.writeTextElement(QStringLiteral("id"), QString::number(account->id));
    xml.writeTextElement(QStringLiteral("email"), account->email);
    writeCredit(xml, account->credit);
    xml.writeTextElement(QStringLiteral("hash"), account->hash);
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QByteArray ApiHandler::creditDocument(const QString& hash) const
{
    StandInAccount* account = service()->accounts().byHash(hash);
    // An unknown hash gets its own message, unlike a failed login.
    if (!account)
        return response("Invalid hash");
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("user"));
    writeCredit(xml, account->credit);
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

// With 23 matches and pagination 10, total_pages is 3; page 3 lists positions 21–23, while page 5
// starts at index 40 and lists no files but still carries both totals.
QByteArray ApiHandler::searchDocument(const QString& term, int page, int pagination, int type) const
{
    const QList<const StandInFile*> found = service()->catalogue().search(term, type);
    // Non-positive values are reset so the page count never divides by zero and the first index
    // never goes negative.
    if (pagination <= 0)
        pagination = 10;
    if (page <= 0)
        page = 1;
    const qint64 total = found.size();
    const qint64 pages = (total + pagination - 1) / pagination;
    const QByteArray base = service()->baseUrl();

    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("search"));
    xml.writeAttribute(QStringLiteral("total"), QString::number(total));
    xml.writeAttribute(QStringLiteral("total_pages"), QString::number(pages));
    // Computed in qint64 so that a large page number times the pagination cannot overflow int.
    const qint64 first = qint64(page - 1) * pagination;
    for (qint64 i = first; i < total && i < first + pagination; ++i) {
        const StandInFile& file = *found.at(int(i));
        xml.writeStartElement(QStringLiteral("file"));
        xml.writeAttribute(QStringLiteral("position"), QString::number(i + 1));
        xml.writeTextElement(QStringLiteral("filename"), file.name);
        writeSize(xml, file);
        xml.writeTextElement(QStringLiteral("download_url"), QString::fromUtf8(base + file.directPath()));
        xml.writeTextElement(QStringLiteral("original_url"), QString::fromUtf8(base + file.pagePath()));
        xml.writeStartElement(QStringLiteral("duration"));
        xml.writeAttribute(QStringLiteral("unit"), QStringLiteral("s"));
        // A negative duration still writes the element and its unit, only with empty content.
        xml.writeCharacters(file.duration >= 0 ? QString::number(file.duration) : QString());
        xml.writeEndElement();
        // An explicit thumbnail address wins; otherwise the served path is used only when
        // hasThumbnail is set, else the element stays empty.
        QString thumbnail = file.thumbnailAddress;
        if (thumbnail.isEmpty() && file.hasThumbnail)
            thumbnail = QString::fromUtf8(base + file.thumbnailPath());
        xml.writeTextElement(QStringLiteral("thumbnail"), thumbnail);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QByteArray ApiHandler::fileInfoDocument(const QString& link) const
{
    // The path is looked up, fully encoded, first as a page path and then as a direct path, so
    // both kinds of link resolve; an invalid URL discards any match.
    const QUrl url(link, QUrl::StrictMode);
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const StandInCatalogue& catalogue = service()->catalogue();
    const StandInFile* file = catalogue.byPagePath(path);
    if (!file)
        file = catalogue.byDirectPath(path);
    if (!url.isValid() || !file)
        return response("File not found");
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("info"));
    xml.writeStartElement(QStringLiteral("file"));
    xml.writeTextElement(QStringLiteral("filename"), file->name);
    writeSize(xml, *file);
    xml.writeTextElement(QStringLiteral("download_url"),
                         QString::fromUtf8(service()->baseUrl() + file->directPath()));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}
