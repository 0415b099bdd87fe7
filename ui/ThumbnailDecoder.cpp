#include "ui/ThumbnailDecoder.h"

#include "ui/PictureLimits.h"
#include "ui/ThumbnailCheck.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <vector>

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
// told to stop, and a stopped one ends at its next read.
QThreadPool* decodingThreads()
{
    static QPointer<QThreadPool> pool;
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

// The picture's bytes, which fail to read once the decode is no longer
// wanted: the decoder then gives up (a PNG decoder says "Read Error") or
// ends the picture where it is.
class StoppableBuffer : public QBuffer
{
public:
    explicit StoppableBuffer(std::function<bool()> stopped)
        : stopped(std::move(stopped))
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (isStopped(stopped))
            return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    std::function<bool()> stopped;
};

// `image` reduced by `factor` in both directions, each pixel the average of
// a block of factor x factor pixels (fewer at the right and bottom edges),
// in 32 bits a pixel, premultiplied where there is alpha. Converts a band of
// `factor` rows at a time, never the whole picture.
QImage reducedByBlocks(const QImage& image, int factor, const std::function<bool()>& stopped)
{
    const QImage::Format work =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const int width = image.width();
    const int height = image.height();
    QImage reduced((width + factor - 1) / factor, (height + factor - 1) / factor, work);
    if (reduced.isNull())
        return QImage();
    std::vector<quint32> sums(size_t(reduced.width()) * 4);
    for (int row = 0; row < reduced.height(); ++row) {
        if (isStopped(stopped))
            return QImage();
        const int top = row * factor;
        const int rows = qMin(factor, height - top);
        const QImage band = image.copy(0, top, width, rows).convertToFormat(work);
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = 0; y < rows; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(band.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                quint32* sum = &sums[size_t(x / factor) * 4];
                sum[0] += quint32(qAlpha(line[x]));
                sum[1] += quint32(qRed(line[x]));
                sum[2] += quint32(qGreen(line[x]));
                sum[3] += quint32(qBlue(line[x]));
            }
        }
        QRgb* out = reinterpret_cast<QRgb*>(reduced.scanLine(row));
        for (int column = 0; column < reduced.width(); ++column) {
            const quint32 count = quint32(rows) * quint32(qMin(factor, width - column * factor));
            const quint32* sum = &sums[size_t(column) * 4];
            const auto average = [count](quint32 value) { return int((value + count / 2) / count); };
            out[column] = qRgba(average(sum[1]), average(sum[2]), average(sum[3]), average(sum[0]));
        }
    }
    return reduced;
}

// `image` scaled smoothly to `fitted`. The smooth scaling works on 32 or 64
// bits a pixel, premultiplied; it converts a picture in any other format
// into a copy of the whole picture, up to 32 times its size (one bit a
// pixel), which could take several times the picture's memory limit. So:
// a picture with alpha in 32 or 64 bits is premultiplied in its own memory
// (it has no other owner); a picture in another format whose copy would
// not fit in the limit is first reduced by whole blocks of pixels, a band
// of rows at a time, to twice the fitted size or more.
QImage scaledToFit(QImage image, const QSize& fitted, const std::function<bool()>& stopped)
{
    switch (image.format()) {
    case QImage::Format_ARGB32:
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
        break;
    case QImage::Format_RGBA8888:
        image.convertTo(QImage::Format_RGBA8888_Premultiplied);
        break;
    case QImage::Format_RGBA64:
        image.convertTo(QImage::Format_RGBA64_Premultiplied);
        break;
    default:
        break;
    }
    bool convertedWhole = true;
    int bytesPerPixel = 4;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        convertedWhole = false;
        break;
    case QImage::Format_Grayscale16:
        bytesPerPixel = 8;
        break;
    default:
        break;
    }
    const qint64 limit = qint64(PictureLimits::AllocationLimitMiB) * 1024 * 1024;
    const qint64 copy = qint64(image.width()) * image.height() * bytesPerPixel;
    if (convertedWhole && image.sizeInBytes() + copy > limit) {
        const int factor = qMax(1, qMin(image.width() / (2 * fitted.width()), image.height() / (2 * fitted.height())));
        image = reducedByBlocks(image, factor, stopped);
        if (image.isNull())
            return QImage();
    }
    return image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
    QMutexLocker locker(&shared->mutex);
    shared->owner = nullptr;
    // Wakes a waitForDone() of no one: nothing is delivered any more.
    shared->idle.wakeAll();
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

    StoppableBuffer buffer(stopped);
    buffer.setData(checked.picture);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    // Only the decoder of the format checked, never one guessed from the
    // content.
    QImageReader reader(&buffer, ThumbnailCheck::readerFormat(checked.format));
    reader.setAutoDetectImageFormat(false);
    if (reader.size() != checked.size)
        return QImage();

    const QSize fitted = checked.size.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // A JPEG is decoded at the scale of the tile (or the next larger one
    // the decoder has) and scaled smoothly while it is decoded, which keeps
    // its memory and its time small; a PNG is decoded whole and scaled after.
    const bool scaledWhileDecoding = checked.format == ThumbnailCheck::Format::Jpeg;
    if (scaledWhileDecoding)
        reader.setScaledSize(fitted);
    QImage image;
    if (!reader.read(&image) || image.isNull() || isStopped(stopped))
        return QImage();
    // Whatever the header said: what was decoded is the picture checked.
    if (image.size() != (scaledWhileDecoding ? fitted : checked.size))
        return QImage();
    if (!scaledWhileDecoding)
        image = scaledToFit(std::move(image), fitted, stopped);
    return image;
}
