#pragma once

#include <QByteArray>
#include <QString>

// Per-user protection of small secrets (the remembered sign-in).
//
// The secret is sealed with XChaCha20-Poly1305 under a random key that is
// made once per user and kept in the user's data folder:
//   $XDG_DATA_HOME/Brivantel/            folder, mode 0700
//   $XDG_DATA_HOME/Brivantel/dataprotection.key   32 raw bytes, mode 0600
// Only the user's own account (and root) can read the key, so a protected
// value copied to another account, or read by another local user, cannot be
// opened.
//
// The protected form is a blob: version byte (1) || nonce (24 bytes) ||
// ciphertext with its 16-byte tag. The version byte is authenticated too.
//
// Neither operation ever prompts or waits for anything but the local disk.
// unprotect() never creates a key: without a key file it simply fails.
// A key file or folder that is not what we made (a symlink, not a regular
// file or folder, another owner, or readable by anyone else) is refused.
class DataProtection
{
public:
    // Seals `plain` into `*blob`. Creates the key on first use.
    // Returns false (and leaves `*blob` empty) when no key can be had.
    static bool protect(const QByteArray& plain, QByteArray* blob);

    // Opens a blob made by protect() for this user. Returns false (and leaves
    // `*plain` empty) for a blob that is malformed, tampered with, made under
    // another key, or when the key file is missing or refused.
    static bool unprotect(const QByteArray& blob, QByteArray* plain);

    // Where the key lives for the current environment (for diagnostics and
    // tests); the folder is keyFolderPath().
    static QString keyFolderPath();
    static QString keyFilePath();

    static constexpr char kBlobVersion = 1;
};
