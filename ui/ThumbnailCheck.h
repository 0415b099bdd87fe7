#pragma once

#include "ui/PictureLimits.h"

#include <QByteArray>
#include <QSize>

#include <functional>

// Reads a thumbnail's structure in one pass, before any decoder sees its
// bytes, and refuses what a decoder would spend too much memory or time on.
// Only the two formats the service sends are let through:
// - PNG: every chunk lies within the bytes received, IHDR first, one run of
//   IDAT chunks, IEND last. The image data inflates to exactly the rows the
//   header describes and ends there: the decoder would inflate all of a
//   stream that goes on (2 MiB of it can give 2 GiB). Text chunks are left
//   out of the bytes handed to the decoder: a few compressed bytes of text
//   can inflate to gigabytes, and a thumbnail shows no text.
// - JPEG: one frame whose kind the decoder knows, at most MaxJpegScans
//   scans (each scan is a pass over the whole picture, however few bytes it
//   has). A picture decoded from several scans (progressive, or components
//   in scans of their own) keeps the coefficients of the whole picture
//   while it decodes, whatever scale it is decoded at: at most
//   MaxJpegCoefficientBytes of them. A Huffman-coded scan of DC
//   coefficients (or of whole blocks) holds at least a bit for each of its
//   blocks: with less, the decoder goes through them all on made-up zeros
//   without reading, and cannot be stopped meanwhile.
// The size is read from the header itself (IHDR, SOFn) and must be within
// the thumbnail caps. Nothing here decodes pixels (a PNG's image data is
// inflated and counted, not kept); any thread may call it.
class ThumbnailCheck
{
public:
    enum class Format { None, Png, Jpeg };

    enum class Verdict {
        Accepted,
        TooManyBytes,  // more than the reply cap
        UnknownFormat, // neither PNG nor JPEG (GIF, ICO, BMP, ...)
        Malformed,     // a chunk or segment beyond the bytes, a missing part
        TooManyScans,  // a JPEG with more scans than MaxJpegScans
        TooLarge,      // the header's width or height is 0 or beyond the cap
        TooMuchImageData, // a PNG's image data inflates to more than its rows
        TooMuchMemory, // a JPEG whose decoder would keep more than MaxJpegCoefficientBytes
        Stopped,       // `stopped` said so before the check ended
    };

    struct Result
    {
        Verdict verdict = Verdict::Malformed;
        Format format = Format::None;
        // Width and height from the header.
        QSize size;
        // What the decoder is given: the bytes received, without the text
        // chunks of a PNG. Empty unless accepted.
        QByteArray picture;

        bool accepted() const { return verdict == Verdict::Accepted; }
    };

    // Progressive pictures have about ten scans; 32 leaves room for any
    // encoder's choice while a decode stays a fraction of a second at the
    // largest size let through.
    static constexpr int MaxJpegScans = 32;

    // Three quarters of the memory limit of one decoded picture, the rest
    // left for the picture itself, decoded at the tile's scale: a
    // progressive photo of the largest size let through with its colour
    // subsampled (4:2:0, the common case) takes 48 MiB; without subsampling
    // it takes 96 MiB, in CMYK 128 MiB.
    static constexpr qint64 MaxJpegCoefficientBytes = qint64(PictureLimits::AllocationLimitMiB) * 1024 * 1024 * 3 / 4;

    // `stopped`, when given, is asked now and then while the image data
    // inflates (a tenth of a second or more for the largest pictures).
    static Result check(const QByteArray& bytes, const std::function<bool()>& stopped = std::function<bool()>());

    // The name of the format for QImageReader ("png", "jpeg").
    static QByteArray readerFormat(Format format);
};
