/*
 * Works out where the program keeps its files from the XDG variables, the home folder and, for the
 * data and config folders, a chain of fallbacks. The xdg helper turns a variable or a default
 * under home into a base path; withFallback then creates the program's folder below it, checks who
 * owns it, and moves on if it is unusable. The remaining lookups create nothing and can return an
 * empty path.
 */
#include "platform/fs/app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/fs/atomic_file.h"
#include "platform/log/log.h"

namespace lumi::platform {

namespace fs = std::filesystem;

namespace {
// Unset and empty variables look the same to callers.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path home() {
    auto h = env("HOME");
    if (!h.empty()) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// A folder we may keep private files in: a real folder (not a link) that this user owns.
bool usablePrivateFolder(const fs::path& dir) {
    struct stat st {};
    // lstat describes a link itself, where stat would describe its target.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

fs::path withFallback(const fs::path& preferred, const char* leaf) {
    // The ownership check is needed as well, because ensurePrivateDirectory accepts an existing
    // folder of any owner.
    if (!preferred.empty() && ensurePrivateDirectory(preferred) && usablePrivateFolder(preferred))
        return preferred;
    auto runtime = env("XDG_RUNTIME_DIR");
    // Checked before use, since creating the subfolder would also create a missing runtime folder.
    if (!runtime.empty() && usablePrivateFolder(runtime)) {
        fs::path dir = fs::path(runtime) / "lumitravex" / leaf;
        if (ensurePrivateDirectory(dir) && usablePrivateFolder(dir)) return dir;
    }
    // Last resort: a fresh private folder with an unpredictable name, once per process.
    static std::mutex mutex;
    // Shared by all calls, so data and config end up below the same folder.
    static fs::path made;
    std::lock_guard lock(mutex);
    if (made.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "lumitravex-XXXXXX").string();
        if (char* d = ::mkdtemp(tmpl.data())) made = d;
        Log::session().warn("no usable home folder; keeping files in {}", made.string());
    }
    fs::path dir = made / leaf;
    if (auto ready = ensurePrivateDirectory(dir); !ready) Log::session().error("{}", ready.error());
    return dir;
}

fs::path xdg(const char* var, const char* defaultRelative) {
    auto v = env(var);
    // A relative value is ignored and the default under home applies.
    if (!v.empty() && fs::path(v).is_absolute()) return v;
    auto h = home();
    return h.empty() ? fs::path() : h / defaultRelative;
}
}  // namespace

fs::path AppPaths::appDirectory() {
    auto base = xdg("XDG_DATA_HOME", ".local/share");
    // An empty base stays empty: appending to it would give a path relative to the working
    // directory.
    return withFallback(base.empty() ? base : base / "Lumitravex", "data");
}

fs::path AppPaths::configDirectory() {
    auto base = xdg("XDG_CONFIG_HOME", ".config");
    return withFallback(base.empty() ? base : base / "Lumitravex", "config");
}

fs::path AppPaths::autostartDirectory() {
    auto base = xdg("XDG_CONFIG_HOME", ".config");
    return base.empty() ? base : base / "autostart";
}

fs::path AppPaths::userDirectory(const std::string& name, const std::string& fallback) {
    auto h = home();
    if (h.empty()) return {};
    fs::path dir = h / fallback;
    // user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Bureau"
    std::ifstream dirs(xdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_" + name + "_DIR=";
    while (std::getline(dirs, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home /home/u, "$HOME/Bureau" loses its first five characters and becomes
        // /home/u/Bureau.
        if (value.rfind("$HOME", 0) == 0) value = h.string() + value.substr(5);
        // A later matching line wins; a relative value leaves the earlier result in place.
        if (fs::path(value).is_absolute()) dir = value;
    }
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir : fs::path();
}

fs::path AppPaths::desktopDirectory() {
    return userDirectory("DESKTOP", "Desktop");
}

fs::path AppPaths::downloadDirectory() {
    return userDirectory("DOWNLOAD", "Downloads");
}

fs::path AppPaths::homeDirectory() {
    return home();
}

fs::path AppPaths::dataHome() {
    return xdg("XDG_DATA_HOME", ".local/share");
}

}  // namespace lumi::platform
