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

struct XmlElement;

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
    // Each kind of reply is held to what it can carry, with ample room, so
    // that no answer keeps the window busy. The sign-in, credit and
    // file-information replies are a few hundred bytes.
    static constexpr qint64 SmallReplyBytes = 64 * 1024;
    // A search reply carries at most one page of results; the client asks
    // for pages of up to LargestSearchPage, and one result (names and
    // addresses of a few hundred bytes each, escaped) stays far below
    // SearchResultBytes.
    static constexpr int LargestSearchPage = 80;
    static constexpr qint64 SearchResultBytes = 16 * 1024;
    static constexpr qint64 SearchReplyBytes = SmallReplyBytes + LargestSearchPage * SearchResultBytes;
    // The limit for replies of the schema `schemaName` (MaxReplyBytes for a
    // name that is not one of the four).
    static qint64 replyLimit(const QByteArray& schemaName);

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
    // A document larger than replyLimit(schemaName), or one that
    // XmlSchemaValidator refuses before parsing (not XML 1.0 in UTF-8 or a
    // declared US-ASCII or ISO-8859-1, a DOCTYPE, too many attributes), is
    // never valid.
    bool validateXml(const QByteArray& schemaName, const QByteArray& data);

    // A sign-in reply as the debug output may show it: every hash element
    // (also one with a namespace prefix) with its content blanked, and from a
    // hash start tag that is never closed to the end. One pass.
    static QByteArray withoutHash(const QByteArray& reply);

    // A size with unit in bytes: B, kB/KB, MB, GB, TB (1024-based, case as
    // written). Any other unit, or a product that does not fit in 64 bits, is
    // unreadable and gives 0.
    static qint64 toBytes(qint64 value, const QString& unit);

    // Aborts `reply` once more than `limit` bytes have arrived; the reply then
    // finishes and its reader sees an unreadable (empty) document. For replies
    // that other classes send (the file-information request, whose reader
    // refuses more than SmallReplyBytes in any case).
    static void capReplySize(QNetworkReply* reply, qint64 limit = MaxReplyBytes);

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
    QNetworkReply* sendRequest(const QByteArray& query, qint64 limit);
    void forgetReply(QNetworkReply*& reply, QTimer& timer, bool abandon);
    // The body of a finished reply (empty when it is too large); the reply
    // is closed and deleted later, and the caller forgets its pointer.
    QByteArray readReply(QNetworkReply* reply);
    // validateXml(), and on success the validated document's root element:
    // the readers take every value from it.
    bool readValid(const QByteArray& schemaName, const QByteArray& data, XmlElement* root);
    // A size with unit (`data`) in bytes; -1 when absent or unreadable (below
    // zero, or too large for 64 bits once in bytes).
    static qint64 sizeOf(const XmlElement* data);
    // sizeOf(), but 0 when absent or unreadable: an unreadable credit counts
    // as none.
    static qint64 sizeOrZero(const XmlElement* data);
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
