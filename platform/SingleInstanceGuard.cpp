#include "platform/SingleInstanceGuard.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

SingleInstanceGuard::SingleInstanceGuard(const QString& name, const QString& folder)
{
    const QString dir = folder.isEmpty() ? defaultFolder() : folder;
    m_path = QDir(dir).filePath(name + QStringLiteral(".lock"));
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

QString SingleInstanceGuard::defaultFolder()
{
    // Without XDG_RUNTIME_DIR Qt makes a private /tmp/runtime-<user> folder
    // (mode 0700) itself; an empty answer means even that failed.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (dir.isEmpty())
        dir = QDir::homePath();
    return dir;
}

QString SingleInstanceGuard::lockFilePath() const
{
    return m_path;
}

bool SingleInstanceGuard::isHeld() const
{
    return m_lock && m_lock->isLocked();
}

bool SingleInstanceGuard::tryAcquire()
{
    if (isHeld())
        return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_lock = std::make_unique<QLockFile>(m_path);
    // A running instance may hold the guard for days: age alone must never
    // make it stale. A guard whose process is gone is still recognised by
    // its process id.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    const QLockFile::LockError error = m_lock->error();
    m_lock.reset();
    if (error == QLockFile::LockFailedError)
        return false;
    qWarning().noquote() << "Single-instance guard unavailable at" << m_path << "- starting unguarded";
    return true;
}
