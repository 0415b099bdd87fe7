#include "ui/ThumbnailCheck.h"

#include "ui/PictureLimits.h"

#include <QtEndian>

#include <cstring>

namespace {

using Result = ThumbnailCheck::Result;
using Verdict = ThumbnailCheck::Verdict;

const char PngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int PngSignatureLength = 8;

Result refused(Verdict verdict, ThumbnailCheck::Format format = ThumbnailCheck::Format::None)
{
    Result result;
    result.verdict = verdict;
    result.format = format;
    return result;
}

bool withinCaps(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width <= PictureLimits::MaxThumbnailSide
           && height <= PictureLimits::MaxThumbnailSide;
}

quint32 bigEndian32(const char* at)
{
    return qFromBigEndian<quint32>(at);
}

quint16 bigEndian16(const char* at)
{
    return qFromBigEndian<quint16>(at);
}

bool isChunkTypeByte(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// tEXt, zTXt and iTXt: nothing a thumbnail shows, and the decoder would
// inflate compressed text whatever its size.
bool isTextChunk(const char* type)
{
    return qstrncmp(type, "tEXt", 4) == 0 || qstrncmp(type, "zTXt", 4) == 0 || qstrncmp(type, "iTXt", 4) == 0;
}

Result checkPng(const QByteArray& bytes)
{
    const auto format = ThumbnailCheck::Format::Png;
    const char* data = bytes.constData();
    const qint64 total = bytes.size();
    qint64 at = PngSignatureLength;
    bool first = true;
    bool pixels = false;
    QSize size;
    QByteArray picture;
    qint64 keptFrom = 0;
    bool textLeftOut = false;
    for (;;) {
        // Length, type, data, CRC: 12 bytes besides the data.
        if (total - at < 12)
            return refused(Verdict::Malformed, format);
        const quint32 length = bigEndian32(data + at);
        const char* type = data + at + 4;
        if (length > 0x7FFFFFFFu || qint64(length) > total - at - 12)
            return refused(Verdict::Malformed, format);
        for (int i = 0; i < 4; ++i) {
            if (!isChunkTypeByte(type[i]))
                return refused(Verdict::Malformed, format);
        }
        const char* body = type + 4;
        const qint64 next = at + 12 + qint64(length);
        if (first) {
            if (qstrncmp(type, "IHDR", 4) != 0 || length != 13)
                return refused(Verdict::Malformed, format);
            const quint32 width = bigEndian32(body);
            const quint32 height = bigEndian32(body + 4);
            if (!withinCaps(width, height))
                return refused(Verdict::TooLarge, format);
            size = QSize(int(width), int(height));
            first = false;
        } else if (qstrncmp(type, "IHDR", 4) == 0) {
            return refused(Verdict::Malformed, format);
        } else if (qstrncmp(type, "IDAT", 4) == 0) {
            pixels = true;
        } else if (qstrncmp(type, "IEND", 4) == 0) {
            if (!pixels || length != 0)
                return refused(Verdict::Malformed, format);
            // Whatever follows IEND is not read by the decoder.
            if (textLeftOut)
                picture += bytes.mid(keptFrom, next - keptFrom);
            Result result;
            result.verdict = Verdict::Accepted;
            result.format = format;
            result.size = size;
            result.picture = textLeftOut ? picture : bytes.left(next);
            return result;
        } else if (isTextChunk(type)) {
            picture += bytes.mid(keptFrom, at - keptFrom);
            keptFrom = next;
            textLeftOut = true;
        }
        at = next;
    }
}

// JPEG markers (the byte after 0xFF).
constexpr quint8 SOI = 0xD8;
constexpr quint8 EOI = 0xD9;
constexpr quint8 SOS = 0xDA;
constexpr quint8 TEM = 0x01;

bool isRestart(quint8 marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

// SOF0-SOF15 less DHT (C4), JPG (C8) and DAC (CC).
bool isFrameStart(quint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Baseline, extended and progressive, with Huffman or arithmetic coding:
// what the decoder reads. Lossless and hierarchical frames it does not.
bool isDecodableFrame(quint8 marker)
{
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}

// The next marker from `at` on, found as the decoder finds it: any bytes
// up to an 0xFF, any number of 0xFF fill bytes, then a byte that is not 0
// (0xFF 0x00 is a stuffed data byte). Inside a scan, restart markers are
// part of the scan's data. Returns the position of the marker byte, or -1
// at the end of the bytes.
qint64 nextMarker(const QByteArray& bytes, qint64 at, bool inScan)
{
    const qint64 total = bytes.size();
    const char* data = bytes.constData();
    for (;;) {
        const void* found = memchr(data + at, 0xFF, size_t(total - at));
        if (!found)
            return -1;
        at = static_cast<const char*>(found) - data;
        while (at < total && quint8(data[at]) == 0xFF)
            ++at;
        if (at >= total)
            return -1;
        const quint8 marker = quint8(data[at]);
        if (marker != 0x00 && !(inScan && isRestart(marker)))
            return at;
        ++at;
    }
}

Result checkJpeg(const QByteArray& bytes)
{
    const auto format = ThumbnailCheck::Format::Jpeg;
    const char* data = bytes.constData();
    const qint64 total = bytes.size();
    qint64 at = 2; // after SOI
    bool frame = false;
    int scans = 0;
    QSize size;
    bool inScan = false;
    for (;;) {
        const qint64 markerAt = nextMarker(bytes, at, inScan);
        if (markerAt < 0) {
            // Bytes that end inside a scan's data: the decoder shows what
            // arrived. Anywhere else the picture is incomplete.
            if (inScan)
                break;
            return refused(Verdict::Malformed, format);
        }
        const quint8 marker = quint8(data[markerAt]);
        at = markerAt + 1;
        inScan = false;
        if (marker == EOI)
            break;
        if (marker == SOI)
            return refused(Verdict::Malformed, format);
        if (marker == TEM || isRestart(marker))
            continue;
        if (total - at < 2)
            return refused(Verdict::Malformed, format);
        const int length = bigEndian16(data + at);
        if (length < 2 || length > total - at)
            return refused(Verdict::Malformed, format);
        const char* body = data + at + 2;
        const int bodyLength = length - 2;
        if (isFrameStart(marker)) {
            if (frame || !isDecodableFrame(marker))
                return refused(Verdict::Malformed, format);
            // Precision, height, width, component count, 3 bytes a component.
            if (bodyLength < 6)
                return refused(Verdict::Malformed, format);
            const int height = bigEndian16(body + 1);
            const int width = bigEndian16(body + 3);
            const int components = quint8(body[5]);
            if (components < 1 || components > 4 || bodyLength != 6 + 3 * components)
                return refused(Verdict::Malformed, format);
            // A height of 0 would be told later (DNL), after the decoder
            // has sized its buffers.
            if (!withinCaps(width, height))
                return refused(Verdict::TooLarge, format);
            size = QSize(width, height);
            frame = true;
        } else if (marker == SOS) {
            if (!frame)
                return refused(Verdict::Malformed, format);
            if (++scans > ThumbnailCheck::MaxJpegScans)
                return refused(Verdict::TooManyScans, format);
            const int components = bodyLength > 0 ? quint8(body[0]) : 0;
            if (components < 1 || bodyLength != 4 + 2 * components)
                return refused(Verdict::Malformed, format);
            inScan = true;
        }
        at += length;
    }
    if (!frame || scans == 0)
        return refused(Verdict::Malformed, format);
    Result result;
    result.verdict = Verdict::Accepted;
    result.format = format;
    result.size = size;
    result.picture = bytes;
    return result;
}

}

ThumbnailCheck::Result ThumbnailCheck::check(const QByteArray& bytes)
{
    if (bytes.size() > PictureLimits::MaxThumbnailBytes)
        return refused(Verdict::TooManyBytes);
    if (bytes.startsWith(QByteArray::fromRawData(PngSignature, PngSignatureLength)))
        return checkPng(bytes);
    if (bytes.size() >= 3 && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) == SOI && quint8(bytes[2]) == 0xFF)
        return checkJpeg(bytes);
    return refused(Verdict::UnknownFormat);
}

QByteArray ThumbnailCheck::readerFormat(Format format)
{
    switch (format) {
    case Format::Png:
        return QByteArrayLiteral("png");
    case Format::Jpeg:
        return QByteArrayLiteral("jpeg");
    case Format::None:
        break;
    }
    return QByteArray();
}
