// The transfers' own exchanges over TLS: a download's GET (HttpGetReply) and
// an upload's PUT (HttpPut) against a loopback TLS server of the test's own.
// A certificate that the system's store (here: the test's authority) vouches
// for, for the name that was asked for, is taken; an unknown one, or one for
// another name, ends the exchange before a byte of the request is sent.

#include "transfer/HttpGetReply.h"
#include "transfer/HttpPut.h"

#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

namespace {

// Upper bound, in milliseconds, on how long one exchange may take; both the spy's wait and the
// QTRY timeout read it in milliseconds.
constexpr int Patience = 20000;

QString tlsFile(const char* name)
{
    // TLS_DATA_DIR is a string-literal macro, so it joins the "/" literal at compile time, and the
    // file name is appended at run time.
    return QStringLiteral(TLS_DATA_DIR "/") + QLatin1String(name);
}

// Deterministic content, so that a dropped, repeated or reordered chunk shows as a mismatch. For
// example, i=1 gives 131, and i=7 gives (917+1)&0xff = 150. The i/7 term shifts each following run
// of 256 bytes, so a chunk moved by a multiple of 256 does not match.
QByteArray pattern(qint64 size)
{
    // The bytes are left uninitialized because the loop overwrites every one of them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

// Answers each request, once its head and body are in, with 200 and `body`,
// and keeps the requests as they came.
class TlsServer : public QSslServer
{
public:
    explicit TlsServer(const QByteArray& body)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QFile certificate(tlsFile("server.pem"));
        QFile key(tlsFile("server.key"));
        // Certificate and key are set only when both files open; otherwise the configuration
        // carries no local certificate.
        if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            configuration.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
            configuration.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
        }
        // The server asks the client for no certificate, because only the client's verification of
        // the server is under test.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        setSslConfiguration(configuration);
        listen(QHostAddress::AnyIPv4, 0);
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this, body] {
            auto* socket = static_cast<QSslSocket*>(nextPendingConnection());
            // The slot is found by index, not by reference, because a later append can reallocate
            // the list and leave a reference dangling.
            const int index = int(requests.size());
            requests.append(QByteArray());
            // Using the socket as context ends the handler together with the socket; each chunk is
            // appended until a complete request has arrived.
            connect(socket, &QSslSocket::readyRead, socket, [this, socket, index, body] {
                QByteArray& request = requests[index];
                request += socket->readAll();
                // The head ends at the first blank line. Until that line has arrived, nothing can
                // be parsed.
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray lower = request.left(end).toLower();
                // The search runs on a lower-cased copy so that any spelling of the header
                // matches; 15 is the length of "content-length:". For example, "content-length:
                // 700000\r" yields " 700000", which trims to 700000. Without the header the length
                // is 0, as for a GET.
                const qsizetype at = lower.indexOf("content-length:");
                const qint64 length =
                    at < 0 ? 0 : lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                // A complete request is the head, 4 bytes of blank line, then the body. With
                // end=120 and length 700000, the server waits for 700124 bytes.
                if (request.size() < end + 4 + length)
                    return;
                // "Connection: close" plus the disconnect end each connection after one answer, so
                // the number of entries in requests counts the exchanges.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                              + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
    }
    // The raw decrypted bytes of each accepted connection, in the order the connections arrived.
    QList<QByteArray> requests;
};

} // namespace

class TestSecureExchanges : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void download_data();
    void download();
    void upload_data();
    void upload();

private:
    void trustTheTestAuthority(bool trust);
    // The process-wide default TLS configuration as it was before each test, so that cleanup can
    // undo trustTheTestAuthority.
    QSslConfiguration m_default;
};

void TestSecureExchanges::init()
{
    QVERIFY2(QSslSocket::supportsSsl(), "no TLS backend");
    QVERIFY(QFile::exists(tlsFile("server.pem")));
    // Snapshot taken before any row changes the default configuration.
    m_default = QSslConfiguration::defaultConfiguration();
}

void TestSecureExchanges::cleanup()
{
    // Without this restore, a trusting row would leave the test authority trusted for the "unknown
    // certificate" row that follows it.
    QSslConfiguration::setDefaultConfiguration(m_default);
}

void TestSecureExchanges::trustTheTestAuthority(bool trust)
{
    // The configuration is built from the snapshot, not from the current default, so that trust
    // from an earlier row never accumulates.
    QSslConfiguration configuration = m_default;
    if (trust)
        configuration.addCaCertificates(tlsFile("ca.pem"));
    // The new default applies to sockets created after this call, which is why the call comes
    // before the server and the client are built.
    QSslConfiguration::setDefaultConfiguration(configuration);
}

static void peers()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("taken");
    // Two rows reach the same server, once by address and once by name. The last row uses an
    // address that, as its name says, the certificate does not cover.
    QTest::newRow("a certificate the store vouches for") << "127.0.0.1" << true << true;
    QTest::newRow("by its name") << "localhost" << true << true;
    QTest::newRow("an unknown certificate") << "127.0.0.1" << false << false;
    QTest::newRow("a certificate for another name") << "127.0.0.2" << true << false;
}

void TestSecureExchanges::download_data()
{
    peers();
}

void TestSecureExchanges::download()
{
    QFETCH(QString, host);
    QFETCH(bool, trusted);
    QFETCH(bool, taken);
    trustTheTestAuthority(trusted);
    // 300000 bytes is more than four times the 64 KiB read buffer, so the body must pass through
    // several readyRead rounds.
    const QByteArray body = pattern(300000);
    TlsServer server(body);
    QVERIFY(server.isListening());

    QNetworkRequest request(QUrl(QStringLiteral("https://%1:%2/file.bin").arg(host).arg(server.serverPort())));
    request.setRawHeader("User-Agent", "Brivantel Download Manager");
    HttpGetReply reply(request, QNetworkProxy(QNetworkProxy::NoProxy));
    reply.setReadBufferSize(64 * 1024);
    QByteArray received;
    // Each readyRead drains the reply, which frees room in the bounded read buffer for the rest of
    // the body.
    connect(&reply, &QNetworkReply::readyRead, &reply, [&] { received += reply.readAll(); });
    QSignalSpy failed(&reply, &QNetworkReply::errorOccurred);
    QSignalSpy finished(&reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(Patience));
    // Collects whatever arrived after the last readyRead.
    received += reply.readAll();

    if (taken) {
        QCOMPARE(failed.size(), 0);
        QCOMPARE(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(received == body);
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(server.requests.at(0).startsWith("GET /file.bin HTTP/1.1\r\n"));
    } else {
        // The check is for exactly one error, and it must be a handshake failure.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(received.isEmpty());
        // Not a byte of the request (its cookie) reached the server.
        for (const QByteArray& sent : server.requests)
            QVERIFY(sent.isEmpty());
    }
}

void TestSecureExchanges::upload_data()
{
    peers();
}

void TestSecureExchanges::upload()
{
    QFETCH(QString, host);
    QFETCH(bool, trusted);
    QFETCH(bool, taken);
    trustTheTestAuthority(trusted);
    // The server answers every complete request with the four bytes "link", which the upload reads
    // back as its reply body.
    TlsServer server("link");
    QVERIFY(server.isListening());

    QByteArray content = pattern(700000);
    // The buffer reads the content array itself, so content must outlive it.
    QBuffer file(&content);
    QVERIFY(file.open(QIODevice::ReadOnly));
    HttpPut put(QUrl(QStringLiteral("https://%1:%2/upload/index3.php").arg(host).arg(server.serverPort())), {},
                &file, content.size(), 64 * 1024);
    QSignalSpy finished(&put, &HttpPut::finished);
    QSignalSpy failed(&put, &HttpPut::errorOccurred);
    put.start(QNetworkProxy(QNetworkProxy::NoProxy));
    // The wait ends when either outcome has been signalled, and it expects exactly one signal in
    // total.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() + failed.size() == 1, Patience);

    if (taken) {
        QCOMPARE(failed.size(), 0);
        QCOMPARE(put.replyBody(), QByteArray("link"));
        QCOMPARE(server.requests.size(), 1);
        // The body follows the head in the raw request, so a complete upload ends with the
        // content's exact bytes.
        QVERIFY(server.requests.at(0).endsWith(content));
    } else {
        QCOMPARE(failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::SslHandshakeFailedError);
        // No byte counts as sent when the handshake fails.
        QCOMPARE(put.bytesSent(), qint64(0));
        for (const QByteArray& sent : server.requests)
            QVERIFY(sent.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestSecureExchanges)
#include "tst_secureexchanges.moc"
