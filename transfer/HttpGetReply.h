#pragma once

#include "transfer/HttpWire.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

// A network reply for one HTTP/1.1 GET over a socket of its own, on the
// calling thread. The body is read straight from the socket as the reader
// takes it, so the reply's read buffer is the socket's: with a bounded one,
// TCP's flow control holds the server back, and when the connection ends
// early every byte that did arrive can still be read, after the error. (The
// network access manager's replies keep what their network thread read
// beyond a bounded buffer, and drop it when the connection closes early.)
//
// The request is the one the network access manager sends for a GET of the
// same request: the request line, Host, the request's raw headers in their
// order, then Connection, Accept-Encoding, Accept-Language and User-Agent
// where the request set none. No cookie jar, redirect, authentication or
// cache is involved. As with the manager's replies: metaDataChanged() once
// the head is in (status and headers as attributes and headers), readyRead()
// and downloadProgress() as body bytes arrive, then errorOccurred() (a
// network failure, a malformed answer as ProtocolFailure, or a status of 400
// or more once its body has arrived) and finished(). The end is reported
// once the whole body has arrived, though the reader may not have read it
// yet. Nothing is sent after abort() or close().
class HttpGetReply : public QNetworkReply
{
    Q_OBJECT

public:
    HttpGetReply(const QNetworkRequest& request, const QNetworkProxy& proxy, QObject* parent = nullptr);
    ~HttpGetReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    void connected();
    void readable();
    void socketEnded();
    // Takes the answer's head into the reply's status and headers.
    void takeHead();
    // The whole body is in: the status decides between error and success.
    void complete();
    void fail(QNetworkReply::NetworkError code, const QString& text);
    // Ends the exchange and lets go of the socket and what it holds; no
    // signal follows.
    void end();

    QTcpSocket* socket = nullptr;
    bool viaHttpProxy = false;
    HttpWire::AnswerReader answer;
    bool ended = false;
    // The body's framing is broken: nothing more of it is readable.
    bool broken = false;
};
