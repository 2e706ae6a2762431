#pragma once

#include <map>
#include <mutex>

#include "platform/keystore/key_store.h"

namespace lumi::test {

// An in-memory key store whose reads and writes can be made to fail, as a locked keyring does.
class FakeKeyStore final : public platform::KeyStore {
  public:
    bool unreadable = false;  // every read fails: the store cannot be read at all
    bool refusesWrites = false;
    std::map<std::string, Bytes> entries;
    int writes = 0;

    tl::expected<std::optional<Bytes>, std::string> read(const std::string& entry) override {
        std::lock_guard lock(mutex_);
        if (unreadable) return tl::unexpected(std::string("locked"));
        auto it = entries.find(entry);
        if (it == entries.end()) return std::optional<Bytes>();
        return std::optional<Bytes>(it->second);
    }
    tl::expected<void, std::string> write(const std::string& entry, ByteView secret) override {
        std::lock_guard lock(mutex_);
        ++writes;
        if (refusesWrites) return tl::unexpected(std::string("refused"));
        entries[entry] = Bytes(secret.begin(), secret.end());
        return {};
    }
    tl::expected<void, std::string> remove(const std::string& entry) override {
        std::lock_guard lock(mutex_);
        entries.erase(entry);
        return {};
    }
    std::string kind() const override { return "fake store"; }

  private:
    std::mutex mutex_;
};

}  // namespace lumi::test
