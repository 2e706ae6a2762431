/*
 * Starts another program through posix_spawn, with the arguments and the complete environment
 * given by the caller. currentEnvironment returns a copy of this process's variables, which can be
 * edited and passed on without changing this process.
 */
#include "platform/install/relaunch.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>  // environ

#include <cerrno>

namespace lumi::platform {

namespace {
// The result borrows the strings' buffers, so the texts must outlive it unchanged. The closing
// null marks the end of the list for posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}
}  // namespace

tl::expected<pid_t, int> spawnDetached(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment) {
    if (argv.empty()) return tl::unexpected(EINVAL);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The listening socket, the X and bus connections must not leak into the relaunched copy.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // In a session of its own the child has no controlling terminal, so a hangup of this one's
    // terminal does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    auto args = pointers(argv);
    auto env = pointers(environment);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number directly, so errno is not consulted.
    if (rc != 0) return tl::unexpected(rc);
    return pid;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace lumi::platform
