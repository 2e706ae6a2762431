#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/controller/session_info.h"
#include "ui/model/host_model.h"

namespace lumi::ui {

// The fixed sample the program shows with "--demo": three receivers, one streaming with live-looking
// figures and one waiting for the pairing code to be confirmed.
struct DemoData {
    // Every demo receiver's endpoint: nothing answers there.
    static const platform::ServiceEndpoint& endpoint();
    static const host::DiscoveredReceiver& imac();
    static const host::DiscoveredReceiver& ipad();
    static const host::DiscoveredReceiver& mini();
    static const host::HostStats& streamingStats();
    static constexpr const char* pairingCode = "482913";

    static std::vector<host::DiscoveredReceiver> receivers();
    static std::map<std::string, host::SessionInfo> sessions();
    // The same sample as a host state, for previews that run without a controller.
    static HostState state();
};

}  // namespace lumi::ui
