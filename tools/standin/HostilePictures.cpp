#include "tools/standin/HostilePictures.h"

#include "tools/standin/ThumbnailHandler.h"

#include <QtEndian>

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

QByteArray HostilePictures::progressiveJpeg(int width, int height, int scans)
{
    QByteArray bytes("\xFF\xD8", 2);
    // One quantisation table of ones.
    appendSegment(bytes, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    // A progressive frame (SOF2) of one 8-bit component.
    QByteArray frame(1, char(8));
    appendBigEndian16(frame, height);
    appendBigEndian16(frame, width);
    frame.append(QByteArray("\x01\x01\x11\x00", 4));
    appendSegment(bytes, 0xC2, frame);
    // A DC and an AC table with one code each (difference 0, end of block).
    QByteArray tables;
    for (const char tableClass : {'\x00', '\x10'}) {
        tables.append(tableClass);
        tables.append(char(1));
        tables.append(QByteArray(15, '\0'));
        tables.append('\0');
    }
    appendSegment(bytes, 0xC4, tables);
    // The DC scan, then the AC scans: component 1, spectrum 1 to 63. None
    // has data, so each is a pass over the whole picture for ten bytes.
    appendSegment(bytes, 0xDA, QByteArray("\x01\x01\x00\x00\x00\x00", 6));
    for (int i = 1; i < scans; ++i)
        appendSegment(bytes, 0xDA, QByteArray("\x01\x01\x00\x01\x3F\x00", 6));
    bytes.append("\xFF\xD9", 2);
    return bytes;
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
