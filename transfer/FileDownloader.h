#pragma once

#include "transfer/FileTransfer.h"

#include <QNetworkReply>
#include <QTimer>

// The transfer object of one download row. It turns a link into a local file:
// it asks the web API for the file information (name, size, direct link) when
// the record lacks it, keeps two downloads of the list from sharing a name and
// folder, asks what to do when the file already exists or a partial file does
// not match its record, sends the GET of the direct link with the login cookie
// (and a byte range when resuming), moves the bytes into the file under the
// speed limit, re-queues a stalled download and keeps its store row current.
//
// How long the file is, and whether an answer arrived whole, is what the
// answer itself announces (the length of a 200, the total of a 206's range):
// the size in the file information is a rounded figure. A 416 whose range
// says the file is exactly as long as the bytes on disk means it is whole.
//
// Only bytes that belong where the file ends are written: a 200 to a fresh
// request, or a 206 whose Content-Range starts at the requested offset. A 200
// to a ranged request starts the file again from byte 0; a 206 that starts
// elsewhere is refused and the download starts again from byte 0. Any other
// status fails the download, and its body never reaches the file; so does an
// answer in a coding other than identity (the request asks for that alone).
// A run that ends before its first byte leaves no empty file behind (a file
// of 0 bytes is made when its download finishes), and an empty file found at
// the path of a download that has nothing yet, as an abrupt end leaves one,
// is taken as its own without a question (a regular file of one name only).
//
// The GET goes over a socket of its own (HttpGetReply), whose read buffer is
// the reply's: when the connection ends early, every byte that arrived is
// still read and written before the download goes back to the queue.
//
// With a speed limit the pacing is TCP's own: the reply buffers one step
// (LimitedReadBuffer, or one second at the limit when that is less), so the
// socket stops being read and the kernel's receive window holds the server
// back. The limit is a bucket of share that fills at the
// limit from the start of the run and never holds more than half a second's
// worth; every byte that reaches the file takes its share from it, so no
// second moves more than 1.5 times the limit, however late a wake comes. A
// pump that wakes as seldom as the limit allows (every 200 ms at high limits,
// 400 ms at low ones) moves what the bucket holds in steps, the next one as
// soon as the reply has refilled. The first bytes of an answer move as they
// come, and once the share for the rest of the answer comes before the next
// wake the pump wakes when it does, so a file takes its time at the limit and
// no part of an interval more. A new share counts from the moment it is handed and
// leaves the pump's wakes as they are; the share it has already changes
// nothing. Without a limit the reply buffer is bounded to a few steps and is
// drained as data arrive, so memory stays flat and the rate is that of the
// network. Only a running download holds a read block; every way out of
// RUNNING lets go of it.
//
// Every question is asked while the download is in ERROR; the object may be
// deleted (or its state changed) while a box is open, and it checks both
// before it acts on the answer.
class FileDownloader : public FileTransfer
{
    Q_OBJECT

public:
    // The reply's read buffer while no limit is set.
    static constexpr qint64 UnlimitedReadBuffer = 1024 * 1024;
    // The reply's read buffer under a limit (at most), and the largest piece
    // moved to the file in one write: large enough that a limited download
    // wakes seldom (every 400 ms at 1 MiB/s), small enough that the reads of
    // the socket stay small (a buffer of megabytes, as a second at 10 MiB/s
    // is, would read megabytes at a time into fresh memory, a page fault
    // every few KiB).
    static constexpr qint64 LimitedReadBuffer = 512 * 1024;

    FileDownloader(TransferInfo info, QList<FileTransfer*>* siblings, QTableWidget* table,
                   QObject* parent = nullptr);
    ~FileDownloader() override;

    // Called once after the main window has connected the signals and handed
    // the speed limit: fetches the file information when it is incomplete,
    // else runs the duplicate test and makes sure the store has the row.
    // `stored`: the record was read from the store, which holds its row
    // already; that row is kept, and moved to the new name when the file
    // information or the duplicate test gives the download another one.
    void initialize(bool stored = false);
    // true when the file information is known (hasFileInfo); otherwise the
    // download turns CREATING, the file-information request goes out and
    // false comes back.
    bool requestFileInfo();
    // The direct link, the name and a size (0 for an empty file) are known.
    bool hasFileInfo() const;
    // The duplicate test (asking to rename); true when this download still
    // shares its name and folder with another one of the list.
    bool resolveDuplicate();
    // The scheduler's verdict for a queued download that the credit does not cover.
    void setInsufficientCredit();

    void setSpeedLimit(int bytesPerSecond) override;
    void start() override;
    void setReady() override;
    void pause() override;
    void stop() override;
    void setError() override;
    void retire() override;
    void saveRow() override;

    // Test seam: the interval (ms) of the read pump (default 200) for
    // downloads started from now on; a value of 0 or less restores the
    // default. (The stall check's is the base's; the running download's store
    // row is also written at every stall check.)
    static void setPumpInterval(int ms);
    static int pumpInterval();

    // The pump's interval at a limit of `bytesPerSecond`: long enough for the
    // limit to fill about one read buffer, from the pump interval up to twice
    // it (the bucket holds two and a half intervals, so a wake a little late
    // loses nothing).
    static int pumpIntervalAt(int bytesPerSecond);
    // The bytes this download holds for moving data: its read block and what
    // its reply has buffered. 0 whenever it is not running.
    qint64 heldBufferBytes() const;

private slots:
    void readBytes();
    void checkDownloadTimeout();
    void downloadError(QNetworkReply::NetworkError code);
    void fileAttributesResponse();
    void updateDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void checkResponseHead();
    void drainReply();

private:
    // How a question ended: still in the state it was asked in, or overtaken
    // (the object gone or its state changed while the box was open).
    enum class Outcome { Resolved, Duplicate, Abandoned };

    Outcome resolveDuplicates();
    // The duplicate test where a download is set up or started: true when it
    // goes on; false when it stops here, because it was deleted or its state
    // changed during a question, or because it remains a duplicate (then it
    // is marked killed and asks to be removed).
    bool passDuplicateTest();
    // Makes the store hold this download under its pair once the file
    // information is complete and the duplicate test passed: inserts the
    // row, or moves the row the store held for it to the new pair.
    void storeUnderPair();
    qint64 sizeOnDisk() const;
    // An empty file at the path while nothing has been transferred: a
    // regular file of one name, no symbolic link.
    bool isEmptyLeftover() const;
    void takeChosenPath(const QString& chosen);
    void showProgress();
    bool isWebLink() const;
    void failUnknownLink();
    // A start that cannot go on: ERROR with `errorText`, a box with `message`,
    // then the end report (unless the object went while the box was open).
    void failStart(const QString& errorText, const QString& message);
    void sendDownloadRequest();
    // Whether the limit paces the bytes (a limit so low that a pump tick of
    // the default interval would grant nothing counts as none).
    bool paced() const;
    // The reply's read buffer: at a limit a step, and a second's worth at
    // most; without one UnlimitedReadBuffer.
    qint64 readBufferSize() const;
    // Adds the share of the time since the last fill to the bucket, up to
    // what it holds at most.
    void fillGrant();
    // The most share the bucket holds: half a second at the limit.
    qint64 grantCap() const;
    // Moves what the pump has granted and the reply holds.
    void moveGranted();
    // The bytes still to move before the answer ends: what the reply holds
    // once it has ended, else up to the end it announced; -1 unknown.
    qint64 restOfAnswer() const;
    // Milliseconds to the pump's next wake: the interval at the limit, or
    // sooner when the share covers the rest of the answer before then.
    int nextPumpWake() const;
    // Brings the pump's next wake forward to the moment the share covers
    // the rest of the answer, once that comes before the next wake.
    void wakeForTheRest();
    // Handles the end of an answer that arrived whole at a limit once the
    // pump has moved the last of its bytes.
    void finishIfDrained();
    // Stops the stall check and the read pump and lets go of the read block:
    // the end of a run, whatever ends it.
    void endRun();
    // Stops the timers and the reply, then closeAtDiskSize().
    void haltTransfer();
    // Closes the file and takes the count, and the offset the next attempt
    // goes on from, from the bytes the file holds; a file that holds none is
    // removed.
    void closeAtDiskSize();
    bool restartFromZero(bool newRequest);
    // The current answer's body goes into the file; the row is written.
    void acceptBody();
    // An answer's figure for the whole file replaces the record's size.
    void takeAnnouncedSize(qint64 total);
    // After an answer that arrived whole but ended before the file's end:
    // asks for the rest at once; false when that is not the case.
    bool askForTheRest();
    // Checks the current reply's status line if that has not been done yet;
    // false when there is no reply (also when the check has ended it).
    bool headCheckedReply();
    // Moves up to `atMost` bytes (-1: all) from the reply into the file;
    // false when a write failed (the download has stopped then).
    bool moveToFile(qint64 atMost);
    bool writeToFile(const char* data, qint64 size);
    void writeFailed();
    void finishDownload();
    // Creates the (empty) file of a finished download of 0 bytes; false when
    // that failed (the download has stopped then).
    bool makeEmptyFile();
    void failUnexpected(int code, int httpStatus);
    void raiseConnectionError(QNetworkReply::NetworkError code);

    qint64 startOffset = 0;
    qint64 lastCheckTime = 0;
    qint64 lastCheckBytes = -1;
    QTimer timeoutTimer;
    // The share the pump may move now, in thousandths of a byte (the limit's
    // bytes per second times milliseconds), filled up to the clock's grantedAt.
    qint64 grantMilli = 0;
    qint64 grantedAt = 0;

    // The current reply: the offset its request asked for, whether its status
    // line has been checked, and whether its body goes into the file.
    qint64 requestedOffset = 0;
    bool headChecked = false;
    bool bodyAccepted = false;
    bool refusedRange = false;
    qint64 answerEnd = -1;   // the offset after the answer's last byte, as it announced; -1 unknown
    qint64 answerTotal = -1; // the file's size as the answer announced it; -1 unknown
    bool bytesStored = false; // the row was written since the answer's first bytes
    bool answerArrived = false; // at a limit: the answer has ended, the pump still moves what the reply holds
    bool answerStarted = false; // at a limit: the answer's first bytes have come
    QByteArray block;

    // The pair under which the store holds this download's row from before
    // (a stored row) until its file information is complete; rowStored is
    // false for a download the store has no row for yet.
    bool rowStored = false;
    QString storedName;
    QString storedFolder;
};
