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

const QString BadgeStyle = QStringLiteral("background-color: #000000; color: #ffffff;");

QLabel* badge(const QString& text, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setStyleSheet(BadgeStyle);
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

// `bytes` as a picture, or a null pixmap when they are none or too large.
QPixmap decode(const QByteArray& bytes)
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
    if (tooLarge(reader.size()))
        return QPixmap();
    QImage image;
    if (!reader.read(&image) || image.isNull() || tooLarge(image.size()))
        return QPixmap();
    return QPixmap::fromImage(image, Qt::PreferDither | Qt::DiffuseAlphaDither);
}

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
    frame->setStyleSheet(QStringLiteral("background-color: transparent; color: #7d95c2;"));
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
    nameLabel->setStyleSheet(QStringLiteral("background-color: #ffffff; color: #000000; padding-bottom: 1px; "
                                            "padding-left: 1px; padding-right: 1px; padding-top: 0px;"));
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
    const QPixmap decoded = bytes.isEmpty() ? QPixmap() : decode(bytes);
    if (decoded.isNull() || room.isEmpty()) {
        picture = room.isEmpty() ? QPixmap() : unknownPicture(room);
        return false;
    }
    picture = decoded.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return true;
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
