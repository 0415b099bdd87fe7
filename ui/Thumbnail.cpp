#include "ui/Thumbnail.h"

#include "transfer/Formatting.h"

#include <QBuffer>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmapCache>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QLabel* badge(const QString& text, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("thumbnailBadge"));
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(alignment);
    return label;
}

// The unknown picture scaled into `room`, made once per size (the cache
// goes with the application object, as pixmaps must).
QPixmap unknownPicture(const QSize& room)
{
    const QString key =
        QStringLiteral("brivantel-thumbnail-unknown-%1x%2").arg(room.width()).arg(room.height());
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap.load(QStringLiteral(":/unknown"));
        if (!pixmap.isNull())
            pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// `bytes` as a picture scaled to fit into `room`, or a null pixmap when they
// are none or too large.
QPixmap decode(const QByteArray& bytes, const QSize& room)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QPixmap();
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Enough for the largest picture let through, in 32 bits a pixel.
    reader.setAllocationLimit(int(qint64(Thumbnail::MaxPictureSide) * Thumbnail::MaxPictureSide * 4 / (1024 * 1024)));
    const auto tooLarge = [](const QSize& size) {
        return size.width() > Thumbnail::MaxPictureSide || size.height() > Thumbnail::MaxPictureSide;
    };
    // The size from the header, before anything is decoded (not every
    // format tells it; those are checked after decoding, within the limit).
    const QSize size = reader.size();
    if (tooLarge(size))
        return QPixmap();
    const bool sizeKnown = size.isValid() && !size.isEmpty();
    // Scaled smoothly to fit the tile, while decoding where the format can
    // (JPEG), right after it otherwise.
    if (sizeKnown)
        reader.setScaledSize(size.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return QPixmap();
    if (!sizeKnown) {
        if (tooLarge(image.size()))
            return QPixmap();
        image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return QPixmap::fromImage(image, Qt::PreferDither | Qt::DiffuseAlphaDither);
}

}

QString Thumbnail::styleSheetRules()
{
    // The frame's colour reaches the widgets inside it, as a sheet of its
    // own would; the labels set theirs.
    return QStringLiteral(
        "QFrame#thumbnailFrame, QFrame#thumbnailFrame * { background-color: transparent; color: #7d95c2; }"
        "QLabel#thumbnailBadge { background-color: #000000; color: #ffffff; }"
        "QLabel#thumbnailName { background-color: #ffffff; color: #000000; padding-bottom: 1px; "
        "padding-left: 1px; padding-right: 1px; padding-top: 0px; }");
}

Thumbnail::Thumbnail(int duration, qint64 size, const QString& name, const QSize& tileSize, QWidget* parent)
    : QWidget(parent)
    , tileSize(tileSize)
{
    // Names come from the service: shown as plain text, never as markup.
    setToolTip(QStringLiteral("<p style=\"white-space:pre-wrap\">") + name.toHtmlEscaped() + QStringLiteral("</p>"));
    setContentsMargins(5, 5, 5, 10);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setObjectName(QStringLiteral("thumbnailFrame"));
    grid->addWidget(frame, 0, 0);

    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* badges = new QHBoxLayout;
    badges->setContentsMargins(0, 0, 0, 0);
    if (duration > 0)
        badges->addWidget(badge(formatTime(duration), Qt::AlignLeft | Qt::AlignTop, this), 0,
                          Qt::AlignLeft | Qt::AlignTop);
    badges->addWidget(badge(formatSize(size, 1), Qt::AlignRight | Qt::AlignTop, this), 0,
                      Qt::AlignRight | Qt::AlignTop);
    column->addLayout(badges);
    column->addItem(new QSpacerItem(40, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* nameLabel = new QLabel(this);
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setText(name);
    nameLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    nameLabel->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    nameLabel->setWordWrap(true);
    nameLabel->setObjectName(QStringLiteral("thumbnailName"));
    nameLabel->setMinimumWidth(tileSize.width() - 12);
    column->addWidget(nameLabel, 0, Qt::AlignHCenter | Qt::AlignTop);
}

Thumbnail::~Thumbnail()
{
    // The reply's handling must not reach a tile on its way out: its
    // connections to this tile are cut before it is aborted.
    if (QNetworkReply* pending = reply) {
        reply = nullptr;
        disconnect(pending, nullptr, this, nullptr);
        pending->abort();
        pending->deleteLater();
    }
}

bool Thumbnail::setPicture(const QByteArray& bytes)
{
    const QSize room(tileSize.width() - 10, tileSize.height() - 15);
    if (room.isEmpty()) {
        picture = QPixmap();
        return false;
    }
    const QPixmap decoded = bytes.isEmpty() ? QPixmap() : decode(bytes, room);
    picture = decoded.isNull() ? unknownPicture(room) : decoded;
    return !decoded.isNull();
}

QPoint Thumbnail::pictureOrigin() const
{
    return QPoint((tileSize.width() - picture.width()) / 2, 5);
}

void Thumbnail::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.drawPixmap(pictureOrigin(), picture);
    }
    QWidget::paintEvent(event);
}
