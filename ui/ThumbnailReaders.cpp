#include "ui/ThumbnailReaders.h"

#include "ui/PictureLimits.h"

#include <QtMath>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// After <cstdio>: the JPEG header needs FILE and size_t.
#include <jpeglib.h>
#include <png.h>

// Errors and stops leave both libraries by a jump back to the function that
// called into them (their own way of giving up): the functions the jump
// passes over are the libraries' own, and the functions that set the jump
// keep nothing past it that needs letting go of; the memory both need is
// made before, or by the library itself and let go of by its destroy call.

namespace {

bool isStopped(const std::function<bool()>& stopped)
{
    return stopped && stopped();
}

constexpr qint64 MemoryLimit = qint64(PictureLimits::AllocationLimitMiB) * 1024 * 1024;

QImage scaledTo(QImage image, const QSize& fitted)
{
    if (image.format() == QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.size() == fitted)
        return image;
    return image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// ---- JPEG

struct JpegDecode
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf leave;
    const std::function<bool()>* stopped;
};

[[noreturn]] void leaveJpeg(j_common_ptr info)
{
    std::longjmp(static_cast<JpegDecode*>(info->client_data)->leave, 1);
}

// Warnings (a picture cut short, a scan that ends early) are not shown: the
// decoder goes on with what it has, as Qt's reader does.
void noJpegMessage(j_common_ptr) {}

void askJpegStopped(j_common_ptr info)
{
    auto* decode = static_cast<JpegDecode*>(info->client_data);
    if (isStopped(*decode->stopped))
        std::longjmp(decode->leave, 1);
}

bool readJpeg(JpegDecode& decode, const QByteArray& bytes, const QSize& size, const QSize& fitted, QImage& image)
{
    if (setjmp(decode.leave))
        return false;
    jpeg_create_decompress(&decode.info);
    decode.info.progress = &decode.progress;
    jpeg_mem_src(&decode.info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&decode.info, TRUE);
    if (int(decode.info.image_width) != size.width() || int(decode.info.image_height) != size.height())
        return false;
    // CMYK (and YCCK) as CMYK, turned into RGB row by row as Qt's reader
    // turns it (inverted, as the encoders of CMYK JPEGs write it);
    // everything else, grey too, straight into 32-bit RGB: the smooth
    // scaling averages that format at every step, while a grey picture's
    // last step (a shrink by 2 or less) would be interpolated, and fine
    // lines would break into moiré. The rows are the size the memory check
    // below counts in any case.
    bool cmyk = false;
    switch (decode.info.jpeg_color_space) {
    case JCS_CMYK:
    case JCS_YCCK:
        decode.info.out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default:
        // (The filler byte is 0xFF with these, not with the X kinds.)
        decode.info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
        break;
    }
    // The smallest of the decoder's scales (n/8) that is not below the
    // fitted size: the rest of the way is smooth scaling.
    const double factor =
        qMin(double(size.width()) / fitted.width(), double(size.height()) / fitted.height());
    decode.info.scale_num = unsigned(qBound(1, qCeil(8 / factor), 8));
    decode.info.scale_denom = 8;
    jpeg_calc_output_dimensions(&decode.info);
    if (decode.info.output_components != 4
        || qint64(decode.info.output_width) * decode.info.output_height * 4 > MemoryLimit)
        return false;
    image = QImage(int(decode.info.output_width), int(decode.info.output_height), QImage::Format_RGB32);
    if (image.isNull())
        return false;
    jpeg_start_decompress(&decode.info);
    JSAMPROW cmykRow = nullptr;
    if (cmyk) {
        cmykRow = (*decode.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&decode.info), JPOOL_IMAGE,
                                                   decode.info.output_width * 4, 1)[0];
    }
    while (decode.info.output_scanline < decode.info.output_height) {
        const int y = int(decode.info.output_scanline);
        JSAMPROW row = cmyk ? cmykRow : image.scanLine(y);
        if (jpeg_read_scanlines(&decode.info, &row, 1) != 1)
            return false;
        if (cmyk) {
            QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const uchar* in = cmykRow;
            for (int x = 0; x < image.width(); ++x, in += 4) {
                const int k = in[3];
                out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        }
    }
    // The rest of the bytes (to the end of the picture) are not read.
    return true;
}

// ---- PNG

struct PngInput
{
    const uchar* data;
    size_t size;
    size_t at;
};

void readPngBytes(png_structp png, png_bytep out, size_t count)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (count > input->size - input->at)
        png_error(png, "Read Error");
    memcpy(out, input->data + input->at, count);
    input->at += count;
}

[[noreturn]] void leavePng(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void noPngWarning(png_structp, png_const_charp) {}

// Where the rows of a PNG go: the whole picture, or the sums of the blocks
// of pixels of its reduced picture (premultiplied alpha, red, green, blue),
// each pixel of the picture in exactly one block.
struct PngTarget
{
    QImage* whole;
    quint32* sums;
    const int* blockColumn;
    const int* blockRow;
    int reducedWidth;
    bool alpha;
};

void addRow(const PngTarget& target, const QRgb* row, int count, int y, int firstColumn, int step)
{
    if (target.whole) {
        QRgb* line = reinterpret_cast<QRgb*>(target.whole->scanLine(y));
        for (int i = 0, x = firstColumn; i < count; ++i, x += step)
            line[x] = row[i];
        return;
    }
    quint32* sums = target.sums + size_t(target.blockRow[y]) * size_t(target.reducedWidth) * 4;
    for (int i = 0, x = firstColumn; i < count; ++i, x += step) {
        const QRgb pixel = target.alpha ? qPremultiply(row[i]) : row[i];
        quint32* sum = sums + size_t(target.blockColumn[x]) * 4;
        sum[0] += quint32(qAlpha(pixel));
        sum[1] += quint32(qRed(pixel));
        sum[2] += quint32(qGreen(pixel));
        sum[3] += quint32(qBlue(pixel));
    }
}

bool readPng(png_structp png, png_infop info, PngInput& input, const QSize& size, PngTarget& target, QRgb* row,
             const std::function<bool()>& stopped)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &input, readPngBytes);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (int(width) != size.width() || int(height) != size.height())
        return false;
    target.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (target.whole) {
        *target.whole = QImage(size, target.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (target.whole->isNull())
            return false;
    }
    // Every kind into 8-bit BGRA (a QRgb in memory): palettes and small
    // grey depths expanded, transparency into alpha, 16 bits rounded to 8.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_bgr(png);
    else
        png_set_swap_alpha(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        return false;
    // Without Adam7 one pass of the whole picture; with it, each pass as a
    // smaller picture of its own (libpng skips the empty ones), its pixels
    // put where they belong.
    const int passes = interlace == PNG_INTERLACE_ADAM7 ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const bool whole = passes == 1;
        const int columns = whole ? int(width) : int(PNG_PASS_COLS(width, pass));
        const int rows = whole ? int(height) : int(PNG_PASS_ROWS(height, pass));
        if (columns == 0 || rows == 0)
            continue;
        const int firstColumn = whole ? 0 : int(PNG_PASS_START_COL(pass));
        const int columnStep = whole ? 1 : int(PNG_PASS_COL_OFFSET(pass));
        const int firstRow = whole ? 0 : int(PNG_PASS_START_ROW(pass));
        const int rowStep = whole ? 1 : int(PNG_PASS_ROW_OFFSET(pass));
        for (int i = 0; i < rows; ++i) {
            if (isStopped(stopped))
                return false;
            png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
            addRow(target, row, columns, firstRow + i * rowStep, firstColumn, columnStep);
        }
    }
    // The chunks after the image data are not read, nor anything the
    // image data holds after the last row.
    return true;
}

}

QImage ThumbnailReaders::jpeg(const QByteArray& bytes, const QSize& size, const QSize& fitted,
                              const std::function<bool()>& stopped)
{
    JpegDecode decode{};
    decode.info.err = jpeg_std_error(&decode.errors);
    decode.errors.error_exit = leaveJpeg;
    decode.errors.output_message = noJpegMessage;
    decode.progress.progress_monitor = askJpegStopped;
    decode.stopped = &stopped;
    decode.info.client_data = &decode;
    QImage image;
    const bool read = readJpeg(decode, bytes, size, fitted, image);
    jpeg_destroy_decompress(&decode.info);
    if (!read || isStopped(stopped))
        return QImage();
    return scaledTo(std::move(image), fitted);
}

QImage ThumbnailReaders::png(const QByteArray& bytes, const QSize& size, const QSize& fitted,
                             const std::function<bool()>& stopped)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, leavePng, noPngWarning);
    if (!png)
        return QImage();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return QImage();
    }
    PngInput input{reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()), 0};
    std::vector<QRgb> row(size_t(size.width()));
    // A large picture is reduced by blocks to twice the fitted size (at
    // most its own), which the smooth scaling then takes to the fitted
    // size: blocks differ in width or height by a pixel at most.
    const bool whole = qint64(size.width()) * size.height() <= WholePicturePixels;
    const QSize reduced = (fitted * 2).boundedTo(size);
    std::vector<quint32> sums;
    std::vector<int> blockColumn;
    std::vector<int> blockRow;
    QImage image;
    PngTarget target{whole ? &image : nullptr, nullptr, nullptr, nullptr, reduced.width(), false};
    if (!whole) {
        sums.assign(size_t(reduced.width()) * size_t(reduced.height()) * 4, 0);
        blockColumn.resize(size_t(size.width()));
        for (int x = 0; x < size.width(); ++x)
            blockColumn[size_t(x)] = int(qint64(x) * reduced.width() / size.width());
        blockRow.resize(size_t(size.height()));
        for (int y = 0; y < size.height(); ++y)
            blockRow[size_t(y)] = int(qint64(y) * reduced.height() / size.height());
        target.sums = sums.data();
        target.blockColumn = blockColumn.data();
        target.blockRow = blockRow.data();
    }
    const bool read = readPng(png, info, input, size, target, row.data(), stopped);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read || isStopped(stopped))
        return QImage();
    if (whole)
        return scaledTo(std::move(image), fitted);

    // Each block's average, from the pixels it covers.
    std::vector<quint32> blockWidth(size_t(reduced.width()), 0);
    for (const int column : blockColumn)
        ++blockWidth[size_t(column)];
    std::vector<quint32> blockHeight(size_t(reduced.height()), 0);
    for (const int r : blockRow)
        ++blockHeight[size_t(r)];
    QImage averaged(reduced, target.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (averaged.isNull())
        return QImage();
    for (int y = 0; y < reduced.height(); ++y) {
        QRgb* out = reinterpret_cast<QRgb*>(averaged.scanLine(y));
        const quint32* sum = sums.data() + size_t(y) * size_t(reduced.width()) * 4;
        for (int x = 0; x < reduced.width(); ++x, sum += 4) {
            const quint32 count = qMax(quint32(1), blockHeight[size_t(y)] * blockWidth[size_t(x)]);
            const auto average = [count](quint32 value) { return int((value + count / 2) / count); };
            out[x] = qRgba(average(sum[1]), average(sum[2]), average(sum[3]), average(sum[0]));
        }
    }
    return scaledTo(std::move(averaged), fitted);
}
