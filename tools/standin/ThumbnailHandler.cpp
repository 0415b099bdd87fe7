/*
 * Serves generated PNG thumbnails. handle() maps the request path to a catalogue id and answers
 * 404 unless that file exists and has a thumbnail; otherwise it sends picture() of the id.
 * picture() builds unfiltered RGB rows, and png() wraps them in IHDR, IDAT and IEND chunks, each
 * framed by pngChunk() with its length and a CRC from crc32().
 */
#include "tools/standin/ThumbnailHandler.h"

#include "tools/standin/StandInConnection.h"
#include "tools/standin/StandInService.h"

#include <QtEndian>

namespace {

// A table-driven CRC as PNG chunks carry it. The table is built on the first call and reused by
// every later one.
quint32 crc32(const QByteArray& data)
{
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    quint32 c = 0xFFFFFFFFu;
    for (char byte : data)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Takes the text between "/thumb/" (7 bytes) and ".png" (4 bytes). "/thumb/42.png" is 13 bytes, so
// mid(7, 2) gives "42". A path of another shape, or one with a non-number in between, gives 0.
int idFromPath(const QByteArray& path)
{
    if (!path.startsWith("/thumb/") || !path.endsWith(".png"))
        return 0;
    bool ok = false;
    const int id = path.mid(7, path.size() - 11).toInt(&ok);
    return ok ? id : 0;
}

}

ThumbnailHandler::ThumbnailHandler(StandInService* service)
    : StandInHandler(service)
{
}

QString ThumbnailHandler::kindOf(const StandInRequest& request) const
{
    return request.path.startsWith("/thumb/") ? QStringLiteral("thumbnail") : QString();
}

void ThumbnailHandler::handle(StandInConnection* connection, const StandInRequest& request)
{
    // An unreadable path is looked up as id 0. A file that is not found and a file without a
    // thumbnail get the same 404.
    const StandInFile* file = service()->catalogue().byId(idFromPath(request.path));
    if (!file || !file->hasThumbnail) {
        connection->respond(404, "no such picture\n", "text/plain");
        return;
    }
    connection->respond(200, picture(file->id), "image/png");
}

QByteArray ThumbnailHandler::picture(int id, int width, int height)
{
    // Each channel lies in 40..239. For id 1 the colour is (93, 137, 69), and the other stripe is
    // its complement (162, 118, 186).
    const quint8 r = quint8(40 + (id * 53) % 200);
    const quint8 g = quint8(40 + (id * 97) % 200);
    const quint8 b = quint8(40 + (id * 29) % 200);
    QByteArray rows;
    // Each row is one filter byte plus three bytes a pixel: 361 bytes a row at the default 120 by
    // 90.
    rows.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        rows.append('\0'); // no filter
        for (int x = 0; x < width; ++x) {
            // Diagonal stripes 12 pixels wide, shifted by the id.
            const bool stripe = ((x + y + id) / 12) % 2 == 0;
            rows.append(char(stripe ? r : 255 - r));
            rows.append(char(stripe ? g : 255 - g));
            rows.append(char(stripe ? b : 255 - b));
        }
    }
    return png(width, height, 2, rows); // RGB
}

QByteArray ThumbnailHandler::pngChunk(const char* type, const QByteArray& data)
{
    // The length counts only the data, while the CRC covers type and data. An empty IEND chunk is
    // therefore 12 bytes.
    const QByteArray typed = QByteArray(type, 4) + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32(typed));
}

QByteArray ThumbnailHandler::png(int width, int height, int colourType, const QByteArray& rows)
{
    // The bit depth is fixed at 8, and the rows are taken as given: each must hold its filter byte
    // plus the colour type's samples for every pixel.
    QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
    header.append(char(8)); // bit depth
    header.append(char(colourType));
    header.append(char(0)); // compression
    header.append(char(0)); // filter
    header.append(char(0)); // interlace
    // qCompress gives a 4-byte length and then a zlib stream, which is what IDAT holds.
    const QByteArray zlib = qCompress(rows).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib)
           + pngChunk("IEND", QByteArray());
}
