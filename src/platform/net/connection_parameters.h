#pragma once

#include <chrono>
#include <optional>

#include "platform/net/path_facts.h"

namespace lumi::platform {

// The socket options a TCP connection is opened with; the connection layer applies them as given.
struct ConnectionParameters {
    bool noDelay = true;
    bool keepAlive = true;
    int keepAliveIdleSeconds = 2;
    int keepAliveIntervalSeconds = 1;
    int keepAliveCount = 3;
    std::chrono::seconds connectionTimeout{6};
    int ipTos = 0x88;                      // DSCP AF41, interactive video
    int notSentLowWatermark = 128 * 1024;  // keeps the unsent backlog in our queue, where it is counted
    int userTimeoutMilliseconds = 10000;   // a peer that stops acknowledging sent data fails the connection
    std::optional<InterfaceType> requiredInterfaceType;

    bool allows(InterfaceType type) const { return !requiredInterfaceType || *requiredInterfaceType == type; }
    bool operator==(const ConnectionParameters&) const = default;
};

}  // namespace lumi::platform
