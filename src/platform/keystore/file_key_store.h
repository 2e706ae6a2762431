#pragma once

#include <filesystem>

#include "platform/keystore/key_store.h"

namespace lumi::platform {

// Key files, the way SSH keeps its keys where no keyring runs: one file per entry, "<name>.key" in a
// folder of their own (0700), each file 0600, read without following links and written atomically.
// The entry name is a plain file name such as "identity.json".
class FileKeyStore final : public KeyStore {
  public:
    explicit FileKeyStore(std::filesystem::path folder);

    tl::expected<std::optional<Bytes>, std::string> read(const std::string& entry) override;
    tl::expected<void, std::string> write(const std::string& entry, ByteView secret) override;
    tl::expected<void, std::string> remove(const std::string& entry) override;
    std::string kind() const override { return "key file"; }

    // A marker saying that the entry lives in the Secret Service, so that a session without a keyring
    // reports the store as unreadable rather than the key as missing. Holds no secret.
    bool hasKeyringMarker(const std::string& entry) const;
    void setKeyringMarker(const std::string& entry, bool present);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path pathFor(const std::string& entry) const;

  private:
    tl::expected<void, std::string> preparedFolder() const;
    std::filesystem::path folder_;
};

}  // namespace lumi::platform
