/*
 * Serves catalogue file bodies on "/dl/" paths, shaped by a Behaviour that tests set. handle takes
 * the current Behaviour, spending one use of a limited one, and then checks the method, file,
 * cookie, range and credit before sending headers through beginResponse. The body goes to an
 * Answer child that pumps pieces whenever the socket drains or a throttle tick fires, and it adds
 * what it sends to the handler's byte total. Each Answer counts itself in m_active while it lives,
 * and when its connection closes it emits answerFinished and deletes itself later.
 */
#include "tools/standin/DownloadHandler.h"

#include "tools/standin/StandInCatalogue.h"
#include "tools/standin/StandInConnection.h"
#include "tools/standin/StandInRequest.h"
#include "tools/standin/StandInService.h"

#include <QTcpSocket>
#include <QXmlStreamWriter>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {
// Body bytes made and handed to the socket at a time; at most two pieces wait
// in the socket's buffer, so a large answer costs a few hundred KiB.
constexpr qint64 Piece = 256 * 1024;
// With a rate set, bytesWritten stops firing once pump holds back for the rate, so this tick
// resumes it; at 1,000,000 bytes/s one tick allows about 20,000 bytes.
constexpr int ThrottleTickMs = 20;
} // namespace

// One running answer: the piece-wise body of one request.
class DownloadHandler::Answer : public QObject
{
public:
    // Parented to the handler, which is how the handler's destructor and setRate find every
    // running answer.
    Answer(DownloadHandler* handler, StandInConnection* connection, const Behaviour& behaviour, int fileId,
           qint64 first, qint64 last, const QString& hash)
        : QObject(handler), m_handler(handler), m_connection(connection), m_behaviour(behaviour), m_fileId(fileId),
          m_position(first), m_last(last), m_hash(hash)
    {
        ++m_handler->m_active;
        connect(connection, &StandInConnection::closed, this, &Answer::end);
        connect(connection->socket(), &QTcpSocket::bytesWritten, this, &Answer::pump);
        m_tick.setInterval(ThrottleTickMs);
        connect(&m_tick, &QTimer::timeout, this, &Answer::pump);
        m_clock.start();
        if (m_behaviour.bytesPerSecond > 0)
            m_tick.start();
    }

    ~Answer() override
    {
        --m_handler->m_active;
    }

    // The allowance is counted again from zero: m_rateBase takes the bytes sent so far and the
    // clock restarts. Rate 0 stops the tick and goes back to full speed.
    void setRate(qint64 bytesPerSecond)
    {
        // The new rate counts from now on.
        m_rateBase = m_sent;
        m_clock.restart();
        m_behaviour.bytesPerSecond = bytesPerSecond;
        if (bytesPerSecond > 0)
            m_tick.start();
        else
            m_tick.stop();
        pump();
    }

    // Each pass sends one piece, checking in order: the end of the range, closeAfter, stallAfter,
    // the rate and then the credit. It stops once two pieces are pending.
    void pump()
    {
        if (m_done || !m_connection || m_connection->isClosed())
            return;
        // m_connection is a QPointer and may have become null between passes.
        while (m_connection && !m_connection->isClosed() && m_connection->pendingBytes() < 2 * Piece) {
            if (m_position > m_last) {
                m_done = true;
                m_tick.stop();
                m_connection->finish();
                return;
            }
            // For bytes 0–599999 the pieces are 262144, 262144 and then 75712.
            qint64 n = qMin(Piece, m_last - m_position + 1);
            if (m_behaviour.closeAfter >= 0) {
                // With closeAfter 300000, the second piece is cut to 37856 bytes, and a later pass
                // waits for the pending bytes to drain before aborting.
                if (m_sent >= m_behaviour.closeAfter) {
                    // The bytes sent so far reach the client first; then the
                    // connection drops without the rest of the body.
                    if (m_connection->pendingBytes() > 0)
                        return;
                    m_done = true;
                    if (m_behaviour.closeWithReset) {
                        // What the client's kernel has acknowledged is its
                        // own; what this side still queues goes with the reset.
                        const int descriptor = int(m_connection->socket()->socketDescriptor());
                        // SIOCOUTQ gives the bytes still queued in the kernel and not yet
                        // acknowledged; nothing is pending in Qt at this point, so m_sent minus
                        // them is what the client acknowledged.
                        int unacknowledged = 0;
                        if (::ioctl(descriptor, SIOCOUTQ, &unacknowledged) == 0)
                            m_handler->m_acknowledgedAtReset = m_sent - unacknowledged;
                        // A linger of zero seconds makes the close send a reset and discard
                        // whatever is queued.
                        const linger now{1, 0};
                        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                    }
                    m_connection->abort();
                    return;
                }
                n = qMin(n, m_behaviour.closeAfter - m_sent);
            }
            if (m_behaviour.stallAfter >= 0) {
                // Nothing restarts a stalled answer: the tick is stopped, and setRate's pump
                // returns here again.
                if (m_sent >= m_behaviour.stallAfter) {
                    m_tick.stop();
                    return; // silent, connection kept open
                }
                n = qMin(n, m_behaviour.stallAfter - m_sent);
            }
            if (m_behaviour.bytesPerSecond > 0) {
                // At 100,000 bytes/s after 250 ms with 20,000 sent, 5,000 more bytes are allowed.
                const qint64 allowed =
                    m_rateBase + m_behaviour.bytesPerSecond * m_clock.elapsed() / 1000 - m_sent;
                if (allowed <= 0)
                    return; // the next tick goes on
                n = qMin(n, allowed);
            }
            // Credit is charged piece by piece before each write, so a charge that returns false
            // leaves the body incomplete.
            if (m_behaviour.chargeCredit && !m_handler->service()->accounts().charge(m_hash, n)) {
                // The credit ran out while sending (another download took it).
                m_done = true;
                m_connection->abort();
                return;
            }
            m_connection->writeBody(StandInCatalogue::content(m_fileId, m_position, n));
            m_position += n;
            m_sent += n;
            m_handler->m_bodyBytesSent += n;
        }
    }

    qint64 sent() const { return m_sent; }

private:
    // Connected to the connection's closed signal; deleteLater keeps the object alive while that
    // signal is still being delivered.
    void end()
    {
        m_done = true;
        m_tick.stop();
        emit m_handler->answerFinished(m_sent);
        deleteLater();
    }

    DownloadHandler* m_handler;
    QPointer<StandInConnection> m_connection;
    Behaviour m_behaviour;
    int m_fileId;
    qint64 m_position;
    qint64 m_last;
    QString m_hash;
    qint64 m_sent = 0;
    qint64 m_rateBase = 0;
    bool m_done = false;
    QTimer m_tick;
    QElapsedTimer m_clock;
};

DownloadHandler::DownloadHandler(StandInService* service)
    : QObject(nullptr), StandInHandler(service)
{
}

DownloadHandler::~DownloadHandler()
{
    // The answers count themselves out of this object: they go first.
    qDeleteAll(findChildren<Answer*>(QString(), Qt::FindDirectChildrenOnly));
}

void DownloadHandler::setBehaviour(const Behaviour& behaviour)
{
    m_behaviour = behaviour;
}

DownloadHandler::Behaviour DownloadHandler::behaviour() const
{
    return m_behaviour;
}

void DownloadHandler::resetBehaviour()
{
    m_behaviour = Behaviour();
}

// Stored for answers not yet started and applied at once to every running answer.
void DownloadHandler::setRate(qint64 bytesPerSecond)
{
    m_behaviour.bytesPerSecond = bytesPerSecond;
    const QList<Answer*> answers = findChildren<Answer*>(QString(), Qt::FindDirectChildrenOnly);
    for (Answer* answer : answers)
        answer->setRate(bytesPerSecond);
}

qint64 DownloadHandler::bodyBytesSent() const
{
    return m_bodyBytesSent;
}

int DownloadHandler::activeAnswers() const
{
    return m_active;
}

qint64 DownloadHandler::acknowledgedAtReset() const
{
    return m_acknowledgedAtReset;
}

// The returned copy still holds the remaining count from before the decrement. With remaining 2,
// the first request leaves 1 and the second restores the defaults; -1 and 0 are never changed.
DownloadHandler::Behaviour DownloadHandler::takeBehaviour()
{
    const Behaviour current = m_behaviour;
    if (m_behaviour.remaining > 0 && --m_behaviour.remaining == 0)
        m_behaviour = Behaviour();
    return current;
}

QString DownloadHandler::kindOf(const StandInRequest& request) const
{
    return request.path.startsWith("/dl/") ? QStringLiteral("download") : QString();
}

// With size 1000, "bytes=100-" gives 100–999 and "bytes=100-5000" clamps the end to 999;
// "bytes=-500" and "bytes=5-3" are refused. A first byte beyond the file is left for handle to
// check.
bool DownloadHandler::parseRange(const QByteArray& header, qint64 size, qint64* first, qint64* last)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes="))
        return false;
    // What the header's value lists after "bytes=".
    const QByteArray ranges = value.mid(6).trimmed();
    if (ranges.contains(','))
        return false; // one range only
    const int dash = ranges.indexOf('-');
    if (dash <= 0)
        return false; // suffix ranges are not used by the client
    bool ok = false;
    const qint64 a = ranges.left(dash).trimmed().toLongLong(&ok);
    if (!ok || a < 0)
        return false;
    qint64 b = size - 1;
    const QByteArray end = ranges.mid(dash + 1).trimmed();
    if (!end.isEmpty()) {
        b = end.toLongLong(&ok);
        if (!ok || b < a)
            return false;
    }
    *first = a;
    *last = qMin(b, size - 1);
    return true;
}

// 1500 rounds up to 2048 and down to 1024; the result is always a multiple of 1024.
qint64 DownloadHandler::roundedSize(qint64 size, bool roundUp)
{
    return (roundUp ? (size + 1023) / 1024 : size / 1024) * 1024;
}

QByteArray DownloadHandler::roundedFileInfo(const StandInFile& file, const QByteArray& baseUrl, bool roundUp)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("info"));
    xml.writeStartElement(QStringLiteral("file"));
    xml.writeTextElement(QStringLiteral("filename"), file.name);
    xml.writeStartElement(QStringLiteral("data"));
    xml.writeAttribute(QStringLiteral("unit"), QStringLiteral("KB"));
    // The KB count is the rounded size divided by 1024, e.g. 2 for 1500 bytes rounded up.
    xml.writeCharacters(QString::number(roundedSize(file.size, roundUp) / 1024));
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("download_url"), QString::fromUtf8(baseUrl + file.directPath()));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

void DownloadHandler::handle(StandInConnection* connection, const StandInRequest& request)
{
    // Taken before any check, so a request answered with 405, 404 or 403 also spends one use of a
    // limited behaviour.
    const Behaviour behaviour = takeBehaviour();
    if (request.method != "GET") {
        connection->respond(405, "only GET\n", "text/plain", {{"Allow", "GET"}});
        return;
    }
    const StandInFile* file = service()->catalogue().byDirectPath(request.path);
    if (!file) {
        connection->respond(404, "no such file\n", "text/plain");
        return;
    }
    const QString hash = request.cookie(QStringLiteral("BRIVANTEL"));
    StandInAccount* account = hash.isEmpty() ? nullptr : service()->accounts().byHash(hash);
    if (behaviour.requireCookie && !account) {
        connection->respond(403, "sign in first\n", "text/plain");
        return;
    }

    qint64 first = 0;
    qint64 last = file->size - 1;
    bool ranged = false;
    if (request.hasHeader("Range") && !behaviour.ignoreRange) {
        // A file of size 0 answers every range with 416, since any first byte is at or past its
        // end.
        if (!parseRange(request.header("Range"), file->size, &first, &last) || first >= file->size) {
            connection->respond(416, "range not satisfiable\n", "text/plain",
                                {{"Content-Range", "bytes */" + QByteArray::number(file->size)}});
            return;
        }
        ranged = true;
        // Only the start moves earlier, so the body grows and Content-Range reports the earlier
        // start.
        if (behaviour.misplacedRange > 0)
            first = qMax<qint64>(0, first - behaviour.misplacedRange);
    } else if (behaviour.unaskedPartFrom >= 0 && behaviour.unaskedPartFrom < file->size) {
        ranged = true;
        first = behaviour.unaskedPartFrom;
    }
    // For an empty file last is -1, so the length is forced to 0.
    qint64 length = file->size > 0 ? last - first + 1 : 0;
    // last is moved with the length so that Content-Range and the body agree.
    if (behaviour.bodyLength >= 0 && behaviour.bodyLength < length) {
        length = behaviour.bodyLength;
        last = first + length - 1;
    }

    // The whole answer's length is checked up front; the actual charge happens per piece in pump.
    if (behaviour.chargeCredit && (!account || account->credit < length)) {
        connection->respond(402, "<html><body>Insufficient credit</body></html>\n", "text/html");
        return;
    }

    StandInHeaders headers{{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}};
    headers.append(behaviour.extraHeaders);
    if (ranged) {
        const qint64 total = file->size - qMax<qint64>(0, behaviour.rangeTotalShortBy);
        headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                             + QByteArray::number(total)});
    }
    // A zero-length answer is finished right away without an Answer.
    connection->beginResponse(ranged ? 206 : 200, length, headers);
    if (length == 0) {
        connection->finish();
        return;
    }
    // Owned by the handler through its QObject parent; the first pump starts the body at once
    // instead of waiting for a signal.
    auto* answer = new Answer(this, connection, behaviour, file->id, first, last, hash);
    answer->pump();
}
