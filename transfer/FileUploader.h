#pragma once

#include "transfer/FileTransfer.h"

#include <QNetworkReply>
#include <QString>
#include <QTimer>
#include <QUrl>

class HttpPut;

// The transfer object of one upload row: sends the local file to the upload
// server with one HTTP PUT, shows the progress, takes the answer's body as the
// link of the uploaded file and keeps its row of the store's uploads table up
// to date. An upload cannot be paused and never resumes: every start sends the
// whole file again.
//
// The PUT streams the file in large pieces over a socket of its own
// (HttpPut); the request is the one the shared network access manager would
// send, through the same proxy. The answer is read up to LinkReplyBytes; a
// larger one fails the upload and nothing of it is kept. The local file is
// open only while the upload runs. An upload that moves no byte, either way,
// between two stall checks fails as a network time-out, so that the queue
// goes on.
class FileUploader : public FileTransfer
{
    Q_OBJECT

public:
    // The upload script's address (path "/upload/index3.php", no query).
    // Empty: "http://" + ServiceAddress::uploadHost() + "/upload/index3.php".
    static QString uploadUrl;
    static QString uploadAddress();
    // The most of an answer that is read: a link is a line of text.
    static constexpr qint64 LinkReplyBytes = 64 * 1024;

    // A record with fileSize 0 is a new upload: its store row is inserted
    // (unless the store already holds the pair). The size shown is always the
    // size of the file on disk.
    FileUploader(TransferInfo info, QList<FileTransfer*>* siblings, QTableWidget* table, QObject* parent);
    ~FileUploader() override;

    void start() override;
    void setReady() override;
    void pause() override;
    void stop() override;
    void setError() override;
    void retire() override;
    void saveRow() override;

    // The address one PUT of `fileName` by account `userId` goes to: the
    // Base64 of the UTF-8 name with "+", "/" and "=" as they are.
    static QUrl uploadTarget(const QString& baseUrl, const QString& fileName, const QString& userId);

private slots:
    void updateUploadProgress(qint64 bytesSent, qint64 totalBytes);
    void uploadFinished();
    void uploadError(QNetworkReply::NetworkError error);
    void checkStall();

private:
    // ERROR with `code` (a QNetworkReply::NetworkError number) in the text;
    // the HTTP status of the answer, if any, goes to the debug output.
    void failUpload(int code, int httpStatus);
    bool storeHoldsRow() const;
    // The current answer's HTTP status; 0 when it has none.
    int replyStatus() const;
    // Ends the exchange (if any) and the stall check; no signal follows.
    void endPut();

    HttpPut* put = nullptr;
    QTimer stallTimer;
    qint64 movedAtLastCheck = -1;
};
