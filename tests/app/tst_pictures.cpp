/*
 * Checks the pictures in the Qt resources the test is built with. Each named resource must read in
 * its expected format and size and must not be one flat colour. The icon file must hold exactly
 * one 64 by 64, 24-bit image laid out as in the ICO format, and the animation folder must hold
 * seven frames that all differ from one another. pictureLoads runs once per row built by
 * pictureLoads_data.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <QtTest>

// Every picture the program names must be there, in its format and size.
class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void pictureLoads_data();
    void pictureLoads();
    void iconFileHoldsOne24BitImage();
    void animationHasSevenDistinctFrames();
};

void TestPictures::pictureLoads_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");

    // Adds one row per name and uses the resource path as the row name, so a failure shows which
    // picture it was.
    const auto add = [](const QStringList& names, const QByteArray& format, QSize size) {
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << name << format << size;
    };
    add({":/brivantelIcon"}, "ico", {64, 64});
    add({":/brivantelLogo"}, "png", {64, 64});
    add({":/quitTray", ":/download", ":/upload", ":/search_16", ":/wait"}, "png", {16, 16});
    QStringList frames;
    for (int i = 1; i <= 7; ++i)
        frames << QStringLiteral(":/dlAnimation/download_%1").arg(i);
    add(frames, "png", {16, 16});
    add({":/downloadTabHighlight"}, "png", {200, 30});
    add({":/transferCreating", ":/transferRunning", ":/transferStopped", ":/transferFinished", ":/transferError",
         ":/pause_16"},
        "png", {16, 16});
    add({":/systemShutdownActive", ":/systemShutdownInactive", ":/systemSleepActive", ":/systemSleepInactive",
         ":/systemHibernateActive", ":/systemHibernateInactive"},
        "png", {32, 23});
    add({":/unknown"}, "png", {200, 200});
    add({":/chooseForUpload"}, "png", {20, 20});
    add({":/login", ":/paste", ":/quit", ":/settings", ":/helpIcon", ":/priceList"}, "png", {32, 32});
    add({":/start", ":/stop", ":/pause_20", ":/delete", ":/moveUp", ":/moveDown", ":/list", ":/thumbnails",
         ":/previous", ":/next"},
        "png", {20, 20});
    add({":/choose"}, "png", {36, 20});
    add({":/search_22", ":/searchActive_22"}, "png", {22, 22});
}

void TestPictures::pictureLoads()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QVERIFY2(QFile::exists(name), qPrintable(name));
    QImageReader reader(name);
    QCOMPARE(reader.format(), format);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    // Something is drawn: not one flat colour.
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; ++y)
        for (int x = 0; x < image.width() && !varied; ++x)
            varied = image.pixel(x, y) != first;
    QVERIFY(varied);
}

void TestPictures::iconFileHoldsOne24BitImage()
{
    QFile file(QStringLiteral(":/brivantelIcon"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The file must be longer than the 6-byte directory header, one 16-byte entry and the 40-byte
    // bitmap header together, before any of those fields is read.
    QVERIFY(data.size() > 6 + 16 + 40);
    const auto u16 = [&data](int at) { return qFromLittleEndian<quint16>(data.constData() + at); };
    const auto u32 = [&data](int at) { return qFromLittleEndian<quint32>(data.constData() + at); };
    QCOMPARE(u16(0), quint16(0)); // reserved
    QCOMPARE(u16(2), quint16(1)); // icon
    QCOMPARE(u16(4), quint16(1)); // one image
    // Width and height bytes of the single directory entry.
    QCOMPARE(quint8(data[6]), quint8(64));
    QCOMPARE(quint8(data[7]), quint8(64));
    QCOMPARE(u16(12), quint16(24));
    // Size of the image data and its offset from the file start, both read from the entry.
    const quint32 bytes = u32(14);
    const quint32 offset = u32(18);
    // The image data ends exactly at the end of the file, so nothing follows the single image.
    QCOMPARE(qint64(offset) + bytes, qint64(data.size()));
    // The bitmap itself: 64 wide, 64 + 64 high (colours and mask), 24 bits.
    QCOMPARE(u32(int(offset)), quint32(40));
    QCOMPARE(u32(int(offset) + 4), quint32(64));
    QCOMPARE(u32(int(offset) + 8), quint32(128));
    QCOMPARE(u16(int(offset) + 14), quint16(24));
    // 40 header bytes, 64 rows of 64 × 3 = 192 colour bytes, and a 1-bit mask of 8 bytes per row:
    // 40 + 12288 + 512 = 12840. No row padding is needed, because 192 and 8 are multiples of 4.
    QCOMPARE(bytes, quint32(40 + 64 * 64 * 3 + 64 * 8));
}

void TestPictures::animationHasSevenDistinctFrames()
{
    // Counts every file in the folder, so an extra frame fails even when the seven named frames
    // load.
    const QStringList frames = QDir(QStringLiteral(":/dlAnimation")).entryList(QDir::Files, QDir::Name);
    QCOMPARE(frames.size(), 7);
    QList<QImage> images;
    for (int i = 1; i <= 7; ++i) {
        const QImage frame(QStringLiteral(":/dlAnimation/download_%1").arg(i));
        QVERIFY(!frame.isNull());
        // Compares each frame with all earlier ones: 21 comparisons in all for seven frames.
        for (const QImage& earlier : images)
            QVERIFY2(frame != earlier, "each frame shows a step of its own");
        images.append(frame);
    }
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
