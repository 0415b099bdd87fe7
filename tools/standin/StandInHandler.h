#pragma once

#include <QString>

class StandInConnection;
class StandInService;
struct StandInRequest;

// One route of the stand-in. The service asks its handlers, the one added
// last first, for the kind of each request; the first that names a kind gets
// it. To add a route: derive, answer kindOf() for your paths, and do the work
// in handle(); then StandInService::addHandler(new YourHandler(&service)).
class StandInHandler
{
public:
    explicit StandInHandler(StandInService* service);
    virtual ~StandInHandler();

    // The kind of `request` ("download", "upload", ...) when this handler
    // answers it, else an empty string. Called with the headers read and
    // the body not yet. Faults are set per kind (StandInService::setFault).
    virtual QString kindOf(const StandInRequest& request) const = 0;

    // true: handle() runs as soon as the headers are in and the body arrives
    // through StandInConnection::bodyReceived / bodyFinished (request.body
    // stays empty). false (default): the body is buffered (up to
    // StandInService::MaxBufferedBody) and handle() runs when it is complete.
    virtual bool streamsBody(const StandInRequest& request) const;

    // Answer through `connection` (now or later, at once or piecewise). The
    // connection deletes itself after it closed; keep a QPointer to it.
    virtual void handle(StandInConnection* connection, const StandInRequest& request) = 0;

protected:
    StandInService* service() const;

private:
    StandInService* m_service;
};
