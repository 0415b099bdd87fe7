#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A field of /proc/<process>/status ("VmRSS", "VmHWM") in KiB, as the kernel
// writes it; `process` is a process id or "self". -1 when unreadable.
inline qint64 procStatusKiB(const QString& process, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
