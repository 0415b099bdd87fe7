#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include <functional>
#include <memory>

// Decodes thumbnails on a small pool of threads, so that no picture can hold
// up the window: the bytes are checked first (ThumbnailCheck), then decoded
// and scaled into a QImage (never a pixmap, which belongs to the GUI thread).
// Each result comes back through the signal `decoded`, queued to receivers
// on other threads.
//
// The check bounds what a decode costs; a decode also stops within a row
// of the picture (ThumbnailReaders) once it is no longer wanted
// (dropPending(), or this object going), so that neither a new page nor a
// quit waits for the decodes of the last one. A result that comes later
// than the budget is dropped (delivered as a null picture).
class ThumbnailDecoder : public QObject
{
    Q_OBJECT

public:
    // Decoding threads of the whole program.
    static constexpr int Threads = 2;
    // A decode that takes this long or longer is not shown: a margin over
    // the slowest decodes the check lets through (the search benchmark
    // prints what each kind of picture takes).
    static constexpr int DefaultBudgetMs = 3000;

    // What a decoding thread runs for each picture: decodeNow, or in tests
    // a decode of their own.
    using DecodeFunction =
        std::function<QImage(const QByteArray& bytes, const QSize& room, const std::function<bool()>& stopped)>;

    explicit ThumbnailDecoder(QObject* parent = nullptr, DecodeFunction decodeFunction = DecodeFunction());
    // Drops the waiting decodes and tells the running ones to stop, without
    // waiting for them: no result comes for any. (The threads end with the
    // application object.)
    ~ThumbnailDecoder() override;

    // Checks and decodes `bytes` on a decoding thread, scaled to fit into
    // `room`; `decoded(ticket, ...)` follows once, unless dropPending() or
    // the destructor comes first.
    void decode(quint64 ticket, const QByteArray& bytes, const QSize& room);
    // The decodes asked for so far are dropped: the waiting ones do not
    // start, the running ones stop within a row; no result comes for them.
    void dropPending();
    // Blocks until the decodes asked for have ended; their results are then
    // queued.
    void waitForDone();
    // Blocks until no decode of any decoder runs or waits, those of
    // decoders that went included (as the application object's end does).
    static void waitForAllDecodes();

    int budgetMs() const;
    void setBudgetMs(int ms);

    // The same work on the calling thread: the picture the bytes give,
    // scaled to fit into `room`, or a null picture when the check refuses
    // them, the decoder fails, the decoded picture is not the one the
    // header announced, or `stopped` (asked now and then) says so.
    static QImage decodeNow(const QByteArray& bytes, const QSize& room,
                            const std::function<bool()>& stopped = std::function<bool()>());

signals:
    // `picture` is null when the bytes gave none or came too late. A direct
    // connection runs on a decoding thread, while this object cannot go; it
    // must not call this object.
    void decoded(quint64 ticket, const QImage& picture);

private:
    // What the decodes share with this object, and keep while they run
    // after it went.
    struct Shared;
    std::shared_ptr<Shared> shared;
};
