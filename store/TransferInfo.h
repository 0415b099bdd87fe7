#pragma once

#include <QString>
#include <QtGlobal>

#include "store/TransferStatus.h"

// One transfer as the lists and the store see it. A transfer is identified by
// the pair fileName + filePath; row is only its position in its table.
//
// Every field starts with a defined value, so a record that a caller fills
// only partly never carries garbage into the store. The status starts as
// STOPPED: a record whose state was forgotten neither queues itself nor
// looks as if its file information were being fetched.
struct TransferInfo {
    int row = 0;              // position in its table, from 0; also the queue order
    QString fileName;         // file name without folder
    QString originalUrl;      // download: link the user gave; upload: upload server address
    QString url;              // download: direct link; upload: link of the uploaded file
    qint64 fileSize = 0;      // total size in bytes; 0 while unknown, and for an empty file
                              // (a download knows its size once it has its direct link)
    qint64 transferred = 0;   // bytes already transferred
    QString filePath;         // folder of the local file, ending with "/"
    int status = STOPPED;     // a TransferStatus number
    QString errorText;        // text of the row's state cell; the error in ERROR
    // The key of the transfer's row in the store file (its rowid), 0 while
    // not known. Set by the loads and inserts of DBManager; the store finds
    // the row by it without reading the whole table.
    qint64 storeId = 0;
};
