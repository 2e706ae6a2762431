#pragma once

#include <filesystem>
#include <memory>

#include "platform/keystore/key_store.h"

namespace lumi::platform {

// Entries in the user's keyring through the Secret Service (libsecret). Each entry is identified by the
// app folder and the entry name, so that two app folders never share a key.
class SecretServiceKeyStore final : public KeyStore {
  public:
    // Nullptr when the program was built without libsecret or when no keyring answers on the session bus.
    static std::unique_ptr<SecretServiceKeyStore> connect(const std::filesystem::path& appFolder);

    tl::expected<std::optional<Bytes>, std::string> read(const std::string& entry) override;
    tl::expected<void, std::string> write(const std::string& entry, ByteView secret) override;
    tl::expected<void, std::string> remove(const std::string& entry) override;
    std::string kind() const override { return "Secret Service"; }

  private:
    explicit SecretServiceKeyStore(std::string folder) : folder_(std::move(folder)) {}
    std::string folder_;
};

}  // namespace lumi::platform
