#include "transfer/FileUploader.h"

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "api/ServiceAddress.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "transfer/Formatting.h"
#include "transfer/HttpPut.h"
#include "transfer/OutsideText.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTableWidgetItem>

QString FileUploader::uploadUrl;

QString FileUploader::uploadAddress()
{
    if (!uploadUrl.isEmpty())
        return uploadUrl;
    return QStringLiteral("http://") + ServiceAddress::uploadHost() + QStringLiteral("/upload/index3.php");
}

QUrl FileUploader::uploadTarget(const QString& baseUrl, const QString& fileName, const QString& userId)
{
    // The Base64 alphabet ("+", "/", "=") is what the server expects to see
    // in the query as it is; the user id is a number, encoded all the same so
    // that nothing in it can add query items.
    const QByteArray name = fileName.toUtf8().toBase64();
    const QByteArray user = ServerApi::encodeQueryValue(userId);
    QUrl url(baseUrl);
    url.setQuery(QStringLiteral("filename=") + QString::fromLatin1(name) + QStringLiteral("&user-id=")
                     + QString::fromLatin1(user),
                 QUrl::StrictMode);
    return url;
}

FileUploader::FileUploader(TransferInfo info, QList<FileTransfer*>* siblings, QTableWidget* table,
                           QObject* parent)
    : FileTransfer(info, siblings, table, parent)
{
    const qint64 givenSize = info.fileSize;

    // An upload names a file that exists on this computer: the characters
    // the base replaces are legal in local names here, and replacing them
    // would point the upload at another (missing) file.
    if (record.fileName != info.fileName) {
        record.fileName = info.fileName;
        pairChanged();
        file->setFileName(localPath());
        rowCells->nameItem->setData(Qt::DisplayRole, record.fileName);
    }

    record.originalUrl = uploadAddress();

    const QFileInfo local(localPath());
    record.fileSize = local.exists() ? local.size() : 0;
    rowCells->sizeItem->setData(Qt::DisplayRole, formatSize(record.fileSize, 1));

    if (record.status == FINISHED)
        showPercentage(100);

    if (!record.url.isEmpty())
        rowCells->urlItem->setData(Qt::DisplayRole, record.url);

    // A stored row of a file that was empty when it was added also arrives
    // with size 0; it must not get a second row.
    if (givenSize == 0 && g_db && !storeHoldsRow())
        g_db->insertUpload(record);

    connect(&stallTimer, &QTimer::timeout, this, &FileUploader::checkStall);
}

FileUploader::~FileUploader()
{
    endPut();
    saveRow();
}

void FileUploader::endPut()
{
    stallTimer.stop();
    if (!put)
        return;
    disconnect(put, nullptr, this, nullptr);
    put->abort();
    put->deleteLater();
    put = nullptr;
}

void FileUploader::retire()
{
    endPut();
    FileTransfer::retire();
}

void FileUploader::saveRow()
{
    if (!killed && g_db)
        g_db->updateUpload(record);
}

bool FileUploader::storeHoldsRow() const
{
    // One look-up of the pair: a thousand files chosen at once would
    // otherwise read the whole list a thousand times.
    return g_db->holdsUpload(record.fileName, record.filePath);
}

void FileUploader::start()
{
    if (record.status == RUNNING || record.status == FINISHED)
        return;

    const QFileInfo local(localPath());
    if (!local.exists() || local.size() == 0) {
        record.errorText =
            tr("File %1 does not exist or its size is zero.").arg(OutsideText::isolated(record.fileName));
        FileTransfer::setError();
        return;
    }

    // Every attempt reads the file anew from its first byte; pieces are
    // large, so the file's own buffer would only add a copy.
    file->close();
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        record.errorText =
            tr("Unable to open file %1. %2").arg(OutsideText::isolated(record.fileName), file->errorString());
        FileTransfer::setError();
        return;
    }

    // What is sent is the file as it is now.
    if (file->size() != record.fileSize) {
        record.fileSize = file->size();
        rowCells->sizeItem->setData(Qt::DisplayRole, formatSize(record.fileSize, 1));
    }
    record.transferred = 0;

    const QString userId = ServerApi::getInstance(nullptr)->userId();
    const QUrl target = uploadTarget(record.originalUrl, record.fileName, userId);
    // No cookie, no range, no user agent of its own; a redirect is an answer,
    // never a new place to send to.
    const HttpPut::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"}};
    put = new HttpPut(target, headers, file, record.fileSize, LinkReplyBytes, this);
    connect(put, &HttpPut::uploadProgress, this, &FileUploader::updateUploadProgress);
    connect(put, &HttpPut::errorOccurred, this, &FileUploader::uploadError);
    connect(put, &HttpPut::finished, this, &FileUploader::uploadFinished);
    put->start(HttpWire::proxyFor(target));

    movedAtLastCheck = -1;
    stallTimer.start(stallCheckInterval());

    FileTransfer::start();
}

void FileUploader::setReady()
{
    if (record.status == READY || record.status == FINISHED)
        return;
    if (record.status == RUNNING)
        endPut();
    record.transferred = 0;
    FileTransfer::setReady();
}

void FileUploader::pause()
{
    // An upload cannot be paused: it would have to start over anyway.
}

void FileUploader::stop()
{
    if (record.status == STOPPED || record.status == FINISHED)
        return;
    endPut();
    record.transferred = 0;
    FileTransfer::stop();
}

void FileUploader::setError()
{
    emit cleanTableSelections(1);
    setSelected(true);
    emit setCurrentTab(1);
    FileTransfer::setError();
}

void FileUploader::updateUploadProgress(qint64 bytesSent, qint64 totalBytes)
{
    record.transferred = bytesSent;
    const qint64 percent = totalBytes > 0 ? qMin<qint64>(bytesSent * 100 / totalBytes, 99) : 0;
    showPercentage(percent);
}

void FileUploader::uploadFinished()
{
    // Only a 2xx answer means the server took the file; a redirect or any
    // other answer that the network layer does not count as an error is a
    // failed upload all the same. The text's code is a network error number
    // wherever it is shown, so this one is the protocol failure's.
    const int httpStatus = replyStatus();
    if (httpStatus < 200 || httpStatus > 299) {
        failUpload(int(QNetworkReply::ProtocolFailure), httpStatus);
        return;
    }

    // The body is the link, read as 8-bit text up to its first NUL byte.
    QByteArray body = put->replyBody();
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    record.url = QString::fromLatin1(body);
    record.transferred = record.fileSize;

    endPut();
    FileTransfer::setFinished();

    if (g_db && g_db->getConfiguration(UPLOAD_AUTODELETE).toInt() != 0) {
        g_db->deleteUpload(record.fileName, record.filePath);
        killed = true;
        emit killMe(this);
        return;
    }

    const QUrl link(record.url);
    if (!record.url.isEmpty() && link.isValid())
        rowCells->urlItem->setData(Qt::DisplayRole, record.url);
    if (g_db)
        g_db->updateUpload(record);
}

void FileUploader::uploadError(QNetworkReply::NetworkError error)
{
    failUpload(static_cast<int>(error), replyStatus());
}

int FileUploader::replyStatus() const
{
    return put ? put->httpStatus() : 0;
}

void FileUploader::checkStall()
{
    if (!put || record.status != RUNNING) {
        stallTimer.stop();
        return;
    }
    // Bytes either way count: the body while it is sent, the answer after.
    const qint64 moved = put->bytesSent() + put->bytesReceived();
    if (moved != movedAtLastCheck) {
        movedAtLastCheck = moved;
        return;
    }
    qDebug().noquote() << "Upload stalled";
    failUpload(int(QNetworkReply::TimeoutError), replyStatus());
}

void FileUploader::failUpload(int code, int httpStatus)
{
    endPut();
    // A failed upload holds no file: a server that fails every upload would
    // otherwise run the process out of descriptors.
    file->close();
    record.errorText = tr("Unexpected error occurred (code %1).").arg(code);
    record.transferred = 0;
    // The next attempt sends from byte 0: the row shows no bytes sent, in
    // its bar and its count alike.
    rowCells->transferredItem->setData(Qt::DisplayRole, formatSize(0, 0));
    showPercentage(0);
    FileTransfer::setError();

    qDebug().noquote() << QStringLiteral("Error occured while uploading, code %1.").arg(code);
    qDebug().noquote() << QStringLiteral("HTTP status is %1.").arg(httpStatus);

    // A second end report, as the upload queue expects for a failed upload.
    emit transferEnded(false, QString());
}
