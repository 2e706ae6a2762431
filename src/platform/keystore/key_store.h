#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/bytes.h"

namespace lumi::platform {

// The protected store of the device's private keys: one entry per name, private to this user.
// A read has three outcomes: the entry's bytes, no such entry (std::nullopt), or a store that cannot be
// read at all (an English error text for the log), which callers must not mistake for a missing entry.
class KeyStore {
  public:
    virtual ~KeyStore() = default;

    virtual tl::expected<std::optional<Bytes>, std::string> read(const std::string& entry) = 0;
    // Creates or replaces the entry.
    virtual tl::expected<void, std::string> write(const std::string& entry, ByteView secret) = 0;
    // Removes the entry; a missing entry is no error.
    virtual tl::expected<void, std::string> remove(const std::string& entry) = 0;
    // "Secret Service" or "key file", for log lines.
    virtual std::string kind() const = 0;

    // The store for the app folder `appFolder`: the Secret Service when a keyring answers on the session
    // bus, otherwise owner-only key files in "<appFolder>/keys".
    static std::unique_ptr<KeyStore> forAppFolder(const std::filesystem::path& appFolder);
};

// Clears a buffer that held a secret; the compiler may not drop it.
void clearSecret(Bytes& secret);

}  // namespace lumi::platform
