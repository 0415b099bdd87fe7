#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Pieces of a store file's pages as the engine lays them out, for building
// damaged files by hand (the tests of the damaged-file reader and the tools
// that time its worst cases).
namespace StorePages {

constexpr int pageSize = 4096;

inline void putBigEndian(QByteArray& bytes, qsizetype offset, quint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = char((value >> (8 * (width - 1 - i))) & 0xff);
}

// The engine's variable-length integer (below 2^56).
inline QByteArray varint(quint64 value)
{
    QByteArray bytes(1, char(value & 0x7f));
    while ((value >>= 7) != 0)
        bytes.prepend(char(0x80 | (value & 0x7f)));
    return bytes;
}

// A table leaf page whose cell pointers are `pointers` and which holds
// `cells` at the offsets given.
inline QByteArray leafPage(const QList<int>& pointers, const QList<QPair<int, QByteArray>>& cells)
{
    QByteArray page(pageSize, '\0');
    page[0] = char(0x0d);
    putBigEndian(page, 3, quint32(pointers.size()), 2);
    putBigEndian(page, 5, pageSize - 1, 2);
    for (int i = 0; i < pointers.size(); ++i)
        putBigEndian(page, 8 + 2 * i, quint32(pointers.at(i)), 2);
    for (const auto& cell : cells)
        page.replace(cell.first, cell.second.size(), cell.second);
    return page;
}

// Page `number` (from 1) of the file's bytes replaced by `page`.
inline void putPage(QByteArray& bytes, int number, const QByteArray& page)
{
    bytes.replace(qsizetype(number - 1) * pageSize, pageSize, page);
}

// A leaf page each of whose cell pointers points at one cell, a record of
// some two thousand NULL values: the most work one page can ask of a reader.
inline QByteArray cellsOnOneAnotherPage()
{
    const int columns = 1900;
    QByteArray header(columns, '\0');
    header.prepend(varint(quint64(columns + 2)));
    const QByteArray cell = varint(quint64(header.size())) + varint(1) + header;
    const int at = pageSize - int(cell.size());
    QList<int> pointers;
    for (int i = 0; i < (at - 8) / 2; ++i)
        pointers << at;
    return leafPage(pointers, {{at, cell}});
}

} // namespace StorePages
