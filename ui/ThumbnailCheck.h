#pragma once

#include <QByteArray>
#include <QSize>

// Reads a thumbnail's structure in one pass, before any decoder sees its
// bytes, and refuses what a decoder would spend too much memory or time on.
// Only the two formats the service sends are let through:
// - PNG: every chunk lies within the bytes received, IHDR first, at least
//   one IDAT, IEND last. Text chunks are left out of the bytes handed to
//   the decoder: a few compressed bytes of text can inflate to gigabytes,
//   and a thumbnail shows no text.
// - JPEG: one frame whose kind the decoder knows, at most MaxJpegScans
//   scans (each scan is a pass over the whole picture, however few bytes it
//   has).
// The size is read from the header itself (IHDR, SOFn) and must be within
// the thumbnail caps. Nothing here decodes pixels; any thread may call it.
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

    static Result check(const QByteArray& bytes);

    // The name of the format for QImageReader ("png", "jpeg").
    static QByteArray readerFormat(Format format);
};
