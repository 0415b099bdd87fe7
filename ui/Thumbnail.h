#pragma once

#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

class QNetworkReply;
class QPaintEvent;

// One tile of the search tab's grid: the result's picture, its duration and
// size badges and its name. The picture is scaled once, when it is set, so
// painting only draws it.
class Thumbnail : public QWidget
{
    Q_OBJECT

public:
    // A picture reply larger than this is cut off and shows the unknown
    // picture: a broken or hostile server cannot fill the memory.
    static constexpr qint64 MaxPictureBytes = 2 * 1024 * 1024;
    // Pictures wider or taller than this are not decoded (a few bytes of
    // compressed data can claim an image of gigabytes).
    static constexpr int MaxPictureSide = 4096;

    // `duration` in seconds (no badge unless above 0), `size` in bytes.
    Thumbnail(int duration, qint64 size, const QString& name, const QSize& tileSize, QWidget* parent = nullptr);
    ~Thumbnail() override;

    // The tiles' colours, for the style sheet of the widget that holds them
    // (one sheet for every tile: a sheet of each widget's own makes a grid
    // of 80 tiles several times slower to build).
    static QString styleSheetRules();

    // Decodes `bytes` (format taken from the data) and scales the picture to
    // fit the tile. Empty bytes, bytes that are no picture and pictures
    // beyond MaxPictureSide give the unknown picture. Returns whether the
    // bytes gave the picture. Does not repaint.
    bool setPicture(const QByteArray& bytes);

    // The picture as it is drawn, already scaled, and where it is drawn.
    const QPixmap& shownPicture() const { return picture; }
    QPoint pictureOrigin() const;

    // The pending picture reply of this tile, null when none. The tile does
    // not own it; a tile that goes while its reply is pending aborts it,
    // without the reply's handling running for the tile.
    QNetworkReply* pendingReply() const { return reply; }
    void setPendingReply(QNetworkReply* pending) { reply = pending; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture;
    QNetworkReply* reply = nullptr;
    QSize tileSize;
};
