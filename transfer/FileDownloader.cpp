#include "transfer/FileDownloader.h"

#include "api/NetworkAccess.h"
#include "api/Prompter.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/StoreBatch.h"
#include "store/StoreTransaction.h"
#include "store/TransferStatus.h"
#include "transfer/Formatting.h"
#include "transfer/HttpGetReply.h"
#include "transfer/LocalFile.h"
#include "transfer/OutsideText.h"
#include "transfer/SafeFileName.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTableWidgetItem>
#include <QUrl>

namespace {

constexpr int DefaultPumpIntervalMs = 200;
int g_pumpIntervalMs = DefaultPumpIntervalMs;

// The pump wakes at most this many pump intervals apart.
constexpr int LongestPumpIntervals = 2;
// The share the bucket holds at most: half a second at the limit, so that
// with the second's own share no second moves more than 1.5 times the limit.
constexpr qint64 LargestGrantMs = 500;

// Largest piece moved from the reply to the file in one write.
constexpr qint64 Step = FileDownloader::LimitedReadBuffer;

ServerApi* api()
{
    return g_serverApi ? g_serverApi : ServerApi::getInstance(nullptr);
}

bool settingOn(int key)
{
    return g_db && g_db->getConfiguration(key).toInt() != 0;
}

// A "Content-Range" header: "bytes a-b/c" (c may be "*") of a 206, or
// "bytes */c" of a 416. Fields that are absent or unreadable are -1.
struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;
};

ContentRange parseContentRange(const QByteArray& header)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(?:(\\d+)\\s*-\\s*(\\d+)|\\*)\\s*/\\s*(\\d+|\\*)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    ContentRange range;
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch())
        return range;
    auto number = [&match](int group) {
        bool ok = false;
        const qint64 value = match.captured(group).toLongLong(&ok);
        return ok ? value : qint64(-1);
    };
    range.first = number(1);
    range.last = number(2);
    range.total = number(3);
    if (range.first < 0 || range.last < range.first)
        range.first = range.last = -1;
    return range;
}

// No coding at all: the header is absent or says "identity".
bool isIdentityEncoded(const QByteArray& contentEncoding)
{
    const QByteArray coding = contentEncoding.trimmed();
    return coding.isEmpty() || coding.compare("identity", Qt::CaseInsensitive) == 0;
}

} // namespace

void FileDownloader::setPumpInterval(int ms)
{
    g_pumpIntervalMs = ms > 0 ? ms : DefaultPumpIntervalMs;
}

int FileDownloader::pumpIntervalAt(int bytesPerSecond)
{
    // Each wake moves about one read buffer's worth: at 1 MiB/s two steps
    // a second, at 20 KiB/s one small one. Above the rate that fills a
    // buffer in one pump interval a wake moves several steps.
    const qint64 longest = qint64(g_pumpIntervalMs) * LongestPumpIntervals;
    if (bytesPerSecond <= 0)
        return g_pumpIntervalMs;
    return int(qBound(qint64(g_pumpIntervalMs), LimitedReadBuffer * 1000 / bytesPerSecond, longest));
}

qint64 FileDownloader::heldBufferBytes() const
{
    return block.capacity() + (reply ? reply->bytesAvailable() : 0);
}

int FileDownloader::pumpInterval()
{
    return g_pumpIntervalMs;
}

FileDownloader::FileDownloader(TransferInfo info, QList<FileTransfer*>* siblings, QTableWidget* table,
                               QObject* parent)
    : FileTransfer(std::move(info), siblings, table, parent)
{
    // Names from search results come from the service as well: make them fit
    // to be one file inside the folder before anything touches the disk. A
    // row from the store keeps the name it was stored under.
    const QString safeName = record.storeId > 0 ? SafeFileName::ofStoredName(record.fileName)
                                                : SafeFileName::ofRecordName(record.fileName);
    if (safeName != record.fileName) {
        record.fileName = safeName;
        pairChanged();
        file->setFileName(localPath());
        rowCells->nameItem->setData(Qt::DisplayRole, record.fileName);
    }

    startOffset = record.transferred;
    rowCells->urlItem->setData(Qt::DisplayRole, record.originalUrl);

    // Both run only from start(), which also sets their intervals and
    // measures anew. The pump sets its next wake each time it runs.
    readTimer.setSingleShot(true);
    // The wake for the last bytes of a small file counts to the millisecond.
    readTimer.setTimerType(Qt::PreciseTimer);
    connect(&readTimer, &QTimer::timeout, this, &FileDownloader::readBytes);
    connect(&timeoutTimer, &QTimer::timeout, this, &FileDownloader::checkDownloadTimeout);

    // A stored row that says RUNNING was running when the process ended
    // abruptly (the running row is written regularly): nothing runs now, so
    // it queues again and goes on from the bytes on disk.
    if (record.status == RUNNING)
        FileTransfer::setReady();
}

FileDownloader::~FileDownloader()
{
    abortReply();
    if (!killed)
        saveRow();
}

// ---------------------------------------------------------------------------
// Set-up and file information

void FileDownloader::initialize(bool stored)
{
    if (stored) {
        // The store holds this download's row under the pair it came with;
        // a new name (the file information's, or one chosen in the
        // duplicate test) moves that row rather than adding one.
        rowStored = true;
        storedName = record.fileName;
        storedFolder = record.filePath;
    }
    if (!requestFileInfo())
        return;
    if (!passDuplicateTest())
        return;
    storeUnderPair();
}

void FileDownloader::storeUnderPair()
{
    if (!g_db || killed)
        return;
    if (!rowStored) {
        // Answers of a paste arrive by the thousand: their rows go in one
        // transaction per burst, not one commit each.
        StoreBatch::joinCurrent();
        g_db->insertDownload(record);
        return;
    }
    rowStored = false;
    // The row that is there already holds this pair: nothing to move.
    if (record.fileName == storedName && record.filePath == storedFolder)
        return;
    // The row moves, in one step: no row is left behind under the old pair.
    StoreTransaction move(g_db);
    if (record.filePath == storedFolder) {
        // This row alone, by its key: another row of the old pair, which an
        // older file may hold, stays where it is.
        TransferInfo moved = record;
        moved.fileName = storedName;
        g_db->renameDownload(moved, record.fileName);
    } else {
        g_db->deleteDownload(storedName, storedFolder);
    }
    // The row's updates leave the size and the direct link alone: it is
    // written anew with what the file information brought (the record, read
    // from the row, holds the rest of its state).
    g_db->deleteDownload(record.fileName, record.filePath);
    g_db->insertDownload(record);
}

bool FileDownloader::hasFileInfo() const
{
    // The direct link comes only with the file information (or a search
    // result, which carries the same); a size of 0 is an empty file, not a
    // missing size, or an empty file would be asked about at every start.
    return !record.url.isEmpty() && !record.fileName.isEmpty() && record.fileSize >= 0;
}

bool FileDownloader::requestFileInfo()
{
    if (hasFileInfo())
        return true;

    setCreating();
    abortReply();
    QNetworkRequest request(api()->fileInfoUrl(record.originalUrl));
    // The web API answers in place; a redirect is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    reply = g_networkManager->get(request);
    // A file-information answer is a few hundred bytes: cut it off early.
    ServerApi::capReplySize(reply, ServerApi::SmallReplyBytes);
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::fileAttributesResponse);
    return false;
}

void FileDownloader::fileAttributesResponse()
{
    if (!reply)
        return;
    QNetworkReply* answer = reply;
    reply = nullptr;
    QString fileName;
    qint64 fileSize = -1;
    QString url;
    api()->parseFileAttributes(answer, fileName, fileSize, url);

    Prompter* prompter = Prompter::instance();
    if (fileSize < 0) {
        // Nothing readable came back: the record keeps the name, size and
        // link it had, so that a stored row is still found under its pair
        // (a blank name would match no row, and the row would come back at
        // the next start whatever became of the download).
        record.errorText = tr("Unable to load information about the file. Please try again.");
        setError();
        prompter->critical(nullptr, tr("Error"),
                           tr("Unable to load information about the file\n(url %1), server communication error.\n"
                              "Please try again.")
                               .arg(OutsideText::isolated(record.originalUrl)));
        return;
    }
    record.fileName = fileName;
    record.fileSize = fileSize;
    record.url = url;
    pairChanged();
    if (record.fileName.isEmpty() || !isWebLink()) {
        // A direct link that is not a web address (file:, data:, ...) would
        // read local data or carry the login cookie elsewhere: unknown link.
        failUnknownLink();
        return;
    }

    // Replaces the characters sanitizeFileName() replaces, and more.
    record.fileName = SafeFileName::make(record.fileName);
    pairChanged();
    rowCells->nameItem->setData(Qt::DisplayRole, record.fileName);
    rowCells->sizeItem->setData(Qt::DisplayRole, formatSize(record.fileSize, 1));
    rowCells->urlItem->setData(Qt::DisplayRole, record.url);

    if (!passDuplicateTest())
        return;

    file->setFileName(localPath());
    if (settingOn(DOWNLOAD_AUTOSTART))
        FileTransfer::setReady();
    else
        FileTransfer::stop();
    storeUnderPair();
    emit transferEnded(false, QString());
}

void FileDownloader::failUnknownLink()
{
    record.errorText = tr("Unable to load information about the file. Unknown url.");
    setError();
    Prompter::instance()->critical(nullptr, tr("Unknown url"),
                                   tr("Unable to load information about the file\n(url %1), please check the url.")
                                       .arg(OutsideText::isolated(record.originalUrl)));
}

bool FileDownloader::isWebLink() const
{
    const QUrl link(record.url);
    const QString scheme = link.scheme().toLower();
    return link.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !link.host().isEmpty();
}

// ---------------------------------------------------------------------------
// Duplicate test

bool FileDownloader::resolveDuplicate()
{
    return resolveDuplicates() == Outcome::Duplicate;
}

bool FileDownloader::passDuplicateTest()
{
    QPointer<FileDownloader> self(this);
    const Outcome outcome = resolveDuplicates();
    if (!self || outcome == Outcome::Abandoned)
        return false;
    if (outcome == Outcome::Duplicate) {
        // This download leaves the list: a row the store held for it under
        // another pair (before the file information renamed it) goes too,
        // or it would come back at the next start. The namesake's row, under
        // the pair this one has now, stays.
        if (rowStored && g_db && (storedName != record.fileName || storedFolder != record.filePath))
            g_db->deleteDownload(storedName, storedFolder);
        rowStored = false;
        killed = true;
        emit killMe(this);
        return false;
    }
    return true;
}

FileDownloader::Outcome FileDownloader::resolveDuplicates()
{
    QPointer<FileDownloader> self(this);
    bool renamed = false;
    for (;;) {
        if (!otherWithSamePair()) {
            if (renamed) {
                FileTransfer::stop();
                if (settingOn(DOWNLOAD_AUTOSTART))
                    FileTransfer::setReady();
            }
            return Outcome::Resolved;
        }

        record.errorText = tr("You already are downloading a file with the same name.");
        setError();
        const int answer = Prompter::instance()->choice(
            nullptr, tr("Warning"),
            tr("You already are downloading file\n(%1) with the same name and path, do you wish to rename it?")
                .arg(OutsideText::isolated(record.fileName)),
            {tr("Rename"), tr("Cancel")}, 0, 1);
        if (!self || record.status != ERROR)
            return Outcome::Abandoned;
        if (answer != 0)
            return Outcome::Duplicate;

        const QString chosen = Prompter::instance()->saveFileName(nullptr, QString(), localPath());
        if (!self || record.status != ERROR)
            return Outcome::Abandoned;
        if (chosen.isEmpty() || chosen.endsWith(QLatin1Char('/')))
            return Outcome::Duplicate;
        takeChosenPath(chosen);
        renamed = true;
    }
}

void FileDownloader::takeChosenPath(const QString& chosen)
{
    const int slash = chosen.lastIndexOf(QLatin1Char('/'));
    record.fileName = chosen.mid(slash + 1);
    record.filePath = chosen.left(slash + 1);
    pairChanged();
    file->close();
    file->setFileName(localPath());
    rowCells->nameItem->setData(Qt::DisplayRole, record.fileName);
    rowCells->folderItem->setData(Qt::DisplayRole, record.filePath);
}

bool FileDownloader::isEmptyLeftover() const
{
    // A start that ended abruptly after it made its file but before the first
    // byte leaves an empty file: with nothing transferred there is nothing in
    // it to lose. (A symbolic link is not followed: it may lead to a file
    // elsewhere. A file of more than one name is not taken either: the
    // download would write into the file of the other names as well.)
    const QFileInfo info(localPath());
    return record.transferred == 0 && info.isFile() && !info.isSymLink() && info.size() == 0
           && LocalFile::linkCount(localPath()) == 1;
}

qint64 FileDownloader::sizeOnDisk() const
{
    const QFileInfo info(localPath());
    return info.exists() ? info.size() : 0;
}

// ---------------------------------------------------------------------------
// Start

void FileDownloader::start()
{
    const int state = record.status;
    if (state != READY && state != PAUSED && state != STOPPED && state != ERROR)
        return;
    if (!requestFileInfo())
        return;
    QPointer<FileDownloader> self(this);
    if (!isWebLink()) {
        failUnknownLink();
        if (self)
            emit transferEnded(false, QString());
        return;
    }

    Prompter* prompter = Prompter::instance();
    // A file left open by an earlier failure is reopened below.
    file->close();

    if (record.transferred != 0) {
        const qint64 onDisk = sizeOnDisk();
        if (onDisk >= record.transferred && onDisk <= record.fileSize) {
            // Every byte on disk was written by this client (the stored count
            // may lag behind after an abrupt end of the process): go on from
            // there. A file longer than the whole download is some other file.
            record.transferred = onDisk;
            startOffset = onDisk;
        } else {
            record.errorText = tr("File size does not match downloaded content.");
            setError();
            const QMessageBox::StandardButton answer = prompter->question(
                nullptr, tr("Error"),
                tr("Size of file %1 does not match downloaded content.\nDownload from the beginning?")
                    .arg(OutsideText::isolated(record.fileName)),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (!self || record.status != ERROR)
                return;
            if (answer != QMessageBox::Yes) {
                emit transferEnded(false, QString());
                return;
            }
            // A partial file that is gone already counts as removed.
            if (QFile::exists(localPath()) && !QFile::remove(localPath())) {
                failStart(tr("Unable to remove file."), tr("Unable to remove file. The file may be in use."));
                return;
            }
            record.transferred = 0;
            startOffset = 0;
        }
    } else {
        const QString oldName = record.fileName;
        const QString oldPath = record.filePath;
        if (!passDuplicateTest())
            return;
        if ((record.fileName != oldName || record.filePath != oldPath) && g_db) {
            g_db->deleteDownload(oldName, oldPath);
            g_db->insertDownload(record);
        }

        while (QFileInfo::exists(localPath())) {
            if (isEmptyLeftover())
                break; // taken as this download's own, as a partial file is
            record.errorText = tr("A file with the same name already exists on the disc.");
            setError();
            const int answer = prompter->choice(
                nullptr, tr("Warning"),
                tr("A file named %1 already exists in the same location on your disc.")
                    .arg(OutsideText::isolated(record.fileName)),
                {tr("Rename"), tr("Rewrite"), tr("Cancel")}, 0, 2);
            if (!self || record.status != ERROR)
                return;
            if (answer == 1) {
                if (!QFile::remove(localPath())) {
                    failStart(tr("Unable to remove file."), tr("Unable to remove file. The file may be in use."));
                    return;
                }
                continue;
            }
            if (answer == 0) {
                const QString chosen = prompter->saveFileName(nullptr, QString(), localPath());
                if (!self || record.status != ERROR)
                    return;
                if (chosen.isEmpty() || chosen.endsWith(QLatin1Char('/'))) {
                    emit transferEnded(false, QString());
                    return;
                }
                if (g_db)
                    g_db->deleteDownload(record.fileName, record.filePath);
                takeChosenPath(chosen);
                if (!passDuplicateTest())
                    return;
                if (g_db)
                    g_db->insertDownload(record);
                continue;
            }
            emit transferEnded(false, QString());
            return;
        }
    }
    showProgress();

    if (record.fileSize > 0 && record.transferred >= record.fileSize) {
        // Nothing is missing: asking for the bytes after the last one would
        // only earn a refusal.
        FileTransfer::start();
        finishDownload();
        return;
    }

    if (!QDir(record.filePath).exists() && !QDir().mkpath(record.filePath)) {
        failStart(tr("Unable to create folder to save the file."),
                  tr("Folder path (%1) does not exist and cannot be created.")
                      .arg(OutsideText::isolated(record.filePath)));
        return;
    }

    // Unbuffered: each write reaches the system at once, so a full disk shows
    // in the result of the write that did not fit.
    if (!file->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        const QString reason = file->errorString();
        failStart(reason, tr("Unable to save file %1.\n%2").arg(OutsideText::isolated(record.fileName), reason));
        return;
    }

    FileTransfer::start();
    refusedRange = false;
    sendDownloadRequest();

    // A new attempt measures its own stall window, and its share starts
    // empty: a queue of small files moves at the limit, not a bucket each.
    readTimer.setInterval(pumpIntervalAt(limitBytesPerSecond));
    timeoutTimer.setInterval(stallCheckInterval());
    grantMilli = 0;
    grantedAt = 0;
    lastCheckTime = 0;
    lastCheckBytes = -1;
    timeoutTimer.start();
    readTimer.start();
    clock.restart();
}

void FileDownloader::failStart(const QString& errorText, const QString& message)
{
    record.errorText = errorText;
    QPointer<FileDownloader> self(this);
    setError();
    Prompter::instance()->critical(nullptr, tr("Error"), message);
    if (self)
        emit transferEnded(false, QString());
}

// ---------------------------------------------------------------------------
// The download exchange

void FileDownloader::sendDownloadRequest()
{
    // The GET below uses no jar: it carries the explicit cookie only, never
    // one that an earlier reply set. The manager's jar is emptied all the
    // same, as before each download, so that what its other requests carry
    // stays as it was. The manager takes the jar over.
    g_networkManager->setCookieJar(new QNetworkCookieJar);

    QNetworkRequest request{QUrl(record.url)};
    request.setRawHeader("Cookie", QByteArrayLiteral("BRIVANTEL=") + api()->loginHash().toUtf8());
    request.setRawHeader("User-Agent", "Brivantel Download Manager");
    if (record.transferred != 0) {
        request.setRawHeader("Range", QByteArrayLiteral("bytes=") + QByteArray::number(record.transferred) + '-'
                                          + QByteArray::number(record.fileSize - 1));
    }
    // The file's own bytes, never a compressed form: byte ranges count in
    // the bytes sent, and a decompressed part would land at the wrong offset.
    // (Set by hand, it also keeps the network stack from adding its own.)
    request.setRawHeader("Accept-Encoding", "identity");
    // A redirect answer ends the download as an error; it is never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    requestedOffset = record.transferred;
    startOffset = record.transferred;
    answerArrived = false;
    answerStarted = false;
    headChecked = false;
    bodyAccepted = false;
    answerEnd = -1;
    answerTotal = -1;
    bytesStored = false;

    // Over a socket of its own, as the manager would send it and through the
    // manager's proxy: the manager's replies drop what their network thread
    // read beyond a bounded buffer when the connection ends early.
    reply = new HttpGetReply(request, HttpWire::proxyFor(request.url()), this);
    reply->setReadBufferSize(readBufferSize());
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::checkResponseHead);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::drainReply);
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::downloadFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &FileDownloader::updateDownloadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::downloadError);
}

void FileDownloader::checkResponseHead()
{
    if (!reply || headChecked)
        return;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return;
    headChecked = true;
    const int status = statusAttribute.toInt();

    if ((status == 200 || status == 206) && !isIdentityEncoded(reply->rawHeader("Content-Encoding"))) {
        // The request asks for the file's own bytes; a compressed form (or
        // any other coding) would be saved as the file and its length taken
        // for the file's size. Nothing of it is written, nor is a partial
        // file emptied for it.
        qDebug().noquote() << QStringLiteral("Answer refused, Content-Encoding: %1")
                                  .arg(QString::fromLatin1(reply->rawHeader("Content-Encoding")));
        haltTransfer();
        failUnexpected(QNetworkReply::ProtocolFailure, status);
        return;
    }

    if (status == 200) {
        if (requestedOffset != 0) {
            // The server ignored the range and sends the whole file: the file
            // starts again from its first byte with this answer.
            if (!restartFromZero(false))
                return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        answerEnd = length.isValid() ? length.toLongLong() : -1;
        answerTotal = answerEnd;
        acceptBody();
        return;
    }
    const ContentRange range = parseContentRange(reply->rawHeader("Content-Range"));
    if (status == 206) {
        const qint64 first = range.first;
        // A total that ends before the range's own end does not add up: the
        // file's size is unknown, and a row finished with that total would
        // disagree with the file. Such a part is refused as a misplaced one.
        const bool addsUp = range.total < 0 || range.last < range.total;
        if (first >= 0 && first == requestedOffset && addsUp) {
            answerEnd = range.last + 1;
            answerTotal = range.total;
            acceptBody();
            return;
        }
        if (requestedOffset != 0 && !refusedRange) {
            // Bytes from elsewhere would be appended at the wrong place (or
            // the file's end is not known): ask once more for the whole file.
            refusedRange = true;
            restartFromZero(true);
            return;
        }
        // Even the request for the whole file got a misplaced part.
        haltTransfer();
        failUnexpected(QNetworkReply::ProtocolFailure, status);
        return;
    }
    if (status == 416 && requestedOffset > 0 && range.first < 0 && range.total == requestedOffset
        && range.total == sizeOnDisk()) {
        // Nothing after the bytes on disk: the file is whole. (The size the
        // file information gave was rounded up.)
        abortReply();
        takeAnnouncedSize(range.total);
        finishDownload();
        return;
    }
    // Any other answer (an error page, a redirect) is not the file: its body
    // is read and dropped, and the end of the reply decides the state.
    bodyAccepted = false;
}

void FileDownloader::acceptBody()
{
    bodyAccepted = true;
    takeAnnouncedSize(answerTotal);
    // The download receives now: the store learns it runs (and from where),
    // so that a crash from here on resumes from the bytes on disk.
    saveRow();
}

void FileDownloader::takeAnnouncedSize(qint64 total)
{
    // The size the file information gave is a rounded figure when it came
    // with a unit; the answer's own figure is exact.
    if (total <= 0 || total == record.fileSize)
        return;
    record.fileSize = total;
    rowCells->sizeItem->setData(Qt::DisplayRole, formatSize(record.fileSize, 1));
    showProgress();
    if (g_db && !killed) {
        // The row's update leaves the size alone: the row is written anew.
        g_db->deleteDownload(record.fileName, record.filePath);
        g_db->insertDownload(record);
    }
}

bool FileDownloader::restartFromZero(bool newRequest)
{
    if (newRequest)
        abortReply();
    if (!file->resize(0)) {
        // The old bytes cannot go: appending would put the new ones after them.
        writeFailed();
        return false;
    }
    record.transferred = 0;
    startOffset = 0;
    showProgress();
    if (newRequest)
        sendDownloadRequest();
    return true;
}

bool FileDownloader::headCheckedReply()
{
    if (reply && !headChecked)
        checkResponseHead();
    return reply != nullptr;
}

void FileDownloader::drainReply()
{
    if (!headCheckedReply())
        return;
    if (!bodyAccepted) {
        reply->readAll();
        return;
    }
    if (paced()) {
        // The reply has refilled: the rest of what the pump granted moves
        // now; with nothing granted the bytes wait in the bounded buffer.
        // An answer's first bytes take the share of the time until they came.
        if (!answerStarted) {
            answerStarted = true;
            fillGrant();
        }
        QPointer<FileDownloader> self(this);
        moveGranted();
        if (self)
            wakeForTheRest();
        return;
    }
    if (moveToFile(-1))
        finishIfDrained();
}

void FileDownloader::finishIfDrained()
{
    if (answerArrived && reply && reply->bytesAvailable() == 0) {
        answerArrived = false;
        downloadFinished();
    }
}

bool FileDownloader::paced() const
{
    return qint64(limitBytesPerSecond) * DefaultPumpIntervalMs / 1000 > 0;
}

qint64 FileDownloader::readBufferSize() const
{
    // Never more than a second at the limit: the bytes that wait for their
    // share stay few, and the kernel's window holds the server back early.
    return paced() ? qMin(LimitedReadBuffer, qint64(limitBytesPerSecond)) : UnlimitedReadBuffer;
}

void FileDownloader::readBytes()
{
    QPointer<FileDownloader> self(this);
    if (reply && bodyAccepted) {
        if (!paced()) {
            if (moveToFile(-1))
                finishIfDrained();
        } else {
            fillGrant();
            moveGranted();
        }
    }
    // The run may have ended meanwhile (or a new one started its own wake).
    if (self && record.status == RUNNING && !readTimer.isActive())
        readTimer.start(nextPumpWake());
}

qint64 FileDownloader::grantCap() const
{
    // A longer pump interval (a test's) keeps a bucket that one wake fills.
    const qint64 ms = qMax(LargestGrantMs, qint64(g_pumpIntervalMs) * LongestPumpIntervals * 5 / 4);
    return qint64(limitBytesPerSecond) * ms;
}

void FileDownloader::fillGrant()
{
    const qint64 now = clock.elapsed();
    if (now > grantedAt)
        grantMilli = qMin(grantMilli + (now - grantedAt) * limitBytesPerSecond, grantCap());
    grantedAt = now;
}

void FileDownloader::moveGranted()
{
    const qint64 allowed = grantMilli / 1000;
    if (allowed <= 0)
        return;
    const qint64 before = record.transferred;
    if (!moveToFile(allowed))
        return;
    grantMilli -= (record.transferred - before) * 1000;
    finishIfDrained();
}

qint64 FileDownloader::restOfAnswer() const
{
    if (!reply || !bodyAccepted)
        return -1;
    if (answerArrived)
        return reply->bytesAvailable();
    return answerEnd >= 0 ? qMax(qint64(0), answerEnd - record.transferred) : -1;
}

int FileDownloader::nextPumpWake() const
{
    const int interval = pumpIntervalAt(limitBytesPerSecond);
    const qint64 rest = paced() ? restOfAnswer() : -1;
    if (rest <= 0)
        return interval;
    // The share that has come in since the last fill counts too.
    const qint64 have = grantMilli + qMax(qint64(0), clock.elapsed() - grantedAt) * limitBytesPerSecond;
    const qint64 due = (rest * 1000 - have + limitBytesPerSecond - 1) / limitBytesPerSecond;
    return int(qBound(qint64(1), due, qint64(interval)));
}

void FileDownloader::wakeForTheRest()
{
    if (record.status != RUNNING || !paced() || restOfAnswer() <= 0)
        return;
    const int due = nextPumpWake();
    if (!readTimer.isActive() || due < readTimer.remainingTime())
        readTimer.start(due);
}

bool FileDownloader::moveToFile(qint64 atMost)
{
    // One block for the run, reused: no allocation per piece however long
    // the file; endRun() lets go of it.
    if (block.size() < Step)
        block = QByteArray(Step, Qt::Uninitialized); // exactly one step, not a grown capacity
    qint64 moved = 0;
    while (reply && reply->bytesAvailable() > 0 && (atMost < 0 || moved < atMost)) {
        const qint64 want = atMost < 0 ? Step : qMin(Step, atMost - moved);
        const qint64 got = reply->read(block.data(), want);
        if (got <= 0)
            break;
        if (!writeToFile(block.constData(), got))
            return false;
        moved += got;
    }
    return true;
}

bool FileDownloader::writeToFile(const char* data, qint64 size)
{
    // A short write is tried again with the rest: either the rest fits after
    // all, or the second write fails and says why (a full disk reports
    // itself only then).
    const char* next = data;
    qint64 left = size;
    while (left > 0) {
        const qint64 written = file->write(next, left);
        if (written <= 0) {
            writeFailed();
            return false;
        }
        record.transferred += written;
        next += written;
        left -= written;
    }
    if (!bytesStored && record.transferred > 0) {
        // The first bytes of this answer are on disk: the stored count says
        // so at once, not only at the next regular write, so that a crash
        // before that still finds the file as this client's own.
        bytesStored = true;
        saveRow();
    }
    return true;
}

void FileDownloader::writeFailed()
{
    // A short write (a full disk, a quota, a vanished medium): the download
    // stops with the file's own reason and goes on later from the bytes that
    // did reach the disk.
    const QString reason = file->errorString();
    haltTransfer();
    record.errorText = reason;
    QPointer<FileDownloader> self(this);
    setError();
    if (!self)
        return;
    saveRow();
    Prompter::instance()->critical(
        nullptr, tr("Error"), tr("Unable to save file %1.\n%2").arg(OutsideText::isolated(record.fileName), reason));
}

void FileDownloader::updateDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // The count is that of the bytes written to the file (writeToFile), so
    // that the stored count never exceeds what the disk holds.
    Q_UNUSED(bytesReceived);
    Q_UNUSED(bytesTotal);
    showProgress();
}

void FileDownloader::showProgress()
{
    const qint64 percent = qBound(qint64(0), progressPercent(), qint64(99));
    showPercentage(percent);
}

void FileDownloader::checkDownloadTimeout()
{
    const qint64 now = clock.elapsed();
    if (lastCheckTime < now && record.transferred == lastCheckBytes) {
        qDebug().noquote() << "Timeout occured";
        QPointer<FileDownloader> self(this);
        setReady();
        raiseConnectionError(QNetworkReply::TimeoutError);
        if (!self)
            return;
    } else if (record.status == RUNNING) {
        // Written regularly, so that an abrupt end of the process loses little.
        saveRow();
    }
    lastCheckTime = clock.elapsed();
    lastCheckBytes = record.transferred;
}

void FileDownloader::downloadError(QNetworkReply::NetworkError code)
{
    // The status line first (a 416 may say that the file is whole already);
    // when that check has ended this reply or sent another, it is done with.
    QNetworkReply* const failed = reply;
    if (!headCheckedReply() || reply != failed)
        return;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qDebug().noquote() << QStringLiteral("Error occured while downloading, code %1 (%2).")
                              .arg(QString::number(int(code)), reply->errorString());
    qDebug().noquote() << QStringLiteral("HTTP status is %1.").arg(httpStatus);

    QPointer<FileDownloader> self(this);
    if (bodyAccepted && file->isOpen()) {
        // The bytes that did arrive belong where the file ends: keep them.
        if (!moveToFile(-1) || !reply)
            return;
    }
    endRun();
    letGoOfReply();

    closeAtDiskSize();

    raiseConnectionError(QNetworkReply::RemoteHostClosedError);
    if (!self)
        return;

    if (httpStatus == 402) {
        record.errorText = tr("Insufficient credit to download file.");
        setError();
        if (!self)
            return;
        saveRow();
        Prompter::instance()->critical(nullptr, tr("Insufficient credit"),
                                       tr("You do not have enough credit to download the file:\n%1")
                                           .arg(OutsideText::isolated(record.fileName)));
        return;
    }
    if (code == QNetworkReply::RemoteHostClosedError) {
        FileTransfer::setReady();
        saveRow();
        return;
    }
    failUnexpected(int(code), httpStatus);
}

void FileDownloader::failUnexpected(int code, int httpStatus)
{
    closeAtDiskSize();
    record.errorText = tr("Unexpected error during download occurred, error code %1 (HTTP %2).")
                           .arg(QString::number(code), QString::number(httpStatus));
    QPointer<FileDownloader> self(this);
    FileTransfer::setError();
    if (self)
        saveRow();
}

void FileDownloader::downloadFinished()
{
    QNetworkReply* const ended = reply;
    if (!headCheckedReply() || reply != ended)
        return;

    if (bodyAccepted) {
        if (paced() && record.status == RUNNING && reply->bytesAvailable() > 0) {
            // The answer has arrived whole, but what the reply holds still
            // moves at the limit; the end follows once it is on disk.
            answerArrived = true;
            wakeForTheRest();
            return;
        }
        if (!moveToFile(-1) || !reply)
            return;
        if (askForTheRest())
            return;
    }
    endRun();

    if (!bodyAccepted) {
        // Ended without a network error but not with the file (a redirect,
        // an informational or unknown status): a failure, never a finish.
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const int code = reply->error() != QNetworkReply::NoError ? int(reply->error())
                                                                   : int(QNetworkReply::ProtocolFailure);
        disconnect(reply, nullptr, this, nullptr);
        releaseReply();
        failUnexpected(code, httpStatus);
        return;
    }

    closeAtDiskSize();

    if (record.status == READY || record.status == ERROR) {
        releaseReply();
        saveRow();
        return;
    }
    if (record.fileSize != 0 && record.transferred == 0) {
        releaseReply();
        failUnexpected(99, 410);
        return;
    }
    // The answer's own figure says whether it arrived whole; only an answer
    // that announced none is measured against the size of the file information.
    const bool interrupted = answerEnd >= 0 ? record.transferred < answerEnd
                                            : record.fileSize > 0 && record.transferred < record.fileSize;
    if (interrupted) {
        // The answer ended before its last byte without saying why: not a
        // finished file but an interrupted one, queued to go on from here.
        disconnect(reply, nullptr, this, nullptr);
        releaseReply();
        FileTransfer::setReady();
        saveRow();
        raiseConnectionError(QNetworkReply::RemoteHostClosedError);
        return;
    }
    finishDownload();
}

bool FileDownloader::askForTheRest()
{
    // A part that arrived whole but ends before the file does: the range's
    // end came from a size that was rounded down. The rest is asked for at
    // once, within the same run.
    if (record.status != RUNNING || answerEnd < 0 || answerTotal <= 0 || record.transferred < answerEnd
        || record.transferred >= answerTotal || record.transferred <= requestedOffset
        || record.transferred != sizeOnDisk())
        return false;
    letGoOfReply();
    sendDownloadRequest();
    return true;
}

void FileDownloader::finishDownload()
{
    endRun();
    closeAtDiskSize();
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
    if (record.transferred == 0 && !makeEmptyFile())
        return;
    QPointer<FileDownloader> self(this);
    FileTransfer::setFinished();
    if (!self)
        return;
    if (settingOn(DOWNLOAD_AUTODELETE)) {
        g_db->deleteDownload(record.fileName, record.filePath);
        killed = true;
        emit killMe(this);
        return;
    }
    saveRow();
}

bool FileDownloader::makeEmptyFile()
{
    // An empty file is finished as a file like any other, although a run
    // that ends without a byte takes its file away (closeAtDiskSize).
    if (file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        file->close();
        return true;
    }
    writeFailed();
    return false;
}

void FileDownloader::raiseConnectionError(QNetworkReply::NetworkError code)
{
    ServerApi* client = api();
    // By name through the meta-object: the main window's retry of the credit
    // runs at once, on this thread.
    QMetaObject::invokeMethod(client, "connectionError", Qt::AutoConnection,
                              Q_ARG(QNetworkReply::NetworkError, code));
}

void FileDownloader::saveRow()
{
    if (g_db && !killed)
        g_db->updateDownload(record);
}

// ---------------------------------------------------------------------------
// State overrides

void FileDownloader::endRun()
{
    timeoutTimer.stop();
    readTimer.stop();
    grantMilli = 0;
    answerArrived = false;
    // A download that is not running keeps no block: a session of thousands
    // of finished rows would otherwise hold one each.
    block = QByteArray();
}

void FileDownloader::haltTransfer()
{
    endRun();
    abortReply();
    closeAtDiskSize();
}

void FileDownloader::closeAtDiskSize()
{
    file->close();
    // A closed QFile keeps the engine it had open; naming the file again
    // lets go of it, so that a finished row holds its name only.
    file->setFileName(localPath());
    record.transferred = sizeOnDisk();
    startOffset = record.transferred;
    // A run that ends without a byte on disk leaves no file behind: an empty
    // one would pass for a file of the user's at the next start.
    if (record.transferred == 0)
        QFile::remove(localPath());
}

void FileDownloader::setSpeedLimit(int bytesPerSecond)
{
    // The main window hands every running download its share at every slider
    // move and scheduler run: the share it has already changes nothing.
    if (bytesPerSecond == limitBytesPerSecond)
        return;
    const bool running = record.status == RUNNING;
    const bool wasPaced = paced();
    // The time so far counts at the old share, the time from now at the new
    // one; the pump's next wake stays where it is (restarting the timer at
    // every hand-off would keep it from ever firing).
    if (running && wasPaced)
        fillGrant();
    FileTransfer::setSpeedLimit(bytesPerSecond);
    if (running && paced()) {
        if (!wasPaced) {
            grantMilli = 0;
            grantedAt = clock.elapsed();
        }
        grantMilli = qMin(grantMilli, grantCap());
    }
    if (reply)
        reply->setReadBufferSize(readBufferSize());
    if (reply && !paced() && bodyAccepted) {
        // What the pump held back goes to the file now, not at the next tick.
        QMetaObject::invokeMethod(this, &FileDownloader::drainReply, Qt::QueuedConnection);
    }
}

void FileDownloader::setReady()
{
    if (record.status == CREATING || record.status == FINISHED)
        return;
    const bool wasRunning = record.status == RUNNING;
    if (wasRunning)
        haltTransfer();
    FileTransfer::setReady();
    if (wasRunning)
        saveRow(); // the regular writes left RUNNING in the store
}

void FileDownloader::pause()
{
    if (record.status == RUNNING) {
        haltTransfer();
        FileTransfer::pause();
        saveRow();
    } else if (record.status == READY) {
        FileTransfer::pause();
    }
}

void FileDownloader::stop()
{
    if (record.status == CREATING || record.status == STOPPED || record.status == FINISHED)
        return;
    endRun();
    abortReply();
    const bool wasRunning = record.status == RUNNING;
    if (wasRunning)
        closeAtDiskSize(); // the partial file stays; an empty one goes
    record.transferred = 0;
    startOffset = 0;
    FileTransfer::stop();
    if (wasRunning)
        saveRow();
}

void FileDownloader::setError()
{
    emit cleanTableSelections(0);
    setSelected(true);
    emit setCurrentTab(0);
    FileTransfer::setError();
}

void FileDownloader::retire()
{
    endRun();
    FileTransfer::retire();
}

void FileDownloader::setInsufficientCredit()
{
    // The scheduler's verdict on a queued download; a running one holds its
    // credit already and a finished one stays finished.
    if (record.status != READY)
        return;
    record.errorText = tr("Insufficient credit to download file.");
    FileTransfer::setError();
}
