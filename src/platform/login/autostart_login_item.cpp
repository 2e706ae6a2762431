/*
 * Turns starting at login on and off by writing and removing one desktop entry, so the file itself
 * is the state. setEnabled() gets the program path from the injected source, while follow() is
 * handed one; both pass it to write(), which builds the text with entryText() and replaces the
 * file atomically. Each failure is logged where it occurs and returned as a LoginItemError.
 */
#include "platform/login/autostart_login_item.h"

#include <cstdlib>

#include "platform/fs/app_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/log/log.h"
#include "platform/login/desktop_exec.h"

namespace lumi::platform {

namespace fs = std::filesystem;

const char* describe(LoginItemError error) {
    switch (error) {
        case LoginItemError::noExecutable:
            return "the program's path is unknown";
        case LoginItemError::unsafePath:
            return "the program's path holds a control character";
        case LoginItemError::writeFailed:
            return "the autostart entry could not be changed";
    }
    return "unknown";
}

AutostartLoginItem::AutostartLoginItem()
    : AutostartLoginItem(AppPaths::autostartDirectory(), runningExecutable) {}

AutostartLoginItem::AutostartLoginItem(fs::path autostartDirectory, ExecutableSource executable)
    : directory_(std::move(autostartDirectory)), executable_(std::move(executable)) {}

std::optional<fs::path> AutostartLoginItem::runningExecutable() {
    // A relative value would depend on the working directory at login, so it is passed over in
    // favour of the /proc link.
    if (const char* appImage = std::getenv("APPIMAGE"); appImage && fs::path(appImage).is_absolute())
        return fs::path(appImage);
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
}

std::optional<std::string> AutostartLoginItem::entryText(const fs::path& executable) {
    // The path comes first in the list and is therefore quoted in any case, while the switch needs
    // no quotes: "/opt/a b/x" --launched-at-login.
    auto exec = DesktopExec::value({executable.string(), loginSwitch});
    if (!exec) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=Lumitravex\nExec=" + *exec + "\n";
}

bool AutostartLoginItem::isEnabled() const {
    std::error_code ec;
    // The status is that of the link itself, so a dangling symlink under the entry's name still
    // counts as on.
    return !directory_.empty() && fs::exists(fs::symlink_status(entryPath(), ec));
}

tl::expected<void, LoginItemError> AutostartLoginItem::write(const fs::path& executable) {
    auto text = entryText(executable);
    if (!text) {
        Log::session().error("Lumitravex login item: cannot quote the program path for the autostart entry");
        return tl::unexpected(LoginItemError::unsafePath);
    }
    if (directory_.empty()) {
        Log::session().error("Lumitravex login item: no autostart folder (no home folder)");
        return tl::unexpected(LoginItemError::writeFailed);
    }
    if (auto written = writeFileAtomically(entryPath(), asBytes(*text)); !written) {
        Log::session().error("Lumitravex login item: {}", written.error());
        return tl::unexpected(LoginItemError::writeFailed);
    }
    return {};
}

tl::expected<void, LoginItemError> AutostartLoginItem::setEnabled(bool on) {
    if (on) {
        // Calling an empty std::function would throw, so a missing source is treated like one that
        // found no path.
        auto executable = executable_ ? executable_() : std::nullopt;
        if (!executable) {
            Log::session().error("Lumitravex login item: the program's path is unknown");
            return tl::unexpected(LoginItemError::noExecutable);
        }
        return write(*executable);
    }
    // A missing entry is already off; an entry that stays (a read-only folder) is a failure, so that the
    // switch shows the real state.
    std::error_code ec;
    fs::remove(entryPath(), ec);
    if (isEnabled()) {
        Log::session().error("Lumitravex login item: cannot remove {}: {}", entryPath().string(),
                             ec.message());
        return tl::unexpected(LoginItemError::writeFailed);
    }
    return {};
}

tl::expected<void, LoginItemError> AutostartLoginItem::follow(const fs::path& executable) {
    // write() creates the file when it is missing, so without this check a move of the program
    // would switch the item on.
    if (!isEnabled()) return {};
    return write(executable);
}

}  // namespace lumi::platform
