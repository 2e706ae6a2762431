#pragma once

#include <functional>
#include <optional>

#include "core/shell/app_settings.h"
#include "core/wire/quality_profile.h"
#include "ui/controls/bound.h"
#include "ui/model/host_model.h"
#include "ui/model/receiver_model.h"

namespace lumi::ui {

// Everything the settings window shows and changes, each bound to the object that owns it: the app
// settings, the receiver controller and, when this computer can be a host, the host controller. The
// owners save and apply each value in their setters. Main thread.
struct SettingsModel {
    struct Host {
        Bound<bool> autoConnect;
        Bound<core::QualityProfile> profile;
        Bound<bool> localCursor;
        Bound<bool> allowsTouchControl;
        Watched<bool> accessibilityGranted;
        std::function<void()> requestAccessibility;
        std::function<void()> forgetPairedReceivers;
    };

    Bound<bool> openAtLogin;
    Bound<bool> receiverEnabled;
    Bound<bool> showStats;
    Bound<bool> forwardsKeyboard;
    std::function<void()> forgetTrustedHosts;
    std::optional<Host> host;
};

// The model over the app settings, the receiver model and, when this computer can be a host, the host
// model; each control writes through the owner's setter and follows its published state.
SettingsModel settingsModelOf(core::AppSettings& settings, ReceiverModel& receiver, HostModel* host);

// "Oublier les appareils appairés…": the receiver role forgets its hosts, then the host role its
// receivers. Running connections go on; each role's identity stays.
void forgetPairedDevices(const SettingsModel& model);

}  // namespace lumi::ui
