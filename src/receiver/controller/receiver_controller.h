#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/link/handshake_limit.h"
#include "core/link/link_type.h"
#include "core/probe/probe.h"
#include "core/wire/control_messages.h"
#include "platform/fs/defaults.h"
#include "platform/power/power_assertions.h"
#include "platform/queue/notifier.h"
#include "platform/queue/queue.h"
#include "platform/system/session_watcher.h"
#include "receiver/controller/latest_cursor.h"
#include "receiver/controller/served_session.h"
#include "receiver/controller/video_surface.h"
#include "receiver/display/local_display.h"
#include "receiver/service/receiver_service.h"
#include "receiver/session/receiver_stats.h"
#include "receiver/status/network_status.h"

namespace lumi::receiver {

// The receiver role of this machine: switches it on and off (the service and a sleep inhibitor), wraps
// every accepted connection in a session, serves one host at a time, feeds the video surface, keeps the
// screen awake and in its best mode while a stream is shown, and publishes the receiver's state.
//
// Threads: everything runs on the main queue given at creation (the public methods assert it), except
// what sessions report: frames go from the decoder's thread straight to the surface when their session is
// current (read under one lock); image-less cursor messages are coalesced so the main queue applies only
// the newest; all other events hop to the main queue. Sessions read the display facts from any thread,
// from a copy the main thread keeps.
class ReceiverController : public std::enable_shared_from_this<ReceiverController> {
  public:
    struct Pairing {
        std::string hostName;
        std::string code;
        bool operator==(const Pairing&) const = default;
    };
    struct Connecting {
        std::string hostName;
        bool operator==(const Connecting&) const = default;
    };
    struct Streaming {
        std::string hostName;
        bool operator==(const Streaming&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    using Phase = std::variant<Pairing, Connecting, Streaming, Ready>;

    // The published properties, named to observers after each change.
    enum class Property {
        phase,
        stats,
        activeLink,
        advertising,
        fallbackPort,
        isEnabled,
        lastMessage,
        crossingHint,
        forwardsKeyboard,
        showStatsOverlay,
    };
    static constexpr double kCrossingHintSeconds = 7;
    static constexpr std::chrono::milliseconds byeWait{1500};
    static constexpr const char* kStopReason = "Arrêté sur l’écran récepteur";
    static constexpr const char* kReplacedReason = "Remplacée par une nouvelle connexion";
    static constexpr const char* kSystemSleepName = "Lumitravex is waiting for a host";
    static constexpr const char* kDisplaySleepName = "Lumitravex is showing a remote screen";
    static constexpr const char* kUserActivityName = "Lumitravex stream";
    // After a served session ended (or was replaced), its link has lingered for its bye and its threads,
    // decoder and buffers are gone by then: what they freed goes back to the system.
    static constexpr std::chrono::seconds kReturnMemoryDelay{4};
    // The listener pauses while this many accepted connections have not had their first turn on the
    // handshake queue (ReceiverSession::start: their hello answered, or all they sent read and more awaited),
    // so that queue is never more than that many hellos behind: a flood of whole hellos waits in the
    // system's backlog (first come, first served) instead of piling up here, and a real host accepted
    // behind it is read before the handshake limit could drop it (a connection awaiting its turn is never
    // the one dropped). A connection that stalls or trickles ends its turn as soon as it waits on its peer,
    // so slow ones never hold the accepting of others back.
    static constexpr int kMaxAwaitingTurns = 16;
    static_assert(kMaxAwaitingTurns < core::HandshakeLimit::defaultLimit);

    // Makes the session for one accepted connection; its handshake runs on `handshakeQueue`, shared by
    // every connection still authenticating. May throw (no descriptor or thread left): that connection is
    // refused and nothing else changes.
    using SessionFactory = std::function<std::shared_ptr<ServedSession>(
        std::shared_ptr<platform::Connection> connection, ReceiverSession::InfoProvider info,
        std::shared_ptr<platform::SerialQueue> handshakeQueue)>;

    // What tests and tools replace; every null member takes the machine's own.
    struct Environment {
        std::shared_ptr<platform::Queue> mainQueue;
        std::shared_ptr<platform::PowerAssertions> power;
        std::shared_ptr<LocalDisplay> display;   // LocalDisplay::none() when null
        std::shared_ptr<NetworkStatus> network;  // NetworkStatus::make on the main queue when null
        platform::Defaults* defaults = nullptr;  // the standard store when null
        ReceiverService::Environment service;    // its main queue is set to ours
        SessionFactory makeSession;              // real sessions when empty
        core::Probe* probe = nullptr;
        std::optional<std::string> computerName;
        // Brings the application to the front (a pairing request needs the user).
        std::function<void()> activate;
        // Makes the watcher of the user's session, followed while the role is on: a locked screen
        // ("lock"), an inactive session ("session") and a coming sleep ("sleep") keep the pointer from
        // crossing and bring a crossed one back (makeDbusSessionWatcher for the machine's own); empty:
        // nothing is watched.
        std::function<std::unique_ptr<platform::SessionWatcher>()> watchSession;
        // Gives what the allocator keeps free back to the system (platform::returnFreedMemory when empty).
        std::function<void()> returnFreedMemory;
    };

    // `identity` null: loaded from (or created in) `folder`. Trusted hosts live in the same folder.
    static std::shared_ptr<ReceiverController> make(std::shared_ptr<const core::DeviceIdentity> identity,
                                                    const std::filesystem::path& folder, std::uint16_t port,
                                                    std::shared_ptr<VideoSurface> surface,
                                                    Environment environment);
    ~ReceiverController();
    ReceiverController(const ReceiverController&) = delete;
    ReceiverController& operator=(const ReceiverController&) = delete;

    // Tells the observer which published property has just changed; the controller already holds the new
    // value. When one step changes several, each is named once all are assigned. Main queue only.
    [[nodiscard]] platform::Subscription subscribe(std::function<void(Property)> observer) const {
        return changes_.subscribe(std::move(observer));
    }
    // true: show the video full screen; false: leave it.
    std::function<void(bool)> onPresentationChange;
    bool autoAcceptPairing = false;
    std::function<core::ReceiverInfo()> displayInfoProvider;

    void setEnabled(bool enabled);
    // Ends the current session with a bye; `done` runs on the main queue once the bye has been written
    // (at most byeWait later; at once when nobody is served).
    void stop(std::function<void()> done = {});
    // Sets these four published properties at once and nothing else (no service, session or power change):
    // the sample state of the demonstration and of interface tests.
    void applyDemoState(Phase phase, bool isEnabled, bool advertising, std::optional<ReceiverStats> stats);
    void answerPairing(bool accept);
    void forgetTrustedHosts();
    void resendInfo();
    void refreshAdvertising();
    // Main thread: a screen was added or removed (or changed its mode). The facts given to the next host
    // are taken again, and a crossed pointer comes back.
    void screensChanged();
    void sendInput(const core::InputEvent& event);
    void setForwardsKeyboard(bool forwards);
    void setShowStatsOverlay(bool show);
    void showCrossingHint(std::optional<std::string> text, double seconds);
    // The display facts announced to hosts.
    core::ReceiverInfo receiverInfo();
    core::ReceiverInfo mainScreenInfo();
    // The main screen's facts as `display` reads them, else those of a 1080p screen: what
    // displayInfoProvider gives unless replaced.
    static core::ReceiverInfo defaultDisplayInfo(LocalDisplay& display);

    // Published state.
    const Phase& phase() const { return phase_; }
    const std::optional<ReceiverStats>& stats() const { return stats_; }
    std::optional<core::LinkType> activeLink() const { return activeLink_; }
    bool advertising() const { return advertising_; }
    std::optional<std::uint16_t> fallbackPort() const { return fallbackPort_; }
    bool isEnabled() const { return isEnabled_; }
    const std::optional<std::string>& lastMessage() const { return lastMessage_; }
    const std::optional<std::string>& crossingHint() const { return crossingHint_; }
    bool forwardsKeyboard() const { return forwardsKeyboard_; }
    bool showStatsOverlay() const { return showStatsOverlay_; }

    const std::string& computerName() const { return computerName_; }
    const std::string& deviceID() const { return identity_->deviceID(); }
    const std::shared_ptr<ReceiverService>& service() const { return service_; }
    // How this machine is connected; lives as long as the controller.
    const std::shared_ptr<NetworkStatus>& network() const { return network_; }
    const std::shared_ptr<LocalDisplay>& display() const { return display_; }
    // The port the service listens on, once it does.
    std::optional<std::uint16_t> listeningPort() const;

  private:
    ReceiverController(std::shared_ptr<const core::DeviceIdentity> identity,
                       const std::filesystem::path& folder, std::uint16_t port,
                       std::shared_ptr<VideoSurface> surface, Environment environment);
    void wireSurface();
    void accept(std::shared_ptr<platform::Connection> connection);
    static void routeSessionEvent(const std::weak_ptr<ReceiverController>& weakSelf,
                                  const std::weak_ptr<ServedSession>& weakSession,
                                  const std::shared_ptr<LatestCursor>& latest,
                                  const ServedSession::Event& event);
    void deliverCursor(const std::weak_ptr<ServedSession>& session, const core::CursorMessage& message);
    void handleSessionEvent(const std::shared_ptr<ServedSession>& session, const ServedSession::Event& event);
    void authenticated(const std::shared_ptr<ServedSession>& session, const core::HelloMessage& hello);
    void ended(const std::shared_ptr<ServedSession>& session, const std::optional<std::string>& reason);
    void beginPresentation();
    void endPresentation();
    void closeAndLetGo(const std::shared_ptr<ServedSession>& session, const std::string& reason);
    bool isCurrent(const std::shared_ptr<ServedSession>& session) const;
    void refreshInfoSnapshot();
    void returnSessionMemoryLater();
    void systemHold(const char* name, bool on);
    void publish(std::initializer_list<Property> properties);

    std::shared_ptr<platform::Queue> mainQueue_;
    std::shared_ptr<platform::PowerAssertions> power_;
    std::shared_ptr<LocalDisplay> display_;
    std::shared_ptr<NetworkStatus> network_;
    platform::Defaults* defaults_;
    ReceiverService::Environment serviceEnvironment_;
    SessionFactory makeSession_;
    core::Probe* probe_;
    std::function<void()> activate_;
    std::shared_ptr<VideoSurface> surface_;
    decltype(Environment::watchSession) watchSession_;
    std::unique_ptr<platform::SessionWatcher> sessionWatcher_;
    std::function<void()> returnFreedMemory_;
    platform::CancelHandle memoryReturn_;  // the next return, pushed back by each served session's end

    std::string computerName_;
    std::shared_ptr<const core::DeviceIdentity> identity_;
    std::shared_ptr<core::TrustStore> trust_;
    std::uint16_t port_;
    std::shared_ptr<ReceiverService> service_;

    Phase phase_ = Ready{};
    std::optional<ReceiverStats> stats_;
    std::optional<core::LinkType> activeLink_;
    bool advertising_ = false;
    std::optional<std::uint16_t> fallbackPort_;
    bool isEnabled_ = false;
    std::optional<std::string> lastMessage_;
    std::optional<std::string> crossingHint_;
    bool forwardsKeyboard_ = true;
    bool showStatsOverlay_ = false;
    platform::Notifier<Property> changes_;

    // Main thread only: sessions not yet authenticated, sessions closed and draining their bye, and the
    // current host's hello.
    std::map<const ServedSession*, std::shared_ptr<ServedSession>> candidates_;
    // At most this many candidates; past it one of those that came least far goes, the oldest of them (a
    // flood cannot crowd a real host out).
    core::BasicHandshakeLimit<ServedSession> handshakes_;
    std::shared_ptr<platform::SerialQueue> handshakeQueue_;
    // Connections accepted whose first turn on the handshake queue has not come or not ended yet (see
    // kMaxAwaitingTurns).
    std::shared_ptr<std::atomic<int>> awaitingTurns_;
    std::optional<std::uint64_t> lastDropLog_;  // monotonic nanoseconds
    std::uint64_t droppedSinceLog_ = 0;
    std::map<const ServedSession*, std::shared_ptr<ServedSession>> closing_;
    std::optional<core::HelloMessage> currentHello_;
    std::uint64_t hintGeneration_ = 0;
    // The presentation began and was not undone yet; the undo keys on this, not on the phase, so a takeover
    // that ends before its stream starts still leaves full screen.
    bool presenting_ = false;
    platform::PowerAssertionId displayAssertion_ = 0;
    platform::PowerAssertionId systemAssertion_ = 0;

    // Guards current_ and currentID_ against the sessions' threads; no other lock is taken under it.
    mutable std::mutex currentLock_;
    std::shared_ptr<ServedSession> current_;
    const ServedSession* currentID_ = nullptr;

    mutable std::mutex infoMutex_;
    core::ReceiverInfo infoSnapshot_;
};

// "pairing", "connecting", "streaming" or "ready".
const char* phaseName(const ReceiverController::Phase& phase);
// The host's name in the phase; empty when ready.
std::string phaseHostName(const ReceiverController::Phase& phase);

}  // namespace lumi::receiver
