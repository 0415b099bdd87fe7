// One tile of the search grid: its picture scaled into the tile and where it
// is drawn, the unknown picture for bytes that give none (hostile pictures
// among them), its badges and its name as plain text; and the decoding of
// pictures off the GUI thread, which stops when no longer wanted and is
// never waited for.

#include "tools/standin/HostilePictures.h"
#include "transfer/Formatting.h"
#include "ui/PictureLimits.h"
#include "ui/Thumbnail.h"
#include "ui/ThumbnailCheck.h"
#include "ui/ThumbnailDecoder.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

const QSize Tile(180, 160);

QByteArray encoded(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray solid(const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return encoded(image);
}

QImage unknownPicture()
{
    Thumbnail reference(-1, 0, QString(), Tile);
    reference.setPicture(QByteArray());
    return reference.shownPicture().toImage();
}

QByteArray progressiveJpeg(const QSize& size, const QColor& colour = Qt::darkCyan)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

} // namespace

class TestThumbnail : public QObject
{
    Q_OBJECT

private slots:
    void pictureScaledIntoTile_data();
    void pictureScaledIntoTile();
    void unknownPictureForNoPicture_data();
    void unknownPictureForNoPicture();
    void largestPictureDecoded_data();
    void largestPictureDecoded();
    void scaledAsBefore_data();
    void scaledAsBefore();
    void greyJpegScaledAsColour_data();
    void greyJpegScaledAsColour();
    void compressedTextNeverInflated();
    void allocationLimitLeftAlone();
    void pictureDrawnAtItsPlace();
    void badges_data();
    void badges();
    void nameIsPlainText();

    void decodedOffTheGuiThread();
    void lateDecodeDropped();
    void unknownPictureFromDecoder_data();
    void unknownPictureFromDecoder();
    void stoppedDecodeEndsAtOnce_data();
    void stoppedDecodeEndsAtOnce();
    void dropPendingStopsRunningDecode();
    void destroyedWithDecodeRunning();
};

void TestThumbnail::pictureScaledIntoTile_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("x");

    QTest::newRow("square") << QSize(200, 200) << QSize(145, 145) << 17;
    QTest::newRow("wide") << QSize(360, 90) << QSize(170, 42) << 5;
    QTest::newRow("small, scaled up") << QSize(40, 20) << QSize(170, 85) << 5;
    QTest::newRow("tall") << QSize(50, 500) << QSize(14, 145) << 83;
}

void TestThumbnail::pictureScaledIntoTile()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, shown);
    QFETCH(int, x);

    Thumbnail tile(-1, 100, QStringLiteral("a.jpg"), Tile);
    QVERIFY(tile.setPicture(solid(picture, Qt::red)));
    QCOMPARE(tile.shownPicture().size(), shown);
    QCOMPARE(tile.pictureOrigin(), QPoint(x, 5));
}

void TestThumbnail::unknownPictureForNoPicture_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray png = solid(QSize(64, 64), Qt::blue);
    QTest::newRow("no bytes") << QByteArray();
    QTest::newRow("an error page") << QByteArray("<html><body>404 Not Found</body></html>");
    QTest::newRow("a picture's header alone") << png.left(40);
    QTest::newRow("wider than the limit")
        << encoded(QImage(PictureLimits::MaxThumbnailSide + 1, 2, QImage::Format_Mono));
    QTest::newRow("taller than the limit")
        << encoded(QImage(2, PictureLimits::MaxThumbnailSide + 1, QImage::Format_Mono));
    // Pictures that cost a careless decoder gigabytes or minutes.
    QTest::newRow("PNG text chunk declaring 1.5 GiB") << HostilePictures::pngWithHugeTextChunk();
    QTest::newRow("PNG zTXt chunk declaring 2 GiB") << HostilePictures::pngWithHugeTextChunk("zTXt", 0x7FFFFFFFu);
    QTest::newRow("JPEG of 10,000 scans, 4096 x 4096")
        << HostilePictures::progressiveJpeg(PictureLimits::MaxThumbnailSide, PictureLimits::MaxThumbnailSide, 10000);
    QTest::newRow("GIF, screen 65535 x 256, frame 1 x 1") << HostilePictures::gifWithWideScreen();
    QTest::newRow("ICO of 16 x 16 around a PNG of 8192 x 2048")
        << HostilePictures::icoAroundPng(HostilePictures::flatPng(8192, 2048));
    QTest::newRow("ICO around a small PNG") << HostilePictures::icoAroundPng(solid(QSize(16, 16), Qt::blue));
    const int side = PictureLimits::MaxThumbnailSide;
    QTest::newRow("PNG 1 x 1, image data running on for 2 GiB")
        << HostilePictures::pngWithTrailingImageData(1, 1, PictureLimits::MaxThumbnailBytes);
    QTest::newRow("PNG 4096 x 4096, image data running on for 2 GiB")
        << HostilePictures::pngWithTrailingImageData(side, side, PictureLimits::MaxThumbnailBytes);
    QTest::newRow("progressive CMYK JPEG, 4096 x 4096")
        << HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans, 4);
    QTest::newRow("arithmetic-coded progressive JPEG, 4096 x 4096")
        << HostilePictures::arithmeticJpeg(side, side, ThumbnailCheck::MaxJpegScans);
    QTest::newRow("PNG RGBA 4096 x 4096, rows beyond the bound") << HostilePictures::flatPng(side, side, 6, 8, false);
}

void TestThumbnail::unknownPictureForNoPicture()
{
    QFETCH(QByteArray, bytes);

    Thumbnail tile(-1, 100, QStringLiteral("a.jpg"), Tile);
    // A picture first, so that a failure cannot leave it in place.
    QVERIFY(tile.setPicture(solid(QSize(20, 20), Qt::green)));
    QVERIFY(!tile.setPicture(bytes));
    const QImage unknown = unknownPicture();
    QVERIFY(!unknown.isNull());
    QCOMPARE(unknown.size(), QSize(145, 145));
    QCOMPARE(tile.shownPicture().toImage(), unknown);
}

void TestThumbnail::largestPictureDecoded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    const int side = PictureLimits::MaxThumbnailSide;
    QImage wide(side, 512, QImage::Format_Mono);
    wide.fill(1);
    QImage tall(512, side, QImage::Format_Mono);
    tall.fill(1);
    QTest::newRow("widest") << encoded(wide) << wide.size();
    QTest::newRow("tallest") << encoded(tall) << tall.size();
    QTest::newRow("PNG, grey") << HostilePictures::flatPng(side, side) << QSize(side, side);
    // The largest RGBA rows the check lets through.
    const int rgba = 2896;
    QTest::newRow("PNG, RGBA") << HostilePictures::flatPng(rgba, rgba, 6, 8, false) << QSize(rgba, rgba);
    QTest::newRow("PNG, RGBA, Adam7") << HostilePictures::flatPng(rgba, rgba, 6, 8, true) << QSize(rgba, rgba);
    QTest::newRow("PNG, RGBA, Adam7, Paeth rows") << HostilePictures::filteredPng(rgba, rgba, 6, 8, true, 4)
                                                  << QSize(rgba, rgba);
    QTest::newRow("PNG, RGBA, 7.9 MB colour profile and suggested palette")
        << HostilePictures::pngWithProfile(rgba, rgba, 7900000, 330000) << QSize(rgba, rgba);
    QTest::newRow("PNG, palette") << HostilePictures::flatPng(side, side, 3, 8, false) << QSize(side, side);
    QTest::newRow("PNG, grey, 16 bits") << HostilePictures::flatPng(side, 2048, 0, 16, false) << QSize(side, 2048);
    QTest::newRow("progressive JPEG, grey, 32 scans")
        << HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans) << QSize(side, side);
    QTest::newRow("progressive JPEG, 4:2:0") << progressiveJpeg(QSize(side, side)) << QSize(side, side);
}

void TestThumbnail::largestPictureDecoded()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);

    Thumbnail tile(-1, 100, QStringLiteral("a.jpg"), Tile);
    QVERIFY(tile.setPicture(bytes));
    QCOMPARE(tile.shownPicture().size(), size.scaled(170, 145, Qt::KeepAspectRatio));
}

void TestThumbnail::scaledAsBefore_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("tolerance");

    // Pictures with alpha are premultiplied in their own memory, before
    // the same smooth scaling: not a pixel changes.
    QImage translucent(600, 400, QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y) {
        for (int x = 0; x < translucent.width(); ++x)
            translucent.setPixel(x, y, qRgba(x % 256, y % 256, (x * y) % 256, (x + y) % 256));
    }
    QTest::newRow("RGBA") << encoded(translucent) << 0;
    // Each pass of an Adam7 picture in its place.
    QTest::newRow("RGBA, Adam7") << HostilePictures::gradientPng(601, 397, true) << 0;
    QTest::newRow("RGBA, Adam7, narrower than a pass") << HostilePictures::gradientPng(3, 400, true) << 0;
    // A picture of more than a million pixels is reduced by blocks first:
    // the blocks' edges lie up to a pixel of the picture away from where
    // the scaling puts them, a few levels at sharp edges, nothing elsewhere.
    const int side = PictureLimits::MaxThumbnailSide;
    QImage grey(side, side, QImage::Format_Grayscale8);
    for (int y = 0; y < side; ++y) {
        uchar* line = grey.scanLine(y);
        for (int x = 0; x < side; ++x) {
            // A gradient, with bars every 500 pixels.
            line[x] = uchar((x % 500 < 40 || y % 500 < 40) ? 255 : (x + y) * 200 / (2 * side));
        }
    }
    QTest::newRow("grey 4096 x 4096") << encoded(grey) << 8;
    // Larger pictures are reduced by blocks as their rows come, Adam7 passes
    // too; their colours are compared unpremultiplied, where a level of a
    // premultiplied average under an alpha of a quarter is four.
    QTest::newRow("RGBA, 1200 x 1000") << HostilePictures::gradientPng(1200, 1000, false) << 12;
    QTest::newRow("RGBA, Adam7, 1200 x 1000") << HostilePictures::gradientPng(1200, 1000, true) << 12;
}

void TestThumbnail::scaledAsBefore()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, tolerance);

    // As the picture was scaled before: decoded whole, then scaled smoothly.
    const QImage whole = QImage::fromData(bytes, "png");
    QVERIFY(!whole.isNull());
    const QSize room = Thumbnail::pictureRoom(Tile);
    const QSize fitted = whole.size().scaled(room, Qt::KeepAspectRatio);
    const QImage before = whole.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    const QImage now = ThumbnailDecoder::decodeNow(bytes, room).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(now.size(), before.size());
    int worst = 0;
    qint64 total = 0;
    for (int y = 0; y < now.height(); ++y) {
        for (int x = 0; x < now.width(); ++x) {
            const QRgb a = now.pixel(x, y);
            const QRgb b = before.pixel(x, y);
            const int differs = std::max({qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)),
                                          qAbs(qBlue(a) - qBlue(b)), qAbs(qAlpha(a) - qAlpha(b))});
            worst = qMax(worst, differs);
            total += differs;
        }
    }
    const double mean = double(total) / (qint64(now.width()) * now.height());
    QVERIFY2(worst <= tolerance && mean <= tolerance / 8.0,
             qPrintable(QStringLiteral("a channel differs by %1 at most, %2 on average").arg(worst).arg(mean)));
}

void TestThumbnail::greyJpegScaledAsColour_data()
{
    QTest::addColumn<QImage>("picture");

    // Fine lines alias when a scaling step interpolates instead of
    // averaging: the tile's last step from the decoder's scale shrinks by
    // less than 2 here (1/8 of 2560 x 1600, 1/4 of 1200 x 900).
    QImage lines(2560, 1600, QImage::Format_Grayscale8);
    for (int y = 0; y < lines.height(); ++y) {
        uchar* line = lines.scanLine(y);
        for (int x = 0; x < lines.width(); ++x)
            line[x] = (x % 3 == 0 || y % 3 == 0) ? 20 : 235;
    }
    QTest::newRow("lines, 2560 x 1600") << lines;
    // Rings ever closer together towards the corners.
    QImage rings(1200, 900, QImage::Format_Grayscale8);
    for (int y = 0; y < rings.height(); ++y) {
        uchar* line = rings.scanLine(y);
        for (int x = 0; x < rings.width(); ++x)
            line[x] = uchar(qRound(127.5 + 127.5 * std::cos(0.0025 * (double(x) * x + double(y) * y))));
    }
    QTest::newRow("rings, 1200 x 900") << rings;
}

void TestThumbnail::greyJpegScaledAsColour()
{
    QFETCH(QImage, picture);

    // The same picture as a grey JPEG and as a colour one (whose chroma is
    // flat): the tile must show the same from both.
    const QByteArray grey = encoded(picture, "JPEG");
    const QByteArray colour = encoded(picture.convertToFormat(QImage::Format_RGB32), "JPEG");
    QBuffer greyBuffer;
    greyBuffer.setData(grey);
    QCOMPARE(QImageReader(&greyBuffer, "jpeg").imageFormat(), QImage::Format_Grayscale8);
    const QSize room = Thumbnail::pictureRoom(Tile);
    const QImage fromGrey = ThumbnailDecoder::decodeNow(grey, room).convertToFormat(QImage::Format_RGB32);
    const QImage fromColour = ThumbnailDecoder::decodeNow(colour, room).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!fromGrey.isNull());
    QCOMPARE(fromGrey.size(), picture.size().scaled(room, Qt::KeepAspectRatio));
    QCOMPARE(fromColour.size(), fromGrey.size());

    double squares = 0;
    for (int y = 0; y < fromGrey.height(); ++y) {
        for (int x = 0; x < fromGrey.width(); ++x) {
            const QRgb a = fromGrey.pixel(x, y);
            const QRgb b = fromColour.pixel(x, y);
            for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                squares += double(d) * d;
        }
    }
    const double meanSquare = squares / (3.0 * fromGrey.width() * fromGrey.height());
    // Aliased, these pictures are 32 to 35 dB apart; a level or two of
    // rounding stays above 45 dB.
    const double psnr = meanSquare == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / meanSquare);
    QVERIFY2(psnr > 45, qPrintable(QStringLiteral("%1 dB").arg(psnr, 0, 'f', 1)));
}

void TestThumbnail::compressedTextNeverInflated()
{
    // A picture with text chunks that inflate to 4 MiB: the picture shows,
    // and the decoder never saw the text.
    const QImage decoded =
        ThumbnailDecoder::decodeNow(HostilePictures::pngWithTextBombs(4, 1 << 20), Thumbnail::pictureRoom(Tile));
    QCOMPARE(decoded.size(), QSize(145, 145));
    QVERIFY(decoded.textKeys().isEmpty());
}

void TestThumbnail::allocationLimitLeftAlone()
{
    // The limit is the whole program's: decoding a thumbnail must not
    // change it.
    const int before = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(77);
    Thumbnail tile(-1, 100, QStringLiteral("a.jpg"), Tile);
    QVERIFY(tile.setPicture(solid(QSize(64, 64), Qt::red)));
    QVERIFY(tile.setPicture(progressiveJpeg(QSize(64, 64))));
    const int after = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(before);
    QCOMPARE(after, 77);
}

void TestThumbnail::pictureDrawnAtItsPlace()
{
    // A wide red picture: 170 x 42 from (5, 5), below it the tile's own
    // background. No duration badge over its left part.
    Thumbnail tile(-1, 100, QStringLiteral("a.jpg"), Tile);
    tile.resize(Tile);
    QVERIFY(tile.setPicture(solid(QSize(360, 90), Qt::red)));
    QImage rendered(Tile, QImage::Format_RGB32);
    rendered.fill(Qt::white);
    tile.render(&rendered);
    const QRgb red = QColor(Qt::red).rgb();
    QCOMPARE(rendered.pixel(40, 30), red);
    QCOMPARE(rendered.pixel(40, 46), red);
    QVERIFY(rendered.pixel(40, 48) != red);
    QVERIFY(rendered.pixel(4, 30) != red);
    QCOMPARE(rendered.pixel(6, 30), red);

    // A picture as tall as the room: the frame's line over its edge, the
    // name's white box over its bottom.
    QVERIFY(tile.setPicture(solid(QSize(170, 145), Qt::red)));
    rendered.fill(Qt::white);
    tile.render(&rendered);
    QCOMPARE(rendered.pixel(5, 60), QColor(0x7d, 0x95, 0xc2).rgb());
    QCOMPARE(rendered.pixel(6, 60), red);
    QCOMPARE(rendered.pixel(40, 100), red);
    QCOMPARE(rendered.pixel(40, 148), QColor(Qt::white).rgb());
}

void TestThumbnail::badges_data()
{
    QTest::addColumn<int>("duration");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QStringList>("badges");

    QTest::newRow("no duration") << -1 << qint64(1536) << QStringList{formatSize(1536, 1)};
    QTest::newRow("duration 0") << 0 << qint64(10) << QStringList{formatSize(10, 1)};
    QTest::newRow("61 seconds") << 61 << qint64(5) * 1024 * 1024
                                << QStringList{formatTime(61), formatSize(qint64(5) * 1024 * 1024, 1)};
    QTest::newRow("empty file") << 61 << qint64(0) << QStringList{formatTime(61), formatSize(0, 1)};
    QTest::newRow("size unknown") << 61 << qint64(-1) << QStringList{formatTime(61)};
}

void TestThumbnail::badges()
{
    QFETCH(int, duration);
    QFETCH(qint64, size);
    QFETCH(QStringList, badges);

    Thumbnail tile(duration, size, QStringLiteral("clip.avi"), Tile);
    QCOMPARE(tile.badgeTexts(), badges);
    QCOMPARE(tile.name(), QStringLiteral("clip.avi"));
}

void TestThumbnail::nameIsPlainText()
{
    const QString name = QStringLiteral("<b>Bold</b> &amp; <img src=\"x\">  two  spaces.avi");
    Thumbnail tile(5, 10, name, Tile);
    QCOMPARE(tile.name(), name);
    QTextDocument tooltip;
    tooltip.setHtml(tile.toolTip());
    QCOMPARE(tooltip.toPlainText(), name);
}

void TestThumbnail::decodedOffTheGuiThread()
{
    ThumbnailDecoder decoder;
    QThread* decodedOn = nullptr;
    QThread* deliveredOn = nullptr;
    connect(&decoder, &ThumbnailDecoder::decoded, &decoder, [&] { decodedOn = QThread::currentThread(); },
            Qt::DirectConnection);
    QObject receiver;
    QList<QPair<quint64, QSize>> results;
    connect(&decoder, &ThumbnailDecoder::decoded, &receiver, [&](quint64 ticket, const QImage& picture) {
        deliveredOn = QThread::currentThread();
        results << qMakePair(ticket, picture.isNull() ? QSize() : picture.size());
    });
    decoder.decode(7, solid(QSize(360, 90), Qt::red), Thumbnail::pictureRoom(Tile));
    decoder.decode(8, progressiveJpeg(QSize(200, 200)), Thumbnail::pictureRoom(Tile));
    decoder.decode(9, QByteArray("no picture"), Thumbnail::pictureRoom(Tile));
    QTRY_COMPARE(results.size(), 3);
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QCOMPARE(results.at(0), qMakePair(quint64(7), QSize(170, 42)));
    QCOMPARE(results.at(1), qMakePair(quint64(8), QSize(145, 145)));
    QCOMPARE(results.at(2), qMakePair(quint64(9), QSize()));
    QVERIFY(decodedOn && decodedOn != QThread::currentThread());
    QCOMPARE(deliveredOn, QThread::currentThread());
}

void TestThumbnail::lateDecodeDropped()
{
    // A result that comes at or past the budget is delivered as no picture.
    ThumbnailDecoder decoder;
    decoder.setBudgetMs(0);
    QSignalSpy decoded(&decoder, &ThumbnailDecoder::decoded);
    decoder.decode(1, solid(QSize(64, 64), Qt::red), Thumbnail::pictureRoom(Tile));
    QTRY_COMPARE(decoded.size(), 1);
    QVERIFY(decoded.at(0).at(1).value<QImage>().isNull());
}

void TestThumbnail::unknownPictureFromDecoder_data()
{
    unknownPictureForNoPicture_data();
}

void TestThumbnail::unknownPictureFromDecoder()
{
    QFETCH(QByteArray, bytes);

    ThumbnailDecoder decoder;
    QSignalSpy decoded(&decoder, &ThumbnailDecoder::decoded);
    decoder.decode(1, bytes, Thumbnail::pictureRoom(Tile));
    QTRY_COMPARE(decoded.size(), 1);
    const QImage picture = decoded.at(0).at(1).value<QImage>();
    QVERIFY(picture.isNull());
    Thumbnail tile(-1, 100, QStringLiteral("a.jpg"), Tile);
    tile.showPicture(picture);
    QCOMPARE(tile.shownPicture().toImage(), unknownPicture());
}

void TestThumbnail::stoppedDecodeEndsAtOnce_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const int side = PictureLimits::MaxThumbnailSide / 2;
    QTest::newRow("PNG, RGBA") << HostilePictures::flatPng(side, side, 6, 8, false);
    QTest::newRow("PNG, grey, Adam7") << HostilePictures::flatPng(side, side, 0, 8, true);
    QTest::newRow("PNG, RGBA, Adam7, Paeth rows") << HostilePictures::filteredPng(side, side, 6, 8, true, 4);
    // Decoded whole, then scaled.
    QTest::newRow("PNG, RGBA, small") << HostilePictures::flatPng(600, 400, 6, 8, false);
    // Its profile was read before the first row.
    QTest::newRow("PNG with a colour profile") << HostilePictures::pngWithProfile(side, side, 7900000);
    QTest::newRow("progressive JPEG") << progressiveJpeg(QSize(side, side));
    // The largest: its last pass, which puts out the picture, reads nothing.
    const int cap = PictureLimits::MaxThumbnailSide;
    QTest::newRow("progressive JPEG at the cap") << progressiveJpeg(QSize(cap, cap));
    QTest::newRow("progressive grey JPEG at the cap, 32 scans")
        << HostilePictures::progressiveJpeg(cap, cap, ThumbnailCheck::MaxJpegScans);
    QTest::newRow("baseline JPEG") << encoded(QImage(side, side, QImage::Format_RGB32), "JPEG");
}

void TestThumbnail::stoppedDecodeEndsAtOnce()
{
    QFETCH(QByteArray, bytes);

    // How often a whole decode asks whether it is still wanted.
    const QSize room = Thumbnail::pictureRoom(Tile);
    int asks = 0;
    QVERIFY(!ThumbnailDecoder::decodeNow(bytes, room, [&] { return ++asks, false; }).isNull());
    QVERIFY(asks >= 2);
    // Stopped before it starts, halfway, and at its last asks (the last
    // reads of the picture, before it is scaled): no picture, and no more
    // than two more asks.
    for (const int stopAt : {1, asks / 2, asks - 1, asks}) {
        int asked = 0;
        const QImage picture = ThumbnailDecoder::decodeNow(bytes, room, [&] { return ++asked >= stopAt; });
        QVERIFY2(picture.isNull(), qPrintable(QStringLiteral("stopped at ask %1 of %2").arg(stopAt).arg(asks)));
        QVERIFY2(asked <= stopAt + 2, qPrintable(QStringLiteral("asked %1 times, stopped at %2").arg(asked).arg(stopAt)));
    }
}

namespace {

// A decode that runs until the test lets it end, as long as any decode
// could take; it tells when it runs and whether it was told to stop.
struct HeldDecode
{
    QSemaphore running;
    QSemaphore letEnd;
    std::atomic<bool> ended{false};
    std::atomic<bool> toldToStop{false};

    ThumbnailDecoder::DecodeFunction function()
    {
        return [this](const QByteArray&, const QSize& room, const std::function<bool()>& stopped) {
            running.release();
            // A bound, so that a decoder that waits for its decodes fails
            // the test instead of hanging it.
            letEnd.tryAcquire(1, 10000);
            toldToStop = stopped();
            ended = true;
            QImage picture(room, QImage::Format_RGB32);
            picture.fill(Qt::red);
            return picture;
        };
    }
};

}

void TestThumbnail::dropPendingStopsRunningDecode()
{
    HeldDecode held;
    ThumbnailDecoder decoder(nullptr, held.function());
    QSignalSpy decoded(&decoder, &ThumbnailDecoder::decoded);
    decoder.decode(1, QByteArray("bytes"), Thumbnail::pictureRoom(Tile));
    held.running.acquire();
    decoder.dropPending();
    held.letEnd.release();
    decoder.waitForDone();
    QVERIFY(held.toldToStop);
    // A decode asked for after the drop delivers.
    decoder.decode(2, QByteArray("bytes"), Thumbnail::pictureRoom(Tile));
    held.letEnd.release();
    QTRY_COMPARE(decoded.size(), 1);
    QCOMPARE(decoded.at(0).at(0).value<quint64>(), quint64(2));
}

void TestThumbnail::destroyedWithDecodeRunning()
{
    HeldDecode held;
    QObject receiver;
    QList<quint64> delivered;
    auto* decoder = new ThumbnailDecoder(nullptr, held.function());
    connect(decoder, &ThumbnailDecoder::decoded, &receiver, [&](quint64 ticket) { delivered << ticket; });
    // Both threads take a decode; the third one waits.
    QCOMPARE(ThumbnailDecoder::Threads, 2);
    decoder->decode(1, QByteArray("bytes"), Thumbnail::pictureRoom(Tile));
    decoder->decode(2, QByteArray("bytes"), Thumbnail::pictureRoom(Tile));
    decoder->decode(3, QByteArray("bytes"), Thumbnail::pictureRoom(Tile));
    held.running.acquire(2);
    // The decoder goes while decodes run, and does not wait for them.
    delete decoder;
    QVERIFY(!held.ended);
    // The decode ends after its owner went: told to stop, its result goes
    // nowhere, and the decodes that waited never start.
    held.letEnd.release(3);
    ThumbnailDecoder::waitForAllDecodes();
    QVERIFY(held.ended);
    QVERIFY(held.toldToStop);
    QCOMPARE(held.running.available(), 0);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(delivered.isEmpty());
}

QTEST_MAIN(TestThumbnail)
#include "tst_thumbnail.moc"
