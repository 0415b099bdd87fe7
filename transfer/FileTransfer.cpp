#include "transfer/FileTransfer.h"

#include "store/TransferStatus.h"
#include "transfer/Formatting.h"
#include "transfer/ItemRoles.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QNetworkReply>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTextDocument>

namespace {

int g_progressIntervalMs = 1000;
int g_stallCheckMs = FileTransfer::DefaultStallCheckMs;

const char* const iconNames[7] = {
    ":/transferCreating", // CREATING
    ":/transferRunning",  // RUNNING
    ":/transferRunning",  // READY: the same picture as running
    ":/pause_16",         // PAUSED
    ":/transferStopped",  // STOPPED
    ":/transferFinished", // FINISHED
    ":/transferError",    // ERROR
};

// The decoded pictures, made on first use: loading one decodes the file, and
// a list of thousands of rows would decode the same seven pictures thousands
// of times. Pictures must go before the application object does, so they
// are released by one of its clean-up routines (and made again should a
// later application object ask).
QIcon* g_statusIcons = nullptr;

void releaseStatusIcons()
{
    delete[] g_statusIcons;
    g_statusIcons = nullptr;
}

// Which transfers carry which pair (file name, folder), exact text. Only the
// transfers that carry a pair are ever compared, so the duplicate test is
// one look-up however long the list is. A transfer is filed under its pair
// from its construction to its destruction, whether or not it is listed:
// being in a list is checked when it is found.
struct Pair {
    QString name;
    QString folder;
    bool operator==(const Pair& other) const { return name == other.name && folder == other.folder; }
};

size_t qHash(const Pair& pair, size_t seed = 0)
{
    return qHashMulti(seed, pair.name, pair.folder);
}

QHash<Pair, QList<FileTransfer*>>& pairIndex()
{
    static QHash<Pair, QList<FileTransfer*>> index;
    return index;
}

const Qt::ItemFlags plainFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
const Qt::Alignment numberAlignment = Qt::AlignRight | Qt::AlignVCenter;

QTableWidgetItem* makeItem(const QString& text, Qt::ItemFlags flags, bool alignRight)
{
    auto* item = new QTableWidgetItem;
    item->setData(Qt::DisplayRole, text);
    if (alignRight)
        item->setData(Qt::TextAlignmentRole, QVariant::fromValue(numberAlignment));
    item->setFlags(flags);
    return item;
}

// The percentage a progress cell shows, 0 to 100: a count above the size
// shows as full.
void showPercent(QTableWidgetItem* item, qint64 percent)
{
    if (item)
        item->setData(ItemRole::Progress, static_cast<int>(qBound(qint64(0), percent, qint64(100))));
}

QString speedText(qint64 bytesPerSecond)
{
    return formatSize(bytesPerSecond, 1) + QStringLiteral("/s");
}

} // namespace

void FileTransfer::setProgressInterval(int ms)
{
    g_progressIntervalMs = ms > 0 ? ms : 1000;
}

int FileTransfer::progressInterval()
{
    return g_progressIntervalMs;
}

void FileTransfer::setStallCheckInterval(int ms)
{
    g_stallCheckMs = ms > 0 ? ms : DefaultStallCheckMs;
}

int FileTransfer::stallCheckInterval()
{
    return g_stallCheckMs;
}

FileTransfer::FileTransfer(TransferInfo info, QList<FileTransfer*>* siblings, QTableWidget* table,
                           QObject* parent)
    : QObject(parent), record(std::move(info)), siblings(siblings), table(table)
{
    sanitizeFileName(record.fileName);
    file = new QFile(localPath());
    rowCells = new TransferRowItems;

    if (record.status == FINISHED)
        record.transferred = record.fileSize;
    pairChanged();

    const int row = record.row;

    rowCells->stateItem = makeItem(QString(), plainFlags, false);
    showState();
    if (record.status == READY) {
        // Shown only: the record's own text stays as it was stored.
        const QString queued = tr("In queue");
        rowCells->stateItem->setData(Qt::DisplayRole, queued);
        setPlainToolTip(rowCells->stateItem, queued);
    }
    table->setItem(row, 0, rowCells->stateItem);

    rowCells->nameItem = makeItem(record.fileName, plainFlags, false);
    table->setItem(row, 1, rowCells->nameItem);
    rowCells->sizeItem = makeItem(formatSize(record.fileSize, 1), plainFlags, true);
    table->setItem(row, 2, rowCells->sizeItem);
    rowCells->transferredItem = makeItem(formatSize(record.transferred, 0), plainFlags, true);
    table->setItem(row, 3, rowCells->transferredItem);

    rowCells->progressItem = makeItem(QString(), plainFlags, false);
    showPercent(rowCells->progressItem, progressPercent());
    table->setItem(row, 4, rowCells->progressItem);

    rowCells->speedItem = makeItem(QString(), plainFlags, true);
    table->setItem(row, 5, rowCells->speedItem);
    rowCells->etaItem = makeItem(QString(), plainFlags, true);
    table->setItem(row, 6, rowCells->etaItem);
    rowCells->folderItem = makeItem(record.filePath, plainFlags, false);
    table->setItem(row, 7, rowCells->folderItem);
    rowCells->urlItem = makeItem(QString(), plainFlags | Qt::ItemIsEditable, false);
    table->setItem(row, 8, rowCells->urlItem);

    progressTimer = new QTimer(this);
    progressTimer->setInterval(g_progressIntervalMs);
    connect(progressTimer, &QTimer::timeout, this, &FileTransfer::updateProgress);

    resetSpeedMeter();
}

FileTransfer::~FileTransfer()
{
    leavePairIndex();
    file->close();
    delete file;
    // The cells belong to the table and go with its row.
    delete rowCells;
}

void FileTransfer::retire()
{
    abortReply();
    progressTimer->stop();
    readTimer.stop();
    file->close();
    killed = true;
    // The cells go with the table row; an empty record makes every later
    // selection query answer "not selected" instead of reading freed cells.
    table = nullptr;
    delete rowCells;
    rowCells = new TransferRowItems;
}

TransferInfo FileTransfer::info() const
{
    return record;
}

int FileTransfer::status() const
{
    return record.status;
}

TransferRowItems* FileTransfer::rowItems() const
{
    return rowCells;
}

void FileTransfer::setRow(int row)
{
    record.row = row;
}

int FileTransfer::speedLimit() const
{
    return limitBytesPerSecond;
}

qint64 FileTransfer::speed() const
{
    return averageSpeed;
}

qint64 FileTransfer::remainingTime() const
{
    return secondsLeft;
}

qint64 FileTransfer::remainingBytes() const
{
    // A transfer that has received more than its announced size has nothing
    // left; a negative remainder would hand credit back to the scheduler.
    return qMax<qint64>(0, record.fileSize - record.transferred);
}

bool FileTransfer::isSelected() const
{
    return rowCells && rowCells->nameItem && rowCells->nameItem->isSelected();
}

bool FileTransfer::setStatus(int state)
{
    switch (state) {
    case CREATING:
        setCreating();
        break;
    case RUNNING:
        start();
        break;
    case READY:
        setReady();
        break;
    case PAUSED:
        pause();
        break;
    case STOPPED:
        stop();
        break;
    default:
        // FINISHED and ERROR are reached only through the transfer's own work.
        break;
    }
    return record.status == state;
}

void FileTransfer::setSelected(bool on)
{
    if (!table)
        return;
    table->setRangeSelected(QTableWidgetSelectionRange(record.row, 0, record.row, TransferColumn::Count - 1), on);
    if (!on && rowCells->urlItem && rowCells->urlItem->tableWidget() == table)
        table->closePersistentEditor(rowCells->urlItem);
}

void FileTransfer::setSpeedLimit(int bytesPerSecond)
{
    limitBytesPerSecond = bytesPerSecond;
}

void FileTransfer::setCreating()
{
    record.status = CREATING;
    record.errorText = tr("Loading information about the file.");
    showState();
    resetSpeedMeter();
}

void FileTransfer::start()
{
    const bool wasRunning = record.status == RUNNING;
    record.status = RUNNING;
    record.errorText.clear();
    if (!wasRunning) {
        // A new attempt measures from where it begins: the count may have been
        // set back (to 0 or to the bytes on disk) after the last reset, and
        // the old samples would then give a negative speed.
        fillSamples();
    }
    progressTimer->start();
    showState();
}

void FileTransfer::setReady()
{
    file->close();
    record.status = READY;
    record.errorText = tr("In queue");
    showState();
    resetSpeedMeter();
}

void FileTransfer::pause()
{
    const bool wasRunning = record.status == RUNNING;
    file->close();
    record.status = PAUSED;
    record.errorText.clear();
    showState();
    resetSpeedMeter();
    if (wasRunning)
        emit transferEnded(false, QString());
}

void FileTransfer::stop()
{
    const bool wasRunning = record.status == RUNNING;
    file->close();
    record.status = STOPPED;
    record.errorText.clear();
    record.transferred = 0;
    showState();
    rowCells->transferredItem->setData(Qt::DisplayRole, formatSize(0, 0));
    showPercent(rowCells->progressItem, 0);
    resetSpeedMeter();
    if (wasRunning)
        emit transferEnded(false, QString());
}

void FileTransfer::setError()
{
    const bool wasRunning = record.status == RUNNING;
    record.status = ERROR;
    showState();
    resetSpeedMeter();
    if (wasRunning)
        emit transferEnded(false, QString());
}

void FileTransfer::setFinished()
{
    const bool wasRunning = record.status == RUNNING;
    releaseReply();
    file->close();
    readTimer.stop();
    record.status = FINISHED;
    record.errorText.clear();
    showState();
    showPercent(rowCells->progressItem, 100);
    rowCells->sizeItem->setData(Qt::DisplayRole, formatSize(record.fileSize, 1));
    rowCells->transferredItem->setData(Qt::DisplayRole, rowCells->sizeItem->text());
    resetSpeedMeter();
    if (wasRunning)
        emit transferEnded(true, record.fileName);
}

void FileTransfer::resetSpeedMeter()
{
    progressTimer->stop();
    rowCells->speedItem->setData(Qt::DisplayRole, QString());
    rowCells->etaItem->setData(Qt::DisplayRole, QString());
    averageSpeed = 0;
    secondsLeft = 0;
    fillSamples();
}

void FileTransfer::fillSamples()
{
    sampleIndex = 0;
    for (qint64& sample : progressSamples)
        sample = record.transferred;
}

void FileTransfer::releaseReply()
{
    if (!reply)
        return;
    reply->close();
    reply->deleteLater();
    reply = nullptr;
}

void FileTransfer::letGoOfReply()
{
    if (!reply)
        return;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    reply = nullptr;
}

void FileTransfer::abortReply()
{
    if (!reply)
        return;
    // Only this object's connections: the access manager keeps its own.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    releaseReply();
}

void FileTransfer::sanitizeFileName(QString& name)
{
    static const QString forbidden = QStringLiteral("*?|\\/\":><");
    for (QChar& c : name) {
        if (forbidden.contains(c))
            c = QLatin1Char('_');
    }
}

QIcon FileTransfer::statusIcon(int status)
{
    if (status < 0 || status >= 7)
        return QIcon();
    if (!g_statusIcons) {
        g_statusIcons = new QIcon[7];
        for (int i = 0; i < 7; ++i)
            g_statusIcons[i] = QIcon(QString::fromLatin1(iconNames[i]));
        qAddPostRoutine(releaseStatusIcons);
    }
    return g_statusIcons[status];
}

void FileTransfer::pairChanged()
{
    if (inPairIndex && indexedName == record.fileName && indexedFolder == record.filePath)
        return;
    leavePairIndex();
    indexedName = record.fileName;
    indexedFolder = record.filePath;
    pairIndex()[Pair{indexedName, indexedFolder}].append(this);
    inPairIndex = true;
}

void FileTransfer::leavePairIndex()
{
    if (!inPairIndex)
        return;
    auto& index = pairIndex();
    const auto entry = index.find(Pair{indexedName, indexedFolder});
    if (entry != index.end()) {
        entry->removeOne(this);
        if (entry->isEmpty())
            index.erase(entry);
    }
    inPairIndex = false;
}

FileTransfer* FileTransfer::findListed(const QList<FileTransfer*>& list, const QString& name,
                                       const QString& folder, const FileTransfer* except, int exceptRow)
{
    const auto& index = pairIndex();
    const auto entry = index.constFind(Pair{name, folder});
    if (entry == index.constEnd())
        return nullptr;
    for (FileTransfer* other : *entry) {
        if (other == except || other->record.row == exceptRow)
            continue;
        if (other->record.fileName != name || other->record.filePath != folder)
            continue;
        // Listed: normally at the position its row names (the window keeps
        // rows and positions equal); otherwise found by a walk, which only
        // transfers that share the pair ever need.
        const int row = other->record.row;
        if ((row >= 0 && row < list.size() && list.at(row) == other) || list.contains(other))
            return other;
    }
    return nullptr;
}

FileTransfer* FileTransfer::otherWithSamePair() const
{
    // The entry with this row number counts as this transfer itself.
    return siblings ? findListed(*siblings, record.fileName, record.filePath, this, record.row) : nullptr;
}

void FileTransfer::showState()
{
    QTableWidgetItem* item = rowCells->stateItem;
    item->setData(Qt::DecorationRole, statusIcon(record.status));
    item->setData(Qt::DisplayRole, record.errorText);
    setPlainToolTip(item, record.errorText);
}

void FileTransfer::setPlainToolTip(QTableWidgetItem* item, const QString& text)
{
    // Tooltips guess rich text: an error text or file name that looks like
    // markup is turned into markup that shows it literally.
    if (Qt::mightBeRichText(text))
        item->setData(Qt::ToolTipRole, Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    else
        item->setData(Qt::ToolTipRole, text);
}

QString FileTransfer::localPath() const
{
    return record.filePath + record.fileName;
}

qint64 FileTransfer::progressPercent() const
{
    return record.fileSize != 0 ? record.transferred * 100 / record.fileSize : 0;
}

void FileTransfer::showPercentage(qint64 percent)
{
    if (rowCells)
        showPercent(rowCells->progressItem, percent);
}

void FileTransfer::updateProgress()
{
    const int i = sampleIndex;
    const qint64 previous = progressSamples[(i + 9) % 10];
    if (record.transferred < previous) {
        // The count jumped back (a new attempt from an earlier byte): the old
        // window would give a negative speed, so measure anew from here.
        fillSamples();
        averageSpeed = 0;
        secondsLeft = 0;
        rowCells->speedItem->setData(Qt::DisplayRole, QString());
        rowCells->etaItem->setData(Qt::DisplayRole, QString());
        rowCells->transferredItem->setData(Qt::DisplayRole, formatSize(record.transferred, 1));
        return;
    }

    const qint64 old = progressSamples[i];
    progressSamples[i] = record.transferred;
    rowCells->transferredItem->setData(Qt::DisplayRole, formatSize(record.transferred, 1));

    // The bytes of the last ten ticks per second; with the default one-second
    // tick that is the difference divided by ten.
    const qint64 window = 10 * qint64(progressTimer->interval());
    averageSpeed = window == 10000 ? (record.transferred - old) / 10
                                   : (record.transferred - old) * 1000 / qMax<qint64>(1, window);
    rowCells->speedItem->setData(Qt::DisplayRole, speedText(averageSpeed));

    if (averageSpeed != 0) {
        secondsLeft = remainingBytes() / averageSpeed;
        rowCells->etaItem->setData(Qt::DisplayRole, formatTime(secondsLeft));
    }

    sampleIndex = (sampleIndex + 1) % 10;
}

void FileTransfer::setRowItems(TransferRowItems* items)
{
    rowCells = items;

    rowCells->nameItem->setData(Qt::DisplayRole, record.fileName);
    rowCells->sizeItem->setData(Qt::DisplayRole, formatSize(record.fileSize, 1));
    rowCells->transferredItem->setData(
        Qt::DisplayRole,
        formatSize(record.status == FINISHED ? record.fileSize : record.transferred, 1));

    if (record.status == FINISHED)
        showPercent(rowCells->progressItem, 100);
    else
        showPercent(rowCells->progressItem, qMin<qint64>(progressPercent(), 99));

    rowCells->speedItem->setData(Qt::DisplayRole, speedText(averageSpeed));
    rowCells->etaItem->setData(Qt::DisplayRole, formatTime(secondsLeft));
    rowCells->folderItem->setData(Qt::DisplayRole, record.filePath);
    rowCells->urlItem->setData(Qt::DisplayRole, record.url);

    // The base operation of the current state puts the state cell, the timer
    // and the meter in order; the state does not change, so none reports.
    switch (record.status) {
    case CREATING:
        FileTransfer::setCreating();
        break;
    case RUNNING:
        // A running transfer keeps its refresh tick and its meter: the table
        // may be re-sorted every second, and restarting either would keep
        // the speed and remaining-time cells from ever showing a value.
        showState();
        break;
    case READY:
        FileTransfer::setReady();
        break;
    case PAUSED:
        FileTransfer::pause();
        break;
    case STOPPED:
        FileTransfer::stop();
        break;
    case FINISHED:
        FileTransfer::setFinished();
        break;
    case ERROR:
        FileTransfer::setError();
        break;
    default:
        showState();
        resetSpeedMeter();
        break;
    }
}

bool FileTransfer::isGreaterThan(FileTransfer* other, int column) const
{
    // Called many times per sort: no copy of the other record.
    const TransferInfo& theirs = other->record;
    switch (column) {
    case 0:
        return record.status > theirs.status;
    case 1:
        return QString::localeAwareCompare(record.fileName, theirs.fileName) > 0;
    case 2:
        return record.fileSize > theirs.fileSize;
    case 3:
        return record.transferred > theirs.transferred;
    case 4: {
        auto percent = [](const TransferInfo& r) {
            return r.fileSize != 0 ? double(r.transferred) * 100.0 / double(r.fileSize) : 0.0;
        };
        return percent(record) > percent(theirs);
    }
    case 5:
        return averageSpeed > other->averageSpeed;
    case 6:
        return secondsLeft > other->secondsLeft;
    case 7:
        return QString::localeAwareCompare(record.filePath, theirs.filePath) > 0;
    case 8:
        return QString::localeAwareCompare(record.url, theirs.url) > 0;
    default:
        return false;
    }
}
