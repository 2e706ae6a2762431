#include "platform/keystore/key_store.h"

#include "platform/crypto/wipe.h"

#include <string.h>

#include <fmt/format.h>

#include "platform/keystore/file_key_store.h"
#include "platform/keystore/secret_service_key_store.h"
#include "platform/log/log.h"

namespace lumi::platform {

namespace {
// The keyring when one answers, else key files. Key files stay readable in keyring sessions, so a key
// saved where no keyring ran is still found; and a key saved in the keyring leaves a marker, so that a
// later session without a keyring reports the store as unreadable instead of making a new identity.
class SystemKeyStore final : public KeyStore {
  public:
    SystemKeyStore(FileKeyStore files, std::unique_ptr<SecretServiceKeyStore> keyring)
        : files_(std::move(files)), keyring_(std::move(keyring)) {}

    tl::expected<std::optional<Bytes>, std::string> read(const std::string& entry) override {
        if (keyring_) {
            auto found = keyring_->read(entry);
            if (!found || *found) return found;
        }
        auto found = files_.read(entry);
        if (!found || *found) return found;
        if (!keyring_ && files_.hasKeyringMarker(entry))
            return tl::unexpected(fmt::format(
                "the key of {} is kept in the keyring, which does not answer in this session", entry));
        return std::optional<Bytes>();
    }

    tl::expected<void, std::string> write(const std::string& entry, ByteView secret) override {
        if (!keyring_) return files_.write(entry, secret);
        // The keyring entry replaces any key file, so a stale file key is never read back later.
        if (auto removed = files_.remove(entry); !removed)
            Log::session().warn("cannot remove the old key file: {}", removed.error());
        auto stored = keyring_->write(entry, secret);
        if (stored) files_.setKeyringMarker(entry, true);
        return stored;
    }

    tl::expected<void, std::string> remove(const std::string& entry) override {
        auto fromFile = files_.remove(entry);
        files_.setKeyringMarker(entry, false);
        if (keyring_) {
            if (auto fromKeyring = keyring_->remove(entry); !fromKeyring) return fromKeyring;
        }
        return fromFile;
    }

    std::string kind() const override { return keyring_ ? keyring_->kind() : files_.kind(); }

  private:
    FileKeyStore files_;
    std::unique_ptr<SecretServiceKeyStore> keyring_;
};
}  // namespace

std::unique_ptr<KeyStore> KeyStore::forAppFolder(const std::filesystem::path& appFolder) {
    return std::make_unique<SystemKeyStore>(FileKeyStore(appFolder / "keys"),
                                            SecretServiceKeyStore::connect(appFolder));
}

void clearSecret(Bytes& secret) {
    wipe(secret);
    secret.clear();
}

}  // namespace lumi::platform
