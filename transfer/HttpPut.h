#pragma once

#include "transfer/HttpWire.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

class QIODevice;
class QTcpSocket;

// One HTTP/1.1 PUT whose body streams from an open device over a socket of
// its own, in large pieces on the calling thread. The network access
// manager's upload path hands the body to its network thread 16 KiB at a time
// and costs several times the CPU of the bytes themselves; this one reads and
// writes a piece at a time and lets TCP's flow control pace it.
//
// The request is the one the network access manager sends for a PUT of the
// same address and headers: the request line, Host, the caller's headers,
// Content-Length, Connection, Accept-Encoding, Accept-Language and User-Agent
// in that order and with the manager's values. The answer's status line and
// headers are read, then a body of at most `maxReplyBytes` (by its length, in
// chunks or up to the close; gzip and deflate are decoded, within the same
// bound). Exactly one of finished() and errorOccurred() ends the exchange,
// unless abort() came first. As with a network reply, a slot of its signals
// may abort() it but must not delete it (deleteLater() instead).
class HttpPut : public QObject
{
    Q_OBJECT

public:
    using Headers = HttpWire::Headers;

    // The body is `size` bytes of `body`, which must be open for reading and
    // stay so while the exchange runs.
    HttpPut(const QUrl& url, const Headers& headers, QIODevice* body, qint64 size, qint64 maxReplyBytes,
            QObject* parent = nullptr);
    ~HttpPut() override;

    // Connects (directly, through a SOCKS 5 proxy, or to an HTTP proxy that
    // gets the whole address in its request line; an https address over TLS,
    // through any proxy as a tunnel) and sends.
    void start(const QNetworkProxy& proxy);
    // Ends the exchange at once; no signal follows.
    void abort();

    // The answer's status; 0 before its status line arrived.
    int httpStatus() const { return status; }
    // The answer's body, decoded; complete once finished() came.
    QByteArray replyBody() const { return decodedBody; }
    QNetworkReply::NetworkError error() const { return failure; }
    // Bytes of the body handed to the system, and bytes of the answer read.
    qint64 bytesSent() const { return sent; }
    qint64 bytesReceived() const { return received; }

signals:
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    // The whole answer has arrived (whatever its status below 400).
    void finished();
    // A network failure, an answer of status 400 or more, or an answer that
    // could not be read (larger than the bound, malformed, coded unknown).
    void errorOccurred(QNetworkReply::NetworkError error);

private:
    enum class Phase { Idle, Sending, Head, Body, Done };

    void connected();
    void writeMore();
    void written(qint64 bytes);
    void readAnswer();
    void socketError();
    void takeBody();
    void complete();
    void fail(QNetworkReply::NetworkError error);
    void end();
    bool keepBody(const char* data, qint64 size);

    QUrl target;
    Headers extraHeaders;
    QIODevice* device = nullptr;
    qint64 bodySize = 0;
    qint64 maxBody = 0;
    QTcpSocket* socket = nullptr;
    bool viaHttpProxy = false;
    Phase phase = Phase::Idle;

    qint64 headBytes = 0;  // the request head's length
    qint64 handed = 0;     // bytes of head and body the socket took
    qint64 readFromDevice = 0;
    qint64 sent = 0;
    qint64 received = 0;
    QByteArray piece;

    HttpWire::AnswerReader answer;
    int status = 0;
    QByteArray rawBody;
    QByteArray decodedBody;
    QNetworkReply::NetworkError failure = QNetworkReply::NoError;
};
