#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace lumi::platform {

// Starts a program detached from this one (its own session, standard input from /dev/null, no inherited
// descriptor beyond standard output and error), without a shell parsing anything: argv[0] is the file
// run, the rest its arguments. The error is an errno value.
[[nodiscard]] tl::expected<pid_t, int> spawnDetached(const std::vector<std::string>& argv,
                                                     const std::vector<std::string>& environment);

// This process's environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

}  // namespace lumi::platform
