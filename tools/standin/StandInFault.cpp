/*
 * Builders for StandInFault values: each static function starts from the defaults (Answer, status
 * 200, XML content type, no delay, unlimited hits) and sets only what its kind needs. times() and
 * after() return the fault itself so they chain, as in httpError(503).times(2).after(100).
 */
#include "tools/standin/StandInFault.h"

StandInFault StandInFault::delay(int ms)
{
    StandInFault fault;
    fault.delayMs = ms;
    return fault;
}

StandInFault StandInFault::httpError(int status, const QByteArray& body)
{
    StandInFault fault;
    fault.type = HttpError;
    fault.status = status;
    // A null body gets a small HTML error page; an empty but non-null body stays empty.
    fault.body = body.isNull() ? QByteArrayLiteral("<html><body>Error</body></html>") : body;
    fault.contentType = "text/html; charset=utf-8";
    return fault;
}

StandInFault StandInFault::document(const QByteArray& body, int status)
{
    StandInFault fault;
    fault.type = Document;
    fault.status = status;
    fault.body = body;
    return fault;
}

// A Document with no body and only the Location header.
StandInFault StandInFault::redirect(int status, const QByteArray& location)
{
    StandInFault fault;
    fault.type = Document;
    fault.status = status;
    fault.body = QByteArray();
    fault.contentType = "text/html; charset=utf-8";
    fault.headers.append({QByteArrayLiteral("Location"), location});
    return fault;
}

StandInFault StandInFault::noAnswer()
{
    StandInFault fault;
    fault.type = NoAnswer;
    return fault;
}

StandInFault StandInFault::closeConnection()
{
    StandInFault fault;
    fault.type = CloseConnection;
    return fault;
}

StandInFault& StandInFault::times(int count)
{
    remaining = count;
    return *this;
}

StandInFault& StandInFault::after(int ms)
{
    delayMs = ms;
    return *this;
}
