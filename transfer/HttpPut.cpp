#include "transfer/HttpPut.h"

#include "api/NetworkAccess.h"

#include <QIODevice>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QSslSocket>
#include <QTcpSocket>

#include <zlib.h>

namespace {

// One read from the device and the most the socket holds unsent: large
// enough that a gigabyte takes a few thousand system calls, small enough
// that the memory stays flat.
constexpr qint64 PieceBytes = 512 * 1024;
// The socket's send buffer (the system doubles it). Without a bound the
// system grows it to megabytes, and a slow server that keeps reading would
// free room, and so let the count move, only every several seconds.
constexpr int SendBufferBytes = 256 * 1024;
// The answer's status line and headers: far more than any server sends.
constexpr qint64 MaxHeadBytes = 64 * 1024;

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

QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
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

// Inflates `in` (zlib, gzip or raw deflate by `windowBits`) into at most
// `limit` bytes; false when it is damaged or larger.
bool inflateWithin(const QByteArray& in, int windowBits, qint64 limit, QByteArray* out)
{
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return false;
    out->resize(int(limit + 1));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    stream.avail_in = uInt(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out->data());
    stream.avail_out = uInt(out->size());
    const int result = inflate(&stream, Z_FINISH);
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced > limit)
        return false;
    out->resize(int(produced));
    return true;
}

} // namespace

HttpPut::HttpPut(const QUrl& url, const Headers& headers, QIODevice* body, qint64 size, qint64 maxReplyBytes,
                 QObject* parent)
    : QObject(parent), target(url), extraHeaders(headers), device(body), bodySize(size), maxBody(maxReplyBytes)
{
}

HttpPut::~HttpPut()
{
    abort();
}

QByteArray HttpPut::requestHead(const QUrl& url, const Headers& headers, qint64 size, bool viaHttpProxy)
{
    QByteArray path = viaHttpProxy ? url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                                   : url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty())
        path = "/";
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());

    QByteArray head = "PUT " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& header : headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "Content-Length: " + QByteArray::number(size) + "\r\n";
    head += "Connection: Keep-Alive\r\n";
    head += "Accept-Encoding: zstd, br, gzip, deflate\r\n";
    head += "Accept-Language: " + acceptLanguage() + "\r\n";
    head += "User-Agent: Mozilla/5.0\r\n\r\n";
    return head;
}

QNetworkReply::NetworkError HttpPut::errorOfStatus(int httpStatus)
{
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
        return httpStatus > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

QNetworkProxy HttpPut::proxyFor(const QUrl& url)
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
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        proxy.setType(QNetworkProxy::NoProxy);
    return proxy;
}

void HttpPut::start(const QNetworkProxy& proxy)
{
    const bool secure = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QSslSocket* sslSocket = secure ? new QSslSocket(this) : nullptr;
    socket = secure ? sslSocket : new QTcpSocket(this);
    if (secure)
        connect(sslSocket, &QSslSocket::encrypted, this, &HttpPut::connected);
    else
        connect(socket, &QTcpSocket::connected, this, &HttpPut::connected);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpPut::written);
    connect(socket, &QTcpSocket::readyRead, this, &HttpPut::readAnswer);
    connect(socket, &QTcpSocket::errorOccurred, this, &HttpPut::socketError);
    connect(socket, &QTcpSocket::disconnected, this, &HttpPut::socketError);
    // The socket takes no more of an answer at a time than a head may be:
    // a server that floods costs that much memory, not what it sends.
    socket->setReadBufferSize(MaxHeadBytes);
    phase = Phase::Sending;

    if (secure) {
        // Through any proxy as a tunnel, as the network layer does for https.
        socket->setProxy(proxy);
        sslSocket->connectToHostEncrypted(target.host(), quint16(target.port(443)));
        return;
    }
    viaHttpProxy = proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
    if (viaHttpProxy) {
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(proxy.hostName(), proxy.port());
    } else {
        socket->setProxy(proxy.type() == QNetworkProxy::Socks5Proxy ? proxy : QNetworkProxy(QNetworkProxy::NoProxy));
        socket->connectToHost(target.host(), quint16(target.port(80)));
    }
}

void HttpPut::abort()
{
    phase = Phase::Done;
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

void HttpPut::connected()
{
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SendBufferBytes);
    const QByteArray head = requestHead(target, extraHeaders, bodySize, viaHttpProxy);
    headBytes = head.size();
    socket->write(head);
    writeMore();
}

void HttpPut::writeMore()
{
    // Topped up once the socket has passed on most of what it holds: the
    // system always has the next piece at hand, the memory holds two.
    while (phase == Phase::Sending && readFromDevice < bodySize && socket->bytesToWrite() < PieceBytes) {
        const qint64 want = qMin(PieceBytes, bodySize - readFromDevice);
        piece.resize(int(want));
        const qint64 got = device->read(piece.data(), want);
        if (got <= 0) {
            // The file ended (or failed) before the length the request
            // announced: the server can never get a whole body.
            fail(QNetworkReply::UnknownContentError);
            return;
        }
        readFromDevice += got;
        socket->write(piece.constData(), got);
    }
}

void HttpPut::written(qint64 bytes)
{
    handed += bytes;
    const qint64 nowSent = qBound(qint64(0), handed - headBytes, bodySize);
    if (nowSent != sent) {
        sent = nowSent;
        emit uploadProgress(sent, bodySize);
        if (phase == Phase::Done)
            return;
    }
    if (sent == bodySize && phase == Phase::Sending)
        phase = Phase::Head;
    writeMore();
}

void HttpPut::readAnswer()
{
    if (!socket || phase == Phase::Done)
        return;
    const QByteArray data = socket->readAll();
    received += data.size();
    incoming += data;
    // An answer may come before the whole body was sent (a refusal): it
    // ends the exchange all the same.
    if ((phase == Phase::Sending || phase == Phase::Head) && !parseHead())
        return;
    if (phase == Phase::Body)
        takeBody();
}

bool HttpPut::parseHead()
{
    for (;;) {
        const qsizetype end = incoming.indexOf("\r\n\r\n");
        // Interim answers count towards the bound: a server that sends
        // 100 Continue for ever would otherwise keep the upload running.
        if (interimBytes + (end < 0 ? incoming.size() : end + 4) > MaxHeadBytes) {
            fail(QNetworkReply::ProtocolFailure);
            return false;
        }
        if (end < 0)
            return false;
        const QList<QByteArray> lines = incoming.left(end).split('\n');
        incoming.remove(0, end + 4);
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int code = statusLine.value(1).toInt(&ok);
        if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || code < 100 || code > 999) {
            fail(QNetworkReply::ProtocolFailure);
            return false;
        }
        qint64 length = -1;
        bool chunked = false;
        QByteArray contentCoding;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                length = value.toLongLong(&ok);
                if (!ok || length < 0) {
                    fail(QNetworkReply::ProtocolFailure);
                    return false;
                }
            } else if (name == "transfer-encoding") {
                chunked = value.toLower().contains("chunked");
            } else if (name == "content-encoding") {
                contentCoding = value.toLower();
            }
        }
        if (code < 200 && code != 101) {
            interimBytes += end + 4;
            continue; // an interim answer (100 Continue): the real one follows
        }
        status = code;
        coding = contentCoding;
        if (code == 204 || code == 304 || code < 200)
            framing = Framing::None;
        else if (chunked)
            framing = Framing::Chunked;
        else if (length >= 0)
            framing = Framing::Length;
        else
            framing = Framing::UntilClose;
        remaining = framing == Framing::Length ? length : 0;
        inChunkData = false;
        phase = Phase::Body;
        if (framing == Framing::None || (framing == Framing::Length && remaining == 0)) {
            complete();
            return false;
        }
        return true;
    }
}

bool HttpPut::keepBody(const char* data, qint64 size)
{
    if (rawBody.size() + size > maxBody) {
        // Beyond the bound: nothing of it is kept and nothing more is read.
        // An answer that fails by its status fails as that status.
        const QNetworkReply::NetworkError byStatus = errorOfStatus(status);
        fail(byStatus != QNetworkReply::NoError ? byStatus : QNetworkReply::ProtocolFailure);
        return false;
    }
    rawBody.append(data, size);
    return true;
}

bool HttpPut::takeBody()
{
    switch (framing) {
    case Framing::Length: {
        const qint64 n = qMin<qint64>(remaining, incoming.size());
        if (!keepBody(incoming.constData(), n))
            return false;
        remaining -= n;
        incoming.clear();
        if (remaining == 0)
            complete();
        return true;
    }
    case Framing::UntilClose:
        if (!keepBody(incoming.constData(), incoming.size()))
            return false;
        incoming.clear();
        return true;
    case Framing::Chunked:
        for (;;) {
            if (inChunkData) {
                const qint64 n = qMin<qint64>(remaining, incoming.size());
                if (!keepBody(incoming.constData(), n))
                    return false;
                incoming.remove(0, n);
                remaining -= n;
                if (remaining > 0)
                    return true;
                if (incoming.size() < 2)
                    return true; // the chunk's CRLF has not come yet
                incoming.remove(0, 2);
                inChunkData = false;
                continue;
            }
            const qsizetype lineEnd = incoming.indexOf("\r\n");
            if (lineEnd < 0) {
                if (incoming.size() > MaxHeadBytes)
                    fail(QNetworkReply::ProtocolFailure);
                return true;
            }
            QByteArray sizeText = incoming.left(lineEnd);
            const qsizetype extension = sizeText.indexOf(';');
            if (extension >= 0)
                sizeText.truncate(extension);
            bool ok = false;
            const qint64 chunk = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || chunk < 0) {
                fail(QNetworkReply::ProtocolFailure);
                return false;
            }
            if (chunk == 0) {
                // The last chunk; trailers, if any, are not read.
                complete();
                return true;
            }
            if (chunk > maxBody) {
                keepBody(nullptr, chunk);
                return false;
            }
            incoming.remove(0, lineEnd + 2);
            remaining = chunk;
            inChunkData = true;
        }
    case Framing::None:
        break;
    }
    return true;
}

void HttpPut::socketError()
{
    if (!socket || phase == Phase::Done)
        return;
    // What did arrive before the close is read first: it may be the whole
    // answer, or the end of one that lasts until the close.
    if (socket->bytesAvailable() > 0)
        readAnswer();
    if (phase == Phase::Done)
        return;
    if (phase == Phase::Body && framing == Framing::UntilClose) {
        complete();
        return;
    }
    const QAbstractSocket::SocketError error = socket->error();
    fail(error == QAbstractSocket::UnknownSocketError ? QNetworkReply::RemoteHostClosedError : errorOfSocket(error));
}

void HttpPut::complete()
{
    if (coding.isEmpty() || coding == "identity") {
        decodedBody = rawBody;
    } else if (coding == "gzip" || coding == "x-gzip") {
        if (!inflateWithin(rawBody, 15 + 16, maxBody, &decodedBody)) {
            fail(QNetworkReply::ProtocolFailure);
            return;
        }
    } else if (coding == "deflate") {
        // As the network layer takes it: zlib-wrapped, or raw deflate.
        if (!inflateWithin(rawBody, 15, maxBody, &decodedBody)
            && !inflateWithin(rawBody, -15, maxBody, &decodedBody)) {
            fail(QNetworkReply::ProtocolFailure);
            return;
        }
    } else {
        fail(QNetworkReply::ProtocolFailure);
        return;
    }
    rawBody.clear();
    const QNetworkReply::NetworkError byStatus = errorOfStatus(status);
    if (byStatus != QNetworkReply::NoError) {
        fail(byStatus);
        return;
    }
    end();
    emit finished();
}

void HttpPut::fail(QNetworkReply::NetworkError error)
{
    if (phase == Phase::Done)
        return;
    failure = error;
    end();
    emit errorOccurred(error);
}

void HttpPut::end()
{
    piece = QByteArray();
    incoming = QByteArray();
    abort();
}
