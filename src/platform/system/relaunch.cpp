/*
 * Rebuilds the command line this process was started with and execs it in place of the running
 * program.
 */
#include "platform/system/relaunch.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace lumi::platform {

Relaunch::Command Relaunch::currentCommand() {
    Command command;
    if (const char* image = std::getenv("APPIMAGE"); image && *image) {
        command.file = image;
    } else {
        char path[PATH_MAX];
        // readlink() adds no terminating zero, so the length it returns bounds the copy.
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) return {};
        command.file.assign(path, static_cast<std::size_t>(length));
    }
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        // Arguments in cmdline end with a zero byte: "app\0-v\0" gives "app" and "-v", and an
        // empty argument between two zeros is kept.
        const std::size_t end = all.find('\0', start);
        command.argv.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // cmdline may be unreadable or empty, but a program expects an argv[0].
    if (command.argv.empty()) command.argv.push_back(command.file);
    return command;
}

std::string Relaunch::execReplacing(const Command& command) {
    if (command.file.empty() || command.argv.empty()) return "no command";
    std::vector<char*> argv;
    // These pointers borrow from `command`, which must stay unchanged until execv(); the null ends
    // the list.
    for (const auto& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // An AppImage's runtime sets these for its own child; a new image sets them again.
    for (const char* name : {"APPDIR", "ARGV0", "OWD"}) ::unsetenv(name);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::execv(command.file.c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace lumi::platform
