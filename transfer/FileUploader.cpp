#include "transfer/FileUploader.h"

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "api/ServiceAddress.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "transfer/Formatting.h"
#include "transfer/OutsideText.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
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
}

FileUploader::~FileUploader()
{
    abortReply();
    saveRow();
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

    // The file may still be open from a failed attempt (a failure leaves it
    // open); every attempt reads it anew from its first byte.
    file->close();
    if (!file->open(QIODevice::ReadOnly)) {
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
    QNetworkRequest request(uploadTarget(record.originalUrl, record.fileName, userId));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The upload carries no cookie of earlier downloads, keeps none the
    // server sets, and a redirect is an answer, not a new place to send to.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // The network layer reads the body from the open file as it sends.
    reply = g_networkManager->put(request, file);
    connect(reply, &QNetworkReply::uploadProgress, this, &FileUploader::updateUploadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &FileUploader::uploadError);
    connect(reply, &QNetworkReply::finished, this, &FileUploader::uploadFinished);

    FileTransfer::start();
}

void FileUploader::setReady()
{
    if (record.status == READY || record.status == FINISHED)
        return;
    if (record.status == RUNNING)
        abortReply();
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
    abortReply();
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
    QByteArray body = reply->readAll();
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    record.url = QString::fromLatin1(body);
    record.transferred = record.fileSize;

    abortReply();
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
    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    return status.isValid() ? status.toInt() : 0;
}

void FileUploader::failUpload(int code, int httpStatus)
{
    record.errorText = tr("Unexpected error occurred (code %1).").arg(code);
    FileTransfer::setError();

    // The reply is done with; it is neither aborted nor closed, only let go.
    letGoOfReply();
    record.transferred = 0;
    qDebug().noquote() << QStringLiteral("Error occured while uploading, code %1.").arg(code);
    qDebug().noquote() << QStringLiteral("HTTP status is %1.").arg(httpStatus);

    // A second end report, as the upload queue expects for a failed upload.
    emit transferEnded(false, QString());
}
