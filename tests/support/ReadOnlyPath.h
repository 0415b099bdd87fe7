#pragma once

// A folder or file the client cannot write, for as long as this lives. Tests
// run as root in CI, where the mode bits do not stop a write: as root the
// path is made immutable (the file system's own flag, which stops root too),
// otherwise its write bits are taken away. Both are undone at the end.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

class ReadOnlyPath
{
public:
    explicit ReadOnlyPath(const QString& path)
        : name(QFile::encodeName(path))
    {
        if (geteuid() == 0) {
            immutable = true;
            made = setImmutable(true);
            return;
        }
        struct stat info;
        if (stat(name.constData(), &info) != 0)
            return;
        mode = info.st_mode & 07777;
        made = chmod(name.constData(), mode & ~mode_t(0222)) == 0;
    }
    ~ReadOnlyPath() { undo(); }
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;

    // Whether the path cannot be written now.
    bool isReadOnly() const { return made; }

    void undo()
    {
        if (!made)
            return;
        made = false;
        if (immutable)
            setImmutable(false);
        else
            chmod(name.constData(), mode);
    }

private:
    bool setImmutable(bool on)
    {
        const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return ok;
    }

    QByteArray name;
    bool immutable = false;
    bool made = false;
    mode_t mode = 0;
};
