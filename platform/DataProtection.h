#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// Per-user protection of small secrets (the remembered sign-in).
//
// The secret is sealed with XChaCha20-Poly1305 under a random key that is
// made once per user. Where the desktop's keyring (a Secret Service on the
// session bus) runs, the key is kept there, in the default collection, which
// the user's log-on unlocks: a copy of the home folder alone does not open
// the secret. Where none runs (a bare window manager, a container), the key
// is kept in the user's data folder:
//   $XDG_DATA_HOME/Brivantel/            folder, mode 0700
//   $XDG_DATA_HOME/Brivantel/dataprotection.key   32 raw bytes, mode 0600
// Only the user's own account (and root) can read that file, so a protected
// value copied to another account, or read by another local user, cannot be
// opened.
//
// The protected form is a blob: version byte || nonce (24 bytes) ||
// ciphertext with its 16-byte tag. The version byte tells where the key is
// (kKeyFileVersion, kKeyringVersion) and is authenticated too, so a blob
// cannot be made to look as if it were sealed under the other key.
//
// protect() always seals under the keyring's key when a keyring runs (its
// name is owned on the bus; one that the bus could start is not started for
// it), so a value sealed under the key file moves to the keyring when it is
// next protected. unprotect() opens a key-file blob from the file alone, and a
// keyring blob only from the keyring: when the keyring is not reachable,
// locked or does not answer in time, the blob is not opened (there is no
// other copy of its key to fall back on).
//
// Neither operation waits longer than keyringTimeout() for the keyring (an
// unlock prompt that nobody answers is dismissed then); where the keyring is
// unlocked, as after an ordinary log-on, nothing prompts.
// unprotect() never creates a key. A key file or folder that is not what we
// made (a symlink, not a regular file or folder, another owner, or readable
// by anyone else) is refused.
class DataProtection
{
public:
    // Seals `plain` into `*blob`. Creates the key on first use.
    // Returns false (and leaves `*blob` empty) when no key can be had: the
    // key file is refused, or a keyring runs but gives no key (locked and
    // not unlocked, no answer in time). A running keyring that fails is not
    // replaced by the key file.
    static bool protect(const QByteArray& plain, QByteArray* blob);

    // Opens a blob made by protect() for this user. Returns false (and leaves
    // `*plain` empty) for a blob that is malformed, tampered with, made under
    // another key, or when its key cannot be had (the key file missing or
    // refused; the keyring not running, locked, without the key, or silent).
    static bool unprotect(const QByteArray& blob, QByteArray* plain);

    // Where the key file lives for the current environment (for diagnostics
    // and tests); the folder is keyFolderPath().
    static QString keyFolderPath();
    static QString keyFilePath();

    // How long one operation waits for the keyring at most (by default long
    // enough to type the keyring's password into its unlock prompt).
    static std::chrono::milliseconds keyringTimeout();
    static void setKeyringTimeout(std::chrono::milliseconds timeout);

    static constexpr char kKeyFileVersion = 1;
    static constexpr char kKeyringVersion = 2;
};
