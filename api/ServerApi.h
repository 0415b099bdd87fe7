#pragma once

#include "api/SearchedFile.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QXmlStreamReader;

// The client of the service's web API: one object per process. It sends the
// sign-in, credit and search requests (at most one of each kind in flight),
// keeps the account data of the signed-in user, validates every reply against
// its schema before reading it, and announces every outcome through signals.
//
// Every request has a time-out (10 s sign-in, 5 s credit, 15 s search) that
// starts with the request and stops when the reply is handled; a request that
// never answers ends as TimeoutError instead of blocking its kind.
class ServerApi : public QObject
{
    Q_OBJECT

public:
    enum LoginResult {
        LoginSucceeded = 0, // reply valid: account data stored, g_loggedIn set
        LoginRejected = 1,  // the service refused the name or the password
        LoginFailed = 2     // network error, or a reply neither refusal nor valid
    };
    Q_ENUM(LoginResult)

    // Replies larger than this are refused as unreadable (and cut off while
    // they arrive), so a broken or hostile server cannot fill the memory.
    static constexpr qint64 MaxReplyBytes = 8 * 1024 * 1024;

    // The one object, created on the first call as a child of `parent`; the
    // argument of later calls is ignored.
    static ServerApi* getInstance(QObject* parent);

    // Normally made through getInstance(); tests make their own objects.
    // `apiHost` is host[:port] of the web API.
    explicit ServerApi(QObject* parent = nullptr, const QString& apiHost = QString());
    ~ServerApi() override;

    // Account data of the last valid sign-in (credit also of the last valid
    // credit reply); empty / 0 before the first successful sign-in.
    QString userName() const;
    QString email() const;
    qint64 credit() const;
    QString loginHash() const;
    QString userId() const;

    // "http://<api host>/api/api.php?": every request appends its query.
    QByteArray apiUrl() const;
    // The file-information request address for `link` (apiUrl() +
    // "process=get_info&url=" + the encoded link), sent by the downloader.
    QUrl fileInfoUrl(const QString& link) const;
    // A query value in UTF-8, every byte percent-encoded (uppercase hex) except
    // A-Z a-z 0-9 - . _ ~ : / @ ! $ ' ( ) * , ; ?
    static QByteArray encodeQueryValue(const QString& value);

    // `password` is the 40-character lowercase hex SHA-1 digest. Each call
    // returns at once and sends nothing while a request of its kind is pending.
    void login(const QString& userName, const QString& password);
    void requestCurrentCredit();
    void search(const QString& term, int page, int pagination, int type);

    // Reads a finished file-information reply (and releases it later): an
    // invalid or unreadable reply gives empty texts and fileSize -1.
    void parseFileAttributes(QNetworkReply*& reply, QString& fileName, qint64& fileSize, QString& downloadUrl);

    // Whether `data` is valid against the schema resource ":/xsd/<schemaName>".
    // A document with a DOCTYPE, or larger than MaxReplyBytes, is never valid.
    bool validateXml(const QByteArray& schemaName, const QByteArray& data);

    // A size with unit in bytes: B, kB/KB, MB, GB, TB (1024-based, case as
    // written). Any other unit, or a product that does not fit in 64 bits, is
    // unreadable and gives 0.
    static qint64 toBytes(qint64 value, const QString& unit);

    // Aborts `reply` once more than MaxReplyBytes have arrived; the reply then
    // finishes and its reader sees an unreadable (empty) document. For replies
    // that other classes send (the file-information request).
    static void capReplySize(QNetworkReply* reply);

    // Test seam: the time-out intervals in milliseconds (defaults 10000, 5000,
    // 15000). Takes effect for the next request of each kind.
    void setTimeoutIntervals(int loginMs, int creditMs, int searchMs);

    // The results of the last valid search reply, in reply order; emptied by
    // each search that is sent.
    static QList<SearchedFile> searchResults;

signals:
    // Every sign-in ends in exactly one result, also when nobody waits for it
    // any longer (a dialog that was cancelled): receivers that must not miss a
    // successful sign-in stay connected.
    void loginResultReceived(ServerApi::LoginResult result);
    // A valid credit reply has replaced credit().
    void currentCreditReceived();
    // Totals of a valid search reply after searchResults was filled; 0, 0 for
    // an invalid reply or a network error.
    void searchResultReceived(int totalFiles, int totalPages);
    // A network error (time-out included) of one of the three requests, after
    // its own handling; downloads raise it too. Never for a schema failure.
    void connectionError(QNetworkReply::NetworkError code);

private slots:
    void loginResponse();
    void loginError(QNetworkReply::NetworkError code);
    void loginTimeout();
    void currentCreditResponse();
    void currentCreditError(QNetworkReply::NetworkError code);
    void currentCreditTimeout();
    void searchResultResponse();
    void searchResultError(QNetworkReply::NetworkError code);
    void searchResultTimeout();

private:
    QNetworkReply* sendRequest(const QByteArray& query);
    void forgetReply(QNetworkReply*& reply, QTimer& timer, bool abandon);
    // The body of a finished reply (empty when it is too large); the reply
    // is closed and deleted later, and the caller forgets its pointer.
    QByteArray readReply(QNetworkReply* reply);
    static bool readUntilElement(const QString& name, QXmlStreamReader& reader);
    static QString readElementText(const QString& name, QXmlStreamReader& reader);
    static qint64 readSize(const QString& name, QXmlStreamReader& reader);
    static void debugReply(const char* what, const QByteArray& bytes);
    // Whether capReplySize() cut `reply` off for its size.
    static bool isOversized(const QObject* reply);

    QByteArray m_apiUrl;
    QNetworkAccessManager manager;
    QNetworkReply* loginReply = nullptr;
    QNetworkReply* currentCreditReply = nullptr;
    QNetworkReply* searchResultReply = nullptr;
    QTimer loginTimer;
    QTimer currentCreditTimer;
    QTimer searchResultTimer;
    QString accountUserName;
    QString accountEmail;
    qint64 accountCredit = 0;
    QString accountHash;
    QString accountUserId;
    QString pendingUserName;

    static ServerApi* instance;
};

// The API client (main keeps the pointer returned by the first getInstance).
extern ServerApi* g_serverApi;
// Set by the first successful sign-in and never cleared.
extern bool g_loggedIn;
