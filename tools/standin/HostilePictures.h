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
    // A progressive JPEG of `width` x `height` grey pixels: one DC scan,
    // then `scans` - 1 AC scans that hold no data, ten bytes each.
    static QByteArray progressiveJpeg(int width, int height, int scans);
    // A GIF whose logical screen is 65535 x 256, with a frame of 1 x 1.
    static QByteArray gifWithWideScreen();
    // An icon file whose one entry says `claimedSide` x `claimedSide` and
    // holds `png`.
    static QByteArray icoAroundPng(const QByteArray& png, int claimedSide = 16);
    // A black PNG of `width` x `height` (8-bit grey): a few kilobytes.
    static QByteArray flatPng(int width, int height);
};
