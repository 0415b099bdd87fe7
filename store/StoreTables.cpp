/*
 * Holds the store's table layout as two fixed arrays. at() gives each table's columns with their
 * default SQL literals and its row shape, and create holds the statements that make the tables.
 * The two orders differ: at() puts the settings first and statuses last, while create begins with
 * statuses, which the foreign keys of both lists name.
 */
#include "store/StoreTables.h"

namespace StoreTables {

const Table& at(int index)
{
    // Built on the first call and kept; index must lie in 0..count-1. Each shape has one letter
    // per column, in column order: for downloads, row and status are 'i', file_name is 't', and
    // error_text, the one column declared NULL, is 'n'. A default of "4" is STOPPED. statuses has
    // an empty shape, as it is never carried over.
    static const Table tables[count] = {
        {"configurations", {{"name", "''"}, {"value", "''"}}, "tn"},
        {"downloads",
         {{"row", "0"},
          {"status", "4"},
          {"file_name", "''"},
          {"file_size", "0"},
          {"downloaded", "0"},
          {"file_path", "''"},
          {"original_url", "''"},
          {"url", "''"},
          {"error_text", "NULL"}},
         "iitiitttn"},
        {"uploads",
         {{"row", "0"},
          {"status", "4"},
          {"file_name", "''"},
          {"file_size", "0"},
          {"file_path", "''"},
          {"error_text", "NULL"},
          {"newUrl", "NULL"}},
         "iititnn"},
        {"statuses", {{"id", "0"}, {"name", "''"}}, ""},
    };
    return tables[index];
}

// Column names and order here must match at(), and the columns declared NULL are exactly the 'n'
// letters of the shapes.
const char* const create[createCount] = {
    "CREATE TABLE statuses ('id' INTEGER PRIMARY KEY,'name' TEXT NOT NULL);",
    "CREATE TABLE downloads ('row' INTEGER NOT NULL,'status' INTEGER NOT NULL,"
    "'file_name' TEXT NOT NULL,'file_size' INTEGER NOT NULL,'downloaded' INTEGER NOT NULL,"
    "'file_path' TEXT NOT NULL,'original_url' TEXT NOT NULL,'url' TEXT NOT NULL,"
    "'error_text' TEXT NULL,FOREIGN KEY(status) REFERENCES statuses(id));",
    "CREATE TABLE uploads ('row' INTEGER NOT NULL,'status' INTEGER NOT NULL,"
    "'file_name' TEXT NOT NULL,'file_size' INTEGER NOT NULL,'file_path' TEXT NOT NULL,"
    "'error_text' TEXT NULL,'newUrl' TEXT NULL,FOREIGN KEY(status) REFERENCES statuses(id));",
    "CREATE TABLE configurations ('name' TEXT PRIMARY KEY,'value' TEXT);",
};

} // namespace StoreTables
