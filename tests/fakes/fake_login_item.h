#pragma once

#include <filesystem>
#include <vector>

#include "platform/login/login_item.h"

namespace lumi::test {

// A login item in memory that counts its changes and can be told to refuse them.
class FakeLoginItem final : public platform::LoginItem {
  public:
    bool enabled = false;
    bool refuses = false;
    std::vector<bool> calls;
    std::vector<std::filesystem::path> followed;

    bool isEnabled() const override { return enabled; }
    tl::expected<void, platform::LoginItemError> setEnabled(bool on) override {
        calls.push_back(on);
        if (refuses) return tl::unexpected(platform::LoginItemError::writeFailed);
        enabled = on;
        return {};
    }
    tl::expected<void, platform::LoginItemError> follow(const std::filesystem::path& executable) override {
        followed.push_back(executable);
        if (refuses) return tl::unexpected(platform::LoginItemError::writeFailed);
        return {};
    }
};

}  // namespace lumi::test
