#include "tools/standin/StandInService.h"

#include "tools/standin/ApiHandler.h"
#include "tools/standin/StandInConnection.h"
#include "tools/standin/StandInHandler.h"
#include "tools/standin/ThumbnailHandler.h"

#include <algorithm>

#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

StandInService::StandInService(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &StandInService::acceptConnections);
    // Handlers added later are asked first, so a handler a test adds overrides these two for the
    // paths it claims.
    addHandler(new ApiHandler(this));
    addHandler(new ThumbnailHandler(this));
}

StandInService::~StandInService()
{
    m_server->close();
    // Connections are deleted directly here, not through deleteLater; the list is emptied first so
    // it holds no pointer to a deleted connection during the loop.
    const QList<StandInConnection*> open = m_connections;
    m_connections.clear();
    for (StandInConnection* connection : open)
        delete connection;
    // The service owns every handler passed to addHandler().
    qDeleteAll(m_handlers);
    m_handlers.clear();
}

bool StandInService::listen(quint16 port)
{
    // Loopback only; port 0 lets the system choose a free port, which port() then reports.
    return m_server->listen(QHostAddress::LocalHost, port);
}

QString StandInService::listenError() const
{
    return m_server->errorString();
}

void StandInService::close()
{
    m_server->close();
}

quint16 StandInService::port() const
{
    return m_server->serverPort();
}

QString StandInService::host() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(port());
}

QByteArray StandInService::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

StandInAccounts& StandInService::accounts()
{
    return m_accounts;
}

StandInCatalogue& StandInService::catalogue()
{
    return m_catalogue;
}

QList<QByteArray> StandInService::linksToTry(int count) const
{
    QList<QByteArray> links;
    for (const StandInFile* file : m_catalogue.filesToTry(count))
        links.append(baseUrl() + file->pagePath());
    return links;
}

void StandInService::addHandler(StandInHandler* handler)
{
    // Null and repeated handlers are ignored; the service takes ownership of the rest.
    if (handler && !m_handlers.contains(handler))
        m_handlers.append(handler);
}

void StandInService::setFault(const QString& kind, const StandInFault& fault)
{
    // One fault per kind: setting it again replaces the previous one, remaining count included.
    m_faults.insert(kind, fault);
}

void StandInService::clearFault(const QString& kind)
{
    m_faults.remove(kind);
}

void StandInService::clearFaults()
{
    m_faults.clear();
}

QList<StandInRequest> StandInService::requests() const
{
    return m_requests;
}

QList<StandInRequest> StandInService::requests(const QString& kind) const
{
    QList<StandInRequest> result;
    for (const StandInRequest& request : m_requests) {
        if (request.kind == kind)
            result.append(request);
    }
    return result;
}

int StandInService::requestCount(const QString& kind) const
{
    int count = 0;
    for (const StandInRequest& request : m_requests) {
        if (request.kind == kind)
            ++count;
    }
    return count;
}

// Searches from the newest; a default StandInRequest with an empty kind means none of that kind
// arrived.
StandInRequest StandInService::lastRequest(const QString& kind) const
{
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (it->kind == kind)
            return *it;
    }
    return StandInRequest();
}

void StandInService::clearRequests()
{
    m_requests.clear();
}

int StandInService::openConnections() const
{
    return m_connections.size();
}

// Counts connections that have received at least one byte, telling them apart from sockets opened
// but left silent.
int StandInService::connectionsWithRequest() const
{
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                             [](const StandInConnection* connection) { return connection->hasRequestBytes(); }));
}

QString StandInService::describeOpenConnections() const
{
    QStringList lines;
    for (const StandInConnection* connection : m_connections) {
        const StandInRequest& request = connection->request();
        lines << QStringLiteral("%1 %2 (request bytes: %3, answer started: %4)")
                     .arg(QString::fromLatin1(request.method), QString::fromLatin1(request.path),
                          connection->hasRequestBytes() ? QStringLiteral("yes") : QStringLiteral("none"),
                          connection->responseStarted() ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    return lines.join(QLatin1Char('\n'));
}

void StandInService::acceptConnections()
{
    // Takes every pending socket, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        m_connections.append(new StandInConnection(socket, this));
}

StandInHandler* StandInService::handlerFor(StandInRequest& request) const
{
    // From the last added to the first; the first non-empty kind wins and is written into the
    // request.
    for (auto it = m_handlers.crbegin(); it != m_handlers.crend(); ++it) {
        const QString kind = (*it)->kindOf(request);
        if (!kind.isEmpty()) {
            request.kind = kind;
            return *it;
        }
    }
    // Unmatched requests get the kind "unknown", which setFault() can target too; the connection
    // then answers 404.
    request.kind = QStringLiteral("unknown");
    return nullptr;
}

bool StandInService::takeFault(const QString& kind, StandInFault* fault)
{
    auto it = m_faults.find(kind);
    if (it == m_faults.end())
        return false;
    *fault = it.value();
    // A count of 0 or below never runs out. With times(2) the first hit leaves 1, the second
    // reaches 0 and removes the fault, so exactly two requests are hit.
    if (it->remaining > 0 && --it->remaining == 0)
        m_faults.erase(it);
    return true;
}

void StandInService::record(StandInRequest& request)
{
    // Serials grow by one per recorded request and keep growing after clearRequests(), so
    // updateRecord() can find a request by its serial.
    request.serial = m_nextSerial++;
    m_requests.append(request);
    emit requestReceived(request);
}

void StandInService::updateRecord(const StandInRequest& request)
{
    // clearRequests() may have dropped it meanwhile.
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        // Matched by the serial record() gave the connection's copy; if none matches, the log
        // stays as it is.
        if (it->serial == request.serial) {
            *it = request;
            return;
        }
    }
}

void StandInService::connectionGone(StandInConnection* connection)
{
    // Called once per connection, from socketDisconnected().
    m_connections.removeOne(connection);
}
