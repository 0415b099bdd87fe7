/*
 * Builds the bytes of an HTTP/1.1 request head, chooses a proxy, and creates and dials a plain or
 * TLS socket. It maps HTTP statuses and socket errors onto network reply errors. AnswerReader
 * parses a reply read from a device. readHead() is fed until it returns Done, which fixes the
 * status, headers and body framing. After that, settle(), readBody(), bodyAvailable() and
 * bodyArrived() walk the body chunk by chunk, or up to a length or to the close. letGo() ends the
 * use of a socket and nulls the caller's pointer.
 */
#include "transfer/HttpWire.h"

#include "api/NetworkAccess.h"

#include <QIODevice>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QSslSocket>
#include <QTcpSocket>

namespace HttpWire {

namespace {

// The system locale's name with '_' turned into '-': "C" gives "en,*", "en-GB" gives "en-GB,*",
// and "de-DE" gives "de-DE,en,*".
QByteArray acceptLanguage()
{
    // The network access manager's rule for its own Accept-Language.
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

// The match ignores case, so a caller's "user-agent" also keeps the default User-Agent out.
bool hasHeader(const Headers& headers, const char* name)
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QByteArray requestHead(const QByteArray& method, const QUrl& url, const Headers& headers, qint64 bodySize,
                       bool viaHttpProxy)
{
    QByteArray path = viaHttpProxy ? url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                                   : url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty())
        path = "/";
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal holds colons and is bracketed, so ::1 becomes "[::1]".
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());

    QByteArray head = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& header : headers)
        head += header.first + ": " + header.second + "\r\n";
    // A negative size, as a GET passes it, writes no Content-Length.
    if (bodySize >= 0)
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    // The defaults below are added only when the caller gave no header of that name, and always in
    // this order.
    if (!hasHeader(headers, "Connection"))
        head += "Connection: Keep-Alive\r\n";
    if (!hasHeader(headers, "Accept-Encoding"))
        head += "Accept-Encoding: zstd, br, gzip, deflate\r\n";
    if (!hasHeader(headers, "Accept-Language"))
        head += "Accept-Language: " + acceptLanguage() + "\r\n";
    if (!hasHeader(headers, "User-Agent"))
        head += "User-Agent: Mozilla/5.0\r\n";
    // The blank line ends the head.
    return head + "\r\n";
}

QNetworkReply::NetworkError errorOfStatus(int httpStatus)
{
    // Informational and redirect statuses count as success here.
    if (httpStatus < 400)
        return QNetworkReply::NoError;
    switch (httpStatus) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // Other statuses above 500 map to UnknownServerError, and the rest from 400 to 499 map to
        // UnknownContentError: 502 gives UnknownServerError and 429 gives UnknownContentError.
        return httpStatus > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
    // A connection that ended without a recorded socket error reads as a close by the remote host.
    case QAbstractSocket::UnknownSocketError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QNetworkProxy proxyFor(const QUrl& url)
{
    // The shared manager's own choice: its proxy when one is set, otherwise
    // its factory's or the application's for this address.
    QNetworkProxy proxy = g_networkManager ? g_networkManager->proxy() : QNetworkProxy(QNetworkProxy::DefaultProxy);
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        const QNetworkProxyQuery query(url);
        QNetworkProxyFactory* factory = g_networkManager ? g_networkManager->proxyFactory() : nullptr;
        const QList<QNetworkProxy> proxies =
            factory ? factory->queryProxy(query) : QNetworkProxyFactory::proxyForQuery(query);
        proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    }
    // A DefaultProxy left over, from the factory or with no manager, becomes NoProxy. The socket
    // is then never handed DefaultProxy to resolve by itself.
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        proxy.setType(QNetworkProxy::NoProxy);
    return proxy;
}

Connection makeConnection(const QUrl& url, const QNetworkProxy& proxy, QObject* parent)
{
    Connection connection;
    connection.secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // Only an https address gets a QSslSocket.
    connection.socket = connection.secure ? new QSslSocket(parent) : new QTcpSocket(parent);
    // Only plain http speaks to an HTTP proxy directly. An https address reaches any proxy as a
    // tunnel set on the socket in dial().
    connection.viaHttpProxy = !connection.secure
                              && (proxy.type() == QNetworkProxy::HttpProxy
                                  || proxy.type() == QNetworkProxy::HttpCachingProxy);
    return connection;
}

void letGo(QTcpSocket*& socket, QObject* owner)
{
    if (!socket)
        return;
    // The owner is disconnected first, so the signals that abort() raises do not reach it again.
    // deleteLater() is used because this can run inside a slot connected to the socket itself.
    QObject::disconnect(socket, nullptr, owner, nullptr);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

void dial(const Connection& connection, const QUrl& url, const QNetworkProxy& proxy)
{
    QTcpSocket* socket = connection.socket;
    if (connection.secure) {
        // Through any proxy as a tunnel, as the network layer does for https.
        socket->setProxy(proxy);
        // The port defaults to 443 when the address gives none.
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), quint16(url.port(443)));
        return;
    }
    if (connection.viaHttpProxy) {
        socket->setProxy(QNetworkProxy::NoProxy);
        // The socket talks to the proxy as a plain server; the full address travels in the request
        // line.
        socket->connectToHost(proxy.hostName(), proxy.port());
    } else {
        // Only a SOCKS 5 proxy is set on a plain socket. Any other type connects directly.
        socket->setProxy(proxy.type() == QNetworkProxy::Socks5Proxy ? proxy : QNetworkProxy(QNetworkProxy::NoProxy));
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
}

// ---------------------------------------------------------------------------
// AnswerReader

bool AnswerReader::takeLine(QIODevice* device, qint64 room)
{
    // Room for 4096 bytes plus the terminator that readLine() writes.
    char piece[4097];
    while (device->bytesAvailable() > 0) {
        // `room` is what the bound still allows. A line that reaches it without a line end marks
        // the answer overlong.
        if (line.size() >= room) {
            overlong = true;
            return false;
        }
        const qint64 want = qMin<qint64>(qint64(sizeof piece) - 1, room - line.size());
        // readLine() stores at most its size minus one bytes and stops after a '\n', hence the +1.
        const qint64 got = device->readLine(piece, want + 1);
        if (got <= 0)
            return false;
        line.append(piece, got);
        // A partial line stays in `line` and is continued on the next call.
        if (piece[got - 1] == '\n')
            return true;
    }
    return false;
}

AnswerReader::Result AnswerReader::readHead(QIODevice* device)
{
    // An interim answer leaves status at 0, so the loop goes on to the next head.
    while (status == 0) {
        const qint64 before = line.size();
        const bool whole = takeLine(device, MaxHeadBytes - headBytes);
        // The bound counts every head line together, interim answers and blank lines included.
        headBytes += line.size() - before;
        if (overlong)
            return Result::Failed;
        if (!whole)
            return Result::More;
        QByteArray text = line;
        line.clear();
        // The '\n' is dropped first, then a '\r' if there is one, so both CRLF and bare LF endings
        // parse.
        text.chop(1);
        if (text.endsWith('\r'))
            text.chop(1);
        if (!text.isEmpty()) {
            lines.append(text);
            continue;
        }
        if (lines.isEmpty())
            continue; // blank lines before a status line are passed over
        if (!parseHead())
            return Result::Failed;
    }
    return Result::Done;
}

bool AnswerReader::parseHead()
{
    // "HTTP/1.1 200 OK" splits into "HTTP/1.1", "200" and "OK". The code must parse as a number
    // from 100 to 999.
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    bool ok = false;
    const int code = statusLine.value(1).toInt(&ok);
    if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || code < 100 || code > 999)
        return false;
    qint64 length = -1;
    bool chunked = false;
    Headers read;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& text = lines.at(i);
        const qsizetype colon = text.indexOf(':');
        // Lines with no colon, or with one in the first place, are skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = text.left(colon).trimmed();
        const QByteArray value = text.mid(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // The last Content-Length wins. A negative or non-numeric one fails the whole head.
            length = value.toLongLong(&ok);
            if (!ok || length < 0)
                return false;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            // The last Transfer-Encoding decides, and it counts as chunked when its value contains
            // "chunked".
            chunked = value.toLower().contains("chunked");
        }
        read.append({name, value});
    }
    lines.clear();
    // Interim heads are dropped whole. 101 is taken as final and gets no body.
    if (code < 200 && code != 101)
        return true; // an interim answer (100 Continue): the real one follows

    status = code;
    fields = read;
    announcedLength = length;
    // Chunked wins over a length. Content-Length 10 with chunked gives Chunked with left 0, so
    // settle() first reads a size line; announcedLength still says 10.
    if (code == 204 || code == 304 || code < 200)
        kind = Framing::None;
    else if (chunked)
        kind = Framing::Chunked;
    else if (length >= 0)
        kind = Framing::Length;
    else
        kind = Framing::UntilClose;
    left = kind == Framing::Length ? length : 0;
    // A Content-Length of 0 finishes the body at once.
    finished = kind == Framing::None || (kind == Framing::Length && left == 0);
    return true;
}

QByteArray AnswerReader::header(const QByteArray& name) const
{
    QByteArray value;
    // The last field of the name wins; an absent name gives an empty value.
    for (const auto& field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            value = field.second;
    }
    return value;
}

bool AnswerReader::settle(QIODevice* device)
{
    // This only acts once the current chunk is drained. It reads the line end after the chunk's
    // data and then the next size line.
    while (kind == Framing::Chunked && !finished && left == 0) {
        // An incomplete line waits for more bytes and keeps what was read; only an overlong one
        // fails.
        if (!takeLine(device, MaxHeadBytes))
            return !overlong;
        QByteArray text = line;
        line.clear();
        text.chop(1);
        if (text.endsWith('\r'))
            text.chop(1);
        if (afterChunk) {
            // The line end after a chunk's data, and nothing else.
            if (!text.isEmpty())
                return false;
            afterChunk = false;
            continue;
        }
        const qsizetype extension = text.indexOf(';');
        if (extension >= 0)
            text.truncate(extension);
        bool ok = false;
        // Extensions after ';' are dropped and the size is hex: "1a;x=y" gives 26.
        const qint64 size = text.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return false;
        if (size == 0)
            finished = true; // the last chunk; trailers, if any, are not read
        left = size;
    }
    return true;
}

qint64 AnswerReader::readBody(QIODevice* device, char* data, qint64 max)
{
    switch (kind) {
    case Framing::None:
        return 0;
    case Framing::Length:
    case Framing::UntilClose: {
        // Under a length, the read is capped at what is left, so no byte past the body is
        // consumed.
        const qint64 want = kind == Framing::Length ? qMin(max, left) : max;
        // A failed read counts as 0 bytes.
        const qint64 got = want > 0 ? qMax(qint64(0), device->read(data, want)) : 0;
        taken += got;
        if (kind == Framing::Length) {
            left -= got;
            finished = left == 0;
        }
        return got;
    }
    case Framing::Chunked:
        break;
    }
    qint64 got = 0;
    for (;;) {
        // settle() runs on every pass, so one call can cross chunk boundaries and gather data from
        // several chunks up to `max`.
        if (!settle(device))
            return -1;
        if (finished || left == 0 || got == max)
            return got;
        const qint64 n = device->read(data + got, qMin(left, max - got));
        if (n <= 0)
            return got;
        got += n;
        taken += n;
        left -= n;
        // A drained chunk makes the next settle() expect the empty line that follows its data.
        afterChunk = left == 0;
    }
}

qint64 AnswerReader::bodyAvailable(const QIODevice* device) const
{
    switch (kind) {
    case Framing::Length:
    case Framing::Chunked:
        // Only the rest of the current chunk counts, so the bytes of the next size line are never
        // reported as body.
        return qMin(device->bytesAvailable(), left);
    case Framing::UntilClose:
        return device->bytesAvailable();
    case Framing::None:
        break;
    }
    return 0;
}

bool AnswerReader::bodyArrived(const QIODevice* device) const
{
    switch (kind) {
    case Framing::Length:
        // The whole rest is already buffered on the device, though not yet read.
        return device->bytesAvailable() >= left;
    case Framing::Chunked:
        return finished;
    case Framing::UntilClose:
        // A body that lasts until the close only ends with the close itself. A bodiless answer has
        // arrived at once.
        return false;
    case Framing::None:
        break;
    }
    return true;
}

} // namespace HttpWire
