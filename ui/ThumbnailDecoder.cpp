#include "ui/ThumbnailDecoder.h"

#include "ui/ThumbnailCheck.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QThread>

ThumbnailDecoder::ThumbnailDecoder(QObject* parent)
    : QObject(parent)
{
    pool.setMaxThreadCount(Threads);
    // Decoding gives way to the window's own work.
    pool.setThreadPriority(QThread::LowPriority);
}

ThumbnailDecoder::~ThumbnailDecoder()
{
    pool.clear();
    pool.waitForDone();
}

void ThumbnailDecoder::decode(quint64 ticket, const QByteArray& bytes, const QSize& room)
{
    pool.start([this, ticket, bytes, room] {
        QElapsedTimer timer;
        timer.start();
        QImage picture = decodeNow(bytes, room);
        if (timer.elapsed() >= budget.load())
            picture = QImage();
        // Emitted on the pool's thread: receivers on other threads get it
        // queued.
        emit decoded(ticket, picture);
    });
}

void ThumbnailDecoder::dropQueued()
{
    pool.clear();
}

void ThumbnailDecoder::waitForDone()
{
    pool.waitForDone();
}

QImage ThumbnailDecoder::decodeNow(const QByteArray& bytes, const QSize& room)
{
    if (room.isEmpty())
        return QImage();
    const ThumbnailCheck::Result checked = ThumbnailCheck::check(bytes);
    if (!checked.accepted())
        return QImage();

    QBuffer buffer;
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
    // A JPEG is scaled smoothly while it is decoded, which also makes its
    // decoding cheaper; a PNG is decoded whole and scaled after.
    const bool scaledWhileDecoding = checked.format == ThumbnailCheck::Format::Jpeg;
    if (scaledWhileDecoding)
        reader.setScaledSize(fitted);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return QImage();
    // Whatever the header said: what was decoded is the picture checked.
    if (image.size() != (scaledWhileDecoding ? fitted : checked.size))
        return QImage();
    if (!scaledWhileDecoding)
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}
