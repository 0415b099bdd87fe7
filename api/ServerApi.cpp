/*
 * Sends the service's sign-in, credit and search queries and handles their failures and time-outs;
 * the successful replies are read elsewhere in ServerApi. Each request kind owns a reply pointer
 * and a single-shot timer. Sending fills the pointer and starts the timer. The reply's signals or
 * the timer's time-out stop the timer and empty the pointer, and only an empty pointer lets the
 * next request of that kind go out. Every reply is capped in size as it arrives, and a reply cut
 * off by the cap is marked so that the error slots leave it to the reader.
 */
#include "api/ServerApi.h"

#include "api/Prompter.h"
#include "api/ServiceAddress.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>

// The destructor clears it when it points at the object being destroyed; getInstance() does not
// set it.
ServerApi* g_serverApi = nullptr;
bool g_loggedIn = false;

// Set by the first getInstance() call and cleared by that object's destructor, so a later call
// then creates a new object.
ServerApi* ServerApi::instance = nullptr;
// Static, so it is one list shared by every ServerApi object, including the ones tests make.
QList<SearchedFile> ServerApi::searchResults;

namespace {
// Marks a reply that was cut off for being too large; its reader then sees an
// unreadable document instead of a network error.
const char* const OversizedProperty = "brivantelOversized";
}

// A null reply, and any object without the property (such as a timer), counts as not oversized.
bool ServerApi::isOversized(const QObject* reply)
{
    return reply && reply->property(OversizedProperty).toBool();
}

ServerApi* ServerApi::getInstance(QObject* parent)
{
    // The mutex makes concurrent first calls create a single object.
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    if (!instance)
        instance = new ServerApi(parent);
    return instance;
}

ServerApi::ServerApi(QObject* parent, const QString& apiHost)
    : QObject(parent)
{
    const QString host = apiHost.isEmpty() ? ServiceAddress::apiHost() : apiHost;
    // The host's bytes go in unencoded between the fixed scheme and path; every query is appended
    // to this prefix.
    m_apiUrl = QByteArrayLiteral("http://") + host.toUtf8() + QByteArrayLiteral("/api/api.php?");
    // The service's API never redirects; a 3xx is an answer of its own (and
    // fails its schema), never a reason to send the query somewhere else.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    // Single-shot: each timer fires at most once per request, is started by the request method and
    // is stopped when its reply is handled.
    loginTimer.setSingleShot(true);
    loginTimer.setInterval(10000);
    connect(&loginTimer, &QTimer::timeout, this, &ServerApi::loginTimeout);
    currentCreditTimer.setSingleShot(true);
    currentCreditTimer.setInterval(5000);
    connect(&currentCreditTimer, &QTimer::timeout, this, &ServerApi::currentCreditTimeout);
    searchResultTimer.setSingleShot(true);
    searchResultTimer.setInterval(15000);
    connect(&searchResultTimer, &QTimer::timeout, this, &ServerApi::searchResultTimeout);
}

ServerApi::~ServerApi()
{
    // The manager (a member) takes the outstanding replies with it; they must
    // not reach this half-destroyed object on their way out.
    for (QNetworkReply* reply : {loginReply, currentCreditReply, searchResultReply}) {
        if (reply)
            disconnect(reply, nullptr, this, nullptr);
    }
    // Stopped so that no time-out slot runs on this object while it is destroyed.
    loginTimer.stop();
    currentCreditTimer.stop();
    searchResultTimer.stop();
    // Cleared so that getInstance() never hands out a destroyed object.
    if (instance == this)
        instance = nullptr;
    if (g_serverApi == this)
        g_serverApi = nullptr;
}

QString ServerApi::userName() const
{
    return accountUserName;
}

QString ServerApi::email() const
{
    return accountEmail;
}

qint64 ServerApi::credit() const
{
    return accountCredit;
}

QString ServerApi::loginHash() const
{
    return accountHash;
}

QString ServerApi::userId() const
{
    return accountUserId;
}

QByteArray ServerApi::apiUrl() const
{
    return m_apiUrl;
}

QUrl ServerApi::fileInfoUrl(const QString& link) const
{
    // For the link "a b&c" the address ends "url=a%20b%26c", so the ampersand cannot start a
    // parameter of its own.
    return QUrl::fromEncoded(m_apiUrl + QByteArrayLiteral("process=get_info&url=") + encodeQueryValue(link),
                             QUrl::StrictMode);
}

// Every other byte becomes %XX: "=" gives "%3D", "&" gives "%26", and "é" gives "%C3%A9" after the
// UTF-8 conversion.
QByteArray ServerApi::encodeQueryValue(const QString& value)
{
    // Unreserved characters stay by default; these sub-delimiters and
    // separators may stand in a query value too, so links go out unchanged.
    return value.toUtf8().toPercentEncoding(QByteArrayLiteral(":/@!$'()*,;?"));
}

void ServerApi::setTimeoutIntervals(int loginMs, int creditMs, int searchMs)
{
    loginTimer.setInterval(loginMs);
    currentCreditTimer.setInterval(creditMs);
    searchResultTimer.setInterval(searchMs);
}

void ServerApi::capReplySize(QNetworkReply* reply, qint64 limit)
{
    if (!reply)
        return;
    // The reply is the connection's context, so the handler goes with the reply and needs no
    // disconnection.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64) {
        // With a limit of 65536, the first progress report above it (say 70000 bytes) marks and
        // aborts the reply; the mark makes later reports return at once.
        if (received <= limit || isOversized(reply))
            return;
        // Marked before abort(), which emits the error and finished signals, so the error slots
        // already see the mark and leave the reply to finished().
        reply->setProperty(OversizedProperty, true);
        reply->abort();
    });
}

QNetworkReply* ServerApi::sendRequest(const QByteArray& query, qint64 limit)
{
    QNetworkRequest request(QUrl::fromEncoded(m_apiUrl + query, QUrl::StrictMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    // Capped before control returns to the event loop, so no data arrives uncounted.
    capReplySize(reply, limit);
    return reply;
}

void ServerApi::forgetReply(QNetworkReply*& reply, QTimer& timer, bool abandon)
{
    // The timer stops first, so no time-out arrives for a reply that is being forgotten.
    timer.stop();
    if (!reply)
        return;
    QNetworkReply* old = reply;
    // Emptied first, so any handler reached while this runs finds nothing pending, and the next
    // request of this kind may go out.
    reply = nullptr;
    // Disconnected before abort(), whose signals would otherwise re-enter this object's slots.
    disconnect(old, nullptr, this, nullptr);
    // A timed-out request is still running: close its connection now rather
    // than when the reply is finally deleted.
    if (abandon && old->isRunning())
        old->abort();
    // deleteLater rather than delete, because this may run inside one of the reply's own signals.
    old->deleteLater();
}

void ServerApi::login(const QString& userName, const QString& password)
{
    // A second sign-in while one is pending is dropped, not queued; credit and search below do the
    // same.
    if (loginReply)
        return;
    // The address carries the digest: it is never written to the debug output.
    loginReply = sendRequest(QByteArrayLiteral("process=login&login=") + encodeQueryValue(userName)
                             + QByteArrayLiteral("&password=") + encodeQueryValue(password),
                             replyLimit("login"));
    connect(loginReply, &QNetworkReply::finished, this, &ServerApi::loginResponse);
    connect(loginReply, &QNetworkReply::errorOccurred, this, &ServerApi::loginError);
    // Kept aside and made userName() only when the reply proves valid.
    pendingUserName = userName;
    loginTimer.start();
}

void ServerApi::requestCurrentCredit()
{
    if (currentCreditReply)
        return;
    // Before a successful sign-in the hash is empty and goes out as an empty value.
    currentCreditReply = sendRequest(QByteArrayLiteral("process=credit&hash=") + encodeQueryValue(accountHash),
                                     replyLimit("currentCredit"));
    connect(currentCreditReply, &QNetworkReply::finished, this, &ServerApi::currentCreditResponse);
    connect(currentCreditReply, &QNetworkReply::errorOccurred, this, &ServerApi::currentCreditError);
    currentCreditTimer.start();
}

void ServerApi::search(const QString& term, int page, int pagination, int type)
{
    if (searchResultReply)
        return;
    // Emptied when the request is sent, so a stale page is never read as the answer to this
    // search.
    searchResults.clear();
    // For term "a b", page 2, pagination 20 and type 0 the query is
    // "process=search2&term=a%20b&page=2&pagination=20&type=0".
    searchResultReply = sendRequest(QByteArrayLiteral("process=search2&term=") + encodeQueryValue(term)
                                    + QByteArrayLiteral("&page=") + QByteArray::number(page)
                                    + QByteArrayLiteral("&pagination=") + QByteArray::number(pagination)
                                    + QByteArrayLiteral("&type=") + QByteArray::number(type),
                                    replyLimit("searchResult"));
    connect(searchResultReply, &QNetworkReply::finished, this, &ServerApi::searchResultResponse);
    connect(searchResultReply, &QNetworkReply::errorOccurred, this, &ServerApi::searchResultError);
    searchResultTimer.start();
}

// Reached from the reply's errorOccurred or through loginTimeout(), so sender() is the reply or
// loginTimer; only the timer case aborts the still-running reply.
void ServerApi::loginError(QNetworkReply::NetworkError code)
{
    // A reply cut off for its size ends as an unreadable document, through
    // finished(), not as a network error.
    if (!loginReply || isOversized(sender()))
        return;
    qDebug().noquote() << "Server api: login error";
    // Forgotten before the box opens, because its nested event loop would otherwise deliver the
    // reply's finished() to loginResponse().
    forgetReply(loginReply, loginTimer, sender() == &loginTimer);
    Prompter::instance()->critical(nullptr, tr("Error"),
                                   tr("Signing in failed, server communication error.\nPlease try again."));
    // The result follows the closed box, and the connection error comes last.
    emit loginResultReceived(LoginFailed);
    emit connectionError(code);
}

void ServerApi::loginTimeout()
{
    loginError(QNetworkReply::TimeoutError);
}

// Credit failures show no box and emit no credit signal; only connectionError reports them.
void ServerApi::currentCreditError(QNetworkReply::NetworkError code)
{
    if (!currentCreditReply || isOversized(sender()))
        return;
    qDebug().noquote() << "Server api: current credit error";
    forgetReply(currentCreditReply, currentCreditTimer, sender() == &currentCreditTimer);
    emit connectionError(code);
}

void ServerApi::currentCreditTimeout()
{
    currentCreditError(QNetworkReply::TimeoutError);
}

void ServerApi::searchResultError(QNetworkReply::NetworkError code)
{
    if (!searchResultReply || isOversized(sender()))
        return;
    qDebug().noquote() << "Server api: search error";
    forgetReply(searchResultReply, searchResultTimer, sender() == &searchResultTimer);
    // Receivers get the empty totals before the box opens, whereas the sign-in result comes only
    // after its box.
    emit searchResultReceived(0, 0);
    Prompter::instance()->critical(nullptr, tr("Error"),
                                   tr("Unable to load search results, server communication error.\nPlease try again."));
    emit connectionError(code);
}

void ServerApi::searchResultTimeout()
{
    // Called as the timer's slot, so sender() in searchResultError() is searchResultTimer, and the
    // running reply is aborted.
    searchResultError(QNetworkReply::TimeoutError);
}
