#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/crypto/ed25519.h"

namespace lumi::platform {
class KeyStore;
}

namespace lumi::core {

// The lasting identity of this copy of the program: a device ID (upper-case UUID text) and the
// long-term Ed25519 signing key. Created once and shared; never changed afterwards.
class DeviceIdentity {
  public:
    DeviceIdentity(std::string deviceID, platform::Ed25519PrivateKey signingKey)
        : deviceID_(std::move(deviceID)), signingKey_(std::move(signingKey)) {}

    const std::string& deviceID() const { return deviceID_; }
    const platform::Ed25519PrivateKey& signingKey() const { return signingKey_; }
    // The raw 32-byte public key, as carried in hellos and trust records.
    platform::Ed25519PrivateKey::Raw identityKey() const { return signingKey_.publicKey(); }

    // The identity kept in `folder/fileName`, or a new one; never fails. The private key lives in the
    // key store (the keyring, or the key files of `folder`), in the entry named after the file.
    static std::shared_ptr<DeviceIdentity> loadOrCreate(const std::filesystem::path& folder,
                                                        const std::string& fileName);
    static std::shared_ptr<DeviceIdentity> loadOrCreate(const std::filesystem::path& folder,
                                                        const std::string& fileName,
                                                        platform::KeyStore& keys);
    // A fresh random identity that is stored nowhere.
    static std::shared_ptr<DeviceIdentity> makeEphemeral();

  private:
    std::string deviceID_;
    platform::Ed25519PrivateKey signingKey_;
};

}  // namespace lumi::core
