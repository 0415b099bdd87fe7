#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

#include <atomic>

// Decodes thumbnails on a small pool of threads of its own, so that no
// picture can hold up the window: the bytes are checked first
// (ThumbnailCheck), then decoded and scaled into a QImage (never a pixmap,
// which belongs to the GUI thread). Each result comes back through the
// queued signal `decoded`, on the thread this object lives in.
//
// A decode cannot be stopped once the decoder runs; the check bounds its
// work instead, and a result that comes later than the budget is dropped
// (delivered as a null picture).
class ThumbnailDecoder : public QObject
{
    Q_OBJECT

public:
    static constexpr int Threads = 2;
    // A decode that takes this long or longer is not shown. The check keeps
    // the pictures it lets through within it: the largest decode in a tenth
    // of a second, the slowest (2 MiB of PNG pixel data that inflate to
    // 2 GiB) in about two seconds.
    static constexpr int DefaultBudgetMs = 3000;

    explicit ThumbnailDecoder(QObject* parent = nullptr);
    // Drops the decodes that have not started and waits for the running
    // ones, which the check keeps short, so that none outlives this object.
    ~ThumbnailDecoder() override;

    // Checks and decodes `bytes` on a thread of the pool, scaled to fit into
    // `room`; `decoded(ticket, ...)` follows once, unless dropQueued() comes
    // first.
    void decode(quint64 ticket, const QByteArray& bytes, const QSize& room);
    // The decodes that have not started are dropped: no result comes for
    // them. Running ones still deliver theirs.
    void dropQueued();
    // Blocks until no decode runs or waits; their results are then queued.
    void waitForDone();

    int budgetMs() const { return budget.load(); }
    void setBudgetMs(int ms) { budget.store(ms); }

    // The same work on the calling thread: the picture the bytes give,
    // scaled to fit into `room`, or a null picture when the check refuses
    // them, the decoder fails, or the decoded picture is not the one the
    // header announced.
    static QImage decodeNow(const QByteArray& bytes, const QSize& room);

signals:
    // `picture` is null when the bytes gave none or came too late.
    void decoded(quint64 ticket, const QImage& picture);

private:
    QThreadPool pool;
    std::atomic<int> budget{DefaultBudgetMs};
};
