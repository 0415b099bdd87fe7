#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>

// Shapes shared by the pictures. Symbols are drawn in a 100x100 box; the
// caller scales the painter to the picture's size.
namespace Palette {
const QColor blue(0x1e, 0x6f, 0xd9);
const QColor blueLight(0x6c, 0xb2, 0xf7);
const QColor blueDark(0x12, 0x47, 0x96);
const QColor green(0x2f, 0xa8, 0x4f);
const QColor greenLight(0x7d, 0xd6, 0x8f);
const QColor greenDark(0x1b, 0x6e, 0x32);
const QColor red(0xdb, 0x44, 0x3c);
const QColor redLight(0xf3, 0x8b, 0x84);
const QColor redDark(0x9c, 0x24, 0x1f);
const QColor amber(0xf4, 0xb0, 0x2a);
const QColor amberLight(0xfb, 0xd7, 0x7a);
const QColor amberDark(0xb3, 0x72, 0x0a);
const QColor grey(0x95, 0x9d, 0xa8);
const QColor greyLight(0xd3, 0xd8, 0xdd);
const QColor greyDark(0x4f, 0x59, 0x66);
const QColor ink(0x2a, 0x33, 0x3d);
const QColor paper(0xfb, 0xfc, 0xfd);
const QColor wood(0xa8, 0x6b, 0x3c);
const QColor woodDark(0x70, 0x43, 0x20);
} // namespace Palette

namespace Drawing {

// A vertical gradient from `light` (top) to `dark` (bottom) over y0..y1.
QBrush gradient(const QColor& light, const QColor& dark, qreal y0, qreal y1);

// Fills `path` and outlines it with round joins.
void fill(QPainter& p, const QPainterPath& path, const QBrush& brush, const QColor& outline, qreal outlineWidth);

// A thick stroked line or polyline with round ends.
void stroke(QPainter& p, const QPainterPath& path, const QColor& colour, qreal width);

// An arrow pointing down from `top` to its tip at `bottom`.
QPainterPath arrowDown(qreal cx, qreal top, qreal bottom, qreal shaftWidth, qreal headWidth, qreal headLength);
// The same arrow pointing up (tip at `top`).
QPainterPath arrowUp(qreal cx, qreal top, qreal bottom, qreal shaftWidth, qreal headWidth, qreal headLength);
// An arrow pointing right from `left` to its tip at `right`.
QPainterPath arrowRight(qreal cy, qreal left, qreal right, qreal shaftWidth, qreal headWidth, qreal headLength);

// The open box that downloads drop into and uploads leave.
QPainterPath tray();

QPainterPath circle(qreal cx, qreal cy, qreal r);
QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r);
QPainterPath polygon(std::initializer_list<QPointF> points);

// Composite symbols, each in the 100x100 box.
void downloadArrow(QPainter& p, qreal tipY, const QColor& trayColour);
void uploadArrow(QPainter& p);
void badge(QPainter& p, const QColor& light, const QColor& dark);
void questionMark(QPainter& p, qreal cx, qreal top, qreal scale, const QColor& colour);
void magnifier(QPainter& p, const QColor& ring, const QColor& lens, const QColor& handle);
void powerSymbol(QPainter& p, const QColor& colour, const QColor& outline);
void moon(QPainter& p, const QColor& light, const QColor& dark);
void snowflake(QPainter& p, const QColor& colour, const QColor& outline);
void folder(QPainter& p, qreal x, qreal y, qreal w, qreal h);
void gear(QPainter& p);
void door(QPainter& p);
// The client's logo: a rounded tile, or (`fullSquare`) one that fills the
// whole picture, for the icon file, whose 24-bit image is shown without its
// transparency mask by some readers.
void transferLogo(QPainter& p, bool fullSquare);

} // namespace Drawing
