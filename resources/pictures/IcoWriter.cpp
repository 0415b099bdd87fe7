/*
 * Serialises one image as a Windows icon file: a 6-byte ICONDIR, one 16-byte ICONDIRENTRY, a
 * 40-byte BITMAPINFOHEADER, then the colour rows and the mask rows, all little-endian. Each pixel
 * is either masked out or written as opaque BGR blended onto the matte.
 */
#include "IcoWriter.h"

#include <QtEndian>

namespace {

void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

QByteArray icoFile24(const QImage& source, const QColor& matte)
{
    // Non-premultiplied ARGB32 gives the true colour channels, which the blend needs.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    // Each row is padded to a multiple of 4 bytes: a width of 64 gives 192 bytes, and a width of
    // 10 gives 30 padded to 32.
    const int xorStride = ((w * 3) + 3) / 4 * 4;
    // The mask uses 1 bit per pixel, with rows padded to 32 bits: widths 16 and 64 give 4 and 8
    // bytes.
    const int andStride = ((w + 31) / 32) * 4;
    const quint32 xorSize = quint32(xorStride * h);
    const quint32 andSize = quint32(andStride * h);
    const quint32 headerSize = 40;
    // The image follows the 6-byte ICONDIR and its single 16-byte entry.
    const quint32 imageOffset = 6 + 16;

    QByteArray out;
    // ICONDIR
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, 1); // one image
    // ICONDIRENTRY (0 stands for 256)
    out.append(char(w >= 256 ? 0 : w));
    out.append(char(h >= 256 ? 0 : h));
    out.append(char(0)); // no palette
    out.append(char(0));
    put16(out, 1);  // planes
    put16(out, 24); // bits per pixel
    put32(out, headerSize + xorSize + andSize);
    put32(out, imageOffset);
    // BITMAPINFOHEADER; the height counts the colour and the mask bitmap.
    put32(out, headerSize);
    put32(out, quint32(w));
    put32(out, quint32(h * 2));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0); // BI_RGB
    put32(out, xorSize + andSize);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);

    QByteArray colour(int(xorSize), '\0');
    QByteArray mask(int(andSize), '\0');
    for (int y = 0; y < h; ++y) {
        const int row = h - 1 - y; // bottom-up
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb px = line[x];
            const int a = qAlpha(px);
            char* c = colour.data() + row * xorStride + x * 3;
            if (a < 128) {
                // Bits are filled from the most significant bit down, so x 0 is bit 0x80 of the
                // row's first byte. A set bit makes the pixel transparent.
                mask[row * andStride + x / 8] = char(mask[row * andStride + x / 8] | (0x80 >> (x % 8)));
                continue; // colour stays black: the mask alone shows the background
            }
            // Rounds to the nearest value. With a = 255 the result is fg unchanged.
            const auto blend = [a](int fg, int bg) { return (fg * a + bg * (255 - a) + 127) / 255; };
            c[0] = char(blend(qBlue(px), matte.blue()));
            c[1] = char(blend(qGreen(px), matte.green()));
            c[2] = char(blend(qRed(px), matte.red()));
        }
    }
    out.append(colour);
    out.append(mask);
    return out;
}
