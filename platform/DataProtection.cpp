#include "platform/DataProtection.h"

#include "platform/SecretServiceKey.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr const char* kFolderName = "Brivantel";
constexpr const char* kKeyFileName = "dataprotection.key";
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kHeaderBytes = 1 + kNonceBytes;

std::chrono::milliseconds g_keyringTimeout{30000};

bool sodiumReady()
{
    // sodium_init is safe to call more than once, but once is enough.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Closes a descriptor when it goes out of scope.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Wipes the key from memory however the function that holds it ends.
class KeyBuffer
{
public:
    KeyBuffer() { sodium_memzero(bytes, sizeof bytes); }
    ~KeyBuffer() { sodium_memzero(bytes, sizeof bytes); }
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    unsigned char bytes[kKeyBytes];
};

int openNoFollowDir(const QByteArray& path)
{
    int fd;
    do {
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens our folder under the user's data folder. With `create`, makes it
// (mode 0700) when it is missing and narrows it to 0700 when it is wider.
// Refuses a symlink, anything that is not a folder, and a folder of another
// owner.
int openKeyFolder(bool create)
{
    const QString folder = DataProtection::keyFolderPath();
    if (folder.isEmpty())
        return -1;
    const QByteArray path = QFile::encodeName(folder);

    Fd fd(openNoFollowDir(path));
    if (!fd.valid() && errno == ENOENT && create) {
        const QString base = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(base))
            return -1;
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
        fd.reset(openNoFollowDir(path));
    }
    if (!fd.valid())
        return -1;

    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return -1;
    if ((st.st_mode & 077) != 0 && create) {
        if (::fchmod(fd.get(), 0700) != 0)
            return -1;
    }
    return fd.release();
}

enum class KeyState { Ok, Missing, Refused };

// Repeats `step(done)` (a read or a write of the bytes after the first
// `done`) until all `len` bytes have gone through; an interrupted call is
// repeated, an error or an early end of the file gives false.
template <typename Step>
bool allBytes(size_t len, Step step)
{
    size_t done = 0;
    while (done < len) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool readFully(int fd, unsigned char* buf, size_t len)
{
    return allBytes(len, [&](size_t done) { return ::read(fd, buf + done, len - done); });
}

bool writeFully(int fd, const unsigned char* buf, size_t len)
{
    return allBytes(len, [&](size_t done) { return ::write(fd, buf + done, len - done); });
}

// Gives a new key file its mode and the key, and makes it reach the disk.
bool writeKeyFile(int fd, const KeyBuffer* key)
{
    return ::fchmod(fd, 0600) == 0 && writeFully(fd, key->bytes, kKeyBytes) && ::fsync(fd) == 0;
}

KeyState readKey(int dirFd, KeyBuffer* key)
{
    // O_NONBLOCK: a FIFO planted under the key's name must not hang us on
    // open; it is refused right after by the regular-file test.
    Fd fd(::openat(dirFd, kKeyFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return errno == ENOENT ? KeyState::Missing : KeyState::Refused;

    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return KeyState::Refused;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0
        || st.st_size != off_t(kKeyBytes)) {
        qWarning().noquote() << "Data protection: key file refused (not a private regular file of this user)";
        return KeyState::Refused;
    }
    unsigned char extra;
    if (!readFully(fd.get(), key->bytes, kKeyBytes) || ::read(fd.get(), &extra, 1) != 0)
        return KeyState::Refused;
    return KeyState::Ok;
}

// Makes the key under a temporary name and links it into place, so that the
// key file is never seen half written and a key made at the same moment by
// another process is not overwritten (that one is then read instead).
KeyState createKey(int dirFd, KeyBuffer* key)
{
    randombytes_buf(key->bytes, kKeyBytes);

    unsigned char suffix[8];
    randombytes_buf(suffix, sizeof suffix);
    const QByteArray tmpName = QByteArray(kKeyFileName) + ".tmp-"
                               + QByteArray::number(qint64(::getpid())) + "-"
                               + QByteArray(reinterpret_cast<const char*>(suffix), sizeof suffix).toHex();

    Fd fd(::openat(dirFd, tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return KeyState::Refused;
    const bool written = writeKeyFile(fd.get(), key);
    fd.reset();
    if (!written) {
        ::unlinkat(dirFd, tmpName.constData(), 0);
        return KeyState::Refused;
    }

    const int linked = ::linkat(dirFd, tmpName.constData(), dirFd, kKeyFileName, 0);
    const int linkErrno = errno;
    ::unlinkat(dirFd, tmpName.constData(), 0);
    if (linked == 0) {
        ::fsync(dirFd);
        return KeyState::Ok;
    }
    if (linkErrno == EEXIST)
        return readKey(dirFd, key);

    if (linkErrno == EPERM || linkErrno == EOPNOTSUPP || linkErrno == ENOSYS) {
        // A file system without hard links: create the key in place.
        Fd direct(::openat(dirFd, kKeyFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!direct.valid())
            return errno == EEXIST ? readKey(dirFd, key) : KeyState::Refused;
        if (writeKeyFile(direct.get(), key))
            return KeyState::Ok;
        direct.reset();
        ::unlinkat(dirFd, kKeyFileName, 0);
    }
    return KeyState::Refused;
}

bool loadKey(bool create, KeyBuffer* key)
{
    if (!sodiumReady())
        return false;
    Fd dir(openKeyFolder(create));
    if (!dir.valid())
        return false;
    KeyState state = readKey(dir.get(), key);
    if (state == KeyState::Missing && create)
        state = createKey(dir.get(), key);
    return state == KeyState::Ok;
}

// Where the key of a new blob comes from: the keyring when one runs (the key
// made there on first use), else the key file. Gives the blob's version.
bool loadSealingKey(KeyBuffer* key, char* version)
{
    if (!sodiumReady())
        return false;
    KeyBuffer fresh;
    randombytes_buf(fresh.bytes, kKeyBytes);
    const SecretServiceKey::Result kept =
        SecretServiceKey::readOrStore(key->bytes, fresh.bytes, kKeyBytes, g_keyringTimeout);
    switch (kept.outcome) {
    case SecretServiceKey::Outcome::Found:
        *version = DataProtection::kKeyringVersion;
        return true;
    case SecretServiceKey::Outcome::NoService:
        *version = DataProtection::kKeyFileVersion;
        return loadKey(true, key);
    case SecretServiceKey::Outcome::Missing:
    case SecretServiceKey::Outcome::Failed:
        break;
    }
    qWarning().noquote() << "Data protection: nothing sealed, the desktop keyring gave no key:"
                         << QString::fromStdString(kept.detail);
    return false;
}

// The key of a blob of `version`, from where that version keeps it.
bool loadOpeningKey(char version, KeyBuffer* key)
{
    if (version == DataProtection::kKeyFileVersion)
        return loadKey(false, key);
    if (version != DataProtection::kKeyringVersion || !sodiumReady())
        return false;
    const SecretServiceKey::Result kept = SecretServiceKey::read(key->bytes, kKeyBytes, false, g_keyringTimeout);
    if (kept.outcome == SecretServiceKey::Outcome::Found)
        return true;
    qWarning().noquote() << "Data protection: a value sealed under the key in the desktop keyring is not opened:"
                         << QString::fromStdString(kept.detail);
    return false;
}

} // namespace

std::chrono::milliseconds DataProtection::keyringTimeout()
{
    return g_keyringTimeout;
}

void DataProtection::setKeyringTimeout(std::chrono::milliseconds timeout)
{
    g_keyringTimeout = timeout;
}

QString DataProtection::keyFolderPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return QString();
    return base + QLatin1Char('/') + QLatin1String(kFolderName);
}

QString DataProtection::keyFilePath()
{
    const QString folder = keyFolderPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kKeyFileName);
}

bool DataProtection::protect(const QByteArray& plain, QByteArray* blob)
{
    if (!blob)
        return false;
    blob->clear();

    KeyBuffer key;
    char version = 0;
    if (!loadSealingKey(&key, &version))
        return false;

    QByteArray out(int(kHeaderBytes + size_t(plain.size()) + kTagBytes), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    bytes[0] = static_cast<unsigned char>(version);
    randombytes_buf(bytes + 1, kNonceBytes);

    unsigned long long cipherLen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(
            bytes + kHeaderBytes, &cipherLen,
            reinterpret_cast<const unsigned char*>(plain.constData()), size_t(plain.size()),
            bytes, 1, // the version byte is authenticated
            nullptr, bytes + 1, key.bytes)
        != 0)
        return false;
    out.truncate(int(kHeaderBytes + cipherLen));
    *blob = out;
    return true;
}

bool DataProtection::unprotect(const QByteArray& blob, QByteArray* plain)
{
    if (!plain)
        return false;
    plain->clear();

    if (size_t(blob.size()) < kHeaderBytes + kTagBytes)
        return false;

    KeyBuffer key;
    if (!loadOpeningKey(blob.at(0), &key))
        return false;

    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    const size_t cipherLen = size_t(blob.size()) - kHeaderBytes;
    QByteArray out(int(cipherLen - kTagBytes), Qt::Uninitialized);
    unsigned long long plainLen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(out.data()), &plainLen, nullptr,
            bytes + kHeaderBytes, cipherLen,
            bytes, 1,
            bytes + 1, key.bytes)
        != 0)
        return false;
    out.truncate(int(plainLen));
    *plain = out;
    return true;
}
