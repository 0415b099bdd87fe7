// One tile of the search grid: its picture scaled into the tile and where it
// is drawn, the unknown picture for bytes that give none, its badges and its
// name as plain text.

#include "transfer/Formatting.h"
#include "ui/Thumbnail.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextDocument>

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

QStringList labelTexts(const Thumbnail& tile)
{
    QStringList texts;
    for (const QLabel* label : tile.findChildren<QLabel*>())
        texts << label->text();
    return texts;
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
    void pictureDrawnAtItsPlace();
    void badges_data();
    void badges();
    void nameIsPlainText();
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
        << encoded(QImage(Thumbnail::MaxPictureSide + 1, 2, QImage::Format_Mono));
    QTest::newRow("taller than the limit")
        << encoded(QImage(2, Thumbnail::MaxPictureSide + 1, QImage::Format_Mono));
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
    QTest::addColumn<QSize>("size");

    QTest::newRow("widest") << QSize(Thumbnail::MaxPictureSide, 512);
    QTest::newRow("tallest") << QSize(512, Thumbnail::MaxPictureSide);
}

void TestThumbnail::largestPictureDecoded()
{
    QFETCH(QSize, size);

    QImage image(size, QImage::Format_Mono);
    image.fill(1);
    Thumbnail tile(-1, 100, QStringLiteral("a.jpg"), Tile);
    QVERIFY(tile.setPicture(encoded(image)));
    QCOMPARE(tile.shownPicture().size(), size.scaled(170, 145, Qt::KeepAspectRatio));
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
}

void TestThumbnail::badges()
{
    QFETCH(int, duration);
    QFETCH(qint64, size);
    QFETCH(QStringList, badges);

    Thumbnail tile(duration, size, QStringLiteral("clip.avi"), Tile);
    QCOMPARE(labelTexts(tile), badges + QStringList{QStringLiteral("clip.avi")});
}

void TestThumbnail::nameIsPlainText()
{
    const QString name = QStringLiteral("<b>Bold</b> &amp; <img src=\"x\">  two  spaces.avi");
    Thumbnail tile(5, 10, name, Tile);
    const QList<QLabel*> labels = tile.findChildren<QLabel*>();
    for (const QLabel* label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(labels.last()->text(), name);
    QTextDocument tooltip;
    tooltip.setHtml(tile.toolTip());
    QCOMPARE(tooltip.toPlainText(), name);
}

QTEST_MAIN(TestThumbnail)
#include "tst_thumbnail.moc"
