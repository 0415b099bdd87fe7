#include "transfer/HttpPut.h"

#include <QIODevice>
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

void HttpPut::start(const QNetworkProxy& proxy)
{
    const HttpWire::Connection connection = HttpWire::connectionFor(target, proxy, this, &HttpPut::connected,
                                                                     &HttpPut::readAnswer, &HttpPut::socketError);
    socket = connection.socket;
    viaHttpProxy = connection.viaHttpProxy;
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpPut::written);
    phase = Phase::Sending;
    HttpWire::dial(connection, target, proxy);
}

void HttpPut::abort()
{
    phase = Phase::Done;
    HttpWire::letGo(socket, this);
}

void HttpPut::connected()
{
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SendBufferBytes);
    const QByteArray head = HttpWire::requestHead("PUT", target, extraHeaders, bodySize, viaHttpProxy);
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
    const qint64 before = socket->bytesAvailable();
    // An answer may come before the whole body was sent (a refusal): it
    // ends the exchange all the same.
    if (phase == Phase::Sending || phase == Phase::Head) {
        const HttpWire::AnswerReader::Result result = answer.readHead(socket);
        if (result == HttpWire::AnswerReader::Result::Failed) {
            received += before - socket->bytesAvailable();
            fail(QNetworkReply::ProtocolFailure);
            return;
        }
        if (result == HttpWire::AnswerReader::Result::Done) {
            status = answer.httpStatus();
            phase = Phase::Body;
        }
    }
    if (phase == Phase::Body)
        takeBody();
    if (socket)
        received += before - socket->bytesAvailable();
}

bool HttpPut::keepBody(const char* data, qint64 size)
{
    // What the framing still announces counts too: a chunk or a length past
    // the bound fails at once, not once it has come.
    if (rawBody.size() + size + answer.announcedRest() > maxBody) {
        // Beyond the bound: nothing of it is kept and nothing more is read.
        // An answer that fails by its status fails as that status.
        const QNetworkReply::NetworkError byStatus = HttpWire::errorOfStatus(status);
        fail(byStatus != QNetworkReply::NoError ? byStatus : QNetworkReply::ProtocolFailure);
        return false;
    }
    rawBody.append(data, size);
    return true;
}

void HttpPut::takeBody()
{
    char data[16 * 1024];
    while (phase == Phase::Body) {
        const qint64 got = answer.readBody(socket, data, qint64(sizeof data));
        if (got < 0) {
            fail(QNetworkReply::ProtocolFailure);
            return;
        }
        if (!keepBody(data, got))
            return;
        if (answer.bodyRead()) {
            complete();
            return;
        }
        if (got == 0)
            return;
    }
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
    if (phase == Phase::Body && answer.framing() == HttpWire::AnswerReader::Framing::UntilClose) {
        complete();
        return;
    }
    const QAbstractSocket::SocketError error = socket->error();
    fail(HttpWire::errorOfSocket(error));
}

void HttpPut::complete()
{
    const QByteArray coding = answer.header("Content-Encoding").toLower();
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
    const QNetworkReply::NetworkError byStatus = HttpWire::errorOfStatus(status);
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
    abort();
}
