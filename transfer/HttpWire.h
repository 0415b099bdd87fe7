#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPair>
#include <QUrl>

#include <QSslSocket>
#include <QTcpSocket>

class QIODevice;

// What the transfers' own HTTP/1.1 exchanges (HttpPut, HttpGetReply) share:
// the request head as the network access manager writes it, the proxy it
// would choose, the socket that reaches the server, its error numbers, and
// the reading of an answer straight from the socket.
namespace HttpWire {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// An answer's status line and headers may hold this much in all, interim
// answers (100 Continue) included; so may one chunk-size line.
constexpr qint64 MaxHeadBytes = 64 * 1024;

// The head the network access manager sends for `method` of `url` with the
// caller's `headers`: the request line, Host, the caller's headers in their
// order, Content-Length when `bodySize` is not negative, then Connection,
// Accept-Encoding, Accept-Language and User-Agent with the manager's values
// where the caller set none. Through an HTTP proxy the request line holds
// the whole address.
QByteArray requestHead(const QByteArray& method, const QUrl& url, const Headers& headers, qint64 bodySize,
                       bool viaHttpProxy);
// The manager's error for an answer with this status (NoError below 400).
QNetworkReply::NetworkError errorOfStatus(int httpStatus);
// The manager's error for a failure of its socket.
QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error);
// The proxy that the shared network access manager would use for `url`.
QNetworkProxy proxyFor(const QUrl& url);

// A socket on its way to the server of `url`, made by connectTo(). Ready to
// write once `secure ? QSslSocket::encrypted : QTcpSocket::connected` came.
struct Connection {
    QTcpSocket* socket = nullptr;
    bool secure = false;
    // The request goes to an HTTP proxy, whole address in its request line.
    bool viaHttpProxy = false;
};
// Makes the socket (a child of `parent`); dial() starts it once the caller
// has connected its signals.
Connection makeConnection(const QUrl& url, const QNetworkProxy& proxy, QObject* parent);
// Makes the socket as makeConnection() does and connects it to `owner`:
// `ready` once it may be written (connected, or encrypted over TLS),
// `readable` as answer bytes come, `ended` at an error or the close. Its
// read buffer holds a head's worth until the owner sets another: a server
// that floods costs that much memory, not what it sends.
template <class Owner>
Connection connectionFor(const QUrl& url, const QNetworkProxy& proxy, Owner* owner, void (Owner::*ready)(),
                         void (Owner::*readable)(), void (Owner::*ended)())
{
    const Connection connection = makeConnection(url, proxy, owner);
    if (connection.secure)
        QObject::connect(static_cast<QSslSocket*>(connection.socket), &QSslSocket::encrypted, owner, ready);
    else
        QObject::connect(connection.socket, &QTcpSocket::connected, owner, ready);
    QObject::connect(connection.socket, &QTcpSocket::readyRead, owner, readable);
    QObject::connect(connection.socket, &QTcpSocket::errorOccurred, owner, ended);
    QObject::connect(connection.socket, &QTcpSocket::disconnected, owner, ended);
    connection.socket->setReadBufferSize(MaxHeadBytes);
    return connection;
}
// Cuts the socket from `owner`, drops its connection and what it holds, and
// forgets it (deleted later: it may be in the middle of a signal).
void letGo(QTcpSocket*& socket, QObject* owner);
// Directly, through a SOCKS 5 proxy, or to an HTTP proxy; an https address
// over TLS, through any proxy as a tunnel.
void dial(const Connection& connection, const QUrl& url, const QNetworkProxy& proxy);

// Reads one answer from a device (the socket) as its bytes come, without
// ever holding more of it than a line: the head line by line, interim
// answers skipped, then the body by its framing (a length, chunks, or up to
// the close). Nothing is read beyond the body.
class AnswerReader
{
public:
    enum class Framing { Length, Chunked, UntilClose, None };
    enum class Result { More, Done, Failed };

    // Takes the head's lines the device holds; Done once the final answer's
    // head is in, Failed for a malformed or overlong one (ProtocolFailure).
    Result readHead(QIODevice* device);
    bool headRead() const { return status != 0; }
    int httpStatus() const { return status; }
    const Headers& headers() const { return fields; }
    // The last value of the header `name` (any letter case); empty if none.
    QByteArray header(const QByteArray& name) const;
    Framing framing() const { return kind; }
    // The length the head announced; -1 if none.
    qint64 contentLength() const { return announcedLength; }

    // Moves up to `max` bytes of the body into `data`; -1 when the framing is
    // malformed. Chunk framing the device holds is taken as far as it goes.
    qint64 readBody(QIODevice* device, char* data, qint64 max);
    // Takes the chunk framing the device holds (the line before the next
    // chunk, the end); false when it is malformed.
    bool settle(QIODevice* device);
    // The body's bytes that readBody() would move now.
    qint64 bodyAvailable(const QIODevice* device) const;
    // The whole body has arrived: the device holds its rest (up to the close
    // it never has until the close).
    bool bodyArrived(const QIODevice* device) const;
    // The whole body has been read.
    bool bodyRead() const { return finished; }
    // Body bytes read so far.
    qint64 bodyBytesRead() const { return taken; }
    // The bytes the framing has announced and not yet given: the rest of
    // the body's length, or of the current chunk.
    qint64 announcedRest() const { return left; }

private:
    // Appends what the device holds of the current line; true once the line
    // is whole (in `line`, without its line end), false while it is not or
    // when it grew past `room` (then `overlong`).
    bool takeLine(QIODevice* device, qint64 room);
    bool parseHead();

    QByteArray line;
    bool overlong = false;
    QList<QByteArray> lines; // of the head being read
    qint64 headBytes = 0;    // of every head so far, interim ones too
    int status = 0;
    Headers fields;
    Framing kind = Framing::None;
    qint64 announcedLength = -1;
    qint64 left = 0;         // of the body (Length) or of the current chunk
    bool afterChunk = false; // a chunk's data was read; its line end follows
    bool finished = false;
    qint64 taken = 0;
};

} // namespace HttpWire
