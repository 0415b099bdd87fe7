/*
 * Builds a fixed catalogue of made-up files and answers lookups, searches and content reads on it.
 * The constructor derives each file's name, size, duration and thumbnail flag from splitmix64 of
 * its index, so the catalogue is identical on every run. Some names need percent-encoding in
 * links. Links have the form "/dl/<id>/<name>" and "/file/<id>/<name>" with the name's UTF-8 bytes
 * percent-encoded, and a path lookup needs both the id and the decoded name to match. Contents are
 * never stored: byteAt() and content() compute each byte from the file id and offset, so any range
 * reads back the same each time.
 */
#include "tools/standin/StandInCatalogue.h"

#include <QStringList>

namespace {

quint64 mix(quint64 x)
{
    // splitmix64: a cheap, well-spread function of the position.
    x += Q_UINT64_C(0x9E3779B97F4A7C15);
    x = (x ^ (x >> 30)) * Q_UINT64_C(0xBF58476D1CE4E5B9);
    x = (x ^ (x >> 27)) * Q_UINT64_C(0x94D049BB133111EB);
    return x ^ (x >> 31);
}

const QStringList& adjectives()
{
    static const QStringList list = {
        QStringLiteral("Quiet"), QStringLiteral("Golden"), QStringLiteral("Northern"), QStringLiteral("Blue"),
        QStringLiteral("Ancient"), QStringLiteral("Summer"), QStringLiteral("Hidden"), QStringLiteral("Electric"),
        QStringLiteral("Winter"), QStringLiteral("Silver"), QStringLiteral("Wild"), QStringLiteral("Lost")};
    return list;
}

const QStringList& nouns()
{
    static const QStringList list = {
        QStringLiteral("River"), QStringLiteral("Garden"), QStringLiteral("Lights"), QStringLiteral("Harbour"),
        QStringLiteral("Mountains"), QStringLiteral("Station"), QStringLiteral("Forest"), QStringLiteral("Voyage"),
        QStringLiteral("Orchestra"), QStringLiteral("Letters"), QStringLiteral("Machines"), QStringLiteral("Island")};
    return list;
}

// Names that exercise the encodings of links and queries.
const QStringList& oddNames()
{
    static const QStringList list = {
        QStringLiteral("Tom & Jerry #2.avi"),
        QStringLiteral("Příliš žluťoučký kůň.txt"),
        QStringLiteral("100% pure + simple = fun.mp3"),
        QStringLiteral("Kraków zdjęcia 2019.zip"),
        QStringLiteral("Report (final); v2, \"signed\".pdf"),
        QStringLiteral("Łódź – noc.mkv")};
    return list;
}

StandInFile::Type typeForExtension(const QString& name)
{
    // The section after the last dot, lowercased, so "AVI" counts as video. A name without a dot
    // yields the whole name, which matches no extension and gives Other.
    const QString ext = name.section(QLatin1Char('.'), -1).toLower();
    if (ext == QLatin1String("avi") || ext == QLatin1String("mkv") || ext == QLatin1String("mp4"))
        return StandInFile::Video;
    if (ext == QLatin1String("mp3") || ext == QLatin1String("flac") || ext == QLatin1String("ogg"))
        return StandInFile::Audio;
    if (ext == QLatin1String("zip") || ext == QLatin1String("rar") || ext == QLatin1String("7z"))
        return StandInFile::Archive;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("png"))
        return StandInFile::Image;
    return StandInFile::Other;
}

QByteArray encodedName(const QString& name)
{
    // Letters, digits and "-._~" stay as they are; everything else becomes %XX of its UTF-8 bytes,
    // so a space becomes %20 and "&" becomes %26.
    return name.toUtf8().toPercentEncoding();
}

// "/dl/12/a%20b" with prefix "/dl/" gives 12 and rest "a%20b". A missing prefix, a missing or
// leading slash, or a non-numeric id gives 0; rest is set only once a slash is found.
int idFromPath(const QByteArray& path, const QByteArray& prefix, QByteArray* rest)
{
    if (!path.startsWith(prefix))
        return 0;
    const QByteArray tail = path.mid(prefix.size());
    const int slash = tail.indexOf('/');
    if (slash <= 0)
        return 0;
    bool ok = false;
    const int id = tail.left(slash).toInt(&ok);
    *rest = tail.mid(slash + 1);
    return ok ? id : 0;
}

}

QByteArray StandInFile::directPath() const
{
    return "/dl/" + QByteArray::number(id) + '/' + encodedName(name);
}

QByteArray StandInFile::pagePath() const
{
    return "/file/" + QByteArray::number(id) + '/' + encodedName(name);
}

QByteArray StandInFile::thumbnailPath() const
{
    return hasThumbnail ? "/thumb/" + QByteArray::number(id) + ".png" : QByteArray();
}

// Picks the largest unit that divides the size exactly: 3 GiB gives 3 and "GB", while 1536 is not
// a whole number of KB and gives 1536 and "B". A size of 0 also gives "B".
qint64 StandInFile::sizeInUnit(QString* unit) const
{
    static const char* const units[] = {"TB", "GB", "MB", "KB"};
    static const qint64 factors[] = {Q_INT64_C(1) << 40, Q_INT64_C(1) << 30, Q_INT64_C(1) << 20, Q_INT64_C(1) << 10};
    for (int i = 0; i < 4; ++i) {
        if (size != 0 && size % factors[i] == 0) {
            *unit = QString::fromLatin1(units[i]);
            return size / factors[i];
        }
    }
    *unit = QStringLiteral("B");
    return size;
}

StandInCatalogue::StandInCatalogue()
{
    static const char* const extensions[] = {"mkv", "avi", "mp4", "mp3", "flac", "zip", "rar", "jpg", "png", "pdf", "iso"};
    const int extensionCount = int(sizeof(extensions) / sizeof(extensions[0]));
    for (int i = 0; i < GeneratedFiles; ++i) {
        const quint64 r = mix(quint64(i) + 1);
        QString name;
        // Indices 7, 47, 87 and so on take the odd names in turn; i = 47 gives the second one.
        if (i % 40 == 7) {
            name = oddNames().at((i / 40) % oddNames().size());
        } else {
            // Names come out like "Quiet River 001.mkv": the adjective, noun and extension come
            // from different bit ranges of r, and the number is i + 1 padded to three digits.
            name = QStringLiteral("%1 %2 %3.%4")
                       .arg(adjectives().at(int(r % 12)), nouns().at(int((r >> 8) % 12)),
                            QString::number(i + 1).rightJustified(3, QLatin1Char('0')),
                            QString::fromLatin1(extensions[(r >> 16) % extensionCount]));
        }
        const StandInFile::Type type = typeForExtension(name);
        qint64 size = 0;
        // Case 0 gives 1 to 900 MiB, case 1 gives 1 to 4 GiB, and case 2 gives 1 to 2000 KiB, each
        // in whole units. The remaining cases give any byte count from 1 to 734,003,200.
        switch (i % 5) {
        case 0: size = qint64(1 + (r >> 20) % 900) << 20; break;          // whole MB
        case 1: size = qint64(1 + (r >> 20) % 4) << 30; break;            // whole GB
        case 2: size = qint64(1 + (r >> 20) % 2000) << 10; break;         // whole KB
        default: size = qint64(1 + (r >> 20) % (Q_INT64_C(700) << 20)); // any bytes
        }
        // -1 marks a file without a duration. Videos get 60 to 7259 seconds and audio gets 30 to
        // 629.
        int duration = -1;
        if (type == StandInFile::Video)
            duration = int(60 + (r >> 40) % 7200);
        else if (type == StandInFile::Audio)
            duration = int(30 + (r >> 40) % 600);
        // Videos and images always have a thumbnail; other files get one when (r >> 50) % 3 is 0.
        const bool thumbnail = type == StandInFile::Video || type == StandInFile::Image || (r >> 50) % 3 == 0;
        addFile(name, size, type, duration, thumbnail);
    }
}

const QList<StandInFile>& StandInCatalogue::files() const
{
    return m_files;
}

const StandInFile* StandInCatalogue::byId(int id) const
{
    for (const StandInFile& file : m_files) {
        if (file.id == id)
            return &file;
    }
    return nullptr;
}

const StandInFile* StandInCatalogue::byDirectPath(const QByteArray& path) const
{
    QByteArray rest;
    const StandInFile* file = byId(idFromPath(path, "/dl/", &rest));
    // The rest of the path is percent-decoded before comparing, so "a%20b" and a literal "a b"
    // both match the name "a b"; the right id with the wrong name gives null.
    if (!file || QByteArray::fromPercentEncoding(rest) != file->name.toUtf8())
        return nullptr;
    return file;
}

const StandInFile* StandInCatalogue::byPagePath(const QByteArray& path) const
{
    QByteArray rest;
    const StandInFile* file = byId(idFromPath(path, "/file/", &rest));
    if (!file || QByteArray::fromPercentEncoding(rest) != file->name.toUtf8())
        return nullptr;
    return file;
}

StandInFile StandInCatalogue::addFile(const QString& name, qint64 size, StandInFile::Type type, int duration,
                                      bool hasThumbnail)
{
    StandInFile file;
    // The caller gets a copy, so changing the returned file does not change the catalogue.
    file.id = m_nextId++;
    file.name = name;
    file.size = size;
    file.type = type;
    file.duration = duration;
    file.hasThumbnail = hasThumbnail;
    m_files.append(file);
    return file;
}

// An id that no file has changes nothing.
void StandInCatalogue::setThumbnailAddress(int id, const QString& address)
{
    for (StandInFile& file : m_files) {
        if (file.id == id)
            file.thumbnailAddress = address;
    }
}

// Returns at most `count` files of 1 MiB to 20 MiB inclusive, in catalogue order; it returns fewer
// when the catalogue holds fewer.
QList<const StandInFile*> StandInCatalogue::filesToTry(int count) const
{
    const qint64 smallest = qint64(1) << 20;
    const qint64 largest = qint64(20) << 20;
    QList<const StandInFile*> found;
    for (const StandInFile& file : m_files) {
        if (found.size() >= count)
            break;
        if (file.size >= smallest && file.size <= largest)
            found.append(&file);
    }
    return found;
}

QList<const StandInFile*> StandInCatalogue::search(const QString& term, int type) const
{
    const QString trimmed = term.trimmed();
    // "*" and an empty term both give no words, which matches every file. Otherwise each
    // space-separated word must occur in the name, case-insensitively. A type of 0 matches any
    // type.
    const QStringList words =
        trimmed == QLatin1String("*") ? QStringList() : trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<const StandInFile*> found;
    for (const StandInFile& file : m_files) {
        if (type != 0 && int(file.type) != type)
            continue;
        bool all = true;
        for (const QString& word : words) {
            if (!file.name.contains(word, Qt::CaseInsensitive)) {
                all = false;
                break;
            }
        }
        if (all)
            found.append(&file);
    }
    return found;
}

// Bits 40 and up of the mixed value hold the id, the lower bits hold the offset's 8-byte block
// index, and offset & 7 picks the byte from the low end: offset 13 is byte 5 of block 1.
char StandInCatalogue::byteAt(int id, qint64 offset)
{
    const quint64 block = mix((quint64(quint32(id)) << 40) ^ quint64(offset >> 3));
    return char((block >> ((offset & 7) * 8)) & 0xff);
}

QByteArray StandInCatalogue::content(int id, qint64 offset, qint64 length)
{
    QByteArray bytes;
    // A non-positive length or a negative offset gives an empty array.
    if (length <= 0 || offset < 0)
        return bytes;
    bytes.resize(length);
    char* out = bytes.data();
    qint64 position = offset;
    const qint64 end = offset + length;
    while (position < end) {
        const quint64 block = mix((quint64(quint32(id)) << 40) ^ quint64(position >> 3));
        // Starting at position & 7 lets an unaligned offset begin in the middle of a block. Each
        // block is mixed once for up to eight bytes, and each byte matches what byteAt() returns
        // at that offset.
        for (qint64 b = position & 7; b < 8 && position < end; ++b, ++position)
            *out++ = char((block >> (b * 8)) & 0xff);
    }
    return bytes;
}
