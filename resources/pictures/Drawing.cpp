/*
 * Builds vector shapes as QPainterPaths in the 100x100 coordinates of a symbol and paints them
 * with gradient fills and round-jointed pens. The primitives (arrows, tray, circle, rounded
 * rectangle, polygon) only return paths. fill() and stroke() draw a path and restore the painter's
 * pen and brush afterwards, so the composite symbols can call them one after another without
 * passing state between calls. The composite symbols layer these calls in order, each later shape
 * covering the earlier ones. They depend on the caller having already scaled the painter to the
 * picture.
 */
#include "Drawing.h"

#include <QLinearGradient>
#include <QTransform>

#include <cmath>

namespace Drawing {

QBrush gradient(const QColor& light, const QColor& dark, qreal y0, qreal y1)
{
    // The gradient runs along a vertical line in the painter's logical coordinates, so y0 and y1
    // are given in the same 100x100 units as the shapes.
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    return QBrush(g);
}

void fill(QPainter& p, const QPainterPath& path, const QBrush& brush, const QColor& outline, qreal outlineWidth)
{
    p.save();
    // A width of 0 means no outline at all. A QPen of width 0 would instead draw a one-pixel
    // cosmetic line.
    if (outlineWidth > 0)
        p.setPen(QPen(outline, outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    else
        p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawPath(path);
    p.restore();
}

void stroke(QPainter& p, const QPainterPath& path, const QColor& colour, qreal width)
{
    p.save();
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first)
            path.moveTo(pt);
        else
            path.lineTo(pt);
        first = false;
    }
    // Closes the outline back to the first point. An empty list gives an empty path.
    path.closeSubpath();
    return path;
}

// Traces the shaft from its top corners down to the neck, then out to the head's corners and on to
// the tip. For example, arrowDown(50, 8, 74, 26, 62, 32) has a shaft over x 37..63 from y 8 to 42,
// and a head over x 19..81 that narrows to the tip at (50, 74).
QPainterPath arrowDown(qreal cx, qreal top, qreal bottom, qreal shaftWidth, qreal headWidth, qreal headLength)
{
    const qreal s = shaftWidth / 2;
    const qreal h = headWidth / 2;
    const qreal neck = bottom - headLength;
    return polygon({{cx - s, top}, {cx + s, top}, {cx + s, neck}, {cx + h, neck}, {cx, bottom}, {cx - h, neck},
                    {cx - s, neck}});
}

QPainterPath arrowUp(qreal cx, qreal top, qreal bottom, qreal shaftWidth, qreal headWidth, qreal headLength)
{
    QTransform flip;
    // Maps y to top + bottom - y, which swaps top and bottom and leaves x unchanged. With top 6
    // and bottom 72, the tip at 72 moves to 6.
    flip.translate(0, top + bottom);
    flip.scale(1, -1);
    return flip.map(arrowDown(cx, top, bottom, shaftWidth, headWidth, headLength));
}

QPainterPath arrowRight(qreal cy, qreal left, qreal right, qreal shaftWidth, qreal headWidth, qreal headLength)
{
    // A down arrow mirrored over the main diagonal.
    const QPainterPath down = arrowDown(cy, left, right, shaftWidth, headWidth, headLength);
    // The matrix (0, 1, 1, 0) maps (x, y) to (y, x). The down arrow's centre line cx becomes the
    // row cy, and its top and bottom become left and right.
    const QTransform swap(0, 1, 1, 0, 0, 0);
    return swap.map(down);
}

QPainterPath tray()
{
    QPainterPath path;
    // The path stays open: stroking it draws the walls and floor of the box, with no lid.
    path.moveTo(12, 64);
    path.lineTo(12, 88);
    path.lineTo(88, 88);
    path.lineTo(88, 64);
    return path;
}

QPainterPath circle(qreal cx, qreal cy, qreal r)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

void downloadArrow(QPainter& p, qreal tipY, const QColor& trayColour)
{
    stroke(p, tray(), trayColour, 12);
    p.save();
    // The arrow sinks into the box: nothing of it shows below the box's floor.
    p.setClipRect(QRectF(0, 0, 100, 82));
    // The arrow is always 66 long and ends at tipY. The gradient spans exactly that length, so it
    // moves along with the arrow.
    fill(p, arrowDown(50, tipY - 66, tipY, 26, 62, 32), gradient(Palette::greenLight, Palette::green, tipY - 66, tipY),
         Palette::greenDark, 6);
    p.restore();
}

void uploadArrow(QPainter& p)
{
    stroke(p, tray(), Palette::greyDark, 12);
    fill(p, arrowUp(50, 6, 72, 26, 62, 32), gradient(Palette::blueLight, Palette::blue, 6, 72), Palette::blueDark,
         6);
}

void badge(QPainter& p, const QColor& light, const QColor& dark)
{
    fill(p, circle(50, 50, 44), gradient(light, dark, 6, 94), dark.darker(130), 6);
}

void questionMark(QPainter& p, qreal cx, qreal top, qreal scale, const QColor& colour)
{
    const qreal r = 17 * scale;
    QPainterPath hook;
    // The arc starts at 160 degrees and sweeps 250 degrees clockwise, ending at the circle's
    // lowest point (cx, top + 2r). The stem then drops 10*scale from there. With the round cap,
    // the stroke ends 15.5*scale below the circle, and the dot's top edge is 18.5*scale below it,
    // which leaves a 3*scale gap.
    hook.arcMoveTo(QRectF(cx - r, top, 2 * r, 2 * r), 160);
    hook.arcTo(QRectF(cx - r, top, 2 * r, 2 * r), 160, -250);
    hook.lineTo(cx, top + 2 * r + 10 * scale);
    stroke(p, hook, colour, 11 * scale);
    fill(p, circle(cx, top + 2 * r + 25 * scale, 6.5 * scale), colour, colour, 0);
}

void magnifier(QPainter& p, const QColor& ring, const QColor& lens, const QColor& handle)
{
    QPainterPath grip;
    // The handle is drawn first, so the lens and its ring cover the handle's inner end.
    grip.moveTo(64, 64);
    grip.lineTo(88, 88);
    stroke(p, grip, handle, 18);
    fill(p, circle(42, 42, 29), lens, ring, 12);
}

void powerSymbol(QPainter& p, const QColor& colour, const QColor& outline)
{
    QPainterPath arc;
    const QRectF box(18, 22, 64, 64);
    // Sweeping -300 degrees from 60 leaves the 60-degree gap between 60 and 120 degrees open at
    // the top, and the bar passes through it.
    arc.arcMoveTo(box, 60);
    arc.arcTo(box, 60, -300);
    QPainterPath bar;
    bar.moveTo(50, 10);
    bar.lineTo(50, 50);
    // A darker rim keeps the symbol readable on light and dark backgrounds.
    stroke(p, arc, outline, 19);
    stroke(p, bar, outline, 19);
    stroke(p, arc, colour, 12);
    stroke(p, bar, colour, 12);
}

void moon(QPainter& p, const QColor& light, const QColor& dark)
{
    // Cutting a smaller circle, shifted up and to the right, out of the disc leaves a crescent
    // that opens towards the upper right.
    const QPainterPath crescent = circle(48, 52, 40).subtracted(circle(70, 36, 32));
    fill(p, crescent, gradient(light, dark, 12, 92), dark.darker(140), 5);
}

void snowflake(QPainter& p, const QColor& colour, const QColor& outline)
{
    QPainterPath arms;
    for (int i = 0; i < 6; ++i) {
        // Starts at -pi/2, which points straight up because y grows downwards. The six arms then
        // follow at 60-degree steps.
        const qreal a = i * M_PI / 3 - M_PI / 2;
        const QPointF tip(50 + 42 * std::cos(a), 50 + 42 * std::sin(a));
        arms.moveTo(50, 50);
        arms.lineTo(tip);
        // Two small branches on each arm.
        const QPointF mid(50 + 26 * std::cos(a), 50 + 26 * std::sin(a));
        for (qreal side : {-1.0, 1.0}) {
            // Each branch leaves the arm 26 from the centre, at plus or minus 45 degrees to the
            // arm, and is 14 long.
            const qreal b = a + side * M_PI / 4;
            arms.moveTo(mid);
            arms.lineTo(mid.x() + 14 * std::cos(b), mid.y() + 14 * std::sin(b));
        }
    }
    stroke(p, arms, outline, 15);
    stroke(p, arms, colour, 9);
}

void folder(QPainter& p, qreal x, qreal y, qreal w, qreal h)
{
    // The back is a tab 45% wide and 30% high, united with a body that starts 14% of the height
    // down, so the tab sticks up from the body's upper left.
    const QPainterPath back = roundedRect(x, y, w * 0.45, h * 0.3, 5).united(roundedRect(x, y + h * 0.14, w, h * 0.86, 6));
    fill(p, back, gradient(Palette::amberLight, Palette::amber, y, y + h), Palette::amberDark, 5);
    const QPainterPath front = roundedRect(x, y + h * 0.3, w, h * 0.7, 6);
    fill(p, front, gradient(Palette::amber.lighter(108), Palette::amber.darker(108), y + h * 0.3, y + h),
         Palette::amberDark, 5);
}

void gear(QPainter& p)
{
    // Eight trapezoid teeth reach from radius 28 out to 46, 45 degrees apart. They are united with
    // a disc of radius 33, and a hole of radius 13 is then cut out of the middle.
    QPainterPath shape = circle(50, 50, 33);
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(50, 50);
        t.rotate(i * 45);
        shape = shape.united(t.map(polygon({{-9, -46}, {9, -46}, {12, -28}, {-12, -28}})));
    }
    shape = shape.subtracted(circle(50, 50, 13));
    fill(p, shape, gradient(Palette::grey, Palette::greyDark, 4, 96), Palette::ink, 5);
}

void door(QPainter& p)
{
    fill(p, roundedRect(14, 10, 44, 80, 4), gradient(Palette::greyLight, Palette::grey, 10, 90), Palette::greyDark, 7);
    // The arrow runs along y 50 from x 36 to 94. Its head spans y 26..74, which the gradient
    // matches.
    fill(p, arrowRight(50, 36, 94, 18, 48, 26), gradient(Palette::redLight, Palette::red, 26, 74), Palette::redDark,
         5);
}

void transferLogo(QPainter& p, bool fullSquare)
{
    // The full square leaves no transparent corners, so there is nothing that a reader ignoring
    // the mask could show wrongly.
    if (fullSquare)
        p.fillRect(QRectF(0, 0, 100, 100), gradient(Palette::blueLight, Palette::blueDark, 0, 100));
    else
        fill(p, roundedRect(4, 4, 92, 92, 20), gradient(Palette::blueLight, Palette::blueDark, 4, 96),
             Palette::blueDark, 3);
    // A soft sheen over the upper half.
    QLinearGradient sheen(0, 4, 0, 50);
    sheen.setColorAt(0, QColor(255, 255, 255, 90));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    // An outline width of 0 means the transparent outline colour is never used.
    fill(p, roundedRect(8, 7, 84, 44, 16), QBrush(sheen), Qt::transparent, 0);
    // Two arrows side by side, down at x 36 and up at x 64, both over y 18..82. Their faint dark
    // outlines keep them apart from the blue tile.
    fill(p, arrowDown(36, 18, 82, 16, 38, 24), Qt::white, QColor(0, 0, 0, 40), 2);
    fill(p, arrowUp(64, 18, 82, 16, 38, 24), QColor(0xbf, 0xe3, 0xff), QColor(0, 0, 0, 40), 2);
}

} // namespace Drawing
