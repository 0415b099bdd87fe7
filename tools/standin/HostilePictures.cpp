#include "tools/standin/HostilePictures.h"

#include "tools/standin/ThumbnailHandler.h"

#include <QList>
#include <QtEndian>

#include <zlib.h>

#include <cstring>

namespace {

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

void appendLittleEndian(QByteArray& bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

void appendBigEndian16(QByteArray& bytes, int value)
{
    bytes.append(char((value >> 8) & 0xFF));
    bytes.append(char(value & 0xFF));
}

// A JPEG marker segment: 0xFF, the marker, the length (which counts
// itself) and the body.
void appendSegment(QByteArray& bytes, quint8 marker, const QByteArray& body)
{
    bytes.append(char(0xFF));
    bytes.append(char(marker));
    appendBigEndian16(bytes, int(body.size()) + 2);
    bytes.append(body);
}

// The signature and the IHDR chunk of a PNG.
constexpr int PngHeaderBytes = 33;

constexpr qint64 ZeroPieceBytes = 1 << 20;

// `zeros` zero bytes as raw deflate data (no zlib header), ending the stream
// when `last`, else on a byte boundary with nothing carried over: such
// pieces can be strung together into one stream.
QByteArray rawDeflatedZeros(qint64 zeros, bool last)
{
    static const QByteArray piece(ZeroPieceBytes, '\0');
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
    stream.avail_in = uInt(zeros);
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        deflate(&stream, flush);
        out.append(buffer, int(sizeof buffer - stream.avail_out));
    } while (stream.avail_out == 0);
    deflateEnd(&stream);
    return out;
}

// Adler-32 of `zeros` zero bytes.
quint32 adlerOfZeros(qint64 zeros)
{
    static const QByteArray piece(ZeroPieceBytes, '\0');
    const uLong ofPiece = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(piece.constData()),
                                  uInt(ZeroPieceBytes));
    uLong sum = adler32(0, nullptr, 0);
    for (qint64 left = zeros; left > 0; left -= ZeroPieceBytes) {
        if (left >= ZeroPieceBytes)
            sum = adler32_combine(sum, ofPiece, ZeroPieceBytes);
        else
            sum = adler32(sum, reinterpret_cast<const Bytef*>(piece.constData()), uInt(left));
    }
    return quint32(sum);
}

// A zlib stream of `pieces` pieces of ZeroPieceBytes zeros and then `rest`
// zeros (less than a piece), deflated once per kind of piece: gigabytes of
// zeros in a moment.
QByteArray zlibOfZeros(qint64 pieces, qint64 rest)
{
    const QByteArray piece = pieces > 0 ? rawDeflatedZeros(ZeroPieceBytes, false) : QByteArray();
    QByteArray stream("\x78\xDA", 2);
    stream.reserve(2 + piece.size() * pieces + 64);
    for (qint64 i = 0; i < pieces; ++i)
        stream += piece;
    stream += rawDeflatedZeros(rest, true);
    stream += bigEndian32(adlerOfZeros(pieces * ZeroPieceBytes + rest));
    return stream;
}

QByteArray zlibOfZeros(qint64 zeros)
{
    return zlibOfZeros(zeros / ZeroPieceBytes, zeros % ZeroPieceBytes);
}

QByteArray pngHeader(int width, int height, int colourType, int bitDepth, bool interlaced)
{
    QByteArray header = bigEndian32(quint32(width)) + bigEndian32(quint32(height));
    header.append(char(bitDepth));
    header.append(char(colourType));
    header.append(char(0)); // compression
    header.append(char(0)); // filter
    header.append(char(interlaced ? 1 : 0));
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + ThumbnailHandler::pngChunk("IHDR", header);
    if (colourType == 3)
        png += ThumbnailHandler::pngChunk("PLTE", QByteArray(3, '\0'));
    return png;
}

QByteArray pngAround(const QByteArray& header, const QByteArray& zlib)
{
    return header + ThumbnailHandler::pngChunk("IDAT", zlib) + ThumbnailHandler::pngChunk("IEND", QByteArray());
}

// The bytes of image data (filter bytes included) of a picture, written
// out here as the format describes it.
qint64 imageDataBytes(int width, int height, int colourType, int bitDepth, bool interlaced)
{
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const qint64 bits = qint64(channels) * bitDepth;
    const auto rows = [&](qint64 w, qint64 h) { return w > 0 && h > 0 ? h * (1 + (w * bits + 7) / 8) : 0; };
    if (!interlaced)
        return rows(width, height);
    // Adam7: the seven passes' first column and row, and their steps.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto& pass : passes) {
        const qint64 w = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const qint64 h = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
        total += rows(w, h);
    }
    return total;
}

}

QByteArray HostilePictures::pngWithHugeTextChunk(const char* type, quint32 declaredLength)
{
    return flatPng(16, 16).left(PngHeaderBytes) + bigEndian32(declaredLength) + QByteArray(type, 4) + QByteArray("Txt");
}

QByteArray HostilePictures::pngWithTextBombs(int chunks, int inflatedBytes)
{
    const QByteArray picture = flatPng(16, 16);
    // Keyword, its NUL, compression method 0, then the zlib stream (qCompress
    // puts a 4-byte length before it).
    const QByteArray text =
        QByteArray("Comment\0\0", 9) + qCompress(QByteArray(inflatedBytes, 'a'), 9).mid(4);
    QByteArray bombs;
    for (int i = 0; i < chunks; ++i)
        bombs += ThumbnailHandler::pngChunk("zTXt", text);
    return picture.left(PngHeaderBytes) + bombs + picture.mid(PngHeaderBytes);
}

namespace {

QByteArray multiScanJpeg(int width, int height, int scans, int components, bool dcData, bool arithmetic)
{
    QByteArray bytes("\xFF\xD8", 2);
    // One quantisation table of ones.
    appendSegment(bytes, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    // A progressive frame (SOF2) of 8-bit components, each sampled 1 x 1
    // and quantised by table 0.
    QByteArray frame(1, char(8));
    appendBigEndian16(frame, height);
    appendBigEndian16(frame, width);
    frame.append(char(components));
    for (int c = 1; c <= components; ++c)
        frame.append(QByteArray(1, char(c)) + QByteArray("\x11\x00", 2));
    appendSegment(bytes, arithmetic ? 0xCA : 0xC2, frame);
    // A DC and an AC table with one code each (difference 0, end of block);
    // arithmetic coding has no tables to give (its conditioning has
    // defaults).
    if (!arithmetic) {
        QByteArray tables;
        for (const char tableClass : {'\x00', '\x10'}) {
            tables.append(tableClass);
            tables.append(char(1));
            tables.append(QByteArray(15, '\0'));
            tables.append('\0');
        }
        appendSegment(bytes, 0xC4, tables);
    }
    // The DC scan of all components, then the AC scans: one component
    // each, spectrum 1 to 63. None has data, so each is a pass over the
    // whole picture for ten bytes.
    QByteArray dc(1, char(components));
    for (int c = 1; c <= components; ++c)
        dc.append(QByteArray(1, char(c)) + QByteArray(1, '\0'));
    dc.append(QByteArray("\x00\x00\x00", 3));
    appendSegment(bytes, 0xDA, dc);
    // Difference 0 for every block: a 0 bit each (the one code of the DC
    // table), in whole MCUs of all components.
    if (dcData && !arithmetic) {
        const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8) * components;
        bytes.append(QByteArray(int((blocks + 7) / 8), '\0'));
    }
    for (int i = 1; i < scans; ++i) {
        const char component = char(1 + (i - 1) % components);
        appendSegment(bytes, 0xDA, QByteArray("\x01", 1) + component + QByteArray("\x00\x01\x3F\x00", 4));
    }
    bytes.append("\xFF\xD9", 2);
    return bytes;
}

}

QByteArray HostilePictures::progressiveJpeg(int width, int height, int scans, int components, bool dcData)
{
    return multiScanJpeg(width, height, scans, components, dcData, false);
}

QByteArray HostilePictures::arithmeticJpeg(int width, int height, int scans, int components)
{
    return multiScanJpeg(width, height, scans, components, false, true);
}

QByteArray HostilePictures::gifWithWideScreen()
{
    QByteArray bytes("GIF89a");
    appendLittleEndian(bytes, 65535, 2);
    appendLittleEndian(bytes, 256, 2);
    bytes.append(QByteArray("\x80\x00\x00", 3)); // a colour table of 2, background 0
    bytes.append(QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6));
    bytes.append(char(0x2C)); // the frame: at 0, 0, 1 x 1, no colour table of its own
    appendLittleEndian(bytes, 0, 2);
    appendLittleEndian(bytes, 0, 2);
    appendLittleEndian(bytes, 1, 2);
    appendLittleEndian(bytes, 1, 2);
    bytes.append(char(0));
    bytes.append(QByteArray("\x02\x02\x44\x01\x00", 5)); // LZW data of one pixel
    bytes.append(char(0x3B));
    return bytes;
}

QByteArray HostilePictures::icoAroundPng(const QByteArray& png, int claimedSide)
{
    QByteArray bytes;
    appendLittleEndian(bytes, 0, 2); // reserved
    appendLittleEndian(bytes, 1, 2); // icon
    appendLittleEndian(bytes, 1, 2); // one entry
    bytes.append(char(claimedSide & 0xFF));
    bytes.append(char(claimedSide & 0xFF));
    bytes.append(char(0)); // no palette
    bytes.append(char(0));
    appendLittleEndian(bytes, 1, 2);  // planes
    appendLittleEndian(bytes, 32, 2); // bits a pixel
    appendLittleEndian(bytes, quint32(png.size()), 4);
    appendLittleEndian(bytes, 6 + 16, 4); // where the picture starts
    return bytes + png;
}

QByteArray HostilePictures::flatPng(int width, int height)
{
    return ThumbnailHandler::png(width, height, 0, QByteArray(qsizetype(width + 1) * height, '\0'));
}

QByteArray HostilePictures::flatPng(int width, int height, int colourType, int bitDepth, bool interlaced,
                                    qint64 extraImageBytes)
{
    return pngAround(pngHeader(width, height, colourType, bitDepth, interlaced),
                     zlibOfZeros(imageDataBytes(width, height, colourType, bitDepth, interlaced) + extraImageBytes));
}

QByteArray HostilePictures::filteredPng(int width, int height, int colourType, int bitDepth, bool interlaced, int filter)
{
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const qint64 bits = qint64(channels) * bitDepth;
    // The passes' first column and row and their steps; one pass of the
    // whole picture without Adam7.
    const QList<QList<int>> passes = interlaced ? QList<QList<int>>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                    {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                    {0, 1, 1, 2}}
                                                : QList<QList<int>>{{0, 0, 1, 1}};
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK)
        qFatal("deflateInit failed");
    QByteArray zlib;
    char buffer[16384];
    const auto deflateSome = [&](const QByteArray& in, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream.avail_in = uInt(in.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            zlib.append(buffer, int(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0 || stream.avail_in > 0);
    };
    for (const QList<int>& pass : passes) {
        const qint64 w = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const qint64 h = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
        if (w == 0 || h == 0)
            continue;
        QByteArray row(int(1 + (w * bits + 7) / 8), '\0');
        row[0] = char(filter);
        for (qint64 y = 0; y < h; ++y)
            deflateSome(row, Z_NO_FLUSH);
    }
    deflateSome(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    return pngAround(pngHeader(width, height, colourType, bitDepth, interlaced), zlib);
}

QByteArray HostilePictures::gradientPng(int width, int height, bool interlaced)
{
    const QList<QList<int>> passes = interlaced ? QList<QList<int>>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                    {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                    {0, 1, 1, 2}}
                                                : QList<QList<int>>{{0, 0, 1, 1}};
    QByteArray rows;
    for (const QList<int>& pass : passes) {
        for (int y = pass[1]; y < height; y += pass[3]) {
            if (pass[0] >= width)
                break;
            rows.append(char(0));
            for (int x = pass[0]; x < width; x += pass[2]) {
                rows.append(char(x * 255 / width));
                rows.append(char(y * 255 / height));
                rows.append(char((x + y) * 255 / (width + height)));
                rows.append(char(64 + (x * 191) / width));
            }
        }
    }
    return pngAround(pngHeader(width, height, 6, 8, interlaced), qCompress(rows, 6).mid(4));
}

QByteArray HostilePictures::pngWithProfile(int width, int height, qint64 profileBytes, int paletteEntries)
{
    // An ICC header the decoder takes: its length, version 2.1, a display's
    // RGB profile in XYZ, the D50 illuminant, no tags; zeros after it.
    QByteArray profile(int(qMax(qint64(132), profileBytes) / 4 * 4), '\0');
    qToBigEndian<quint32>(quint32(profile.size()), profile.data());
    qToBigEndian<quint32>(0x02100000u, profile.data() + 8);
    memcpy(profile.data() + 12, "mntrRGB XYZ ", 12);
    memcpy(profile.data() + 36, "acsp", 4);
    qToBigEndian<quint32>(0x0000F6D6u, profile.data() + 68);
    qToBigEndian<quint32>(0x00010000u, profile.data() + 72);
    qToBigEndian<quint32>(0x0000D32Du, profile.data() + 76);
    // Keyword, its NUL, compression method 0, then the zlib stream (qCompress
    // puts a 4-byte length before it).
    QByteArray chunks =
        ThumbnailHandler::pngChunk("iCCP", QByteArray("ICC profile\0\0", 13) + qCompress(profile, 9).mid(4));
    if (paletteEntries > 0) {
        // Name, its NUL, 8-bit samples, then six bytes an entry (RGBA and a
        // frequency).
        chunks += ThumbnailHandler::pngChunk("sPLT",
                                             QByteArray("suggested\0\x08", 11) + QByteArray(paletteEntries * 6, '\0'));
    }
    const QByteArray header = pngHeader(width, height, 6, 8, false);
    return pngAround(header + chunks, zlibOfZeros(imageDataBytes(width, height, 6, 8, false)));
}

QByteArray HostilePictures::pngWithTrailingImageData(int width, int height, qint64 maxBytes)
{
    const QByteArray header = pngHeader(width, height, 6, 8, false);
    const qint64 rows = imageDataBytes(width, height, 6, 8, false);
    // Whole pieces of zeros, as many as fit, and at least the rows.
    const qint64 piece = zlibOfZeros(2, 0).size() - zlibOfZeros(1, 0).size();
    const qint64 around = pngAround(header, zlibOfZeros(0, 0)).size();
    const qint64 pieces = qMax((maxBytes - around) / piece, rows / ZeroPieceBytes + 1);
    return pngAround(header, zlibOfZeros(pieces, 0));
}
