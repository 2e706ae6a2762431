#pragma once

#include <filesystem>
#include <optional>

namespace lumi::platform {

// The running program as it was shipped: an AppImage file, or an unpacked folder that holds a marker
// file. `bundle` is empty when the program runs as a bare executable (a build folder, a package).
struct RunningProgram {
    static constexpr const char* marker = ".lumitravex-bundle";

    // Where a bare executable comes from.
    enum class Unbundled {
        unknown,
        system,     // under /usr: the Debian package's place, or an install by hand into the system
        buildTree,  // a build folder: CMakeCache.txt beside the folder that holds the executable
    };

    std::filesystem::path bundle;
    std::filesystem::path executable;  // the file to start; inside `bundle` for the folder form
    bool appImage = false;
    Unbundled unbundled = Unbundled::unknown;  // for an empty `bundle`

    // From $APPIMAGE and /proc/self/exe.
    static RunningProgram current();
    // The same rules for given inputs: the AppImage file named by the runtime (if any), and the
    // executable. Inside the runtime's transient mount without $APPIMAGE, the mount itself is the bundle.
    static RunningProgram locate(const std::optional<std::filesystem::path>& appImage,
                                 const std::filesystem::path& executable);
};

}  // namespace lumi::platform
