// Draws the client's pictures into a folder, one file per name given on the
// command line ("download.png", "dlAnimation/download_3.png",
// "brivantelIcon.ico"); the build compiles them into the resources.

#include "Drawing.h"
#include "IcoWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QTextStream>

#include <cmath>
#include <functional>

using namespace Drawing;
namespace P = Palette;

namespace {

using Painter = std::function<void(QPainter&)>;

// One entry of the table, giving the size of the output image in pixels and the code that draws
// it.
struct Picture
{
    int width;
    int height;
    // Draws a symbol in its 100x100 box, centred in the picture; `box` false
    // draws in the picture's own pixels instead.
    Painter paint;
    // When true, render() sets up the painter so that the 100x100 box fits the shorter side and is
    // centred along the longer one.
    bool box = true;
};

// Draws a coloured badge disc first, then the glyph on top of it.
void statePicture(QPainter& p, const QColor& light, const QColor& dark, const Painter& glyph)
{
    badge(p, light, dark);
    glyph(p);
}

// Maps each base file name to its drawing. main() looks up the name of each requested file here,
// so every new picture needs a key in this map.
QMap<QString, Picture> pictures()
{
    QMap<QString, Picture> m;

    // Application identity.
    m["brivantelIcon"] = {64, 64, [](QPainter& p) { transferLogo(p, true); }};
    m["brivantelLogo"] = {64, 64, [](QPainter& p) { transferLogo(p, false); }};

    // Tabs and transfers.
    m["download"] = {16, 16, [](QPainter& p) { downloadArrow(p, 74, P::greyDark); }};
    for (int i = 1; i <= 7; ++i) {
        // The arrow falls into the box, which lights up as it lands.
        const qreal tip = 14 + (i - 1) * 12.5;
        const QColor box = i >= 6 ? P::green : P::greyDark;
        m[QString("download_%1").arg(i)] = {16, 16, [tip, box](QPainter& p) { downloadArrow(p, tip, box); }};
    }
    m["upload"] = {16, 16, [](QPainter& p) { uploadArrow(p); }};
    m["downloadTabHighlight"] = {200, 30,
                                 [](QPainter& p) {
                                     QPainterPath tab;
                                     // The rectangle is 36 high but is clipped at 30, so only its
                                     // top corners stay rounded. The 3-pixel blue bar then lines
                                     // the bottom edge.
                                     tab.addRoundedRect(QRectF(0.5, 0.5, 199, 36), 6, 6);
                                     p.setClipRect(QRectF(0, 0, 200, 30));
                                     fill(p, tab, gradient(QColor(0xe8, 0xf2, 0xff), QColor(0xa9, 0xcd, 0xf8), 0, 30),
                                          P::blueLight, 1);
                                     p.fillRect(QRectF(0, 27, 200, 3), P::blue);
                                 },
                                 false};

    // These glyphs are white and are drawn over the badges of the transfer-state pictures below.
    const Painter dots = [](QPainter& p) {
        for (qreal x : {27.0, 50.0, 73.0})
            fill(p, circle(x, 50, 8), Qt::white, Qt::white, 0);
    };
    const Painter play = [](QPainter& p) { fill(p, polygon({{38, 27}, {38, 73}, {75, 50}}), Qt::white, Qt::white, 3); };
    const Painter square = [](QPainter& p) { fill(p, roundedRect(31, 31, 38, 38, 4), Qt::white, Qt::white, 0); };
    const Painter check = [](QPainter& p) {
        QPainterPath tick;
        tick.moveTo(27, 52);
        tick.lineTo(43, 68);
        tick.lineTo(74, 34);
        stroke(p, tick, Qt::white, 13);
    };
    const Painter bang = [](QPainter& p) {
        QPainterPath bar;
        bar.moveTo(50, 24);
        bar.lineTo(50, 56);
        stroke(p, bar, Qt::white, 13);
        fill(p, circle(50, 74, 7.5), Qt::white, Qt::white, 0);
    };
    const Painter bars = [](QPainter& p) {
        fill(p, roundedRect(30, 27, 14, 46, 3), Qt::white, Qt::white, 0);
        fill(p, roundedRect(56, 27, 14, 46, 3), Qt::white, Qt::white, 0);
    };
    m["transferCreating"] = {16, 16, [dots](QPainter& p) { statePicture(p, P::blueLight, P::blueLight.darker(125), dots); }};
    m["transferRunning"] = {16, 16, [play](QPainter& p) { statePicture(p, P::blueLight, P::blue, play); }};
    m["transferStopped"] = {16, 16, [square](QPainter& p) { statePicture(p, P::grey, P::greyDark, square); }};
    m["transferFinished"] = {16, 16, [check](QPainter& p) { statePicture(p, P::greenLight, P::green, check); }};
    m["transferError"] = {16, 16, [bang](QPainter& p) { statePicture(p, P::redLight, P::red, bang); }};
    m["pause_16"] = {16, 16, [bars](QPainter& p) { statePicture(p, P::amberLight, P::amber, bars); }};

    // Power action after completion: coloured when armed, grey when not.
    m["systemShutdownActive"] = {32, 23, [](QPainter& p) { powerSymbol(p, P::red, P::redDark); }};
    m["systemShutdownInactive"] = {32, 23, [](QPainter& p) { powerSymbol(p, P::grey, P::greyDark); }};
    m["systemSleepActive"] = {32, 23, [](QPainter& p) { moon(p, P::amberLight, P::amber); }};
    m["systemSleepInactive"] = {32, 23, [](QPainter& p) { moon(p, P::greyLight, P::grey); }};
    m["systemHibernateActive"] = {32, 23, [](QPainter& p) { snowflake(p, P::blueLight, P::blueDark); }};
    m["systemHibernateInactive"] = {32, 23, [](QPainter& p) { snowflake(p, P::greyLight, P::greyDark); }};

    // Search results and waiting.
    m["unknown"] = {200, 200,
                    [](QPainter& p) {
                        // Drawn in the picture's own 200x200 pixels, because box is false.
                        fill(p, roundedRect(4, 4, 192, 192, 18), gradient(QColor(0xf1, 0xf3, 0xf5), P::greyLight, 4, 196),
                             P::grey, 2);
                        // A page with a folded corner and a question mark on it.
                        QPainterPath page = polygon({{58, 34}, {122, 34}, {146, 58}, {146, 166}, {58, 166}});
                        fill(p, page, P::paper, P::grey, 4);
                        fill(p, polygon({{122, 34}, {122, 58}, {146, 58}}), P::greyLight, P::grey, 4);
                        questionMark(p, 102, 64, 1.5, P::grey);
                    },
                    false};
    m["wait"] = {16, 16, [](QPainter& p) {
                     for (int i = 0; i < 8; ++i) {
                         // Eight dots sit 45 degrees apart, starting at the top. Alpha rises from
                         // 60 to 249 (60 + 7*27), so the dots fade around the ring like a
                         // spinner's trail.
                         const qreal a = i * M_PI / 4 - M_PI / 2;
                         QColor c = P::blue;
                         c.setAlpha(60 + i * 27);
                         fill(p, circle(50 + 34 * std::cos(a), 50 + 34 * std::sin(a), 10), c, c, 0);
                     }
                 }};

    // Main form buttons.
    m["chooseForUpload"] = {20, 20, [](QPainter& p) {
                                folder(p, 6, 14, 88, 72);
                                fill(p, arrowUp(62, 30, 90, 18, 44, 22), P::blue, P::blueDark, 5);
                            }};
    m["choose"] = {36, 20,
                   [](QPainter& p) {
                       // Box is false, so the scale is set here: 0.2 turns the 36x20 pixels into
                       // 180x100 units. The folder takes the left 100 units, and the three dots
                       // fall at pixels 24, 29 and 34.
                       p.scale(0.2, 0.2);
                       folder(p, 8, 12, 88, 76);
                       for (qreal x : {120.0, 145.0, 170.0})
                           fill(p, circle(x, 66, 9), P::greyDark, P::greyDark, 0);
                   },
                   false};
    m["login"] = {32, 32, [](QPainter& p) {
                      fill(p, circle(50, 30, 18), gradient(P::blueLight, P::blue, 12, 48), P::blueDark, 5);
                      QPainterPath body;
                      body.moveTo(14, 92);
                      // A closed cubic curve makes the rounded shoulders between (14, 92) and (86,
                      // 92).
                      body.cubicTo(14, 50, 86, 50, 86, 92);
                      body.closeSubpath();
                      fill(p, body, gradient(P::blueLight, P::blue, 56, 92), P::blueDark, 5);
                  }};
    m["paste"] = {32, 32, [](QPainter& p) {
                      fill(p, roundedRect(16, 12, 68, 84, 8), gradient(P::wood.lighter(115), P::wood, 12, 96), P::woodDark, 5);
                      fill(p, roundedRect(25, 24, 50, 64, 3), P::paper, P::grey, 3);
                      fill(p, roundedRect(35, 5, 30, 18, 5), gradient(P::greyLight, P::grey, 5, 23), P::greyDark, 4);
                      for (qreal y : {40.0, 54.0, 68.0}) {
                          QPainterPath line;
                          line.moveTo(33, y);
                          // The last line ends at 54 instead of 67, as the shorter final line of a
                          // text.
                          line.lineTo(y == 68.0 ? 54 : 67, y);
                          stroke(p, line, P::blue, 6);
                      }
                  }};
    m["quit"] = {32, 32, [](QPainter& p) { door(p); }};
    m["quitTray"] = {16, 16, [](QPainter& p) { door(p); }};
    m["settings"] = {32, 32, [](QPainter& p) { gear(p); }};
    m["helpIcon"] = {32, 32, [](QPainter& p) {
                         badge(p, P::blueLight, P::blue);
                         questionMark(p, 50, 20, 1.05, Qt::white);
                     }};
    m["priceList"] = {32, 32, [](QPainter& p) {
                          // Rotating between two translations turns the tag about the box's centre
                          // (50, 50) instead of the origin.
                          p.translate(50, 50);
                          p.rotate(-35);
                          p.translate(-50, -50);
                          QPainterPath tag = polygon({{6, 50}, {30, 24}, {94, 24}, {94, 76}, {30, 76}});
                          // Cuts out the string hole near the pointed end.
                          tag = tag.subtracted(circle(28, 50, 7));
                          fill(p, tag, gradient(P::amberLight, P::amber, 24, 76), P::amberDark, 5);
                          for (qreal y : {42.0, 58.0}) {
                              QPainterPath line;
                              line.moveTo(46, y);
                              line.lineTo(82, y);
                              stroke(p, line, P::amberDark, 6);
                          }
                      }};

    m["start"] = {20, 20, [](QPainter& p) {
                      fill(p, polygon({{26, 14}, {26, 86}, {86, 50}}), gradient(P::greenLight, P::green, 14, 86), P::greenDark, 7);
                  }};
    m["stop"] = {20, 20, [](QPainter& p) {
                     fill(p, roundedRect(18, 18, 64, 64, 8), gradient(P::redLight, P::red, 18, 82), P::redDark, 7);
                 }};
    m["pause_20"] = {20, 20, [](QPainter& p) {
                         for (qreal x : {20.0, 58.0})
                             fill(p, roundedRect(x, 16, 22, 68, 5), gradient(P::amberLight, P::amber, 16, 84), P::amberDark, 6);
                     }};
    m["delete"] = {20, 20, [](QPainter& p) {
                       QPainterPath cross;
                       cross.moveTo(24, 24);
                       cross.lineTo(76, 76);
                       cross.moveTo(76, 24);
                       cross.lineTo(24, 76);
                       // A wide dark stroke with a narrower red one on top gives the cross a rim.
                       stroke(p, cross, P::redDark, 24);
                       stroke(p, cross, P::red, 14);
                   }};
    m["moveUp"] = {20, 20, [](QPainter& p) {
                       fill(p, arrowUp(50, 10, 90, 26, 70, 38), gradient(P::blueLight, P::blue, 10, 90), P::blueDark, 6);
                   }};
    m["moveDown"] = {20, 20, [](QPainter& p) {
                         fill(p, arrowDown(50, 10, 90, 26, 70, 38), gradient(P::blueLight, P::blue, 10, 90), P::blueDark, 6);
                     }};
    m["list"] = {20, 20, [](QPainter& p) {
                     for (qreal y : {22.0, 50.0, 78.0}) {
                         fill(p, circle(18, y, 8), P::blue, P::blue, 0);
                         fill(p, roundedRect(34, y - 6, 56, 12, 4), P::greyDark, P::greyDark, 0);
                     }
                 }};
    m["thumbnails"] = {20, 20, [](QPainter& p) {
                           for (qreal x : {12.0, 54.0})
                               for (qreal y : {12.0, 54.0})
                                   fill(p, roundedRect(x, y, 34, 34, 5), gradient(P::blueLight, P::blue, y, y + 34),
                                        P::blueDark, 4);
                       }};
    m["previous"] = {20, 20, [](QPainter& p) {
                         fill(p, polygon({{72, 14}, {72, 86}, {22, 50}}), gradient(P::blueLight, P::blue, 14, 86), P::blueDark, 7);
                     }};
    m["next"] = {20, 20, [](QPainter& p) {
                     fill(p, polygon({{28, 14}, {28, 86}, {78, 50}}), gradient(P::blueLight, P::blue, 14, 86), P::blueDark, 7);
                 }};

    // Search.
    const QColor lens(255, 255, 255, 170);
    m["search_16"] = {16, 16, [lens](QPainter& p) { magnifier(p, P::greyDark, lens, P::ink); }};
    m["search_22"] = {22, 22, [lens](QPainter& p) { magnifier(p, P::greyDark, lens, P::ink); }};
    m["searchActive_22"] = {22, 22, [](QPainter& p) {
                                QColor tint = P::blueLight;
                                tint.setAlpha(120);
                                magnifier(p, P::blue, tint, P::blueDark);
                            }};
    return m;
}

QImage render(const Picture& picture)
{
    // Premultiplied ARGB32 is the format QPainter draws into fastest. Starting fully transparent
    // keeps the corners outside each symbol empty.
    QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (picture.box) {
        const qreal side = qMin(picture.width, picture.height);
        // For example, at 32x23 the side is 23, the offset is (4.5, 0) and the scale is 0.23.
        p.translate((picture.width - side) / 2.0, (picture.height - side) / 2.0);
        p.scale(side / 100.0, side / 100.0);
    }
    picture.paint(p);
    p.end();
    return image;
}

bool write(const QString& path, const QImage& image)
{
    // Creates the folders of a nested name such as dlAnimation/download_3.png before writing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (path.endsWith(QLatin1String(".ico"))) {
        QFile file(path);
        // Icons go through icoFile24 with a blue-dark matte. An empty result, or a failed open or
        // flush, counts as a failure.
        return file.open(QIODevice::WriteOnly) && file.write(icoFile24(image, Palette::blueDark)) > 0 && file.flush();
    }
    // PNG is written from non-premultiplied pixels.
    return image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    // Shapes only, no text: no windowing system or fonts needed.
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    // At least an output folder and one picture name are needed. The exit code 2 marks wrong
    // usage.
    if (args.size() < 2) {
        err << "usage: brivantel_picture_generator <output folder> <picture file>...\n";
        return 2;
    }
    const QDir out(args.first());
    const QMap<QString, Picture> table = pictures();
    int failures = 0;
    // A file that is missing or cannot be written is reported and counted, and the loop goes on
    // with the rest. Any failure makes the exit code 1.
    for (const QString& file : args.mid(1)) {
        // Only the folder and the last suffix are dropped, so "dlAnimation/download_3.png" looks
        // up "download_3".
        const QString name = QFileInfo(file).completeBaseName();
        const auto it = table.constFind(name);
        if (it == table.constEnd()) {
            err << "no drawing for " << file << "\n";
            ++failures;
            continue;
        }
        // The relative name, subfolder included, is kept under the output folder.
        if (!write(out.filePath(file), render(*it))) {
            err << "cannot write " << out.filePath(file) << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
