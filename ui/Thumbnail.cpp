#include "ui/Thumbnail.h"

#include "transfer/Formatting.h"
#include "ui/ThumbnailDecoder.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmapCache>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

namespace {

const QColor FrameColour(0x7d, 0x95, 0xc2);
const QColor BadgeBackground(Qt::black);
const QColor BadgeText(Qt::white);
const QColor NameBackground(Qt::white);
const QColor NameText(Qt::black);

// The name's box: the text keeps 1 pixel from its sides and bottom.
const QMargins NamePadding(1, 0, 1, 1);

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

QFont nameFont(const QFont& tileFont)
{
    return QFont(QStringLiteral("Segoe UI"), 10).resolve(tileFont);
}

// A badge in the top row: black with white text, as wide as its text.
// Returns its height.
int drawBadge(QPainter& painter, const QRect& row, const QString& text, Qt::Alignment side)
{
    const int flags = int(side | Qt::AlignTop);
    const QSize size = QFontMetrics(painter.font()).boundingRect(QRect(0, 0, 2000, 2000), flags, text).size();
    QRect box(row.topLeft(), size);
    if (side & Qt::AlignRight)
        box.moveRight(row.right());
    painter.fillRect(box, BadgeBackground);
    painter.setPen(BadgeText);
    painter.drawText(box, flags, text);
    return size.height();
}

}

Thumbnail::Thumbnail(int duration, qint64 size, const QString& name, const QSize& tileSize, QWidget* parent)
    : QWidget(parent)
    , tileSize(tileSize)
    , fileName(name)
    , durationText(duration > 0 ? formatTime(duration) : QString())
    , sizeText(size >= 0 ? formatSize(size, 1) : QString())
{
    // Names come from the service: shown as plain text, never as markup.
    setToolTip(QStringLiteral("<p style=\"white-space:pre-wrap\">") + name.toHtmlEscaped() + QStringLiteral("</p>"));
    setAccessibleName(name);
    // The frame sits inside these margins.
    setContentsMargins(5, 5, 5, 10);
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

QSize Thumbnail::pictureRoom(const QSize& tileSize)
{
    return QSize(tileSize.width() - 10, tileSize.height() - 15);
}

bool Thumbnail::setPicture(const QByteArray& bytes)
{
    const QImage decoded = bytes.isEmpty() ? QImage() : ThumbnailDecoder::decodeNow(bytes, pictureRoom(tileSize));
    showPicture(decoded);
    return !decoded.isNull();
}

void Thumbnail::showPicture(const QImage& decoded)
{
    const QSize room = pictureRoom(tileSize);
    if (room.isEmpty())
        picture = QPixmap();
    else if (decoded.isNull())
        picture = unknownPicture(room);
    else
        picture = QPixmap::fromImage(decoded, Qt::PreferDither | Qt::DiffuseAlphaDither);
}

QPoint Thumbnail::pictureOrigin() const
{
    return QPoint((tileSize.width() - picture.width()) / 2, 5);
}

QStringList Thumbnail::badgeTexts() const
{
    QStringList texts;
    if (!durationText.isEmpty())
        texts << durationText;
    if (!sizeText.isEmpty())
        texts << sizeText;
    return texts;
}

void Thumbnail::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.drawPixmap(pictureOrigin(), picture);

    // The frame: a plain line of one pixel, the picture showing through.
    const QRect frame = contentsRect();
    painter.setPen(FrameColour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    const QRect inside = frame.adjusted(1, 1, -1, -1);

    // The badges over the top of the picture.
    painter.setFont(font());
    int badgeRow = 0;
    if (!durationText.isEmpty())
        badgeRow = drawBadge(painter, inside, durationText, Qt::AlignLeft);
    if (!sizeText.isEmpty())
        badgeRow = qMax(badgeRow, drawBadge(painter, inside, sizeText, Qt::AlignRight));

    // The name at the bottom, word-wrapped and centred, in a box as tall as
    // its lines (never over the badges). As a framed label does, the box
    // keeps the width of an "x" above and below the lines, half of it above.
    const int textWidth = inside.width() - NamePadding.left() - NamePadding.right();
    QTextDocument& lines = nameDocument(textWidth);
    const int gap = QFontMetrics(lines.defaultFont()).horizontalAdvance(QLatin1Char('x'));
    const int textHeight = int(std::ceil(lines.size().height())) + gap;
    QRect box = inside;
    box.setTop(qMax(inside.top() + badgeRow,
                    inside.bottom() + 1 - textHeight - NamePadding.top() - NamePadding.bottom()));
    painter.fillRect(box, NameBackground);
    const QRect text = box.marginsRemoved(NamePadding);
    painter.setClipRect(text);
    // A word wider than the tile shows its middle.
    const qreal overhang = qMax(qreal(0), lines.size().width() - textWidth);
    painter.translate(text.left() - overhang / 2, text.top() + gap / 2);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, NameText);
    lines.documentLayout()->draw(&painter, context);
}

void Thumbnail::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        nameLines.reset();
    QWidget::changeEvent(event);
}

QTextDocument& Thumbnail::nameDocument(int width)
{
    if (nameLines && nameLinesWidth == width)
        return *nameLines;
    nameLines = std::make_unique<QTextDocument>();
    nameLines->setDocumentMargin(0);
    nameLines->setDefaultFont(nameFont(font()));
    QTextOption option(Qt::AlignHCenter | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    nameLines->setDefaultTextOption(option);
    nameLines->setPlainText(fileName);
    nameLines->setTextWidth(width);
    // A word that does not fit widens the lines, as it widens a label.
    if (nameLines->idealWidth() > width)
        nameLines->setTextWidth(nameLines->idealWidth());
    nameLinesWidth = width;
    return *nameLines;
}
