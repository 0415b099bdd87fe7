#include "ui/ThumbnailDecoder.h"

#include "ui/PictureLimits.h"
#include "ui/ThumbnailCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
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

// The picture's bytes, which end once the decode is no longer wanted. A
// PNG decoder fails to read them then and gives up at once ("Read Error").
// A JPEG decoder would take the end of its bytes for the end of the
// picture and still put out the whole of it, which for a large progressive
// picture is most of its work: it is given a second start of a picture
// instead, at which it gives up ("two SOI markers"). Not a QBuffer: the
// JPEG decoder would take a buffer's bytes all at once, without reading.
// Opened unbuffered, so that every read of the decoder asks.
class StoppableReader : public QIODevice
{
public:
    // At most `piece` bytes a read; `whenStopped` is what a read gives once
    // stopped (nothing: the read fails).
    StoppableReader(const QByteArray& bytes, qint64 piece, const QByteArray& whenStopped,
                    std::function<bool()> stopped)
        : bytes(bytes)
        , piece(piece)
        , whenStopped(whenStopped)
        , stopped(std::move(stopped))
    {
    }

    qint64 size() const override { return bytes.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (isStopped(stopped)) {
            const qint64 count = qMin(maxSize, qint64(whenStopped.size()));
            if (count <= 0)
                return -1;
            memcpy(data, whenStopped.constData(), size_t(count));
            return count;
        }
        const qint64 count = qMin(qMin(maxSize, piece), qint64(bytes.size()) - pos());
        if (count <= 0)
            return 0;
        memcpy(data, bytes.constData() + pos(), size_t(count));
        return count;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray bytes;
    const qint64 piece;
    const QByteArray whenStopped;
    std::function<bool()> stopped;
};

// `png` (as the check let it through) with its image data in IDAT chunks
// of at most `piece` bytes: the PNG decoder reads a chunk's data in pieces
// of its own size (8 KiB) and inflates each before it reads again, and 8
// KiB of image data can inflate to 8 MiB; in small chunks it reads, and can
// be stopped, every few rows.
QByteArray withSmallImageChunks(const QByteArray& png, qint64 piece)
{
    const char* data = png.constData();
    const qint64 total = png.size();
    QByteArray out = png.left(8);
    out.reserve(png.size() + png.size() / piece * 12 + 12);
    qint64 at = 8;
    while (total - at >= 12) {
        const qint64 length = qFromBigEndian<quint32>(data + at);
        const qint64 next = at + 12 + length;
        if (next > total)
            break;
        if (qstrncmp(data + at + 4, "IDAT", 4) != 0 || length <= piece) {
            out.append(data + at, int(next - at));
        } else {
            for (qint64 from = 0; from < length; from += piece) {
                const qint64 size = qMin(piece, length - from);
                char header[8];
                qToBigEndian<quint32>(quint32(size), header);
                memcpy(header + 4, "IDAT", 4);
                uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header + 4), 4);
                crc = crc32(crc, reinterpret_cast<const Bytef*>(data + at + 8 + from), uInt(size));
                char trailer[4];
                qToBigEndian<quint32>(quint32(crc), trailer);
                out.append(header, 8);
                out.append(data + at + 8 + from, int(size));
                out.append(trailer, 4);
            }
        }
        at = next;
    }
    return out;
}

// Premultiplies a picture with alpha in its own memory (it has no other
// owner), a band of rows at a time, so that the decode can stop between
// bands. Returns false when stopped.
template <typename Pixel>
bool premultiplied(QImage& image, QImage::Format to, const std::function<bool()>& stopped)
{
    constexpr int Band = 128;
    for (int top = 0; top < image.height(); top += Band) {
        if (isStopped(stopped))
            return false;
        const int width = image.width();
        for (int y = top; y < qMin(top + Band, image.height()); ++y) {
            Pixel* line = reinterpret_cast<Pixel*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = qPremultiply(line[x]);
        }
    }
    image.reinterpretAsFormat(to);
    return true;
}

// `image` reduced to `size`, each pixel the average of the block of pixels
// it covers (blocks differ in width or height by a pixel at most), in 32
// bits a pixel, premultiplied where there is alpha. Converts a band of rows
// at a time, never the whole picture.
QImage reducedByBlocks(const QImage& image, const QSize& size, const std::function<bool()>& stopped)
{
    const QImage::Format work =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const int width = image.width();
    const int height = image.height();
    QImage reduced(size, work);
    if (reduced.isNull())
        return QImage();
    // The block column of each column of the picture, and each block's width.
    std::vector<int> blockOf(size_t(width), 0);
    std::vector<quint32> blockWidth(size_t(size.width()), 0);
    for (int x = 0; x < width; ++x) {
        blockOf[size_t(x)] = int(qint64(x) * size.width() / width);
        ++blockWidth[size_t(blockOf[size_t(x)])];
    }
    std::vector<quint32> sums(size_t(size.width()) * 4);
    int top = 0;
    for (int row = 0; row < size.height(); ++row) {
        if (isStopped(stopped))
            return QImage();
        // The rows whose block row is `row`.
        int bottom = top;
        while (bottom < height && qint64(bottom) * size.height() / height == row)
            ++bottom;
        const int rows = bottom - top;
        const QImage band = image.copy(0, top, width, rows).convertToFormat(work);
        top = bottom;
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = 0; y < rows; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(band.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                quint32* sum = &sums[size_t(blockOf[size_t(x)]) * 4];
                sum[0] += quint32(qAlpha(line[x]));
                sum[1] += quint32(qRed(line[x]));
                sum[2] += quint32(qGreen(line[x]));
                sum[3] += quint32(qBlue(line[x]));
            }
        }
        QRgb* out = reinterpret_cast<QRgb*>(reduced.scanLine(row));
        for (int column = 0; column < size.width(); ++column) {
            const quint32 count = qMax(quint32(1), quint32(rows) * blockWidth[size_t(column)]);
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
// a picture with alpha in 32 or 64 bits is premultiplied in its own memory;
// a picture in another format whose copy would not fit in the limit is
// first reduced by blocks of pixels, a band of rows at a time, to twice
// the fitted size.
QImage scaledToFit(QImage image, const QSize& fitted, const std::function<bool()>& stopped)
{
    bool going = true;
    if (image.format() == QImage::Format_ARGB32)
        going = premultiplied<QRgb>(image, QImage::Format_ARGB32_Premultiplied, stopped);
    else if (image.format() == QImage::Format_RGBA64)
        going = premultiplied<QRgba64>(image, QImage::Format_RGBA64_Premultiplied, stopped);
    if (!going)
        return QImage();
    bool convertedWhole = true;
    int bytesPerPixel = 4;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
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
        image = reducedByBlocks(image, (fitted * 2).boundedTo(image.size()), stopped);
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

    // The decoders read often, so that a stop takes soon: a PNG decoder is
    // given its image data in chunks of 1 KiB (it must get whole what it
    // asks for), so it reads every few rows; a JPEG decoder a few bytes at a
    // time, so that it reads between scans (ten bytes each, at the least),
    // each a pass over the whole picture. (A JPEG decoder still ends the
    // scan it is in before it gives up.)
    const bool png = checked.format == ThumbnailCheck::Format::Png;
    StoppableReader buffer(png ? withSmallImageChunks(checked.picture, 1024) : checked.picture,
                           png ? std::numeric_limits<qint64>::max() : 32,
                           png ? QByteArray() : QByteArrayLiteral("\xFF\xD8"), stopped);
    if (!buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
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
