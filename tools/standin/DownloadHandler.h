#pragma once

#include "tools/standin/StandInHandler.h"
#include "tools/standin/StandInCatalogue.h"
#include "tools/standin/StandInRequest.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class StandInConnection;

// Serves the catalogue's direct links ("/dl/<id>/<name>") as the service does:
// a GET carrying the login cookie ("BRIVANTEL=<hash>") of an account gets the
// file, a "Range: bytes=a-b" (or "a-") gets 206 with Content-Range, the
// account's credit is charged for every byte sent, and a request whose bytes
// the credit does not cover gets 402. Content is made from the file id and the
// offset (StandInCatalogue::content) piece by piece as the socket drains, so a
// file of any size costs no memory.
//
// Tests (and the benchmark) bend the answer through setBehaviour(): a rate, a
// stall or a dropped connection after N body bytes, a 200 that ignores the
// range, a 206 that starts before the offset asked for, or one whose total
// does not add up. Status-and-body
// answers and dropped requests are the service's faults of kind "download".
class DownloadHandler : public QObject, public StandInHandler
{
    Q_OBJECT

public:
    struct Behaviour {
        qint64 bytesPerSecond = 0;     // body rate; 0 = as fast as the socket takes it
        qint64 stallAfter = -1;        // stop sending after this many body bytes, keep the connection
        qint64 closeAfter = -1;        // drop the connection after this many body bytes
        bool closeWithReset = false;   // closeAfter drops it with a reset: what the client has not taken is lost
        bool ignoreRange = false;      // answer a ranged request with 200 and the whole file
        qint64 misplacedRange = 0;     // > 0: a ranged request gets a 206 starting this many bytes early
        qint64 unaskedPartFrom = -1;   // >= 0: a request without a range gets a 206 starting at this byte
        qint64 bodyLength = -1;        // >= 0: a complete, well-formed answer of only this many bytes
        qint64 rangeTotalShortBy = 0;  // > 0: a 206's Content-Range total is this many bytes below the file's size
        StandInHeaders extraHeaders;   // added to the answer (e.g. a Set-Cookie)
        bool requireCookie = true;     // 403 without a known login cookie
        bool chargeCredit = true;      // take the bytes sent from the account's credit
        int remaining = -1;            // requests it still applies to; -1 = all, then back to default
    };

    explicit DownloadHandler(StandInService* service);
    ~DownloadHandler() override;

    // Applies to the next requests (not to answers already running).
    void setBehaviour(const Behaviour& behaviour);
    Behaviour behaviour() const;
    void resetBehaviour();
    // Changes the rate of the answers that are running now, too.
    void setRate(qint64 bytesPerSecond);

    qint64 bodyBytesSent() const; // every download answer so far
    int activeAnswers() const;
    // The body bytes the client had acknowledged when closeWithReset last
    // reset a connection (-1 before any): bytes the client has received.
    qint64 acknowledgedAtReset() const;

    QString kindOf(const StandInRequest& request) const override;
    void handle(StandInConnection* connection, const StandInRequest& request) override;

    // A file-information document for `file` whose size is given in whole KB,
    // rounded up or down, as the service writes sizes that do not divide
    // exactly (to be served as the "get_info" fault's document).
    static QByteArray roundedFileInfo(const StandInFile& file, const QByteArray& baseUrl, bool roundUp);
    static qint64 roundedSize(qint64 size, bool roundUp); // the bytes that document announces

    // The "bytes=a-b" / "bytes=a-" form of one range; false when unreadable.
    static bool parseRange(const QByteArray& header, qint64 size, qint64* first, qint64* last);

signals:
    void answerFinished(qint64 bodyBytes);

private:
    class Answer;
    friend class Answer;

    Behaviour takeBehaviour();

    Behaviour m_behaviour;
    qint64 m_bodyBytesSent = 0;
    int m_active = 0;
    qint64 m_acknowledgedAtReset = -1;
};
