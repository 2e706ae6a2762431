#pragma once

#include <string>
#include <vector>

namespace lumi::platform {

// Replaces the running program with a fresh copy of itself, keeping its process id (so the fixed port
// is never held twice). Paths and arguments travel as an argument vector; no shell is involved.
struct Relaunch {
    struct Command {
        std::string file;               // the executable to run
        std::vector<std::string> argv;  // argv[0] included
        bool operator==(const Command&) const = default;
    };
    // This program ($APPIMAGE for an AppImage, else /proc/self/exe) with the arguments it was started
    // with; an empty file when it cannot be read.
    static Command currentCommand();
    // Closes every descriptor above 2 (listening sockets, X and D-Bus connections must not leak into
    // the new image), then execs the command. Returns only on failure, with the errno text; the
    // descriptors are closed by then, so the caller should end the process.
    static std::string execReplacing(const Command& command);
};

}  // namespace lumi::platform
