#pragma once

#include <optional>

#include "host/session/host_session_state.h"
#include "host/session/host_stats.h"

namespace lumi::host {

// One receiver's session as the host controller publishes it: a plain value, so the windows can show it
// without the controller.
struct SessionInfo {
    HostSessionState state;
    std::optional<HostStats> stats;
    bool operator==(const SessionInfo&) const = default;
};

}  // namespace lumi::host
