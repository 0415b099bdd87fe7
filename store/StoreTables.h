#pragma once

#include "store/DamagedFile.h"

// The store's tables: how a new file makes them, the columns the store's
// statements use, and what a row carried over from a damaged file gets
// where a value does not read. Shared by the store and by the tools that
// build and read damaged files, so that both see the one layout.
namespace StoreTables {

struct Table {
    const char* name;
    QList<DamagedFile::Column> columns;
    // What its rows look like on a page: one letter per column, 'i' an
    // integer, 't' a text, 'n' a text or NULL.
    const char* shape;
};

// The settings first, then the two lists, then the fixed status names
// (made anew, never carried over).
constexpr int count = 4;
constexpr int carried = 3;
const Table& at(int index);

// The statements that make the tables, in the order a new file is made
// (the order fixes which page each table starts on).
constexpr int createCount = 4;
extern const char* const create[createCount];

} // namespace StoreTables
