/*
 * Receives PUT uploads. handle() decodes the query and headers, decides any refusal at once but
 * defers it, appends a StandInUpload and hands the connection to a Receiver. The Receiver follows
 * the connection's bodyReceived, bodyFinished and closed signals. It counts, keeps, stores or
 * drops each chunk and applies the slow-down and drop settings. At the end it answers with the
 * refusal, a test's answer, a large body or the new file's link. Every outcome goes back through
 * update(), which replaces the entry of that serial and emits uploadEnded.
 */
#include "tools/standin/UploadHandler.h"

#include "tools/standin/StandInConnection.h"
#include "tools/standin/StandInService.h"

#include <QDir>
#include <QFile>
#include <QPointer>

namespace {

// Returns the raw, still percent-encoded value of the first item named exactly `key`; the "="
// keeps "filename" from matching "filenames". For example, "a=1&filename=YWI%3D" gives "YWI%3D",
// and a missing key gives an empty array.
QByteArray rawQueryValue(const QByteArray& rawQuery, const QByteArray& key)
{
    const QByteArray prefix = key + '=';
    for (const QByteArray& item : rawQuery.split('&')) {
        if (item.startsWith(prefix))
            return item.mid(prefix.size());
    }
    return QByteArray();
}

} // namespace

// The state of one upload while its body arrives; a child of its connection,
// so it goes with it.
class UploadHandler::Receiver : public QObject
{
public:
    Receiver(UploadHandler* handler, StandInConnection* connection, const StandInUpload& upload,
             int refusal, const QByteArray& refusalText)
        : QObject(connection), m_handler(handler), m_connection(connection), m_upload(upload),
          m_refusal(refusal), m_refusalText(refusalText)
    {
        // The slow-down is taken once, at the upload's start. A count of -1 applies to every
        // upload; a positive count is used up one upload at a time, so slowDownAfter(1000, 0, 2)
        // slows the next two uploads and not the third.
        if (handler->m_slowAfter >= 0 && handler->m_slowUploads != 0) {
            m_slowAfter = handler->m_slowAfter;
            m_slowRate = handler->m_slowRate;
            if (handler->m_slowUploads > 0)
                --handler->m_slowUploads;
        }
        // Only a body that will be kept goes to a file, named by the request serial. A file that
        // cannot be opened becomes a 500 refusal, answered after the body like the other refusals.
        if (!m_refusal && !handler->m_discard && !handler->m_folder.isEmpty()) {
            QDir().mkpath(handler->m_folder);
            m_upload.storedPath = QDir(handler->m_folder).filePath(
                QStringLiteral("upload-%1.bin").arg(m_upload.serial));
            m_file.setFileName(m_upload.storedPath);
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                m_refusal = 500;
                m_refusalText = "cannot store the upload\n";
            }
        }
        // As the connection's child, the Receiver goes with it; the QPointer fields cover the
        // handler or connection vanishing first.
        connect(connection, &StandInConnection::bodyReceived, this, &Receiver::received);
        connect(connection, &StandInConnection::bodyFinished, this, &Receiver::finished);
        connect(connection, &StandInConnection::closed, this, &Receiver::closed);
    }

private:
    void received(const QByteArray& chunk)
    {
        if (m_done)
            return;
        // Every byte counts, even of a refused or discarded body, so received shows how far the
        // client got.
        m_upload.received += chunk.size();
        if (!m_refusal && !m_handler->m_discard) {
            if (m_file.isOpen()) {
                m_file.write(chunk);
            } else if (m_upload.body.size() + chunk.size() > m_handler->m_memoryCap) {
                m_refusal = 413;
                m_refusalText = "upload too large\n";
                m_upload.body.clear();
            } else {
                m_upload.body += chunk;
            }
        }
        // The read rate changes once, at the first chunk that reaches the threshold.
        if (!m_slowed && m_slowAfter >= 0 && m_upload.received >= m_slowAfter && m_connection) {
            m_slowed = true;
            m_connection->setReadRate(m_slowRate);
        }
        // The drop threshold is read at every chunk, so dropAfter() reaches an upload already
        // under way. The record is reported, incomplete and unanswered, before the abort.
        if (m_handler && m_handler->m_dropAfter >= 0 && m_upload.received >= m_handler->m_dropAfter) {
            m_done = true;
            report();
            if (m_connection)
                m_connection->abort();
        }
    }

    void finished()
    {
        // A dropped or closed upload, or one whose handler or connection is gone, gets no answer.
        if (m_done || !m_handler || !m_connection)
            return;
        m_done = true;
        m_upload.complete = true;
        m_file.close();

        int status = 200;
        QByteArray body;
        QByteArray type = "text/plain; charset=utf-8";
        StandInHeaders headers;
        // Precedence: a refusal first, then a large answer, then answerWith(), then the normal
        // link.
        if (m_refusal) {
            status = m_refusal;
            body = m_refusalText;
        } else if (m_handler->m_largeAnswer >= 0) {
            // A large answer is reported as it starts; closed() reports again with answerWritten.
            m_upload.status = m_handler->m_answerStatus;
            report();
            sendLargeAnswer(m_handler->m_answerStatus, m_handler->m_largeAnswer, m_handler->m_largeAnnounced);
            return;
        } else if (m_handler->m_answerStatus) {
            status = m_handler->m_answerStatus;
            body = m_handler->m_answerBody;
            type = m_handler->m_answerType;
            headers = m_handler->m_answerHeaders;
        } else {
            StandInService* service = m_handler->service();
            // The catalogue gets the bytes that arrived, not the declared size.
            const StandInFile added = service->catalogue().addFile(m_upload.fileName, m_upload.received);
            body = service->baseUrl() + added.pagePath();
        }
        m_upload.status = status;
        m_upload.answer = body;
        report();
        m_connection->respond(status, body, type, headers);
    }

    // The body is written a piece at a time as the client takes it, so that
    // the stand-in's memory stays flat whatever the size.
    void sendLargeAnswer(int status, qint64 size, bool announced)
    {
        // A non-negative m_largeLeft is how closed() recognises the end of a large answer.
        m_largeLeft = size;
        m_connection->beginResponse(status, announced ? size : -1);
        connect(m_connection, &StandInConnection::drained, this, &Receiver::writeLarge);
        writeLarge();
    }

    void writeLarge()
    {
        if (!m_connection)
            return;
        // One piece per drain. For example, 150000 bytes go as 65536, 65536 and 18928, and the
        // drain after the last piece calls finish().
        static const QByteArray piece(64 * 1024, 'x');
        if (m_largeLeft <= 0) {
            m_connection->finish();
            return;
        }
        const qint64 n = qMin<qint64>(piece.size(), m_largeLeft);
        m_connection->writeBody(piece.left(int(n)));
        m_largeLeft -= n;
        m_upload.answerWritten += n;
    }

    void closed()
    {
        // This close is reported even though the upload is done, so that answerWritten shows how
        // much the client took.
        if (m_largeLeft >= 0) {
            // The end of a large answer: how much of it the client took.
            report();
            return;
        }
        // A close before the body ended leaves the upload incomplete and with status 0.
        if (m_done)
            return;
        m_done = true;
        m_file.close();
        report();
    }

    void report()
    {
        if (m_handler)
            m_handler->update(m_upload);
    }

    QPointer<UploadHandler> m_handler;
    QPointer<StandInConnection> m_connection;
    StandInUpload m_upload;
    int m_refusal = 0;
    QByteArray m_refusalText;
    QFile m_file;
    bool m_done = false;
    bool m_slowed = false;
    qint64 m_slowAfter = -1;
    qint64 m_slowRate = 0;
    qint64 m_largeLeft = -1;
};

UploadHandler::UploadHandler(StandInService* service) : StandInHandler(service)
{
}

UploadHandler::~UploadHandler() = default;

void UploadHandler::setStorageFolder(const QString& folder)
{
    m_folder = folder;
}

void UploadHandler::setMemoryCap(qint64 bytes)
{
    m_memoryCap = bytes;
}

void UploadHandler::setDiscardBodies(bool on)
{
    m_discard = on;
}

void UploadHandler::answerWith(int status, const QByteArray& body, const QByteArray& contentType,
                               const StandInHeaders& headers)
{
    m_answerHeaders = headers;
    m_answerStatus = status;
    m_answerBody = body;
    m_answerType = contentType;
}

void UploadHandler::slowDownAfter(qint64 bytes, qint64 bytesPerSecond, int uploads)
{
    m_slowAfter = bytes;
    m_slowRate = bytesPerSecond;
    m_slowUploads = uploads;
}

void UploadHandler::answerWithLargeBody(int status, qint64 bytes, bool announced)
{
    m_answerStatus = status;
    m_largeAnswer = bytes;
    m_largeAnnounced = announced;
}

void UploadHandler::answerNormally()
{
    m_largeAnswer = -1;
    m_answerStatus = 0;
    m_answerBody.clear();
    m_answerHeaders.clear();
}

void UploadHandler::dropAfter(qint64 bytes)
{
    m_dropAfter = bytes;
}

void UploadHandler::setRequireKnownUser(bool on)
{
    m_requireKnownUser = on;
}

QList<StandInUpload> UploadHandler::uploads() const
{
    return m_uploads;
}

StandInUpload UploadHandler::lastUpload() const
{
    return m_uploads.isEmpty() ? StandInUpload() : m_uploads.last();
}

QString UploadHandler::kindOf(const StandInRequest& request) const
{
    if (request.method == "PUT" && request.path == "/upload/index3.php")
        return QStringLiteral("upload");
    return QString();
}

bool UploadHandler::streamsBody(const StandInRequest&) const
{
    return true;
}

bool UploadHandler::decodeFileName(const QByteArray& value, QString* name)
{
    if (value.isEmpty())
        return false;
    // Percent-encoding is undone first, then strict Base64: "YWI%3D" becomes "YWI=" and then "ab".
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromPercentEncoding(value),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return false;
    const QString text = QString::fromUtf8(decoded.decoded);
    // Invalid UTF-8 does not survive the trip to QString and back, so a mismatch rejects it.
    if (text.toUtf8() != decoded.decoded)
        return false;
    *name = text;
    return true;
}

void UploadHandler::handle(StandInConnection* connection, const StandInRequest& request)
{
    StandInUpload upload;
    upload.serial = request.serial;
    upload.target = request.target;
    upload.rawFileName = rawQueryValue(request.rawQuery, "filename");
    upload.userId = request.queryValue(QStringLiteral("user-id"));
    upload.contentType = request.header("Content-Type");
    // A missing or unreadable Content-Length gives 0, which never triggers the early 413.
    upload.declaredSize = request.header("Content-Length").toLongLong();

    // Refusals are answered once the body is in, so the client reads them
    // as answers rather than as a connection closed under its upload.
    int refusal = 0;
    QByteArray refusalText;
    // The first failing check decides, so a bad name is answered 400 even when the user is unknown
    // too.
    if (!decodeFileName(upload.rawFileName, &upload.fileName)) {
        refusal = 400;
        refusalText = "missing or unreadable file name\n";
    } else if (m_requireKnownUser) {
        bool ok = false;
        const int id = upload.userId.toInt(&ok);
        if (!ok || !service()->accounts().byId(id)) {
            refusal = 403;
            refusalText = "unknown user\n";
        }
    }
    // The early 413 applies only when the body would be kept in memory; with a folder or with
    // discarding, any declared size is taken.
    if (!refusal && upload.declaredSize > m_memoryCap && m_folder.isEmpty() && !m_discard) {
        refusal = 413;
        refusalText = "upload too large\n";
    }

    // The entry is appended before the Receiver exists, so that its reports through update() find
    // the serial.
    m_uploads.append(upload);
    new Receiver(this, connection, upload, refusal, refusalText);
}

void UploadHandler::update(const StandInUpload& upload)
{
    // Searched from the newest entry. Without a match the list stays as it is, but the signal
    // still goes out.
    for (auto it = m_uploads.rbegin(); it != m_uploads.rend(); ++it) {
        if (it->serial == upload.serial) {
            *it = upload;
            break;
        }
    }
    emit uploadEnded(upload);
}
