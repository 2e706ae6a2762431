#pragma once

#include <filesystem>
#include <string>

namespace lumi::platform {

// The XDG folders the program uses. Every folder returned exists (created 0700) or the call falls back.
struct AppPaths {
    // $XDG_DATA_HOME/Lumitravex (default ~/.local/share/Lumitravex); when no home folder is usable, a
    // folder under $XDG_RUNTIME_DIR, else a private mkdtemp folder; never a predictable shared /tmp path.
    static std::filesystem::path appDirectory();
    // $XDG_CONFIG_HOME/Lumitravex (default ~/.config/Lumitravex), same fallbacks.
    static std::filesystem::path configDirectory();
    // $XDG_CONFIG_HOME/autostart
    static std::filesystem::path autostartDirectory();
    // The user's Desktop folder (XDG user dirs rules); empty when it does not exist.
    static std::filesystem::path desktopDirectory();
    // The user's Downloads folder, same rules.
    static std::filesystem::path downloadDirectory();
    // One XDG user folder by its key ("DESKTOP", "DOWNLOAD"), else ~/<fallback>; empty when missing.
    static std::filesystem::path userDirectory(const std::string& name, const std::string& fallback);
    // $HOME, else the password database's entry; empty when neither is known.
    static std::filesystem::path homeDirectory();
    // $XDG_DATA_HOME (default ~/.local/share), not created; empty without a home folder.
    static std::filesystem::path dataHome();
};

}  // namespace lumi::platform
