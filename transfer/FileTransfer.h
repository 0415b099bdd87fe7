#pragma once

#include "store/TransferInfo.h"
#include "transfer/TransferRowItems.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QFile;
class QIcon;
class QNetworkReply;
class QTableWidget;

// The abstract base of every transfer object: one object stands behind one row
// of the download or the upload table. It owns its copy of the transfer record,
// fills the nine cells of its row, carries the state operations, refreshes the
// row every second while the transfer runs (speed averaged over the last ten
// ticks, remaining time), hands its cells over when two rows are exchanged and
// compares itself with another transfer for sorting. It sends nothing itself;
// the derived classes use its file and reply members.
//
// The main window requests states only through setStatus(); which changes are
// accepted is up to the overrides of the derived classes.
class FileTransfer : public QObject
{
    Q_OBJECT

public:
    // Test seam: the interval of the row refresh in milliseconds for transfers
    // made from now on (default 1000). The speed is always given per second:
    // a shorter tick only makes the ten-tick window shorter.
    static void setProgressInterval(int ms);
    static int progressInterval();

    // A running transfer that moved no byte between two stall checks this
    // far apart has stalled (a download goes back to the queue, an upload
    // fails). Test seam: the interval in milliseconds for transfers started
    // from now on; a value of 0 or less restores the default.
    static constexpr int DefaultStallCheckMs = 10000;
    static void setStallCheckInterval(int ms);
    static int stallCheckInterval();

    ~FileTransfer() override = 0;

    TransferInfo info() const;
    int status() const;
    TransferRowItems* rowItems() const;
    // The record's position, without copying the record.
    int row() const { return record.row; }
    // Only the record's position changes; the main window renumbers the rows.
    void setRow(int row);
    int speedLimit() const;
    qint64 speed() const;         // bytes per second, averaged over ten ticks
    qint64 remainingTime() const; // seconds
    qint64 remainingBytes() const;
    // Whether the name cell is selected in its table (false when in none).
    bool isSelected() const;

    // The main window's one way to request a state: 0 setCreating, 1 start,
    // 2 setReady, 3 pause, 4 stop; any other number does nothing. Returns
    // whether the status now equals `state`.
    bool setStatus(int state);

    // Selects or clears the whole row record.row; clearing also closes an
    // open editor on the link cell.
    virtual void setSelected(bool on);
    virtual void setSpeedLimit(int bytesPerSecond);
    virtual void setCreating();
    virtual void start();
    virtual void setReady();
    virtual void pause();
    virtual void stop();
    virtual void setError();

    // The main window is about to take this transfer's row out of the table
    // and delete the object later: from now on nothing may touch the row's
    // cells or the store, which is being cleared of the row. Stops the
    // reply, the timers and the file; the destructor then writes nothing.
    virtual void retire();

    // Writes the transfer's state to its store row (the store leaves a row
    // alone that holds it already); nothing once the transfer asked to be
    // removed or was retired. The derived classes know their table; their
    // destructors write the row once more.
    virtual void saveRow() {}

    // Row exchange: takes over `items` and rewrites them from this transfer's
    // data (the other transfer takes this one's cells in turn).
    void setRowItems(TransferRowItems* items);
    // Whether this transfer sorts strictly after `other` by table column
    // `column` (0..8); equal values and other columns give false.
    bool isGreaterThan(FileTransfer* other, int column) const;

    // Replaces each of * ? | \ / " : > < by '_', in place.
    static void sanitizeFileName(QString& name);

    // The state cell's picture for a TransferStatus number (a null icon for
    // any other number). The seven pictures are decoded once per process,
    // on first use, and every row shares them; they are released with the
    // application object.
    static QIcon statusIcon(int status);

    // The entry of `list` whose record has exactly this file name and folder
    // (letter case counts), leaving out `except` and any entry whose row is
    // `exceptRow`; null when there is none. One look-up in the index of
    // pairs that every transfer is filed in, whatever the list's length.
    static FileTransfer* findListed(const QList<FileTransfer*>& list, const QString& name, const QString& folder,
                                    const FileTransfer* except = nullptr, int exceptRow = -1);

signals:
    // The end report: (true, fileName) when finished, (false, "") when a
    // running transfer stopped, paused or failed (and in further places).
    void transferEnded(bool successful = false, QString fileName = QString());
    // Asks the main window to remove and delete `transfer` (always this).
    void killMe(FileTransfer* transfer);
    // Asks the main window to show tab `index` (0 downloads, 1 uploads).
    void setCurrentTab(int index);
    // Asks the main window to clear the selection of table `index`.
    void cleanTableSelections(int index);

protected:
    // `table` must already have row info.row; nothing is owned but the file,
    // the icons and the cell record.
    FileTransfer(TransferInfo info, QList<FileTransfer*>* siblings, QTableWidget* table,
                 QObject* parent);

    // The end state: reply released, file closed, FINISHED, 100 %, both size
    // cells show the size, report (true, fileName) when it was RUNNING.
    void setFinished();
    // Stops the row refresh, empties the speed and remaining-time cells and
    // starts a new ten-tick window at the current count.
    void resetSpeedMeter();
    // Closes `reply`, deletes it later and forgets it.
    void releaseReply();
    // Cuts this object's connections to `reply`, aborts it, then releaseReply().
    void abortReply();
    // Cuts this object's connections to `reply`, deletes it later and forgets
    // it; a reply that has ended is neither aborted nor closed.
    void letGoOfReply();

    // Shows record.status's icon and record.errorText in the state cell.
    void showState();
    // Puts `text` into a cell's tooltip so that it always reads as plain text.
    static void setPlainToolTip(QTableWidgetItem* item, const QString& text);
    // The local file: record.filePath followed by record.fileName.
    QString localPath() const;
    // Percentage of record.transferred in record.fileSize, 0 for size 0.
    qint64 progressPercent() const;
    // Shows `percent` in the progress cell (below 0 as 0, above 100 as 100).
    void showPercentage(qint64 percent);

    // Every change of record.fileName or record.filePath is followed by
    // this call, which keeps the transfer findable under its new pair.
    void pairChanged();
    // Another transfer of `siblings` (an entry whose record has another row
    // than this one's) with exactly this record's file name and folder, or
    // null.
    FileTransfer* otherWithSamePair() const;

    TransferInfo record;
    QList<FileTransfer*>* siblings = nullptr;
    QTableWidget* table = nullptr;
    TransferRowItems* rowCells = nullptr;
    QFile* file = nullptr;
    QNetworkReply* reply = nullptr;
    QTimer readTimer;      // the downloader's read pump; setFinished stops it
    QElapsedTimer clock;   // the downloader's time base
    int limitBytesPerSecond = 0;
    qint64 averageSpeed = 0;
    qint64 secondsLeft = 0;
    bool killed = false;   // set with killMe(this): the destructors then write nothing
    QTimer* progressTimer = nullptr;
    qint64 progressSamples[10] = {};
    int sampleIndex = 0;

private slots:
    void updateProgress();

private:
    void fillSamples();
    void leavePairIndex();

    // The pair this transfer is filed under in the index of pairs.
    QString indexedName;
    QString indexedFolder;
    bool inPairIndex = false;
};
