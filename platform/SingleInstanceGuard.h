#pragma once

#include <QString>

#include <memory>

class QLockFile;

// Makes sure only one client runs per user.
//
// The guard is a lock file in the user's runtime folder ($XDG_RUNTIME_DIR).
// It holds the owner's process id, so a guard left behind by a crashed or
// killed instance is recognised as stale and taken over by the next start;
// it is never "held" by a process that no longer exists.
//
// The guard is held from a successful tryAcquire() until the object is
// destroyed (or the process ends, whichever comes first).
class SingleInstanceGuard
{
public:
    // `name` names the guard (the lock file is `name` + ".lock");
    // `folder` empty means the user's runtime folder.
    explicit SingleInstanceGuard(const QString& name = QStringLiteral("Brivantel_app"),
                                 const QString& folder = QString());
    ~SingleInstanceGuard();

    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Returns false only when another live process holds the guard. When the
    // guard cannot be made at all (no writable folder) the start must not be
    // blocked by it: that counts as the first instance, with a warning.
    bool tryAcquire();

    // Whether this object holds the lock file now.
    bool isHeld() const;

    // The full path of the lock file.
    QString lockFilePath() const;

    // Where guards live by default: the runtime folder, or, when the session
    // has none, the user's own cache folder.
    static QString defaultFolder();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
