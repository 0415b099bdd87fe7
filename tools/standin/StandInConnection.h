#pragma once

#include "tools/standin/StandInRequest.h"

#include <QByteArray>
#include <QObject>

class QTcpSocket;
class StandInService;

// One client connection of the stand-in, carrying one request and its answer
// (every answer says "Connection: close"). Handlers answer either at once with
// respond(), or piecewise: beginResponse(), then writeBody() as often as they
// like (waiting for drained() keeps memory flat for large bodies), then
// finish(). abort() drops the connection at any point (a mid-body close).
// The object deletes itself after the socket closed.
class StandInConnection : public QObject
{
    Q_OBJECT

public:
    StandInConnection(QTcpSocket* socket, StandInService* service);
    ~StandInConnection() override;

    QTcpSocket* socket() const;
    StandInService* service() const;
    const StandInRequest& request() const;

    // A whole answer: status line, Content-Type, Content-Length, the extra
    // headers, the body; then the connection closes.
    void respond(int status, const QByteArray& body, const QByteArray& contentType = "text/xml; charset=utf-8",
                 const StandInHeaders& extraHeaders = StandInHeaders());

    // Status line and headers. `contentLength` >= 0 writes Content-Length
    // (the handler must then write exactly that many bytes, or abort); -1
    // writes none (the body ends when the connection closes).
    void beginResponse(int status, qint64 contentLength, const StandInHeaders& headers = StandInHeaders());
    void writeBody(const QByteArray& data);
    qint64 pendingBytes() const;   // written but not yet handed to the OS
    void finish();                 // close once everything is sent
    void abort();                  // close now; unsent bytes are dropped
    bool isClosed() const;
    bool hasRequestBytes() const; // any byte of a request has arrived
    // Reads the client's bytes at `bytesPerSecond` from now on; 0 stops
    // reading (TCP then holds the client back), below 0 reads at once again.
    void setReadRate(qint64 bytesPerSecond);
    bool responseStarted() const;
    qint64 bodyBytesWritten() const;

    static QByteArray reasonPhrase(int status);

signals:
    void drained();                          // everything written so far has been sent
    void bodyReceived(const QByteArray& chunk); // streamed request body (see StandInHandler::streamsBody)
    void bodyFinished();
    void closed();                           // the socket closed (either side); the object goes next

private:
    friend class StandInService;
    void readIncoming();
    void socketDisconnected();
    void bytesWritten();
    void dispatch();
    bool parseHead();
    void deliverBody(const QByteArray& chunk);

    QTcpSocket* m_socket;
    StandInService* m_service;
    StandInRequest m_request;
    QByteArray m_buffer;
    qint64 m_expectedBody = 0;
    bool m_headParsed = false;
    bool m_dispatched = false;
    bool m_streaming = false;
    bool m_responseStarted = false;
    bool m_finishing = false;
    bool m_closed = false;
    bool m_requestBytes = false;
    bool m_ignoreInput = false;
    bool m_handlerRunning = false;
    QByteArray m_earlyBody;
    bool m_earlyComplete = false;
    qint64 m_bodyWritten = 0;
    qint64 m_readRate = -1;
    qint64 m_readAllowance = 0;
    class QTimer* m_paceTimer = nullptr;
    class StandInHandler* m_handler = nullptr;
};
