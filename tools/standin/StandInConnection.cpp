/*
 * Serves one HTTP/1.1 request over a QTcpSocket. readIncoming() collects bytes until the blank
 * line that ends the head. parseHead() then splits the request line, query and headers, asks the
 * service for a handler and records the request. deliverBody() either buffers the body and
 * dispatches once it is complete, or, for a streaming handler, dispatches at once and passes
 * chunks on through signals. dispatch() takes any fault for the request's kind before running the
 * handler, and answers go out through beginResponse, writeBody and finish, all of which do nothing
 * once m_closed is set; socketDisconnected() is the one exit, which tells the service and
 * schedules deletion.
 */
#include "tools/standin/StandInConnection.h"

#include "tools/standin/StandInHandler.h"
#include "tools/standin/StandInService.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

StandInConnection::StandInConnection(QTcpSocket* socket, StandInService* service)
    : QObject(service)
    , m_socket(socket)
    , m_service(service)
{
    // Reparenting ties the socket's lifetime to this object, so deleteLater() of the connection
    // also removes the socket.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &StandInConnection::readIncoming);
    connect(m_socket, &QTcpSocket::disconnected, this, &StandInConnection::socketDisconnected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &StandInConnection::bytesWritten);
}

StandInConnection::~StandInConnection()
{
    // Cuts the socket's links first, so signals it emits while being torn down (such as
    // disconnected()) no longer reach this object's slots.
    disconnect(m_socket, nullptr, this, nullptr);
}

QTcpSocket* StandInConnection::socket() const
{
    return m_socket;
}

StandInService* StandInConnection::service() const
{
    return m_service;
}

const StandInRequest& StandInConnection::request() const
{
    return m_request;
}

// Statuses not listed still get the phrase "Status", so the status line always has three parts.
QByteArray StandInConnection::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Content-Type is written first and only when non-empty; Content-Length always comes from the
// body, so extraHeaders should not carry one.
void StandInConnection::respond(int status, const QByteArray& body, const QByteArray& contentType,
                                const StandInHeaders& extraHeaders)
{
    StandInHeaders headers;
    if (!contentType.isEmpty())
        headers.append({QByteArrayLiteral("Content-Type"), contentType});
    headers += extraHeaders;
    beginResponse(status, body.size(), headers);
    writeBody(body);
    finish();
}

void StandInConnection::beginResponse(int status, qint64 contentLength, const StandInHeaders& headers)
{
    // Only the first call writes a head; later calls, and any call after the socket closed, are
    // ignored.
    if (m_closed || m_responseStarted)
        return;
    m_responseStarted = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& header : headers)
        head += header.first + ": " + header.second + "\r\n";
    if (contentLength >= 0)
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    // Every answer ends the connection, since each connection carries exactly one request.
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);
}

void StandInConnection::writeBody(const QByteArray& data)
{
    // Empty chunks are skipped; m_bodyWritten counts bytes queued on the socket, not bytes the
    // client has received.
    if (m_closed || data.isEmpty())
        return;
    m_bodyWritten += data.size();
    m_socket->write(data);
}

qint64 StandInConnection::pendingBytes() const
{
    return m_closed ? 0 : m_socket->bytesToWrite();
}

void StandInConnection::finish()
{
    if (m_closed || m_finishing)
        return;
    // m_finishing makes finish() act once; m_ignoreInput keeps readIncoming from parsing anything
    // more the client sends.
    m_finishing = true;
    m_ignoreInput = true;
    // Sends what is pending, then closes.
    m_socket->disconnectFromHost();
}

void StandInConnection::abort()
{
    if (m_closed)
        return;
    m_ignoreInput = true;
    m_socket->abort();
    // QTcpSocket::abort() may already have emitted disconnected() and closed us; if it did not,
    // the close is done here so closed() and the service notice still happen.
    if (!m_closed)
        socketDisconnected();
}

bool StandInConnection::isClosed() const
{
    return m_closed;
}

bool StandInConnection::hasRequestBytes() const
{
    return m_requestBytes;
}

bool StandInConnection::responseStarted() const
{
    return m_responseStarted;
}

qint64 StandInConnection::bodyBytesWritten() const
{
    return m_bodyWritten;
}

void StandInConnection::socketDisconnected()
{
    // Reached both from a real disconnect and from abort(); the guard makes closed(), the service
    // notice and deleteLater happen once.
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
    // The service drops its pointer before deletion, so its list never holds a deleted connection.
    m_service->connectionGone(this);
    deleteLater();
}

void StandInConnection::bytesWritten()
{
    // drained is emitted only when the socket's write buffer is empty, the cue for a piecewise
    // writer to queue its next piece.
    if (!m_closed && m_socket->bytesToWrite() == 0)
        emit drained();
}

void StandInConnection::setReadRate(qint64 bytesPerSecond)
{
    m_readRate = bytesPerSecond;
    m_readAllowance = 0;
    // Negative rate: the read buffer is unlimited again (0 means no limit), pacing stops, and a
    // queued readIncoming picks up bytes held back while paused or paced.
    if (bytesPerSecond < 0) {
        m_socket->setReadBufferSize(0);
        delete m_paceTimer;
        m_paceTimer = nullptr;
        QTimer::singleShot(0, this, &StandInConnection::readIncoming);
        return;
    }
    // A small buffer: once it is full the socket leaves the bytes to the
    // system, whose buffers fill in turn and stop the client.
    m_socket->setReadBufferSize(16 * 1024);
    // Zero: no timer runs and readIncoming returns early, so the 16 KB buffer fills and the
    // system's receive window stalls the client.
    if (bytesPerSecond == 0) {
        delete m_paceTimer;
        m_paceTimer = nullptr;
        return;
    }
    // The timer is made once; a later positive rate only changes m_readRate, which the lambda
    // reads on each tick.
    if (!m_paceTimer) {
        m_paceTimer = new QTimer(this);
        m_paceTimer->setInterval(50);
        connect(m_paceTimer, &QTimer::timeout, this, [this] {
            // Each 50 ms tick adds a twentieth of the per-second rate, capped at one second's
            // worth: at 100000 B/s a tick allows 5000 bytes and an idle connection banks at most
            // 100000.
            m_readAllowance = qMin(m_readAllowance + m_readRate / 20, m_readRate);
            readIncoming();
        });
        m_paceTimer->start();
    }
}

void StandInConnection::readIncoming()
{
    // Paused: the bytes stay in the socket until the rate changes.
    if (m_readRate == 0)
        return;
    QByteArray incoming;
    if (m_readRate > 0) {
        // Paced: reads no more than the allowance earned so far, which may be 0.
        incoming = m_socket->read(m_readAllowance);
        m_readAllowance -= incoming.size();
    } else {
        incoming = m_socket->readAll();
    }
    // Set even when input is ignored, so the service can tell connections that received anything
    // from ones that received nothing.
    if (!incoming.isEmpty())
        m_requestBytes = true;
    // After finish(), abort() or a NoAnswer fault, bytes are still read, draining the socket, but
    // no longer parsed.
    if (m_ignoreInput || m_closed)
        return;
    if (!m_headParsed) {
        m_buffer += incoming;
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // No blank line yet: the head is kept until it grows past StandInService::MaxHead,
            // then a 431 answers and ends the connection.
            if (m_buffer.size() > StandInService::MaxHead)
                respond(431, "head too large\n", "text/plain");
            return;
        }
        // Bytes after the blank line are the start of the body; they are kept aside before the
        // buffer is cut down to the head alone for parseHead().
        const QByteArray rest = m_buffer.mid(end + 4);
        m_buffer.truncate(end);
        // On failure parseHead has already answered with an error, and finish() set m_ignoreInput.
        if (!parseHead())
            return;
        m_headParsed = true;
        m_buffer.clear();
        // A streaming handler is dispatched before any body byte is delivered, so its handle() (or
        // its fault delay) has begun when the first chunk arrives.
        if (m_streaming)
            dispatch();
        // Delivered even when empty: with no Content-Length, a zero-byte chunk completes the body
        // and triggers dispatch for a buffered handler.
        deliverBody(rest);
        return;
    }
    deliverBody(incoming);
}

void StandInConnection::deliverBody(const QByteArray& chunk)
{
    if (m_closed || m_ignoreInput)
        return;
    QByteArray data = chunk;
    // Never takes more than Content-Length: with 10 expected, 4 received and a 9-byte chunk, only
    // 6 bytes are kept.
    const qint64 missing = m_expectedBody - m_request.bodySize;
    if (data.size() > missing)
        data.truncate(int(missing)); // bytes after the body: not ours to read
    m_request.bodySize += data.size();
    const bool complete = m_request.bodySize >= m_expectedBody;

    if (m_streaming) {
        // Once complete, the recorded request gets its final bodySize and later input is dropped.
        if (complete) {
            m_service->updateRecord(m_request);
            m_ignoreInput = true;
        }
        // m_handlerRunning is false while a fault delay is pending; the run lambda in dispatch()
        // hands over m_earlyBody and m_earlyComplete after handle() returns.
        if (!m_handlerRunning) {
            // A delayed answer: the handler gets these bytes when it starts.
            m_earlyBody += data;
            m_earlyComplete = complete;
            return;
        }
        if (!data.isEmpty())
            emit bodyReceived(data);
        if (complete)
            emit bodyFinished();
        return;
    }
    // Buffered mode: the body is appended to the request so handle() sees it whole; m_dispatched
    // stops a second dispatch.
    m_request.body += data;
    if (complete && !m_dispatched) {
        m_service->updateRecord(m_request);
        dispatch();
    }
}

bool StandInConnection::parseHead()
{
    // Lines are split at LF and trimmed, so heads with bare LF line ends parse too.
    const QList<QByteArray> lines = m_buffer.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Exactly three space-separated parts and an HTTP/1.x version are required; a doubled space
    // makes four parts and fails.
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        respond(400, "bad request line\n", "text/plain");
        return false;
    }
    m_request.method = requestLine.at(0);
    m_request.target = requestLine.at(1);
    QByteArray target = m_request.target;
    // The fragment is cut before the query split, so path and rawQuery never hold "#..."; target
    // keeps it as sent.
    const int hash = target.indexOf('#');
    if (hash >= 0)
        target.truncate(hash);
    const int question = target.indexOf('?');
    m_request.path = question < 0 ? target : target.left(question);
    m_request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
    m_request.queryItems = StandInRequest::splitQuery(m_request.rawQuery);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped rather than rejected.
        if (colon <= 0)
            continue;
        m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Chunked bodies are refused because the body's length is taken from Content-Length alone.
    if (m_request.header("Transfer-Encoding").toLower().contains("chunked")) {
        respond(501, "chunked request bodies are not supported\n", "text/plain");
        return false;
    }
    bool ok = true;
    const QByteArray length = m_request.header("Content-Length");
    // No Content-Length means an empty body; "abc" or "-5" gets a 400.
    m_expectedBody = length.isEmpty() ? 0 : length.toLongLong(&ok);
    if (!ok || m_expectedBody < 0) {
        respond(400, "bad Content-Length\n", "text/plain");
        return false;
    }
    // handlerFor also writes m_request.kind, which record() stores and dispatch() uses to look up
    // a fault.
    m_handler = m_service->handlerFor(m_request);
    m_streaming = m_handler && m_handler->streamsBody(m_request);
    m_service->record(m_request);
    // Only buffered bodies are limited; streaming handlers take any length. The request was
    // recorded just above, so refused requests still appear in the log.
    if (!m_streaming && m_expectedBody > StandInService::MaxBufferedBody) {
        respond(413, "body too large\n", "text/plain");
        return false;
    }
    return true;
}

void StandInConnection::dispatch()
{
    if (m_dispatched)
        return;
    m_dispatched = true;
    StandInFault fault;
    // A hit is counted against the fault's remaining uses now, even if the fault then waits out a
    // delay.
    const bool faulty = m_service->takeFault(m_request.kind, &fault);

    // The lambda may run later from a timer; the QPointer tells whether the connection was deleted
    // in between.
    QPointer<StandInConnection> self(this);
    auto run = [self, faulty, fault] {
        if (!self || self->m_closed)
            return;
        StandInConnection* c = self;
        // Without a fault the type is Answer; a delay-only fault (StandInFault::delay) is also
        // Answer and only waits.
        const StandInFault::Type type = faulty ? fault.type : StandInFault::Answer;
        switch (type) {
        case StandInFault::Answer:
            if (!c->m_handler) {
                c->respond(404, "not found\n", "text/plain");
                break;
            }
            // Set before handle() so body chunks arriving during or after it go straight to
            // bodyReceived rather than into m_earlyBody.
            c->m_handlerRunning = true;
            c->m_handler->handle(c, c->m_request);
            // handle() may have answered, closed or deleted the connection, hence the checks
            // through self. Early bytes are emitted only after handle(), so the handler's
            // connections to bodyReceived already exist.
            if (self && !self->m_closed && self->m_streaming) {
                const QByteArray early = self->m_earlyBody;
                self->m_earlyBody.clear();
                if (!early.isEmpty())
                    emit self->bodyReceived(early);
                if (self && self->m_earlyComplete)
                    emit self->bodyFinished();
            }
            break;
        case StandInFault::HttpError:
        case StandInFault::Document:
            c->respond(fault.status, fault.body, fault.contentType, fault.headers);
            break;
        case StandInFault::NoAnswer:
            // Input is read and dropped, nothing is written, and the connection stays open until
            // the client leaves.
            c->m_ignoreInput = true;
            break;
        case StandInFault::CloseConnection:
            c->abort();
            break;
        }
    };
    // singleShot with this as context drops the call if the connection is deleted first.
    if (faulty && fault.delayMs > 0)
        QTimer::singleShot(fault.delayMs, this, run);
    else
        run();
}
