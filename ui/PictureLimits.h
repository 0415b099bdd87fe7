#pragma once

#include <QtGlobal>

// Limits on the pictures the program decodes. Thumbnails of search results
// are the only pictures that come from outside; the program's own pictures
// are far below these.
namespace PictureLimits {

// A thumbnail reply larger than this is cut off and shows the unknown
// picture: a broken or hostile server cannot fill the memory.
constexpr qint64 MaxThumbnailBytes = 2 * 1024 * 1024;

// Thumbnails wider or taller than this are not decoded (a few bytes of
// compressed data can claim a picture of gigabytes).
constexpr int MaxThumbnailSide = 4096;

// Qt's limit on the memory of any one decoded picture, for the whole
// program (Qt keeps one limit per process; start-up sets it once): the
// largest thumbnail let through, at 32 bits a pixel.
constexpr int AllocationLimitMiB = int(qint64(MaxThumbnailSide) * MaxThumbnailSide * 4 / (1024 * 1024));

}
