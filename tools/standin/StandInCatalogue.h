#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct StandInFile
{
    enum Type { Other = 0, Video = 1, Audio = 2, Archive = 3, Image = 4 };

    int id = 0;
    QString name;
    qint64 size = 0;      // bytes
    Type type = Other;
    int duration = -1;    // seconds; -1 when none
    bool hasThumbnail = false;
    // An address given in place of the stand-in's own picture address (any
    // scheme, for tests of what the client refuses to fetch); empty = none.
    QString thumbnailAddress;

    QByteArray directPath() const;    // "/dl/<id>/<name, percent-encoded>"
    QByteArray pagePath() const;      // "/file/<id>/<name, percent-encoded>"
    QByteArray thumbnailPath() const; // "/thumb/<id>.png", empty without a thumbnail
    // The size as the service writes it: the largest unit that divides it
    // exactly (B, KB, MB, GB, TB). `unit` gets the unit, the result the number.
    qint64 sizeInUnit(QString* unit) const;
};

// A catalogue made up deterministically, so that every run (and every test)
// sees the same files. File content is made from the id and the offset, so a
// client can compare any byte range without the stand-in keeping the file.
class StandInCatalogue
{
public:
    static constexpr int GeneratedFiles = 237;

    StandInCatalogue();

    const QList<StandInFile>& files() const;
    const StandInFile* byId(int id) const;
    // A file from its direct path or page path ("/dl/<id>/..." or
    // "/file/<id>/..."); the name part must match too.
    const StandInFile* byDirectPath(const QByteArray& path) const;
    const StandInFile* byPagePath(const QByteArray& path) const;

    // Adds a file of your own (for tests of large or odd files).
    StandInFile addFile(const QString& name, qint64 size, StandInFile::Type type = StandInFile::Other,
                               int duration = -1, bool hasThumbnail = false);
    // Gives file `id` a thumbnail address of its own (StandInFile::thumbnailAddress).
    void setThumbnailAddress(int id, const QString& address);

    // Up to `count` files for trying the client by hand: the first, in
    // catalogue order, of a few megabytes each (1 to 20 MB), so that a try
    // shows progress without filling the disk.
    QList<const StandInFile*> filesToTry(int count) const;

    // Names holding every word of `term` (letter case ignored; "*" or an empty
    // term matches all), of the given type (0 = any), in catalogue order.
    QList<const StandInFile*> search(const QString& term, int type) const;

    static char byteAt(int id, qint64 offset);
    static QByteArray content(int id, qint64 offset, qint64 length);

private:
    QList<StandInFile> m_files;
    int m_nextId = 1;
};
