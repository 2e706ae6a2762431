#pragma once

#include <string>

namespace lumi::platform {

// A failed cryptographic operation: the step that failed and OpenSSL's text for it.
struct CryptoError {
    std::string message;
    bool operator==(const CryptoError&) const = default;
};

// Drains OpenSSL's per-thread error queue into one text so no stale error leaks into the next call.
std::string drainOpenSslErrors();

}  // namespace lumi::platform
