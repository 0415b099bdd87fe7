#pragma once

#include "tools/standin/StandInHandler.h"
#include "tools/standin/StandInRequest.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class StandInConnection;

// One upload the stand-in received (also one that was refused or dropped).
struct StandInUpload
{
    quint64 serial = 0;      // the request's serial (StandInService::requests)
    QByteArray target;       // the request target exactly as sent
    QByteArray rawFileName;  // the "filename" value as sent (Base64)
    QString fileName;        // its decoded UTF-8 text; empty when unreadable
    QString userId;          // the "user-id" value
    QByteArray contentType;  // the Content-Type header
    qint64 declaredSize = 0; // Content-Length
    qint64 received = 0;     // body bytes received
    QByteArray body;         // the body, when kept in memory
    QString storedPath;      // the body's file, when stored in a folder
    bool complete = false;   // the whole body arrived
    int status = 0;          // the answer's status; 0 when none was sent
    QByteArray answer;       // the answer's body (the link on success)
    qint64 answerWritten = 0; // bytes of a large answer's body written before the connection closed
};

// "PUT /upload/index3.php?filename=<Base64 of the UTF-8 name>&user-id=<id>":
// stores the body, as it arrives, in memory (up to a cap) or in a folder,
// adds the file to the catalogue and answers 200 with the new file's page
// link, so that a get_info of that link knows it. A missing or unreadable
// name is answered 400, an unknown user id 403, a body above the cap 413.
//
// Tests bend the answer: answerWith() sends a status and a body of their own
// once the body has arrived; dropAfter() closes the connection after N body
// bytes. Dropped requests and answers at once are the service's faults of
// kind "upload".
class UploadHandler : public QObject, public StandInHandler
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultMemoryCap = 64 * 1024 * 1024;

    explicit UploadHandler(StandInService* service);
    ~UploadHandler() override;

    // Bodies go to files in `folder` (made when missing) instead of memory;
    // an empty folder keeps them in memory again.
    void setStorageFolder(const QString& folder);
    // Largest body kept in memory; above it the upload is answered 413.
    void setMemoryCap(qint64 bytes);
    // Bodies are counted, neither kept nor stored (for uploads of gigabytes).
    void setDiscardBodies(bool on);

    // Every upload from now on, once its body has arrived, is answered with
    // `status` and `body` (nothing is stored in the catalogue).
    void answerWith(int status, const QByteArray& body,
                    const QByteArray& contentType = "text/plain; charset=utf-8",
                    const StandInHeaders& headers = StandInHeaders());
    // Back to storing and answering with the link.
    void answerNormally();
    // Closes the connection after `bytes` body bytes of each upload; -1 = never.
    void dropAfter(qint64 bytes);
    // After `bytes` body bytes of each of the next `uploads` uploads (-1:
    // all), reads the rest at `bytesPerSecond` (0: stops reading, so TCP
    // holds the client back); `bytes` -1 = never.
    void slowDownAfter(qint64 bytes, qint64 bytesPerSecond, int uploads = -1);
    // Every upload from now on, once its body has arrived, is answered with
    // `status` and a body of `bytes` bytes, written as the client takes them;
    // with `announced` false the answer has no length and ends at the close.
    void answerWithLargeBody(int status, qint64 bytes, bool announced);
    // Whether user-id must name an account of the stand-in (default true).
    void setRequireKnownUser(bool on);

    QList<StandInUpload> uploads() const;
    StandInUpload lastUpload() const; // serial 0 when none

    QString kindOf(const StandInRequest& request) const override;
    bool streamsBody(const StandInRequest& request) const override;
    void handle(StandInConnection* connection, const StandInRequest& request) override;

    // The file name of a "filename" value: strict Base64 of UTF-8; false when
    // it is missing, not Base64 or not valid UTF-8.
    static bool decodeFileName(const QByteArray& value, QString* name);

signals:
    // An upload ended: answered, refused or dropped (see uploads()).
    void uploadEnded(const StandInUpload& upload);

private:
    class Receiver;
    friend class Receiver;

    void update(const StandInUpload& upload);

    QString m_folder;
    qint64 m_memoryCap = DefaultMemoryCap;
    bool m_discard = false;
    int m_answerStatus = 0;
    QByteArray m_answerBody;
    QByteArray m_answerType;
    StandInHeaders m_answerHeaders;
    qint64 m_dropAfter = -1;
    qint64 m_slowAfter = -1;
    qint64 m_slowRate = 0;
    int m_slowUploads = -1;
    qint64 m_largeAnswer = -1;
    bool m_largeAnnounced = true;
    bool m_requireKnownUser = true;
    QList<StandInUpload> m_uploads;
};
