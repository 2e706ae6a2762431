#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/link/link_type.h"
#include "core/link/pairing_exchange.h"
#include "core/link/peer_link.h"
#include "core/stream/rate_meter.h"
#include "core/stream/stream_plan.h"
#include "core/video/video_encoder.h"
#include "core/wire/control_messages.h"
#include "core/wire/quality_profile.h"
#include "host/session/frame_pipeline.h"
#include "host/session/host_session_state.h"
#include "host/session/host_stats.h"
#include "host/session/link_figures.h"
#include "host/session/session_display.h"
#include "host/session/session_input.h"
#include "host/session/session_source.h"
#include "host/session/session_timer.h"
#include "platform/codec/compression_session.h"
#include "platform/net/connection.h"
#include "platform/net/path_facts.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"
#include "platform/queue/serial_queue.h"

namespace lumi::core {
class Probe;
}

namespace lumi::host {

// Where a host session runs; tests replace the queues' owner, the clock, the probe and the codec.
struct HostSessionEnvironment {
    std::shared_ptr<platform::Queue> mainQueue;  // MainQueue::get() when null
    const platform::Clock* clock = nullptr;      // the system's monotonic clock when null
    core::Probe* probe = nullptr;                // the shared probe when null
    platform::CompressionSessionFactory compressionFactory = platform::createCompressionSession;
    std::function<bool(core::VideoCodec)> hardwareEncode;  // CodecSupport::hardwareEncode when empty
};

// One connection from this host to one receiver, from the first byte to the last: connect (through the
// USB tunnel when there is one), authenticate, check trust, follow the pairing, plan and start the stream
// on a leased display, feed the frame pipeline, keep the link figures, answer every message, and end
// exactly once with a reason.
//
// Threads: creation, the hooks, start, the stream start and restarts, mode repair and the published
// fields on the main queue; link events, messages, trust, pairing, the end and the timers on the session
// queue "lumitravex.host.session"; the frame pipeline on "lumitravex.host.encode"; frame arrivals on
// "lumitravex.host.capture"; encoded frames leave from the encoder's own thread. Every callback handed to
// another component holds the session weakly.
class HostSession : public std::enable_shared_from_this<HostSession> {
  public:
    // The receiver this session serves, as the host found it.
    struct Receiver {
        std::string id;  // the listed receiver's id: the display lease key
        std::string name;
        std::string host;  // usbPlaceholderHost for a receiver known only over USB
        std::uint16_t port = 0;
        std::optional<std::int64_t> usbDeviceID;
        bool operator==(const Receiver&) const = default;
    };

    using SourceFactory = std::function<tl::expected<std::shared_ptr<SessionSource>, SourceError>(
        const std::shared_ptr<SessionDisplay>& display, std::int64_t width, std::int64_t height,
        std::int64_t fps, std::shared_ptr<platform::Queue> captureQueue, bool showsCursor)>;
    using TunnelCompletion =
        std::function<void(tl::expected<std::shared_ptr<platform::Connection>, std::string>)>;
    // The usbmuxd client: a tunnel to the device's TCP port; completes once on any thread.
    using Tunnel = std::function<void(std::int64_t deviceID, std::uint16_t port, TunnelCompletion)>;

    using Environment = HostSessionEnvironment;

    // The host of a receiver known only over USB (reached through usbmuxd, never resolved).
    static constexpr std::string_view usbPlaceholderHost = "usb.invalid";
    static constexpr double handshakeTimeout = 10;
    static constexpr double handshakeTimeoutOnInterface = 5;
    static constexpr double errorReleaseDelay = 15;
    // A receiver whose facts keep changing restarts the stream at most this often.
    static constexpr std::uint64_t infoRestartSpacingNanos = 1'000'000'000;
    static constexpr std::size_t maxDisplayNameBytes = 63;

    static std::shared_ptr<HostSession> make(Receiver receiver,
                                             std::optional<platform::InterfaceType> requiredInterface,
                                             std::shared_ptr<const core::DeviceIdentity> identity,
                                             std::shared_ptr<core::TrustStore> trust, std::string localName,
                                             core::QualityProfile profile,
                                             std::shared_ptr<SessionDisplays> displays,
                                             SourceFactory sourceFactory, Environment environment = {});
    ~HostSession();

    // Hooks, set on the main queue before start().
    std::function<void(const HostSessionState&)> onStateChange;
    std::function<void(const HostStats&)> onStats;
    std::function<void(const core::StreamPlan&, core::LinkType)> onPlan;
    std::function<bool()> allowsInput = [] { return true; };
    std::function<bool()> localCursorAllowed = [] { return true; };
    std::function<bool()> pointerCrossingAllowed = [] { return true; };
    bool requiresTrustedPeer = false;
    Tunnel usbmux;
    // Makes the input injector for a display; without one, allowed input reaches onInputEvent only.
    std::function<std::shared_ptr<SessionInjector>(std::uint32_t displayID)> injectorFactory;
    // Makes a cursor tracker; without one, no cursor messages are sent.
    std::function<std::shared_ptr<SessionCursor>(CursorRequest)> cursorFactory;
    // Called on the session queue with every allowed input event, before the injector gets it.
    std::function<void(const core::InputEvent&)> onInputEvent;

    // Main queue.
    void start();
    void setHostIsAway(bool away);
    // Any thread.
    void stop();
    // The application's termination path: the end has run when it returns; `byeSent` (any thread) is
    // called once the bye has been written, or could not be.
    void stopNow(std::function<void()> byeSent = {});
    void setProfile(core::QualityProfile profile);
    void pointerCrossingSettingChanged();
    void restartStream();
    // New bitrate bounds from the shared budget (bit/s); any thread, runs on the encode queue.
    void updateLimits(std::int64_t minimum, std::int64_t maximum);

    // Read on the main queue after a state change.
    const HostSessionState& state() const { return state_; }
    std::optional<std::string> peerName() const;
    std::optional<std::uint32_t> streamedDisplayID() const { return streamedDisplayID_; }
    // Whether the running stream told the receiver that the pointer may cross to and from it.
    bool announcedPointerCrossing() const { return announcedPointerCrossing_; }
    const std::optional<core::ReceiverInfo>& receiverInfoSnapshot() const { return receiverInfoSnapshot_; }
    bool wasRefused() const { return wasRefused_.load(); }
    bool stoppedByUser() const { return stoppedByUser_.load(); }
    bool endedByReceiver() const { return endedByReceiver_.load(); }
    bool didStream() const { return didStream_.load(); }
    // The session ended on a fault that a new attempt would meet again (a display the screen cannot
    // show): nothing reconnects it.
    bool endedForGood() const { return endedForGood_.load(); }
    const Receiver& receiver() const { return receiver_; }
    // The link once made; tools and tests watch it go away after the end.
    std::weak_ptr<core::PeerLink> peerLink() const { return currentLink(); }

    // The first trust rule that refuses this receiver, as the French text shown to the user.
    static std::optional<std::string> trustProblem(const core::HelloMessage& hello,
                                                   const std::string& listedID, const core::TrustStore& trust,
                                                   bool requiresTrustedPeer);
    // 32-bit FNV-1a of the text's bytes.
    static std::uint32_t fnv1a32(std::string_view text);
    // The stream size for a display of this pixel size: the plan's when the display extends the desktop
    // at the planned size, else the display's scaled into the plan's stream size.
    static std::pair<std::int64_t, std::int64_t> streamSize(const core::StreamPlan& plan, bool extendsDesktop,
                                                            std::int64_t displayWidth,
                                                            std::int64_t displayHeight);

  private:
    HostSession(Receiver receiver, std::optional<platform::InterfaceType> requiredInterface,
                std::shared_ptr<const core::DeviceIdentity> identity, std::shared_ptr<core::TrustStore> trust,
                std::string localName, core::QualityProfile profile,
                std::shared_ptr<SessionDisplays> displays, SourceFactory sourceFactory,
                Environment environment);

    struct PlanResult {
        core::StreamPlan plan;
        core::LinkType planLink;
    };
    // What the stream start's steps share: the plan and its facts, then the leased display and the
    // stream's size.
    struct StreamStart {
        core::StreamPlan plan;
        core::LinkType planLink;
        std::shared_ptr<core::PeerLink> link;
        core::HelloMessage hello;
        core::ReceiverInfo facts;
        bool localCursor = false;
        bool pointerCrossing = false;
        std::shared_ptr<SessionDisplay> display;
        bool extended = false;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };

    // Session queue.
    void connectOverNetwork();
    void startLink(std::shared_ptr<platform::Connection> connection, double timeout);
    void handleLinkEvent(const core::PeerLink::Event& event);
    void handleMessage(core::MessageType type, const Bytes& payload);
    void handleReceiverInfo(const Bytes& payload);
    void pairingMessage(core::MessageType type, const Bytes& payload);
    void handleInput(const Bytes& payload);
    void end(std::optional<std::string> reason, bool isError, bool sendBye,
             std::function<void()> byeSent = {});
    void installInjector(std::uint32_t displayID, bool crossing);
    void captureStarted(std::optional<SourceError> error, const LinkFigures::StreamFacts& facts);
    void captureEnded(std::optional<SourceError> error);
    void startTimers(const LinkFigures::StreamFacts& facts);
    void cancelTimers();
    void sendPing();
    void networkTick();
    void publishStats(const LinkFigures::StreamFacts& facts);

    // Main queue.
    void receiverInfoChanged(const core::ReceiverInfo& info);
    void startStream();
    std::shared_ptr<SessionDisplay> leaseDisplay(const StreamStart& start);
    std::shared_ptr<core::VideoEncoder> makeEncoder(const StreamStart& start);
    void wireAndAnnounce(const StreamStart& start, std::shared_ptr<core::VideoEncoder> encoder);
    std::optional<PlanResult> makePlan(core::QualityProfile profile);
    void replan(const std::string& origin);
    void applyState(const HostSessionState& state);
    void scheduleModeRepair(std::shared_ptr<SessionDisplay> display, SessionDisplayRequest request,
                            int attempt, std::int64_t generation);
    void repairMode(const std::shared_ptr<SessionDisplay>& display, const SessionDisplayRequest& request,
                    int attempt, std::int64_t generation);
    void scheduleRestart();
    void streamedDisplayResized(std::int64_t generation);
    void sendCursor(const core::CursorMessage& message);

    // Any queue.
    void setState(HostSessionState state);
    void onMain(std::function<void(HostSession&)> task);
    void onSession(std::function<void(HostSession&)> task);
    std::shared_ptr<core::PeerLink> currentLink() const;
    std::optional<core::HelloMessage> currentPeer() const;
    std::uint64_t now() const { return clock_.nowNanos(); }
    std::string receiverLabel() const;

    // Immutable.
    const Receiver receiver_;
    const std::optional<platform::InterfaceType> requiredInterface_;
    const std::shared_ptr<const core::DeviceIdentity> identity_;
    const std::shared_ptr<core::TrustStore> trust_;
    const std::string localName_;
    const std::shared_ptr<SessionDisplays> displays_;
    const SourceFactory sourceFactory_;
    const std::shared_ptr<platform::Queue> mainQueue_;
    const platform::Clock& clock_;
    core::Probe& probe_;
    const platform::CompressionSessionFactory compressionFactory_;
    const std::function<bool(core::VideoCodec)> hardwareEncode_;
    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<platform::SerialQueue> encodeQueue_;
    const std::shared_ptr<platform::SerialQueue> captureQueue_;
    const std::shared_ptr<EncodeFigures> figures_ = std::make_shared<EncodeFigures>();
    const std::shared_ptr<CongestionState> congestionState_ = std::make_shared<CongestionState>();
    const std::shared_ptr<core::RateMeter> sentMeter_ = std::make_shared<core::RateMeter>(1.0);
    std::shared_ptr<FramePipeline> pipeline_;  // set in make(), then constant

    // Main queue.
    HostSessionState state_;
    core::QualityProfile profile_;
    std::optional<std::uint32_t> streamedDisplayID_;
    std::shared_ptr<SessionDisplay> streamedDisplay_;
    SessionDisplayRequest streamedRequest_;
    std::optional<core::ReceiverInfo> receiverInfoSnapshot_;
    std::optional<core::StreamPlan> plan_;
    std::shared_ptr<SessionCursor> cursorTracker_;
    bool announcedPointerCrossing_ = false;
    bool hostIsAway_ = false;
    std::int64_t modeRepairGeneration_ = 0;
    std::optional<std::uint64_t> lastInfoRestart_;
    bool infoRestartPending_ = false;

    // Session queue; the flags are read on main after a state change.
    std::atomic<bool> wasRefused_{false};
    std::atomic<bool> stoppedByUser_{false};
    std::atomic<bool> endedByReceiver_{false};
    std::atomic<bool> didStream_{false};
    std::atomic<bool> endedForGood_{false};  // set on main before the end is posted
    std::atomic<bool> ended_{false};         // read on main and encode before each step
    bool usesUSB_ = false;
    bool paired_ = false;  // trusted at authentication, or accepted pairing in this session
    bool loggedUnpaired_ = false;
    std::string pairingCode_;
    core::PairingExchange pairing_;
    std::shared_ptr<SessionInjector> injector_;
    LinkFigures linkFigures_;
    std::vector<std::shared_ptr<SessionTimer>> timers_;

    // Written on the session queue, read on main, encode and the encoder's thread.
    mutable std::mutex sharedLock_;
    std::shared_ptr<core::PeerLink> link_;
    std::optional<core::HelloMessage> peer_;
    std::optional<core::ReceiverInfo> receiverInfo_;
    std::optional<std::string> peerName_;
};

}  // namespace lumi::host
