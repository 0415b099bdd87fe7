#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

// The decoders of the two thumbnail formats, called straight (libjpeg,
// libpng: the libraries Qt's own readers use) so that a decode can be told
// to stop wherever it spends its time, and a large picture never needs its
// whole decoded form:
// - a JPEG is decoded at the scale of the tile (or the next larger one the
//   decoder has), asked whether it is still wanted by libjpeg's progress
//   hook: once for every row of blocks it takes in, in every scan, and for
//   every row it puts out (also in the last pass of a multi-scan picture,
//   which reads nothing);
// - a PNG is read row by row, asked between rows; a picture above
//   WholePicturePixels is reduced by blocks of pixels while its rows come
//   (to twice the fitted size), never kept whole.
// Both give `fitted` (a size that fits into the tile), scaled smoothly, or a
// null picture when the decoder fails, the picture is not of `size` (what
// the check read from the header), it would take more than the picture
// memory limit, or `stopped` says so. `bytes` are what the check let
// through.
namespace ThumbnailReaders {

// Up to this many pixels a PNG is decoded whole and then scaled, exactly as
// Qt's reader and smooth scaling would show it; a larger one costs the time
// and memory of its whole picture no more.
constexpr qint64 WholePicturePixels = 1024 * 1024;

QImage jpeg(const QByteArray& bytes, const QSize& size, const QSize& fitted, const std::function<bool()>& stopped);
QImage png(const QByteArray& bytes, const QSize& size, const QSize& fitted, const std::function<bool()>& stopped);

}
