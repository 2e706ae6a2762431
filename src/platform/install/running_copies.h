#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace lumi::platform {

// Other processes of this user that run the program found at an exact path: an executable whose
// /proc/<pid>/exe is that file, or an AppImage whose runtime names it in $APPIMAGE. Never matched by
// process name. Main thread.
struct RunningCopies {
    static std::vector<pid_t> find(const std::filesystem::path& executable,
                                   const std::filesystem::path& appImage);
    // Asks each process to quit (SIGTERM), then waits up to `limit` for all of them to be gone, calling
    // `pump` between checks so that the caller's events keep flowing. True when none is left.
    static bool terminate(const std::filesystem::path& executable, const std::filesystem::path& appImage,
                          std::chrono::milliseconds limit,
                          const std::function<void(std::chrono::milliseconds)>& pump);
};

}  // namespace lumi::platform
