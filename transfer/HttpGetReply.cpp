#include "transfer/HttpGetReply.h"

#include <QPointer>

#include <algorithm>

namespace {

// For the log only: the downloader shows its own texts.
QString malformedFraming()
{
    return QStringLiteral("The answer's framing is malformed");
}

} // namespace
#include <QSslSocket>
#include <QTcpSocket>

HttpGetReply::HttpGetReply(const QNetworkRequest& request, const QNetworkProxy& proxy, QObject* parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    // Unbuffered: every read goes to readData(), straight from the socket.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    const QUrl url = request.url();
    const HttpWire::Connection connection = HttpWire::connectionFor(
        url, proxy, this, &HttpGetReply::connected, &HttpGetReply::readable, &HttpGetReply::socketEnded);
    socket = connection.socket;
    viaHttpProxy = connection.viaHttpProxy;
    HttpWire::dial(connection, url, proxy);
}

HttpGetReply::~HttpGetReply()
{
    end();
}

void HttpGetReply::connected()
{
    if (ended)
        return;
    HttpWire::Headers headers;
    const QNetworkRequest sent = request();
    for (const QByteArray& name : sent.rawHeaderList())
        headers.append({name, sent.rawHeader(name)});
    socket->write(HttpWire::requestHead("GET", url(), headers, -1, viaHttpProxy));
}

void HttpGetReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    // The head is taken line by line as it comes, so the reader's bound
    // serves from the start.
    if (socket)
        socket->setReadBufferSize(size);
}

qint64 HttpGetReply::bytesAvailable() const
{
    const qint64 own = QNetworkReply::bytesAvailable();
    if (!socket || broken || !answer.headRead())
        return own;
    return own + answer.bodyAvailable(socket);
}

qint64 HttpGetReply::readData(char* data, qint64 maxSize)
{
    if (!socket || broken || !answer.headRead())
        return ended ? -1 : 0;
    const qint64 got = answer.readBody(socket, data, maxSize);
    if (got < 0) {
        broken = true;
        if (!ended) {
            // The reader is inside a read: the failure is told after it.
            QMetaObject::invokeMethod(
                this, [this] { fail(QNetworkReply::ProtocolFailure, malformedFraming()); }, Qt::QueuedConnection);
        }
        return 0;
    }
    if (answer.bodyRead() && !ended) {
        // Chunks end once their last one was read: told after the read.
        QMetaObject::invokeMethod(this, &HttpGetReply::complete, Qt::QueuedConnection);
    }
    if (got == 0 && (ended || socket->state() == QAbstractSocket::UnconnectedState))
        return answer.bodyAvailable(socket) > 0 ? 0 : -1;
    return got;
}

void HttpGetReply::readable()
{
    if (ended || !socket)
        return;
    QPointer<HttpGetReply> self(this);
    if (!answer.headRead()) {
        const HttpWire::AnswerReader::Result result = answer.readHead(socket);
        if (result == HttpWire::AnswerReader::Result::Failed) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("The answer's head is malformed or too long"));
            return;
        }
        if (result == HttpWire::AnswerReader::Result::More)
            return;
        takeHead();
        emit metaDataChanged();
        if (!self || ended)
            return;
    }
    if (!answer.settle(socket)) {
        broken = true;
        fail(QNetworkReply::ProtocolFailure, malformedFraming());
        return;
    }
    const qint64 available = answer.bodyAvailable(socket);
    if (available > 0) {
        emit readyRead();
        if (!self || ended)
            return;
        emit downloadProgress(answer.bodyBytesRead() + answer.bodyAvailable(socket), answer.contentLength());
        if (!self || ended)
            return;
    }
    if (answer.bodyArrived(socket))
        complete();
}

void HttpGetReply::takeHead()
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, answer.httpStatus());
    // Headers of one name are joined as the network access manager joins
    // them, under the name as it first came.
    QList<QPair<QByteArray, QByteArray>> joined;
    for (const auto& field : answer.headers()) {
        auto same = std::find_if(joined.begin(), joined.end(), [&field](const auto& seen) {
            return seen.first.compare(field.first, Qt::CaseInsensitive) == 0;
        });
        if (same == joined.end())
            joined.append(field);
        else
            same->second += (field.first.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + field.second;
    }
    for (const auto& field : joined)
        setRawHeader(field.first, field.second);
    // The length that frames the body, whatever else the head said.
    if (answer.contentLength() >= 0)
        setHeader(QNetworkRequest::ContentLengthHeader, answer.contentLength());
    // Bodies come in the reader's own bound from here on.
    socket->setReadBufferSize(readBufferSize());
}

void HttpGetReply::socketEnded()
{
    if (ended || !socket)
        return;
    QPointer<HttpGetReply> self(this);
    // What did arrive before the end is taken first: it may hold the head,
    // or the whole answer.
    if (socket->bytesAvailable() > 0)
        readable();
    if (!self || ended)
        return;
    if (socket->state() != QAbstractSocket::UnconnectedState && socket->error() == QAbstractSocket::UnknownSocketError)
        return; // not the end yet
    if (answer.headRead()
        && (answer.framing() == HttpWire::AnswerReader::Framing::UntilClose || answer.bodyArrived(socket))) {
        complete();
        return;
    }
    // Ended early: what did arrive stays readable after the error.
    const QNetworkReply::NetworkError code = HttpWire::errorOfSocket(socket->error());
    setError(code, socket->errorString());
    ended = true;
    setFinished(true);
    emit errorOccurred(code);
    if (self)
        emit finished();
}

void HttpGetReply::complete()
{
    if (ended)
        return;
    ended = true;
    QPointer<HttpGetReply> self(this);
    setFinished(true);
    const QNetworkReply::NetworkError byStatus = HttpWire::errorOfStatus(answer.httpStatus());
    if (byStatus != QNetworkReply::NoError) {
        setError(byStatus, QStringLiteral("HTTP %1").arg(answer.httpStatus()));
        emit errorOccurred(byStatus);
        if (!self)
            return;
    }
    emit finished();
}

void HttpGetReply::fail(QNetworkReply::NetworkError code, const QString& text)
{
    if (ended)
        return;
    QPointer<HttpGetReply> self(this);
    broken = true;
    end();
    setError(code, text);
    setFinished(true);
    emit errorOccurred(code);
    if (self)
        emit finished();
}

void HttpGetReply::abort()
{
    if (ended) {
        end();
        return;
    }
    QPointer<HttpGetReply> self(this);
    end();
    setError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    setFinished(true);
    emit errorOccurred(QNetworkReply::OperationCanceledError);
    if (self)
        emit finished();
}

void HttpGetReply::close()
{
    end();
    QNetworkReply::close();
}

void HttpGetReply::end()
{
    ended = true;
    HttpWire::letGo(socket, this);
}
