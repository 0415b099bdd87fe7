#include "ui/ThumbnailCheck.h"

#include "ui/PictureLimits.h"

#include <QList>
#include <QPair>
#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <vector>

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

// The chunks that the decoder reads into memory of their own and keeps
// whole, as long as they are, and that a thumbnail never shows: text (tEXt,
// zTXt, iTXt; compressed text is inflated whatever its size), the colour
// profile (iCCP, inflated to up to 8 MB and copied twice before the first
// row), suggested palettes (sPLT, half as large again in memory), Exif data
// (eXIf) and calibration (pCAL, sCAL). Every other ancillary chunk has a
// small fixed size, or is passed over unread.
bool isMetadataChunk(const char* type)
{
    static const char* const types[] = {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "pCAL", "sCAL"};
    for (const char* metadata : types) {
        if (qstrncmp(type, metadata, 4) == 0)
            return true;
    }
    return false;
}

// What the rows of a PNG take as image data, filter bytes included, from
// its header; 0 for a combination of colour type, bit depth and interlace
// that the format does not have.
qint64 pngImageDataBytes(qint64 width, qint64 height, const char* header)
{
    const int bitDepth = quint8(header[8]);
    const int colourType = quint8(header[9]);
    const int compression = quint8(header[10]);
    const int filter = quint8(header[11]);
    const int interlace = quint8(header[12]);
    if (compression != 0 || filter != 0 || interlace > 1)
        return 0;
    int channels = 0;
    bool depthAllowed = false;
    switch (colourType) {
    case 0: // grey
        channels = 1;
        depthAllowed = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
        break;
    case 3: // palette
        channels = 1;
        depthAllowed = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
        break;
    case 2: // RGB
    case 4: // grey and alpha
    case 6: // RGBA
        channels = colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
        depthAllowed = bitDepth == 8 || bitDepth == 16;
        break;
    default:
        break;
    }
    if (!depthAllowed)
        return 0;
    const qint64 bits = qint64(channels) * bitDepth;
    // Each row: a filter byte, then its pixels, the last byte padded.
    const auto rows = [bits](qint64 w, qint64 h) { return w > 0 && h > 0 ? h * (1 + (w * bits + 7) / 8) : 0; };
    if (interlace == 0)
        return rows(width, height);
    // Adam7: seven passes, each a smaller picture of its own (first column,
    // first row, column step, row step); an empty pass has no rows at all.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto& pass : passes) {
        const qint64 w = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const qint64 h = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
        total += rows(w, h);
    }
    return total;
}

struct Span
{
    qint64 at;
    qint64 length;
};

// Inflates the image data (the IDAT chunks' data, one zlib stream) as the
// decoder would, into a small buffer that is thrown away, never past one
// byte beyond `expected`: the decoder inflates whatever the stream holds
// after the last row, gigabytes of it from 2 MiB. The stream must give
// exactly `expected` bytes and end there.
Verdict checkImageData(const QByteArray& bytes, const std::vector<Span>& chunks, qint64 expected,
                       const std::function<bool()>& stopped)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return Verdict::Malformed;
    std::vector<unsigned char> sink(64 * 1024);
    qint64 produced = 0;
    bool ended = false;
    for (auto chunk = chunks.cbegin(); chunk != chunks.cend() && !ended; ++chunk) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData() + chunk->at));
        stream.avail_in = uInt(chunk->length);
        for (;;) {
            if (stopped && stopped()) {
                inflateEnd(&stream);
                return Verdict::Stopped;
            }
            const qint64 room = qMin(qint64(sink.size()), expected + 1 - produced);
            stream.next_out = sink.data();
            stream.avail_out = uInt(room);
            const int status = inflate(&stream, Z_NO_FLUSH);
            produced += room - qint64(stream.avail_out);
            if (produced > expected) {
                inflateEnd(&stream);
                return Verdict::TooMuchImageData;
            }
            if (status == Z_STREAM_END) {
                ended = true;
                break;
            }
            // Out of input with room to spare: the next chunk goes on with
            // the stream. (A full buffer may leave output to come without
            // more input.)
            const bool wantsInput = stream.avail_in == 0 && stream.avail_out > 0;
            if ((status == Z_OK || status == Z_BUF_ERROR) && wantsInput)
                break;
            if (status != Z_OK) {
                inflateEnd(&stream);
                return Verdict::Malformed;
            }
        }
    }
    inflateEnd(&stream);
    // Bytes after the stream's end are not inflated by the decoder.
    return ended && produced == expected ? Verdict::Accepted : Verdict::Malformed;
}

Result checkPng(const QByteArray& bytes, const std::function<bool()>& stopped)
{
    const auto format = ThumbnailCheck::Format::Png;
    const char* data = bytes.constData();
    const qint64 total = bytes.size();
    qint64 at = PngSignatureLength;
    bool first = true;
    QSize size;
    qint64 imageData = 0;
    // The IDAT chunks, which follow one another.
    std::vector<Span> pixels;
    bool pixelsEnded = false;
    QByteArray picture;
    qint64 keptFrom = 0;
    bool metadataLeftOut = false;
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
        const bool isPixels = qstrncmp(type, "IDAT", 4) == 0;
        if (!pixels.empty() && !isPixels)
            pixelsEnded = true;
        if (first) {
            if (qstrncmp(type, "IHDR", 4) != 0 || length != 13)
                return refused(Verdict::Malformed, format);
            const quint32 width = bigEndian32(body);
            const quint32 height = bigEndian32(body + 4);
            if (!withinCaps(width, height))
                return refused(Verdict::TooLarge, format);
            imageData = pngImageDataBytes(width, height, body);
            if (imageData == 0)
                return refused(Verdict::Malformed, format);
            if (imageData > ThumbnailCheck::MaxPngImageDataBytes)
                return refused(Verdict::TooLarge, format);
            size = QSize(int(width), int(height));
            first = false;
        } else if (qstrncmp(type, "IHDR", 4) == 0) {
            return refused(Verdict::Malformed, format);
        } else if (isPixels) {
            // A second run of image data is not read as image data.
            if (pixelsEnded)
                return refused(Verdict::Malformed, format);
            pixels.push_back(Span{at + 8, qint64(length)});
        } else if (qstrncmp(type, "IEND", 4) == 0) {
            if (pixels.empty() || length != 0)
                return refused(Verdict::Malformed, format);
            const Verdict verdict = checkImageData(bytes, pixels, imageData, stopped);
            if (verdict != Verdict::Accepted)
                return refused(verdict, format);
            // Whatever follows IEND is not read by the decoder.
            if (metadataLeftOut)
                picture += bytes.mid(keptFrom, next - keptFrom);
            Result result;
            result.verdict = Verdict::Accepted;
            result.format = format;
            result.size = size;
            result.picture = metadataLeftOut ? picture : bytes.left(next);
            return result;
        } else if (isMetadataChunk(type)) {
            picture += bytes.mid(keptFrom, at - keptFrom);
            keptFrom = next;
            metadataLeftOut = true;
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

// Extended and progressive frames of arithmetic-coded scans (SOF9, SOF10).
// An arithmetic decoder reads no bits of its own accord: given too little
// data it goes through every block of a scan on made-up input (a second for
// a few hundred bytes at the largest size), and no encoder of pictures for
// the web writes them.
bool isArithmeticFrame(quint8 marker)
{
    return marker == 0xC9 || marker == 0xCA;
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
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || isArithmeticFrame(marker);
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

// What the decoder keeps of a picture it decodes from several scans: every
// block of 64 coefficients (2 bytes each) of every component, the blocks of
// a component rounded up to whole sampling units, as the decoder rounds them.
qint64 jpegCoefficientBytes(const QSize& size, const QList<QPair<int, int>>& sampling)
{
    int maxH = 1;
    int maxV = 1;
    for (const auto& factors : sampling) {
        maxH = qMax(maxH, factors.first);
        maxV = qMax(maxV, factors.second);
    }
    const auto roundUp = [](qint64 value, qint64 unit) { return (value + unit - 1) / unit * unit; };
    qint64 total = 0;
    for (const auto& factors : sampling) {
        const qint64 columns = roundUp(qint64(size.width()) * factors.first, qint64(maxH) * 8) / (qint64(maxH) * 8);
        const qint64 rows = roundUp(qint64(size.height()) * factors.second, qint64(maxV) * 8) / (qint64(maxV) * 8);
        total += roundUp(columns, factors.first) * roundUp(rows, factors.second) * 64 * 2;
    }
    return total;
}

// The blocks of a scan of the components `scanned` (indexes into
// `sampling`): a scan of one component goes through that component's own
// blocks, a scan of several through whole sampling units of each.
qint64 jpegScanBlocks(const QSize& size, const QList<QPair<int, int>>& sampling, const QList<int>& scanned)
{
    int maxH = 1;
    int maxV = 1;
    for (const auto& factors : sampling) {
        maxH = qMax(maxH, factors.first);
        maxV = qMax(maxV, factors.second);
    }
    const auto divideUp = [](qint64 value, qint64 by) { return (value + by - 1) / by; };
    if (scanned.size() == 1) {
        const auto& factors = sampling.at(scanned.first());
        return divideUp(divideUp(qint64(size.width()) * factors.first, maxH), 8)
               * divideUp(divideUp(qint64(size.height()) * factors.second, maxV), 8);
    }
    qint64 perUnit = 0;
    for (const int index : scanned)
        perUnit += qint64(sampling.at(index).first) * sampling.at(index).second;
    return divideUp(size.width(), qint64(maxH) * 8) * divideUp(size.height(), qint64(maxV) * 8) * perUnit;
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
    bool progressive = false;
    bool wholePicture = false;
    // Each component's id, and its horizontal and vertical sampling factors.
    QList<int> ids;
    QList<QPair<int, int>> sampling;
    // Where the present scan's data starts, and how many bytes it takes at
    // the least.
    qint64 scanFrom = 0;
    qint64 scanNeeds = 0;
    for (;;) {
        const qint64 markerAt = nextMarker(bytes, at, inScan);
        // A scan whose data is shorter than its blocks take: the decoder
        // would go through every block on made-up zeros, a tenth of a second
        // at the largest size, without reading anything (and so without a
        // chance to stop).
        if (inScan && (markerAt < 0 ? total : markerAt - 1) - scanFrom < scanNeeds)
            return refused(Verdict::Malformed, format);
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
            if (isArithmeticFrame(marker))
                return refused(Verdict::ArithmeticCoding, format);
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
            for (int c = 0; c < components; ++c) {
                const int h = quint8(body[6 + 3 * c + 1]) >> 4;
                const int v = quint8(body[6 + 3 * c + 1]) & 0x0F;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return refused(Verdict::Malformed, format);
                ids.append(quint8(body[6 + 3 * c]));
                sampling.append(qMakePair(h, v));
            }
            size = QSize(width, height);
            frame = true;
            progressive = marker == 0xC2 || marker == 0xCA;
        } else if (marker == SOS) {
            if (!frame)
                return refused(Verdict::Malformed, format);
            if (++scans > ThumbnailCheck::MaxJpegScans)
                return refused(Verdict::TooManyScans, format);
            const int components = bodyLength > 0 ? quint8(body[0]) : 0;
            if (components < 1 || bodyLength != 4 + 2 * components)
                return refused(Verdict::Malformed, format);
            // The decoder keeps the whole picture when the first scan does
            // not carry every component, or the picture is progressive.
            if (scans == 1)
                wholePicture = progressive || components < sampling.size();
            QList<int> scanned;
            for (int c = 0; c < components; ++c) {
                const int index = int(ids.indexOf(quint8(body[1 + 2 * c])));
                if (index < 0)
                    return refused(Verdict::Malformed, format);
                scanned.append(index);
            }
            // With Huffman codes (the only ones let through), a scan of DC
            // coefficients (or of whole blocks) takes at least a bit for
            // every block.
            const int spectralStart = quint8(body[1 + 2 * components]);
            scanNeeds = spectralStart == 0 ? jpegScanBlocks(size, sampling, scanned) / 8 : 0;
            scanFrom = at + length;
            inScan = true;
        }
        at += length;
    }
    if (!frame || scans == 0)
        return refused(Verdict::Malformed, format);
    if (wholePicture && jpegCoefficientBytes(size, sampling) > ThumbnailCheck::MaxJpegCoefficientBytes)
        return refused(Verdict::TooMuchMemory, format);
    Result result;
    result.verdict = Verdict::Accepted;
    result.format = format;
    result.size = size;
    result.picture = bytes;
    return result;
}

}

ThumbnailCheck::Result ThumbnailCheck::check(const QByteArray& bytes, const std::function<bool()>& stopped)
{
    if (bytes.size() > PictureLimits::MaxThumbnailBytes)
        return refused(Verdict::TooManyBytes);
    if (bytes.startsWith(QByteArray::fromRawData(PngSignature, PngSignatureLength)))
        return checkPng(bytes, stopped);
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
