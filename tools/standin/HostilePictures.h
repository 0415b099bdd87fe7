#pragma once

#include <QByteArray>

// Small pictures that make a careless thumbnail decoder spend gigabytes or
// minutes: what a broken or hostile server may send as a thumbnail. Built
// byte by byte, so that tests and benchmarks need no files.
class HostilePictures
{
public:
    // A 44-byte PNG (16 x 16) whose text chunk of type `type` ("tEXt",
    // "zTXt") declares `declaredLength` bytes; three of them follow.
    static QByteArray pngWithHugeTextChunk(const char* type = "tEXt", quint32 declaredLength = 0x60000000u);
    // A valid 16 x 16 PNG with `chunks` compressed text chunks (zTXt), each
    // inflating to `inflatedBytes` bytes.
    static QByteArray pngWithTextBombs(int chunks, int inflatedBytes);
    // A progressive JPEG of `width` x `height` pixels of `components`
    // colour components (1 grey, 3 YCbCr, 4 CMYK), none subsampled: one DC
    // scan of all components (a bit a block, or no data at all unless
    // `dcData`), then `scans` - 1 AC scans that hold no data, ten bytes
    // each, taking the components in turn.
    static QByteArray progressiveJpeg(int width, int height, int scans, int components = 1, bool dcData = true);
    // The same picture with arithmetic-coded scans (SOF10), none of which
    // holds data: a few hundred bytes, and the decoder walks every block of
    // every scan on made-up input.
    static QByteArray arithmeticJpeg(int width, int height, int scans, int components = 1);
    // A GIF whose logical screen is 65535 x 256, with a frame of 1 x 1.
    static QByteArray gifWithWideScreen();
    // An icon file whose one entry says `claimedSide` x `claimedSide` and
    // holds `png`.
    static QByteArray icoAroundPng(const QByteArray& png, int claimedSide = 16);
    // A black PNG of `width` x `height` (8-bit grey): a few kilobytes.
    static QByteArray flatPng(int width, int height);
    // A black PNG of any kind the format has: `colourType` 0 grey, 2 RGB,
    // 3 palette (of one colour), 4 grey and alpha, 6 RGBA; `bitDepth` as
    // the colour type allows; Adam7 passes when `interlaced`. Its image data
    // holds `extraImageBytes` more zeros than its rows take (fewer when
    // negative).
    static QByteArray flatPng(int width, int height, int colourType, int bitDepth, bool interlaced,
                              qint64 extraImageBytes = 0);
    // A black PNG as flatPng() gives, each of whose rows is filtered with
    // `filter` (4 Paeth, the decoder's costliest).
    static QByteArray filteredPng(int width, int height, int colourType, int bitDepth, bool interlaced, int filter);
    // An 8-bit RGBA PNG of gradients in every channel (alpha too), with
    // Adam7 passes when `interlaced`: a picture whose pixels show where the
    // decoder put them.
    static QByteArray gradientPng(int width, int height, bool interlaced);
    // A transparent 8-bit RGBA PNG of `width` x `height` carrying a colour
    // profile (iCCP) of `profileBytes`, whose header the decoder accepts, and
    // when `paletteEntries` > 0 a suggested palette (sPLT) of that many
    // entries: a decoder that reads them keeps them whole, and the profile
    // inflates from a few kilobytes.
    static QByteArray pngWithProfile(int width, int height, qint64 profileBytes, int paletteEntries = 0);
    // A transparent PNG of `width` x `height` (8-bit RGBA) whose image data
    // goes on after the last row: zeros, as many as fit into `maxBytes` of
    // file (2 MiB carry about 2 GiB), in one valid zlib stream.
    static QByteArray pngWithTrailingImageData(int width, int height, qint64 maxBytes);
};
