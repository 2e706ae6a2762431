#pragma once

#include <string>
#include <vector>

#include "platform/net/connection_parameters.h"

namespace lumi::platform {

// Applies the TCP options of `parameters` to a socket: no-delay, keep-alive timings, the traffic class
// (IP_TOS or IPV6_TCLASS by family) TCP_NOTSENT_LOWAT and TCP_USER_TIMEOUT. Every option is tried; the names
// of those the socket refused come back (a Unix-domain tunnel refuses the TCP ones, which is expected there).
std::vector<std::string> applySocketOptions(int fd, const ConnectionParameters& parameters);

}  // namespace lumi::platform
