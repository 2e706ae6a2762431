#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/login/login_item.h"

namespace lumi::platform {

// The login item as an XDG autostart entry, <autostart>/lumitravex.desktop; its presence means "on". The
// entry starts the program with "--launched-at-login". Main thread.
class AutostartLoginItem final : public LoginItem {
  public:
    using ExecutableSource = std::function<std::optional<std::filesystem::path>()>;

    static constexpr const char* entryName = "lumitravex.desktop";
    static constexpr const char* loginSwitch = "--launched-at-login";

    // The user's item: $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), for runningExecutable().
    AutostartLoginItem();
    AutostartLoginItem(std::filesystem::path autostartDirectory, ExecutableSource executable);

    // The file to start at login: $APPIMAGE when set (the AppImage file, not its transient mount), else
    // the target of /proc/self/exe.
    static std::optional<std::filesystem::path> runningExecutable();
    // The entry's whole text for `executable`; nullopt when the path cannot be written into it.
    static std::optional<std::string> entryText(const std::filesystem::path& executable);

    std::filesystem::path entryPath() const { return directory_ / entryName; }

    bool isEnabled() const override;
    tl::expected<void, LoginItemError> setEnabled(bool on) override;
    tl::expected<void, LoginItemError> follow(const std::filesystem::path& executable) override;

  private:
    tl::expected<void, LoginItemError> write(const std::filesystem::path& executable);
    std::filesystem::path directory_;
    ExecutableSource executable_;
};

}  // namespace lumi::platform
