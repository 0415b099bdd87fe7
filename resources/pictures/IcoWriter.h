#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

// Writes a Windows icon file holding one image in 24 bits per pixel: a
// bottom-up BGR bitmap plus the 1-bit AND mask that makes pixels
// transparent. Pixels at least half opaque are blended onto `matte` and
// drawn; the others are masked out. The image must be at most 256x256.
QByteArray icoFile24(const QImage& image, const QColor& matte);
