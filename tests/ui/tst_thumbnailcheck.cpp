// The structure check of thumbnail bytes before any decoder sees them: the
// two formats the service sends, chunks and segments within the bytes, a
// PNG's image data against its rows, the number of JPEG scans and what a
// JPEG decoded from several scans keeps, the size from the header, and the
// text chunks left out of a PNG.

#include "tools/standin/HostilePictures.h"
#include "tools/standin/ThumbnailHandler.h"
#include "ui/PictureLimits.h"
#include "ui/ThumbnailCheck.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>

using Verdict = ThumbnailCheck::Verdict;
using Format = ThumbnailCheck::Format;

// Registering both enums as metatypes is what lets addColumn and QFETCH carry a Verdict and a
// Format through the data rows.
Q_DECLARE_METATYPE(ThumbnailCheck::Verdict)
Q_DECLARE_METATYPE(ThumbnailCheck::Format)

namespace {

// Each pixel differs (red follows x, green follows y, blue is x*y modulo 256), so the encoders
// have real detail to compress rather than a flat field.
QImage photo(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), (x * y) % 256));
    }
    return image;
}

// The encoder writes through a QBuffer straight into the returned array; with progressive set, the
// writer's progressive scan mode gives a multi-scan JPEG, while other formats are passed the flag
// unchanged.
QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Where the JPEG segment with `marker` starts (its 0xFF), walking the
// segments before the first scan; -1 when there is none.
qsizetype segmentAt(const QByteArray& jpeg, quint8 marker)
{
    // Starts past the two-byte start-of-image marker; the loop needs four bytes in hand to read
    // both the marker and its 16-bit length.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF) {
        const quint8 found = quint8(jpeg[at + 1]);
        if (found == marker)
            return at;
        // 0xDA begins a scan, after which entropy-coded data follows instead of length-prefixed
        // segments, so the walk has to stop there.
        if (found == 0xDA)
            break;
        // The stored length counts itself but not the two marker bytes, hence the extra 2; e.g. a
        // length of 17 moves the walk 19 bytes on.
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    }
    return -1;
}

// The blocks of the one scan of a baseline JPEG in whole MCUs, from its
// frame: ceil(width / 8 hmax) x ceil(height / 8 vmax) MCUs of the sum of
// h x v blocks.
qint64 jpegBlocks(const QByteArray& jpeg)
{
    // 0xC0 is the baseline frame header; from its marker, the height sits at +5, the width at +7,
    // the component count at +9, and each component's sampling byte at +11 + 3c.
    const qsizetype frame = segmentAt(jpeg, 0xC0);
    const int height = qFromBigEndian<quint16>(jpeg.constData() + frame + 5);
    const int width = qFromBigEndian<quint16>(jpeg.constData() + frame + 7);
    const int components = quint8(jpeg[frame + 9]);
    int maxH = 1;
    int maxV = 1;
    int perMcu = 0;
    for (int c = 0; c < components; ++c) {
        // The high nibble is the horizontal sampling factor and the low nibble the vertical one.
        const int h = quint8(jpeg[frame + 11 + 3 * c]) >> 4;
        const int v = quint8(jpeg[frame + 11 + 3 * c]) & 0x0F;
        maxH = qMax(maxH, h);
        maxV = qMax(maxV, v);
        perMcu += h * v;
    }
    // Worked example: a 64 x 48 frame whose components sample 2x2, 1x1, 1x1 has maxH = maxV = 2,
    // so 16-pixel MCUs, ceil(64/16) = 4 by ceil(48/16) = 3 = 12 MCUs of 4 + 1 + 1 blocks, giving
    // 72 blocks.
    return qint64((width + 8 * maxH - 1) / (8 * maxH)) * ((height + 8 * maxV - 1) / (8 * maxV)) * perMcu;
}

// Takes the bytes by value and rewrites only the two 16-bit dimensions in the baseline frame,
// leaving the scan as it was; values above 65535 are cut to 16 bits by the cast.
QByteArray withJpegSize(QByteArray jpeg, int width, int height)
{
    const qsizetype frame = segmentAt(jpeg, 0xC0);
    qToBigEndian<quint16>(quint16(height), jpeg.data() + frame + 5);
    qToBigEndian<quint16>(quint16(width), jpeg.data() + frame + 7);
    return jpeg;
}

// Width and height sit at offsets 16 and 20: 8 signature bytes, then IHDR's 4-byte length and
// 4-byte type.
QByteArray withPngSize(QByteArray png, quint32 width, quint32 height)
{
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    return png;
}

QStringList pngChunkTypes(const QByteArray& png)
{
    QStringList types;
    // Chunks begin after the 8-byte signature; each takes 12 bytes (length, type, CRC) plus its
    // data, and the walk stops once fewer than 12 bytes remain.
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        types << QString::fromLatin1(png.mid(at + 4, 4));
        at += 12 + qFromBigEndian<quint32>(png.constData() + at);
    }
    return types;
}

// Shared between keepMessage and decoderSays; cleared at the start of each decoderSays call so
// only that decode's messages remain.
QStringList saidByDecoder;

// Ignores the type and context and keeps only the text, so any level of message (warning or
// otherwise) is collected.
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    saidByDecoder << message;
}

// What the PNG decoder says while it decodes `png`.
QStringList decoderSays(const QByteArray& png)
{
    saidByDecoder.clear();
    // The previous handler is put back right after the decode, so messages outside this window go
    // where they normally would.
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    QImage::fromData(png, "png");
    qInstallMessageHandler(previous);
    return saidByDecoder;
}

} // namespace

// Each slot feeds bytes into ThumbnailCheck::check, the data slots supplying one row per picture,
// and compares verdict, format, size and the bytes handed on.
class TestThumbnailCheck : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void imageDataBound_data();
    void imageDataBound();
    void stopped();
    void textChunksLeftOut();
    void metadataChunksLeftOut_data();
    void metadataChunksLeftOut();
};

void TestThumbnailCheck::verdict_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<Format>("format");
    QTest::addColumn<QSize>("size");

    // An invalid QSize, the size every row below expects when the picture is not accepted.
    const QSize none;
    const QByteArray png = encoded(photo(QSize(64, 48)), "png");
    const QByteArray jpeg = encoded(photo(QSize(64, 48)), "jpeg");
    const QByteArray progressive = encoded(photo(QSize(64, 48)), "jpeg", true);
    const int side = PictureLimits::MaxThumbnailSide;

    // What the service sends.
    QTest::newRow("PNG") << png << Verdict::Accepted << Format::Png << QSize(64, 48);
    QTest::newRow("PNG from the stand-in") << ThumbnailHandler::picture(7) << Verdict::Accepted << Format::Png
                                           << QSize(120, 90);
    QTest::newRow("baseline JPEG") << jpeg << Verdict::Accepted << Format::Jpeg << QSize(64, 48);
    QTest::newRow("progressive JPEG") << progressive << Verdict::Accepted << Format::Jpeg << QSize(64, 48);
    QTest::newRow("PNG at the cap") << HostilePictures::flatPng(side, 1) << Verdict::Accepted << Format::Png
                                    << QSize(side, 1);
    // Only the frame's dimensions change, so a 1-pixel-wide picture as tall as the cap passes on
    // its header.
    QTest::newRow("JPEG at the cap") << withJpegSize(jpeg, 1, side) << Verdict::Accepted << Format::Jpeg
                                     << QSize(1, side);
    QTest::newRow("JPEG of 32 scans") << HostilePictures::progressiveJpeg(64, 64, ThumbnailCheck::MaxJpegScans)
                                      << Verdict::Accepted << Format::Jpeg << QSize(64, 64);
    // A camera's picture carries its own small JPEG inside an APP1
    // segment; only the outer picture counts.
    const QByteArray inner = withJpegSize(jpeg, 9000, 9000);
    // The four bytes after FF E1 are a placeholder length, patched below once the segment's size
    // is known; the Exif tag and the 9000 x 9000 inner JPEG form its body.
    const QByteArray app1 = QByteArray("\xFF\xE1", 2) + QByteArray(2, '\0') + QByteArray("Exif\0\0", 6) + inner;
    // Inserted right after the outer JPEG's start-of-image marker, so the APP1 segment comes
    // before the outer frame.
    QByteArray withApp1 = jpeg.left(2) + app1 + jpeg.mid(2);
    // Offset 4 is the length field (2 bytes of SOI, 2 of marker); it counts everything in the
    // segment but the marker, hence size minus 2.
    qToBigEndian<quint16>(quint16(app1.size() - 2), withApp1.data() + 4);
    QTest::newRow("JPEG with a JPEG inside APP1") << withApp1 << Verdict::Accepted << Format::Jpeg << QSize(64, 48);
    // Bytes that end inside the picture data: the decoder shows what came.
    QTest::newRow("JPEG cut in its scan") << jpeg.left(jpeg.size() - 20) << Verdict::Accepted << Format::Jpeg
                                          << QSize(64, 48);
    // Extra bytes after the end-of-image marker are allowed, and the verdict row expects these
    // untouched bytes to be handed on.
    QTest::newRow("bytes after the JPEG's end") << jpeg + QByteArray("trailing") << Verdict::Accepted
                                                << Format::Jpeg << QSize(64, 48);

    // Other formats, whatever their size.
    QTest::newRow("GIF, screen 65535 x 256") << HostilePictures::gifWithWideScreen() << Verdict::UnknownFormat
                                             << Format::None << none;
    QTest::newRow("ICO around a PNG") << HostilePictures::icoAroundPng(png) << Verdict::UnknownFormat
                                      << Format::None << none;
    QTest::newRow("BMP") << encoded(photo(QSize(8, 8)), "bmp") << Verdict::UnknownFormat << Format::None << none;
    QTest::newRow("an error page") << QByteArray("<html><body>404</body></html>") << Verdict::UnknownFormat
                                   << Format::None << none;
    QTest::newRow("no bytes") << QByteArray() << Verdict::UnknownFormat << Format::None << none;
    // The PNG plus MaxThumbnailBytes more bytes exceeds the cap by the PNG's own length, whatever
    // the cap is, and the verdict carries no format.
    QTest::newRow("more than the reply cap") << png + QByteArray(PictureLimits::MaxThumbnailBytes, 'x')
                                             << Verdict::TooManyBytes << Format::None << none;

    // Sizes from the header.
    QTest::newRow("PNG wider than the cap") << withPngSize(png, quint32(side + 1), 48) << Verdict::TooLarge
                                            << Format::Png << none;
    // Both a height far above the cap and a height of zero end in TooLarge, with the format still
    // known.
    QTest::newRow("PNG of 4 billion rows") << withPngSize(png, 64, 0xFFFFFFFFu) << Verdict::TooLarge
                                           << Format::Png << none;
    QTest::newRow("PNG without rows") << withPngSize(png, 64, 0) << Verdict::TooLarge << Format::Png << none;
    QTest::newRow("JPEG taller than the cap") << withJpegSize(jpeg, 64, side + 1) << Verdict::TooLarge
                                              << Format::Jpeg << none;
    // A zero height in the frame, as when a DNL segment supplies it later, is treated the same as
    // an over-large one.
    QTest::newRow("JPEG whose height comes later (DNL)") << withJpegSize(jpeg, 64, 0) << Verdict::TooLarge
                                                         << Format::Jpeg << none;

    // PNG chunks.
    QTest::newRow("tEXt declaring 1.5 GiB in 44 bytes") << HostilePictures::pngWithHugeTextChunk()
                                                        << Verdict::Malformed << Format::Png << none;
    QTest::newRow("zTXt declaring 2 GiB") << HostilePictures::pngWithHugeTextChunk("zTXt", 0x7FFFFFFFu)
                                          << Verdict::Malformed << Format::Png << none;
    // A length of 4 here makes the chunk reach one byte past the data given, as the row name says.
    QTest::newRow("chunk one byte beyond the end") << HostilePictures::pngWithHugeTextChunk("tEXt", 4)
                                                   << Verdict::Malformed << Format::Png << none;
    // The last 12 bytes of the encoder's PNG are the IEND chunk, which has no data.
    QTest::newRow("PNG without IEND") << png.left(png.size() - 12) << Verdict::Malformed << Format::Png << none;
    QTest::newRow("PNG header alone") << png.left(40) << Verdict::Malformed << Format::Png << none;
    // Offset 33 is the end of IHDR (8 signature bytes plus a 25-byte chunk with 13 bytes of data);
    // keeping only those and IEND removes every chunk between.
    QTest::newRow("PNG without IDAT") << png.left(33) + png.right(12) << Verdict::Malformed << Format::Png << none;
    QTest::newRow("PNG not starting with IHDR")
        << png.left(8) + ThumbnailHandler::pngChunk("tEXt", "a\0b") + png.mid(8) << Verdict::Malformed
        << Format::Png << none;
    // png.mid(8, 25) is the whole IHDR chunk, repeated straight after the first.
    QTest::newRow("PNG with a second IHDR") << png.left(33) + png.mid(8, 25) + png.mid(33) << Verdict::Malformed
                                            << Format::Png << none;

    // A PNG's image data against the rows its header gives.
    const qint64 cap = PictureLimits::MaxThumbnailBytes;
    QTest::newRow("PNG 1 x 1, image data running on for 2 GiB")
        << HostilePictures::pngWithTrailingImageData(1, 1, cap) << Verdict::TooMuchImageData << Format::Png << none;
    // The largest square RGBA picture whose rows are let through: 2896 x
    // 2896 (one filter byte and 4 bytes a pixel a row).
    const int rgba = 2896;
    // Worked numbers: 2896 rows of 1 + 4 x 2896 = 11,585 bytes make 33,550,160 bytes, within the
    // bound; 2897 rows of 11,589 bytes make 33,573,333, beyond it.
    QCOMPARE_LE(qint64(rgba) * (1 + 4 * rgba), ThumbnailCheck::MaxPngImageDataBytes);
    QCOMPARE_GT(qint64(rgba + 1) * (1 + 4 * (rgba + 1)), ThumbnailCheck::MaxPngImageDataBytes);
    QTest::newRow("PNG of the largest RGBA rows, image data running on for 2 GiB")
        << HostilePictures::pngWithTrailingImageData(rgba, rgba, cap) << Verdict::TooMuchImageData << Format::Png
        << none;
    QTest::newRow("PNG RGBA, rows at the bound") << HostilePictures::flatPng(rgba, rgba, 6, 8, false)
                                                 << Verdict::Accepted << Format::Png << QSize(rgba, rgba);
    QTest::newRow("PNG RGBA, Adam7, rows at the bound") << HostilePictures::flatPng(rgba, rgba, 6, 8, true)
                                                        << Verdict::Accepted << Format::Png << QSize(rgba, rgba);
    // One pixel wider gives rows of 11,589 bytes over the same 2896 rows, which must exceed the
    // bound.
    QTest::newRow("PNG RGBA, rows a pixel beyond the bound")
        << HostilePictures::flatPng(rgba + 1, rgba, 6, 8, false) << Verdict::TooLarge << Format::Png << none;
    QTest::newRow("PNG RGBA at the cap") << HostilePictures::flatPng(side, side, 6, 8, false) << Verdict::TooLarge
                                         << Format::Png << none;
    // Sixteen bits per channel doubles each pixel to 8 bytes, rows of 23,169 bytes, so the square
    // that passes in 8 bits is rejected.
    QTest::newRow("PNG 16-bit RGBA, rows beyond the bound") << HostilePictures::flatPng(rgba, rgba, 6, 16, false)
                                                            << Verdict::TooLarge << Format::Png << none;
    // Grey and palette pixels take one byte each, so squares at the side cap stay within the bound
    // that the RGBA square at the cap exceeds.
    QTest::newRow("PNG grey at the cap") << HostilePictures::flatPng(side, side, 0, 8, true) << Verdict::Accepted
                                         << Format::Png << QSize(side, side);
    QTest::newRow("PNG palette at the cap") << HostilePictures::flatPng(side, side, 3, 8, false)
                                            << Verdict::Accepted << Format::Png << QSize(side, side);
    // Sixteen rows of 17 bytes: a filter byte and sixteen one-byte pixels, all zero.
    const QByteArray rows16 = QByteArray(16 * 17, '\0');
    const QByteArray header16 = HostilePictures::flatPng(16, 16).left(33);
    const QByteArray iend = ThumbnailHandler::pngChunk("IEND", QByteArray());
    // qCompress puts a 4-byte length before the zlib stream; mid(4) strips it and chopped(4) also
    // removes the stream's trailing 4-byte checksum, so the data never reaches its end.
    QTest::newRow("PNG whose image data lacks its end")
        << header16 + ThumbnailHandler::pngChunk("IDAT", qCompress(rows16).mid(4).chopped(4)) + iend
        << Verdict::Malformed << Format::Png << none;
    QTest::newRow("PNG whose image data is no zlib stream")
        << header16 + ThumbnailHandler::pngChunk("IDAT", QByteArray(300, 'x')) + iend << Verdict::Malformed
        << Format::Png << none;
    const QByteArray zlib16 = qCompress(rows16).mid(4);
    // Splitting the zlib stream after 5 bytes across two consecutive IDAT chunks is accepted,
    // because the image data is read as one stream across chunks.
    QTest::newRow("PNG with its image data in two chunks")
        << header16 + ThumbnailHandler::pngChunk("IDAT", zlib16.left(5))
               + ThumbnailHandler::pngChunk("IDAT", zlib16.mid(5)) + iend
        << Verdict::Accepted << Format::Png << QSize(16, 16);
    // The same split with a tIME chunk between the two IDATs is rejected, since image data must
    // come as one unbroken run of IDAT chunks.
    QTest::newRow("PNG with a second run of image data")
        << header16 + ThumbnailHandler::pngChunk("IDAT", zlib16.left(5)) + ThumbnailHandler::pngChunk("tIME", "1234567")
               + ThumbnailHandler::pngChunk("IDAT", zlib16.mid(5)) + iend
        << Verdict::Malformed << Format::Png << none;
    QByteArray colourType5 = png;
    // Byte 25 is IHDR's colour type; 5 is not one of the PNG colour types.
    colourType5[25] = char(5);
    QTest::newRow("PNG of colour type 5") << colourType5 << Verdict::Malformed << Format::Png << none;
    QByteArray rgbIn4Bits = png;
    // Byte 24 is the bit depth; 4 bits is not allowed for this encoder's RGB picture.
    rgbIn4Bits[24] = char(4);
    QTest::newRow("PNG of RGB in 4 bits") << rgbIn4Bits << Verdict::Malformed << Format::Png << none;

    // What a JPEG decoded from several scans keeps: the coefficients of the
    // whole picture.
    QTest::newRow("progressive CMYK JPEG at the cap")
        << HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans, 4) << Verdict::TooMuchMemory
        << Format::Jpeg << none;
    // With three components at full resolution, or four for CMYK, the coefficients kept for every
    // block of a picture at the cap exceed the memory limit, while one grey component at the same
    // size stays under it.
    QTest::newRow("progressive JPEG at the cap, colour not subsampled")
        << HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans, 3) << Verdict::TooMuchMemory
        << Format::Jpeg << none;
    QTest::newRow("progressive grey JPEG at the cap")
        << HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans) << Verdict::Accepted
        << Format::Jpeg << QSize(side, side);
    QImage flat(side, side, QImage::Format_RGB32);
    flat.fill(QColor(40, 120, 200));
    // A flat colour keeps the progressive file small, and 4:2:0 subsampling leaves a quarter of
    // the chroma blocks, so the whole picture's coefficients fit.
    QTest::newRow("progressive JPEG at the cap, colour 4:2:0") << encoded(flat, "jpeg", true) << Verdict::Accepted
                                                               << Format::Jpeg << QSize(side, side);
    // A scan shorter than a bit a block: the decoder would go through
    // every block on made-up zeros, without reading.
    QTest::newRow("progressive JPEG at the cap, its DC scan without data")
        << HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans, 1, false) << Verdict::Malformed
        << Format::Jpeg << none;
    const qsizetype firstScan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    // The scan header's length is skipped so that scanData points at the first byte of
    // entropy-coded data.
    const qsizetype scanData = firstScan + 2 + qFromBigEndian<quint16>(jpeg.constData() + firstScan + 2);
    QTest::newRow("JPEG whose scan has no data") << jpeg.left(scanData) + QByteArray("\xFF\xD9", 2)
                                                 << Verdict::Malformed << Format::Jpeg << none;
    QTest::newRow("JPEG cut right after its scan's header") << jpeg.left(scanData) << Verdict::Malformed
                                                            << Format::Jpeg << none;
    // The check demands at least one bit of scan data per block: for 72 blocks that is 9 bytes, so
    // 8 bytes are rejected and 9 pass.
    QTest::newRow("JPEG whose scan has one byte less than its blocks take")
        << jpeg.left(scanData) + QByteArray(int(jpegBlocks(jpeg) / 8) - 1, '\0') + QByteArray("\xFF\xD9", 2)
        << Verdict::Malformed << Format::Jpeg << none;
    QTest::newRow("JPEG whose scan has as many bytes as its blocks take")
        << jpeg.left(scanData) + QByteArray(int(jpegBlocks(jpeg) / 8), '\0') + QByteArray("\xFF\xD9", 2)
        << Verdict::Accepted << Format::Jpeg << QSize(64, 48);
    // The cap is no longer reachable by a baseline JPEG grown from a small
    // one: its scan would have to grow too.
    QTest::newRow("baseline JPEG at the cap, its scan too short") << withJpegSize(jpeg, side, side)
                                                                  << Verdict::Malformed << Format::Jpeg << none;

    // Arithmetic-coded scans, whatever their data: the decoder goes through
    // every block of a scan on made-up input (a second for 400 bytes).
    QTest::newRow("arithmetic-coded progressive JPEG at the cap, 406 bytes")
        << HostilePictures::arithmeticJpeg(side, side, ThumbnailCheck::MaxJpegScans) << Verdict::ArithmeticCoding
        << Format::Jpeg << none;
    // Arithmetic coding is rejected whatever the picture's size or scan count, down to this small
    // colour picture.
    QTest::newRow("small arithmetic-coded progressive colour JPEG")
        << HostilePictures::arithmeticJpeg(64, 48, 10, 3) << Verdict::ArithmeticCoding << Format::Jpeg << none;
    QByteArray arithmeticBaseline = jpeg;
    // Marker byte of the frame header changed to 0xC9, an arithmetic-coded sequential frame; the
    // lossless case below uses 0xC3 the same way.
    arithmeticBaseline[segmentAt(jpeg, 0xC0) + 1] = char(0xC9);
    QTest::newRow("arithmetic-coded sequential JPEG") << arithmeticBaseline << Verdict::ArithmeticCoding
                                                      << Format::Jpeg << none;

    // JPEG segments and scans.
    QTest::newRow("JPEG of 33 scans") << HostilePictures::progressiveJpeg(64, 64, ThumbnailCheck::MaxJpegScans + 1)
                                      << Verdict::TooManyScans << Format::Jpeg << none;
    // Over ten thousand scans means only a few bytes each, so the scan count has to be capped on
    // its own, apart from the byte cap.
    QTest::newRow("JPEG of 10,000 scans in 130 KB") << HostilePictures::progressiveJpeg(side, side, 10000)
                                                    << Verdict::TooManyScans << Format::Jpeg << none;
    const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    QTest::newRow("JPEG headers alone") << jpeg.left(scan) << Verdict::Malformed << Format::Jpeg << none;
    // Six bytes into the frame header is inside its length-prefixed body, so the segment is cut
    // short.
    QTest::newRow("JPEG cut in a segment") << jpeg.left(segmentAt(jpeg, 0xC0) + 6) << Verdict::Malformed
                                           << Format::Jpeg << none;
    QByteArray lossless = jpeg;
    lossless[segmentAt(jpeg, 0xC0) + 1] = char(0xC3);
    QTest::newRow("lossless JPEG") << lossless << Verdict::Malformed << Format::Jpeg << none;
    const qsizetype frame = segmentAt(jpeg, 0xC0);
    // frameLength covers the marker and the body, so the copied block is exactly one frame header,
    // placed before the original.
    const int frameLength = 2 + qFromBigEndian<quint16>(jpeg.constData() + frame + 2);
    QTest::newRow("JPEG with two frames") << jpeg.left(frame) + jpeg.mid(frame, frameLength) + jpeg.mid(frame)
                                          << Verdict::Malformed << Format::Jpeg << none;
    // A comment segment (FF FE) claiming 0x7FFF bytes, more than the whole picture holds.
    QTest::newRow("JPEG segment longer than the bytes")
        << jpeg.left(2) + QByteArray("\xFF\xFE\x7F\xFF", 4) + jpeg.mid(2) << Verdict::Malformed << Format::Jpeg
        << none;
}

void TestThumbnailCheck::verdict()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Verdict, verdict);
    QFETCH(Format, format);
    QFETCH(QSize, size);

    // Every row goes through the same single call and comparison of all Result fields.
    const ThumbnailCheck::Result result = ThumbnailCheck::check(bytes);
    QCOMPARE(result.verdict, verdict);
    QCOMPARE(result.format, format);
    QCOMPARE(result.size, size);
    // accepted() has to agree with the verdict, so no verdict other than Accepted counts as
    // accepted.
    QCOMPARE(result.accepted(), verdict == Verdict::Accepted);
    if (result.accepted()) {
        // The decoder gets the bytes themselves (a PNG without text has
        // nothing left out).
        QCOMPARE(result.picture, bytes);
    } else {
        // A rejected picture hands the decoder nothing at all.
        QVERIFY(result.picture.isEmpty());
    }
}

void TestThumbnailCheck::imageDataBound_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("colourType");
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<bool>("interlaced");

    // Every colour type and bit depth, rows that end inside a byte, and
    // Adam7 pictures with empty passes (narrower or lower than a step).
    const QList<QPair<int, int>> kinds = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                          {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // Fifteen colour-type and bit-depth pairs, two layouts and four sizes give 120 rows.
    for (const auto& kind : kinds) {
        for (const bool interlaced : {false, true}) {
            // 3 x 7 and 33 x 17 give rows that end inside a byte at 1, 2 and 4 bits, and 1 x 1, 3
            // x 7 and 9 x 2 leave some Adam7 passes with no pixels.
            for (const QSize& size : {QSize(1, 1), QSize(3, 7), QSize(9, 2), QSize(33, 17)}) {
                QTest::addRow("type %d, %d bits, %s, %d x %d", kind.first, kind.second,
                              interlaced ? "Adam7" : "rows", size.width(), size.height())
                    << size << kind.first << kind.second << interlaced;
            }
        }
    }
}

void TestThumbnailCheck::imageDataBound()
{
    QFETCH(QSize, size);
    QFETCH(int, colourType);
    QFETCH(int, bitDepth);
    QFETCH(bool, interlaced);

    // The extra argument shifts the image data from its exact length, one byte more or one byte
    // less.
    const auto picture = [&](qint64 extra) {
        return HostilePictures::flatPng(size.width(), size.height(), colourType, bitDepth, interlaced, extra);
    };
    // The decoder reads the exact picture without a word (of one byte more
    // it says "Too much image data"), so the picture holds what the format
    // asks for.
    QCOMPARE(decoderSays(picture(0)), QStringList());
    QCOMPARE(QImage::fromData(picture(0), "png").size(), size);
    // The decoder's own warning for one byte too much is the reference the check's count is
    // measured against.
    QVERIFY(decoderSays(picture(1)).join(QLatin1Char(' ')).contains(QLatin1String("Too much image data")));

    QCOMPARE(ThumbnailCheck::check(picture(0)).verdict, Verdict::Accepted);
    QCOMPARE(ThumbnailCheck::check(picture(1)).verdict, Verdict::TooMuchImageData);
    // One byte short means the rows cannot all be filled, which counts as malformed rather than
    // too large.
    QCOMPARE(ThumbnailCheck::check(picture(-1)).verdict, Verdict::Malformed);
}

void TestThumbnailCheck::stopped()
{
    // The image data of the largest pictures takes a while to inflate: a
    // check that is no longer wanted ends at once.
    const QByteArray picture = HostilePictures::flatPng(2896, 2896, 6, 8, false);
    int asked = 0;
    // The callback returns true to stop: here it stops at the first ask, so the check asks before
    // doing any large amount of work.
    QCOMPARE(ThumbnailCheck::check(picture, [&] { return ++asked > 0; }).verdict, Verdict::Stopped);
    QCOMPARE(asked, 1);
    asked = 0;
    // Stopping on the 101st ask shows the check asks again and again during one run and ends on
    // the first true it sees.
    QCOMPARE(ThumbnailCheck::check(picture, [&] { return ++asked > 100; }).verdict, Verdict::Stopped);
    QCOMPARE(asked, 101);
    // A callback that never stops lets the same picture be accepted.
    QCOMPARE(ThumbnailCheck::check(picture, [] { return false; }).verdict, Verdict::Accepted);
}

void TestThumbnailCheck::textChunksLeftOut()
{
    QImage image = photo(QSize(40, 30));
    // Qt writes short Latin-1 texts as tEXt, long ones as zTXt, others as iTXt.
    image.setText(QStringLiteral("Title"), QStringLiteral("short"));
    image.setText(QStringLiteral("Description"), QString(3000, QLatin1Char('d')));
    image.setText(QStringLiteral("Author"), QStringLiteral("Zdeněk Łukasz"));
    const QByteArray png = encoded(image, "png");
    // The test first confirms that all three kinds of text chunk are really present, printing the
    // types found if not.
    const QStringList types = pngChunkTypes(png);
    QVERIFY2(types.contains(QLatin1String("tEXt")) && types.contains(QLatin1String("zTXt"))
                 && types.contains(QLatin1String("iTXt")),
             qPrintable(types.join(QLatin1Char(' '))));

    const ThumbnailCheck::Result result = ThumbnailCheck::check(png);
    QVERIFY(result.accepted());
    QStringList kept = types;
    kept.removeAll(QStringLiteral("tEXt"));
    kept.removeAll(QStringLiteral("zTXt"));
    kept.removeAll(QStringLiteral("iTXt"));
    // Removing the text chunks keeps every other chunk in its original order.
    QCOMPARE(pngChunkTypes(result.picture), kept);
    const QImage decoded = QImage::fromData(result.picture, "png");
    // Comparing in one format shows the pixels come through unchanged; only the text keys
    // disappear.
    QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
    QVERIFY(decoded.textKeys().isEmpty());

    // Compressed text of gigabytes is never handed on.
    const QByteArray bombs = HostilePictures::pngWithTextBombs(3, 1 << 20);
    // 1 << 20 is 1,048,576, passed as the second argument to the text-bomb builder.
    const ThumbnailCheck::Result bombed = ThumbnailCheck::check(bombs);
    QVERIFY(bombed.accepted());
    QCOMPARE(pngChunkTypes(bombed.picture), QStringList({"IHDR", "IDAT", "IEND"}));
    // With the text gone, the bytes handed on equal a plain 16 x 16 PNG exactly, so nothing of the
    // bombs remains.
    QCOMPARE(bombed.picture, HostilePictures::flatPng(16, 16));
}

void TestThumbnailCheck::metadataChunksLeftOut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("given");

    // What the decoder would keep whole before the first row: a profile that
    // inflates to 7.9 MB from a few kilobytes, a suggested palette of 2 MB.
    const QStringList pixels = {"IHDR", "IDAT", "IEND"};
    QTest::newRow("colour profile of 7.9 MB") << HostilePictures::pngWithProfile(64, 48, 7900000) << pixels;
    QTest::newRow("colour profile and suggested palette")
        << HostilePictures::pngWithProfile(64, 48, 7900000, 330000) << pixels;
    // Exif data and calibration, as long as they come; the chunks of a
    // fixed small size that bear on the picture are kept.
    const QByteArray picture = HostilePictures::flatPng(16, 16, 3, 8, false);
    // Four bytes back from the type gives the start of the IDAT chunk's length, so the new chunks
    // are placed as whole chunks just before the image data.
    const qsizetype idat = picture.indexOf("IDAT") - 4;
    // eXIf and pCAL are the long chunks and are dropped; sCAL is left out too, while tRNS (one
    // alpha entry) and pHYs (nine bytes) are kept.
    const QByteArray around = ThumbnailHandler::pngChunk("eXIf", QByteArray(70000, 'e'))
                              + ThumbnailHandler::pngChunk("tRNS", QByteArray(1, '\x80'))
                              + ThumbnailHandler::pngChunk("pCAL", QByteArray(3000, 'p'))
                              + ThumbnailHandler::pngChunk("sCAL", QByteArray("\x01" "1\0" "1", 5))
                              + ThumbnailHandler::pngChunk("pHYs", QByteArray(9, '\0'));
    QTest::newRow("Exif, calibration, transparency and pixel size")
        << picture.left(idat) + around + picture.mid(idat)
        << QStringList{"IHDR", "PLTE", "tRNS", "pHYs", "IDAT", "IEND"};
}

void TestThumbnailCheck::metadataChunksLeftOut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, given);

    const ThumbnailCheck::Result result = ThumbnailCheck::check(bytes);
    QVERIFY(result.accepted());
    // The expected list gives both which chunks remain and their order.
    QCOMPARE(pngChunkTypes(result.picture), given);
    // The same pixels, with nothing for the decoder to say.
    QCOMPARE(decoderSays(result.picture), QStringList());
    // Both sides decode to ARGB so transparency from a kept tRNS chunk takes part in the
    // comparison.
    QCOMPARE(QImage::fromData(result.picture, "png").convertToFormat(QImage::Format_ARGB32),
             QImage::fromData(bytes, "png").convertToFormat(QImage::Format_ARGB32));
}

// Builds the application and runs every slot above; the moc include supplies the Q_OBJECT code for
// a class defined in this file.
QTEST_MAIN(TestThumbnailCheck)
#include "tst_thumbnailcheck.moc"
