/*
 * Counts hard links through lstat on Unix; other systems report 0.
 */
#include "transfer/LocalFile.h"

#include <QFile>

#include <climits>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

int LocalFile::linkCount(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Clamped so counts past INT_MAX never wrap.
    return st.st_nlink > nlink_t(INT_MAX) ? INT_MAX : int(st.st_nlink);
#else
    Q_UNUSED(path);
    return 0;
#endif
}
