#pragma once

#include <QList>
#include <QString>

// One result of a catalogue search, copied into and out of lists by value.
struct SearchedFile
{
    QString fileName;      // element "filename"
    qint64 size = 0;       // element "data", in bytes; -1 when the reply's size is unreadable
    QString downloadUrl;   // element "download_url": the direct link
    QString originalUrl;   // element "original_url": the file's page on the service
    int duration = -1;     // element "duration" in seconds; -1 when the reply gives none
    QString thumbnailUrl;  // element "thumbnail"; may be empty
};
