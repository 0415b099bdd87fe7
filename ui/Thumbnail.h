#pragma once

#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QImage;
class QNetworkReply;
class QPaintEvent;
class QTextDocument;

// One tile of the search tab's grid: the result's picture, its duration and
// size badges and its name, inside a thin frame. The tile paints all of it
// itself, as the labels it once held drew it: a tree of labels in each of 80
// tiles, every one styled under the window's style sheets, was the largest
// part of the time a page took to show. The picture is scaled before it is
// set, so painting only draws it.
class Thumbnail : public QWidget
{
    Q_OBJECT

public:
    // `duration` in seconds (no badge unless above 0), `size` in bytes (no
    // badge when unknown, below 0).
    Thumbnail(int duration, qint64 size, const QString& name, const QSize& tileSize, QWidget* parent = nullptr);
    ~Thumbnail() override;

    // The room a picture is scaled into in a tile of `tileSize`.
    static QSize pictureRoom(const QSize& tileSize);
    QSize pictureRoom() const { return pictureRoom(tileSize); }

    // Checks and decodes `bytes` on the calling thread and shows the
    // picture; empty bytes, bytes that are no picture and pictures beyond
    // the caps give the unknown picture. Returns whether the bytes gave the
    // picture. Does not repaint. (The grid decodes off the GUI thread and
    // calls showPicture.)
    bool setPicture(const QByteArray& bytes);
    // Shows `picture`, already scaled to fit into pictureRoom(); a null
    // picture shows the unknown picture. Does not repaint.
    void showPicture(const QImage& picture);

    // The picture as it is drawn, already scaled, and where it is drawn.
    const QPixmap& shownPicture() const { return picture; }
    QPoint pictureOrigin() const;

    // What the tile writes: the badges from left to right (the duration
    // when there is one, the size when it is known), and the file name
    // under the picture.
    QStringList badgeTexts() const;
    const QString& name() const { return fileName; }

    // The pending picture reply of this tile, null when none. The tile does
    // not own it; a tile that goes while its reply is pending aborts it,
    // without the reply's handling running for the tile.
    QNetworkReply* pendingReply() const { return reply; }
    void setPendingReply(QNetworkReply* pending) { reply = pending; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The name laid out as a label lays out wrapped text, made when the tile
    // is first painted.
    QTextDocument& nameDocument(int width);

    QPixmap picture;
    QNetworkReply* reply = nullptr;
    QSize tileSize;
    QString fileName;
    QString durationText;
    QString sizeText;
    std::unique_ptr<QTextDocument> nameLines;
    int nameLinesWidth = -1;
};
