/*
 * Decides which file or folder stands for the running program, trying an AppImage first, then an
 * enclosing bundle folder, then a bare executable. current only gathers the two inputs from the
 * process; locate does the deciding and can be given other paths.
 */
#include "platform/install/running_program.h"

#include <cstdlib>

namespace lumi::platform {

namespace fs = std::filesystem;

RunningProgram RunningProgram::current() {
    std::optional<fs::path> appImage;
    // A relative path would depend on the working directory, so it is ignored.
    if (const char* v = std::getenv("APPIMAGE"); v && fs::path(v).is_absolute()) appImage = fs::path(v);
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return locate(appImage, self);
}

RunningProgram RunningProgram::locate(const std::optional<fs::path>& appImage, const fs::path& executable) {
    std::error_code ec;
    if (appImage && fs::is_regular_file(*appImage, ec)) return {*appImage, *appImage, true};
    RunningProgram program{{}, executable, false};
    // The nearest folder wins and the root is not tested. For /tmp/.mount_ab/usr/bin/app this
    // tries bin, then usr, and stops at .mount_ab. An empty executable path skips the loop.
    for (fs::path dir = executable.parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
        if (dir.filename().string().rfind(".mount_", 0) == 0 || fs::is_regular_file(dir / marker, ec)) {
            program.bundle = dir;
            return program;
        }
    }
    // For /b/bin/app this looks for /b/CMakeCache.txt. It comes before the /usr test, so a build
    // folder below /usr still counts as one.
    if (fs::is_regular_file(executable.parent_path().parent_path() / "CMakeCache.txt", ec))
        program.unbundled = Unbundled::buildTree;
    else if (executable.lexically_normal().string().rfind("/usr/", 0) == 0)
        program.unbundled = Unbundled::system;
    return program;
}

}  // namespace lumi::platform
