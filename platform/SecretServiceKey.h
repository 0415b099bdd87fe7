#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// The sealing key of DataProtection kept in the desktop's keyring: the Secret
// Service on the session bus (GNOME Keyring, KDE Plasma's wallet and others),
// reached through libsecret, in the default collection (the login keyring,
// unlocked by the log-on, so that the ordinary case never prompts).
//
// Every call is bounded by `timeout` as a whole: a keyring that is locked and
// waits on an unlock prompt nobody answers, or a service that does not answer
// at all, is given up on (the prompt is dismissed) and reported as Failed.
// A session bus that goes away never takes the process with it. Without a
// session bus none is launched.
namespace SecretServiceKey {

enum class Outcome {
    Found,     // the key is in `key` (read), or was stored (store)
    Missing,   // the service answered and holds no key of ours
    NoService, // no session bus, or no Secret Service on it
    Failed,    // the service is there but gave no key: locked and not
               // unlocked, timed out, refused, or a malformed key
};

struct Result
{
    Outcome outcome = Outcome::Failed;
    // Why it was not Found, for the log; never holds key material.
    std::string detail;
};

// Reads the key (exactly `size` bytes) into `key`. With `onlyWhenRunning`, a
// service that is not running already counts as NoService (it is not
// started); otherwise the bus may start one that is installed.
Result read(unsigned char* key, std::size_t size, bool onlyWhenRunning, std::chrono::milliseconds timeout);

// Looks for the key as read(…, onlyWhenRunning = true) does, and when the
// service holds none, stores `fresh` as the key and copies it into `key`.
Result readOrStore(unsigned char* key, const unsigned char* fresh, std::size_t size,
                   std::chrono::milliseconds timeout);

} // namespace SecretServiceKey
