#pragma once

#include "tools/standin/StandInRequest.h"

#include <QByteArray>

// How the stand-in misbehaves for one kind of request (see
// StandInService::setFault). Every fault first waits `delayMs`.
struct StandInFault
{
    enum Type {
        Answer,          // answer normally (after the delay)
        HttpError,       // `status` with `body` (an error page)
        Document,        // `status` (200 unless set) with `body` in place of the real answer
        NoAnswer,        // read the request, never answer, keep the connection open
        CloseConnection  // read the request and close the connection without a byte
    };

    Type type = Answer;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/xml; charset=utf-8";
    StandInHeaders headers; // extra response headers (e.g. "Location")
    int delayMs = 0;
    int remaining = -1;     // how many requests it still hits; -1 = until cleared

    static StandInFault delay(int ms);
    static StandInFault httpError(int status, const QByteArray& body = QByteArray());
    static StandInFault document(const QByteArray& body, int status = 200);
    static StandInFault redirect(int status, const QByteArray& location);
    static StandInFault noAnswer();
    static StandInFault closeConnection();
    StandInFault& times(int count);  // hits only the next `count` requests
    StandInFault& after(int ms);     // adds a delay
};
