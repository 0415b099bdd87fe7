#pragma once

#include "tools/standin/StandInAccounts.h"
#include "tools/standin/StandInCatalogue.h"
#include "tools/standin/StandInFault.h"
#include "tools/standin/StandInRequest.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class StandInConnection;
class StandInHandler;

// A stand-in of the file-sharing service on 127.0.0.1, for tests (in-process)
// and for trying the client by hand (brivantel-standin). It speaks the web API
// ("/api/api.php": process=login, credit, search2, get_info) over a generated
// catalogue, serves thumbnails ("/thumb/<id>.png"), records every request and
// can be told to misbehave per kind of request. Further routes (downloads,
// uploads) are handlers added with addHandler().
class StandInService : public QObject
{
    Q_OBJECT

public:
    // Request heads above this are answered 431; buffered bodies above
    // MaxBufferedBody are answered 413.
    static constexpr qint64 MaxHead = 64 * 1024;
    static constexpr qint64 MaxBufferedBody = 64 * 1024 * 1024;

    explicit StandInService(QObject* parent = nullptr);
    ~StandInService() override;

    // Listens on 127.0.0.1 (never on other interfaces); 0 = a free port.
    bool listen(quint16 port = 0);
    // Why the last listen() failed (the port taken, say).
    QString listenError() const;
    void close();
    quint16 port() const;
    QString host() const;       // "127.0.0.1:<port>"
    QByteArray baseUrl() const; // "http://127.0.0.1:<port>"

    StandInAccounts& accounts();
    StandInCatalogue& catalogue();

    // Links of StandInCatalogue::filesToTry as a user pastes them into the
    // client: the files' pages on this service ("http://127.0.0.1:<port>/file/...").
    QList<QByteArray> linksToTry(int count) const;

    // Adds a route (owned by the service from now on). Handlers added later
    // are asked first, so a test can put its own in front of a built-in one.
    void addHandler(StandInHandler* handler);

    // Misbehaviour per request kind ("login", "credit", "search2", "get_info",
    // "thumbnail", or a handler's kind); replaces the fault of that kind.
    void setFault(const QString& kind, const StandInFault& fault);
    void clearFault(const QString& kind);
    void clearFaults();

    // Every request received, in order (also those a fault answered).
    QList<StandInRequest> requests() const;
    QList<StandInRequest> requests(const QString& kind) const;
    int requestCount(const QString& kind) const;
    StandInRequest lastRequest(const QString& kind) const; // empty (serial 0) when none
    void clearRequests();

    // Connections currently open (a test can wait for 0).
    int openConnections() const;
    // Open connections that have sent at least one byte of a request. A
    // client may keep a connection it opened and then had no request for
    // (an idle spare), which carries nothing that could still arrive.
    int connectionsWithRequest() const;
    // One line per open connection (what it asked for, how far it got), for
    // a test's failure message.
    QString describeOpenConnections() const;

signals:
    // A request was recorded (its head; the body may still be arriving).
    void requestReceived(const StandInRequest& request);

private:
    friend class StandInConnection;
    void acceptConnections();
    StandInHandler* handlerFor(StandInRequest& request) const;
    // Takes one use of the kind's fault; false when none applies.
    bool takeFault(const QString& kind, StandInFault* fault);
    void record(StandInRequest& request); // gives it its serial
    void updateRecord(const StandInRequest& request);
    void connectionGone(StandInConnection* connection);

    QTcpServer* m_server;
    StandInAccounts m_accounts;
    StandInCatalogue m_catalogue;
    QList<StandInHandler*> m_handlers; // in order of adding
    QHash<QString, StandInFault> m_faults;
    QList<StandInRequest> m_requests;
    QList<StandInConnection*> m_connections;
    quint64 m_nextSerial = 1;
};
