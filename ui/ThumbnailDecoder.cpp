#include "ui/ThumbnailDecoder.h"

#include "ui/ThumbnailCheck.h"
#include "ui/ThumbnailReaders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>

struct ThumbnailDecoder::Shared
{
    // Bumped to stop every decode asked for before.
    std::atomic<quint64> generation{0};
    std::atomic<int> budget{DefaultBudgetMs};
    DecodeFunction decode;
    // Guards `owner` (null once it went) and `running`.
    QMutex mutex;
    QWaitCondition idle;
    ThumbnailDecoder* owner = nullptr;
    int running = 0;
};

namespace {

// The decoding threads, shared by every decoder. They belong to the
// application object, whose end waits for them: by then every decode was
// told to stop, and a stopped one ends within a row of its picture.
QThreadPool* decodingThreads()
{
    static QMutex guard;
    static QPointer<QThreadPool> pool;
    QMutexLocker locker(&guard);
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(ThumbnailDecoder::Threads);
        // Decoding gives way to the window's own work.
        pool->setThreadPriority(QThread::LowPriority);
    }
    return pool;
}

bool isStopped(const std::function<bool()>& stopped)
{
    return stopped && stopped();
}

}

ThumbnailDecoder::ThumbnailDecoder(QObject* parent, DecodeFunction decodeFunction)
    : QObject(parent)
    , shared(std::make_shared<Shared>())
{
    shared->owner = this;
    shared->decode = decodeFunction ? std::move(decodeFunction) : DecodeFunction(&ThumbnailDecoder::decodeNow);
}

ThumbnailDecoder::~ThumbnailDecoder()
{
    ++shared->generation;
    // A decode that is delivering its result holds the lock: it is done
    // with this object once the lock is had.
    QMutexLocker locker(&shared->mutex);
    shared->owner = nullptr;
}

void ThumbnailDecoder::decode(quint64 ticket, const QByteArray& bytes, const QSize& room)
{
    const std::shared_ptr<Shared> state = shared;
    const quint64 generation = state->generation.load();
    {
        QMutexLocker locker(&state->mutex);
        ++state->running;
    }
    decodingThreads()->start([state, generation, ticket, bytes, room] {
        const auto stopped = [&state, generation] { return state->generation.load() != generation; };
        QImage picture;
        if (!stopped()) {
            QElapsedTimer timer;
            timer.start();
            picture = state->decode(bytes, room, stopped);
            if (timer.elapsed() >= state->budget.load())
                picture = QImage();
        }
        // Under the lock the owner cannot go; emitted on this thread,
        // receivers on other threads get it queued.
        QMutexLocker locker(&state->mutex);
        if (state->owner && !stopped())
            emit state->owner->decoded(ticket, picture);
        if (--state->running == 0)
            state->idle.wakeAll();
    });
}

void ThumbnailDecoder::dropPending()
{
    ++shared->generation;
}

void ThumbnailDecoder::waitForDone()
{
    QMutexLocker locker(&shared->mutex);
    while (shared->running > 0)
        shared->idle.wait(&shared->mutex);
}

void ThumbnailDecoder::waitForAllDecodes()
{
    decodingThreads()->waitForDone();
}

int ThumbnailDecoder::budgetMs() const
{
    return shared->budget.load();
}

void ThumbnailDecoder::setBudgetMs(int ms)
{
    shared->budget.store(ms);
}

QImage ThumbnailDecoder::decodeNow(const QByteArray& bytes, const QSize& room, const std::function<bool()>& stopped)
{
    if (room.isEmpty())
        return QImage();
    const ThumbnailCheck::Result checked = ThumbnailCheck::check(bytes, stopped);
    if (!checked.accepted() || isStopped(stopped))
        return QImage();
    const QSize fitted = checked.size.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Only the decoder of the format checked, never one guessed from the
    // content.
    QImage image = checked.format == ThumbnailCheck::Format::Jpeg
                       ? ThumbnailReaders::jpeg(checked.picture, checked.size, fitted, stopped)
                       : ThumbnailReaders::png(checked.picture, checked.size, fitted, stopped);
    if (image.isNull() || image.size() != fitted || isStopped(stopped))
        return QImage();
    return image;
}
