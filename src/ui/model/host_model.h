#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/quality_profile.h"
#include "host/controller/session_info.h"
#include "host/discovery/receiver_browser.h"
#include "platform/queue/published.h"

namespace lumi::ui {

// Everything the windows show of the host role, as one value: the host controller's published
// properties, and the answers of its queries that depend on them (taken again at each change), so views
// are pure functions of this value.
struct HostState {
    std::vector<host::DiscoveredReceiver> receivers;
    std::map<std::string, host::SessionInfo> sessions;
    bool hasScreenPermission = true;
    bool screenPermissionNeedsRelaunch = false;
    bool hasAccessibilityPermission = true;
    std::optional<std::string> lastError;
    std::vector<std::string> manualAddresses;
    core::QualityProfile profile = core::QualityProfile::auto_;
    bool autoConnect = true;
    bool allowsTouchControl = true;
    bool localCursor = true;
    std::set<std::string> mirroredReceivers;
    // Query answers.
    bool needsAccessibilityPermission = false;
    bool suggestsUSB = false;
    // Receivers with a running session (a preview's sessions are pictures, not running ones).
    std::set<std::string> liveSessions;
    std::map<std::string, std::string> pointerCrossingNotes;  // by receiver id, only where there is one

    bool isMirrored(const std::string& id) const { return mirroredReceivers.count(id) != 0; }
    bool hasLiveSession(const std::string& id) const { return liveSessions.count(id) != 0; }
    const host::SessionInfo* session(const std::string& id) const;
    std::optional<std::string> pointerCrossingNote(const std::string& id) const;
    bool operator==(const HostState&) const = default;
};

// The host role as the windows see it: the state, published after every change of the controller, and
// the calls a user's action makes. The application adapts the real controller; tests and the screenshot
// tool use fakes. Main thread only.
class HostModel {
  public:
    virtual ~HostModel() = default;

    // Subscribers get the current state at once, then each new one.
    virtual const platform::Published<HostState>& state() const = 0;

    virtual void connect(const host::DiscoveredReceiver& receiver) = 0;
    virtual void disconnect(const std::string& id) = 0;
    virtual void setMirrored(bool on, const std::string& id) = 0;
    // An error text for the user, or none when the address was added.
    [[nodiscard]] virtual std::optional<std::string> addManualAddress(std::string_view text) = 0;
    virtual void removeManualAddress(const std::string& address) = 0;
    // A typed receiver by its id ("manual:" + address); any other id is ignored.
    virtual void removeManualReceiver(const std::string& receiverID) = 0;
    virtual void setProfile(core::QualityProfile profile) = 0;
    virtual void setAutoConnect(bool on) = 0;
    virtual void setAllowsTouchControl(bool on) = 0;
    virtual void setLocalCursor(bool on) = 0;
    virtual void requestScreenPermission() = 0;
    virtual void requestAccessibilityPermission() = 0;
    virtual void relaunch() = 0;
    virtual void forgetPairedReceivers() = 0;
};

}  // namespace lumi::ui
