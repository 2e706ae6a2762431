/*
 * Finds this user's processes that run a given executable or AppImage by walking /proc, and asks
 * them to quit. terminate takes one list from find to decide whom to signal, then calls find
 * afresh after each pump, so success is judged by the process table as it is now and not by that
 * first list. No state is kept between calls.
 */
#include "platform/install/running_copies.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/install/bundle_files.h"
#include "platform/log/log.h"

namespace lumi::platform {

namespace fs = std::filesystem;

namespace {
// The environ file is a run of NAME=value strings parted by zero bytes. For "A=1\0APPIMAGE=/x/y\0"
// the first string ends at 3, the next starts at 4, its value starts at 4 + 9 = 13 and is 17 - 13
// = 4 characters long. A file that cannot be read gives an empty text and so no match.
bool namesAppImage(const fs::path& environ, const fs::path& appImage) {
    std::ifstream in(environ, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "APPIMAGE=";
    std::size_t i = 0;
    while (i < all.size()) {
        std::size_t end = all.find('\0', i);
        if (end == std::string::npos) end = all.size();
        if (all.compare(i, key.size(), key) == 0) {
            fs::path named = all.substr(i + key.size(), end - i - key.size());
            // The first APPIMAGE entry decides; later ones are not looked at.
            return BundleFiles::sameFile(named, appImage);
        }
        i = end + 1;
    }
    return false;
}
}  // namespace

std::vector<pid_t> RunningCopies::find(const fs::path& executable, const fs::path& appImage) {
    std::vector<pid_t> found;
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // /proc also holds entries that are no processes. Letting only digits through also keeps
        // std::stol from throwing on a name that is no number.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        struct stat st {};
        // A process may end between the listing and this stat; that is no error, it is just
        // skipped.
        if (pid == self || ::stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
        // A zombie has no exe link any more: it no longer counts as running.
        std::error_code linkError;
        fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (linkError) continue;
        bool matches = !executable.empty() && BundleFiles::sameFile(entry.path() / "exe", executable);
        // An AppImage's exe link points into its mount, not at the AppImage file, hence the look
        // at the environment. An empty path turns its own test off, so two empty paths match
        // nothing.
        if (!matches && !appImage.empty()) matches = namesAppImage(entry.path() / "environ", appImage);
        if (matches) found.push_back(pid);
    }
    return found;
}

bool RunningCopies::terminate(const fs::path& executable, const fs::path& appImage,
                              std::chrono::milliseconds limit,
                              const std::function<void(std::chrono::milliseconds)>& pump) {
    auto pids = find(executable, appImage);
    if (pids.empty()) return true;
    for (pid_t pid : pids) {
        Log::session().info("asking process {} running {} to quit before replacing it", pid,
                            executable.string());
        ::kill(pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pump(std::chrono::milliseconds(100));
        if (find(executable, appImage).empty()) return true;
    }
    // One last look after the deadline; with a limit of zero it is the only one, and pump is not
    // called.
    return find(executable, appImage).empty();
}

}  // namespace lumi::platform
