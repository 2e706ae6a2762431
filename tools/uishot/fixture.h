#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ui/model/host_model.h"
#include "ui/model/receiver_model.h"

namespace lumi::uishot {

// A fixture file describes the models a window is drawn over (every key optional):
//   {"host": {...} or null (no host role), "receiver": {...}, "receiverEnabled": true}
// host: "receivers": [{"id", "name", "model", "pixelSize", "interfaces": ["wiredEthernet"|"wifi"|"usb"|…],
//        "usbDeviceID"}], "sessions": {"<id>": {"state": "connecting"|"starting"|"streaming"|
//        "awaitingApproval"|"ended", "code", "reason", "error", "stats": {"fps", "bitrateMbps", "latencyMs",
//        "receiverFPS", "link", "effectiveProfile", "planLink"}}}, "hasScreenPermission",
//        "screenPermissionNeedsRelaunch", "hasAccessibilityPermission", "needsAccessibilityPermission",
//        "suggestsUSB", "lastError", "manualAddresses", "profile", "mirrored": [ids],
//        "pointerCrossingNotes": {"<id>": text}
// receiver: "phase": "ready"|"pairing"|"connecting"|"streaming", "host", "code", "fallbackPort",
//        "advertising", "network": {"connected", "link", "address", "bars"}
// A value of the wrong type or an unknown name throws FixtureError.
struct FixtureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

ui::HostState hostStateFrom(const nlohmann::json& host);
ui::ReceiverState receiverStateFrom(const nlohmann::json& receiver);

}  // namespace lumi::uishot
