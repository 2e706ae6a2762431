#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/link/link_type.h"
#include "core/stream/stream_plan.h"
#include "core/wire/control_messages.h"
#include "core/wire/quality_profile.h"
#include "host/controller/controller_session.h"
#include "host/controller/receiver_list.h"
#include "host/controller/reconnector.h"
#include "host/controller/wifi_budget.h"
#include "host/discovery/receiver_browser.h"
#include "host/discovery/usbmux_client.h"
#include "platform/fs/defaults.h"
#include "platform/net/network_path_monitor.h"
#include "platform/queue/notifier.h"
#include "platform/queue/queue.h"
#include "platform/system/permissions.h"
#include "platform/system/session_watcher.h"

namespace lumi::core {
class Probe;
}

namespace lumi::host {

// The one object of the host role: lists the receivers (ReceiverList merges the network's, the USB
// devices' and the typed ones; the controller probes USB devices for their hello); owns one session per
// active receiver; keeps the host's settings; follows the permissions, the screen lock, the network and
// wake-ups; connects remembered receivers by itself and reconnects lost sessions (Reconnector decides
// when); passes each stream its share of the Wi-Fi budget (WifiBudget); switches receivers to mirroring
// and ends every session at quit.
//
// Thread: everything on the main queue; the public methods assert it (in a test, the thread that drives
// the test loop). Handlers installed on components and on the system hold the controller weakly and do
// nothing once it is gone.
class HostController : public std::enable_shared_from_this<HostController> {
  public:
    struct SessionInfo {
        HostSessionState state;
        std::optional<HostStats> stats;
        bool operator==(const SessionInfo&) const = default;
    };

    // The published properties, named to observers after each assignment.
    enum class Property {
        receivers,
        sessions,
        hasScreenPermission,
        screenPermissionNeedsRelaunch,
        lastError,
        manualAddresses,
        profile,
        autoConnect,
        allowsTouchControl,
        hasAccessibilityPermission,
        mirroredReceivers,
        localCursor,
        wifiBudget,
    };

    using FetchHello = std::function<void(std::int64_t deviceID, std::uint16_t port,
                                          std::function<void(std::optional<core::HelloMessage>)>)>;

    struct Environment {
        std::shared_ptr<platform::Queue> mainQueue;  // MainQueue::get() when null
        platform::Defaults* defaults = nullptr;      // the standard store when null
        core::Probe* probe = nullptr;                // the shared probe when null
        // The app's folder: the identity ("host-identity.json") when none is given, and the trust store
        // ("host-trusted.json") when none is given.
        std::filesystem::path storageDirectory;
        std::shared_ptr<const core::DeviceIdentity> identity;
        std::shared_ptr<core::TrustStore> trust;
        bool virtualDisplaySupported = false;
        std::string localName;  // the computer's name when empty
        bool useTestPattern = false;
        std::shared_ptr<SessionFactory> sessions;
        std::unique_ptr<platform::Permissions> permissions;
        // Started only with startServices; the watcher always.
        std::shared_ptr<ReceiverBrowser> browser;
        std::shared_ptr<UsbmuxClient> usbmux;
        FetchHello fetchHello;  // the usbmuxd client's when empty
        std::unique_ptr<platform::NetworkPathMonitor> pathMonitor;
        std::unique_ptr<platform::SessionWatcher> sessionWatcher;
        bool startServices = true;
        // Replaces the process with a fresh copy of itself; returns only on failure.
        std::function<void()> relaunch;
        // The sentence naming the sides of a streamed display that another display touches; none
        // when it cannot tell.
        std::function<std::optional<std::string>(std::uint32_t displayID)> describeOpenSides;
    };

    static constexpr double permissionPollSeconds = 2.0;
    static constexpr std::chrono::milliseconds byeWait{1500};

    static constexpr const char* screenPermissionText =
        "Ouvrez une session X11 (Xorg) pour que Lumitravex puisse capturer l’écran, puis relancez "
        "Lumitravex.";
    static constexpr const char* touchControlOffText =
        "Sa souris ne peut pas passer sur cet ordinateur : activez «\u00a0Autoriser le contrôle depuis "
        "l’iPad ou "
        "l’autre "
        "Mac\u00a0» dans les Réglages.";
    static constexpr const char* inputPermissionText =
        "Le passage de sa souris sur cet ordinateur demande une session X11 avec l’extension XTEST pour "
        "Lumitravex.";

    static std::shared_ptr<HostController> make(Environment environment);
    // LUMITRAVEX_TEST_PATTERN is set, whatever its value (an empty one counts).
    static bool testPatternRequested();
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Tells the observer which published property has just been assigned (also an equal value); the
    // controller already holds the new value. Any number of observers; main queue only.
    [[nodiscard]] platform::Subscription subscribe(std::function<void(Property)> observer) const {
        return changes_.subscribe(std::move(observer));
    }

    // Published properties.
    const std::vector<DiscoveredReceiver>& receivers() const { return receivers_; }
    const std::map<std::string, SessionInfo>& sessions() const { return sessions_; }
    bool hasScreenPermission() const { return hasScreenPermission_; }
    bool screenPermissionNeedsRelaunch() const { return screenPermissionNeedsRelaunch_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::vector<std::string>& manualAddresses() const { return list_.manualAddresses(); }
    core::QualityProfile profile() const { return profile_; }
    bool autoConnect() const { return autoConnect_; }
    bool allowsTouchControl() const { return allowsTouchControl_; }
    bool hasAccessibilityPermission() const { return hasAccessibilityPermission_; }
    const std::set<std::string>& mirroredReceivers() const { return mirroredReceivers_; }
    bool localCursor() const { return localCursor_; }
    const WifiBudget::Share& wifiBudget() const { return wifiShare_; }
    // The four the user interface assigns.
    void setProfile(core::QualityProfile profile);
    void setAutoConnect(bool on);
    void setAllowsTouchControl(bool on);
    void setLocalCursor(bool on);

    const std::string& localName() const { return localName_; }
    bool virtualDisplaySupported() const { return virtualDisplaySupported_; }
    const std::shared_ptr<const core::DeviceIdentity>& identity() const { return identity_; }
    const std::shared_ptr<core::TrustStore>& trust() const { return trust_; }
    bool useTestPattern() const { return useTestPattern_; }
    bool hostIsAway() const { return screenLocked_ || sessionInactive_; }
    // The remembered receivers and the reconnection attempts, for tests and diagnostics.
    const Reconnector& reconnector() const { return reconnector_; }
    bool isWanted(const std::string& id) const { return wanted_.count(id) != 0; }

    // Settings and permissions.
    void requestScreenPermission();
    void relaunch();
    void showPreview(std::vector<DiscoveredReceiver> receivers, std::map<std::string, SessionInfo> sessions,
                     bool screenPermission, bool accessibilityPermission);

    // What discovery reports: the browser's and the USB daemon's handlers call these.
    void receiversAnnounced(const std::set<std::string>& ids);
    void networkReceiversChanged(const std::vector<DiscoveredReceiver>& list);
    void usbDevicesChanged(const std::vector<UsbmuxClient::Device>& devices);
    // Lists the receivers again from every source and connects the remembered ones that are due; the
    // host calls it once at its start, so that typed addresses show before the browser's first report.
    void rebuildReceivers();

    // Typed addresses.
    [[nodiscard]] std::optional<std::string> addManualAddress(std::string_view text);
    void removeManualAddress(const std::string& address);
    // The same for a typed receiver's id ("manual:" + address); other ids are ignored.
    void removeManualReceiver(const std::string& receiverID);

    // Connecting.
    void connect(const DiscoveredReceiver& receiver);
    void disconnect(const std::string& id);
    void forgetPairedReceivers();

    // Mirroring, shutdown and queries.
    bool isMirrored(const std::string& id) const { return mirroredReceivers_.count(id) != 0; }
    void setMirrored(bool on, const std::string& id);
    // The application’s end, final: every session ends with its bye, every display is released at once,
    // and no session starts afterwards (auto-connect and connect do nothing);
    // `done` runs on the main queue once the byes have been written (at most byeWait later).
    void terminate(std::function<void()> done = {});
    bool hasLiveSession(const std::string& id) const { return liveSessions_.count(id) != 0; }
    std::vector<std::pair<std::string, std::uint32_t>> streamedDisplays() const;
    std::optional<std::string> pointerCrossingNote(const std::string& id) const;
    bool needsAccessibilityPermission() const;
    void requestAccessibilityPermission();
    bool suggestsUSB() const;

  private:
    struct PendingMirror {
        DiscoveredReceiver receiver;
        bool trustedOnly = false;
    };
    struct PendingConnect {
        DiscoveredReceiver receiver;
        bool trustedOnly = false;
    };

    explicit HostController(Environment environment);
    void construct();

    template <typename T>
    void assign(Property property, T& field, T value) {
        field = std::move(value);
        changes_.notify(property);
    }
    void setSessionEntry(const std::string& id, SessionInfo info);
    void eraseSessionEntry(const std::string& id);
    void setLastError(std::optional<std::string> error);
    void setHasAccessibilityPermission(bool granted);
    void forEachLiveSession(const std::function<void(ControllerSession&)>& action);
    void schedulePermissionPoll();
    void refreshPermissions();
    void pathChanged(const platform::NetworkPath& path);
    void didWake();
    void awayChanged();
    void probeUSBDevice(std::int64_t deviceID, int attempt, std::uint64_t generation);
    void usbHelloReceived(const std::optional<core::HelloMessage>& hello, std::int64_t deviceID, int attempt,
                          std::uint64_t generation);

    void connectReceiver(const DiscoveredReceiver& receiver, const std::string& origin);
    void startSession(const DiscoveredReceiver& receiver, bool wired, bool trustedOnly);
    void tryAutoConnect();
    void rearmAutoConnect(const std::string& origin);
    void rebalanceWifiBudget();

    void sessionStateChanged(const std::shared_ptr<ControllerSession>& session, const HostSessionState& state,
                             bool wired);
    void sessionStatsChanged(const std::shared_ptr<ControllerSession>& session, const HostStats& stats);
    void sessionPlanChanged(const std::shared_ptr<ControllerSession>& session, const core::StreamPlan& plan,
                            core::LinkType link);
    void sessionEnded(const std::shared_ptr<ControllerSession>& session, const HostSessionState::Ended& end,
                      bool wired);
    void scheduleReconnect(const std::shared_ptr<ControllerSession>& session, bool wired);
    void reconnect(const std::string& id, const std::shared_ptr<ControllerSession>& ended, int attempt,
                   bool fast);
    void connectMirrored(const std::string& id, const DiscoveredReceiver& receiver, bool trustedOnly);
    std::string nameOf(const std::string& id) const;
    const DiscoveredReceiver* listed(const std::string& id) const;
    bool isLive(const std::shared_ptr<ControllerSession>& session) const;

    // Published.
    std::vector<DiscoveredReceiver> receivers_;
    std::map<std::string, SessionInfo> sessions_;
    bool hasScreenPermission_ = false;
    bool screenPermissionNeedsRelaunch_ = false;
    std::optional<std::string> lastError_;
    core::QualityProfile profile_ = core::QualityProfile::auto_;
    bool autoConnect_ = true;
    bool allowsTouchControl_ = true;
    bool hasAccessibilityPermission_ = false;
    std::set<std::string> mirroredReceivers_;
    bool localCursor_ = true;
    platform::Notifier<Property> changes_;

    std::string localName_;
    std::shared_ptr<platform::Queue> mainQueue_;
    platform::Defaults& defaults_;
    core::Probe& probe_;
    std::shared_ptr<const core::DeviceIdentity> identity_;
    std::shared_ptr<core::TrustStore> trust_;
    std::shared_ptr<SessionFactory> factory_;
    std::unique_ptr<platform::Permissions> permissions_;
    std::shared_ptr<ReceiverBrowser> browser_;
    std::shared_ptr<UsbmuxClient> usbmux_;
    FetchHello fetchHello_;
    std::unique_ptr<platform::NetworkPathMonitor> pathMonitor_;
    std::unique_ptr<platform::SessionWatcher> sessionWatcher_;
    bool startServices_ = true;
    std::function<void()> relaunch_;
    bool terminated_ = false;  // terminate() ran: no session starts any more
    std::function<std::optional<std::string>(std::uint32_t)> describeOpenSides_;

    ReceiverList list_;
    Reconnector reconnector_;
    WifiBudget budget_;
    WifiBudget::Share wifiShare_;
    std::set<std::int64_t> usbDevices_;
    // Devices with a hello probe in flight or a retry pending, with the probe's generation: a device
    // that is detached and attached again starts over, and a stale retry stops.
    std::map<std::int64_t, std::uint64_t> usbProbes_;
    std::uint64_t usbProbeGeneration_ = 0;
    bool useTestPattern_ = false;
    bool virtualDisplaySupported_ = false;
    std::map<std::string, std::shared_ptr<ControllerSession>> liveSessions_;
    bool showsPreview_ = false;
    std::set<std::string> wanted_;
    // Mirroring switches waiting for the old session to end.
    std::map<std::string, PendingMirror> pendingMirrors_;
    // Connects asked for while the receiver's previous session was ending, started at its end.
    std::map<std::string, PendingConnect> pendingConnects_;
    std::optional<platform::NetworkPath> lastPath_;
    platform::CancelHandle permissionTimer_;
    bool permissionPollOn_ = false;
    // A plain copy of allowsTouchControl that sessions' input checks read on their own queues.
    std::shared_ptr<std::atomic<bool>> allowsTouchControlSnapshot_ =
        std::make_shared<std::atomic<bool>>(true);
    bool screenLocked_ = false;
    bool sessionInactive_ = false;
};

}  // namespace lumi::host
