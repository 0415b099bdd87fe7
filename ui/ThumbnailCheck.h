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
//   stream that goes on (2 MiB of it can give 2 GiB). The metadata chunks
//   that the decoder keeps whole (text, colour profile, suggested palettes,
//   Exif, calibration) are left out of the bytes handed to the decoder: a
//   few compressed bytes of text can inflate to gigabytes, a profile to
//   8 MB that is copied twice before the first row, and a thumbnail shows
//   none of them.
// - JPEG: one Huffman-coded frame whose kind the decoder knows, at most MaxJpegScans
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
        TooLarge,      // the header's width or height is 0 or beyond the cap, or a PNG's
                       // rows take more than MaxPngImageDataBytes
        TooMuchImageData, // a PNG's image data inflates to more than its rows
        TooMuchMemory, // a JPEG whose decoder would keep more than MaxJpegCoefficientBytes
        ArithmeticCoding, // a JPEG of arithmetic-coded scans: no thumbnail has them, and the
                          // decoder goes through every block of such a scan whatever its data
        Stopped,       // `stopped` said so before the check ended
    };

    struct Result
    {
        Verdict verdict = Verdict::Malformed;
        Format format = Format::None;
        // Width and height from the header.
        QSize size;
        // What the decoder is given: the bytes received, without the
        // metadata chunks of a PNG. Empty unless accepted.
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

    // The most that a PNG's rows may take (filter bytes included): each
    // byte is inflated twice (here, then by the decoder) and filtered back,
    // and each pixel converted, so this bounds a PNG's decode time (the
    // search benchmark prints that of the largest). Half the picture memory
    // limit: any size up to the cap in 8-bit grey and palettes, RGBA up to
    // 2896 x 2896, any ordinary thumbnail.
    static constexpr qint64 MaxPngImageDataBytes = qint64(PictureLimits::AllocationLimitMiB) * 1024 * 1024 / 2;

    // `stopped`, when given, is asked now and then while the image data
    // inflates (a tenth of a second or more for the largest pictures).
    static Result check(const QByteArray& bytes, const std::function<bool()>& stopped = std::function<bool()>());

    // The name of the format for QImageReader ("png", "jpeg").
    static QByteArray readerFormat(Format format);
};
