/*
 * Sets up a host session with its serial queues and keeps its visible state on the main queue. The
 * constructor leaves out the frame pipeline; make adds it, with an outlet that reaches back to
 * whatever link the session holds at that moment. onMain and onSession move work between queues
 * through weak references, so tasks for a session that has gone are dropped. The link and the
 * peer's details are read under one lock, while the state changes only in applyState.
 */
#include "host/session/host_session.h"

#include "core/probe/probe.h"
#include "core/video/codec_support.h"
#include "host/session/probe_number.h"
#include "platform/queue/main_queue.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

using core::MessageType;

namespace {

std::shared_ptr<platform::SerialQueue> makeQueue(const char* label) {
    return platform::SerialQueue::make(label);
}

}  // namespace

// Empty environment fields fall back to shared defaults, except compressionFactory, which is
// passed on as it is. Members are initialised in the order the class declares them, so probe_ and
// congestionState_ have to be declared before linkFigures_, which takes both.
HostSession::HostSession(Receiver receiver, std::optional<platform::InterfaceType> requiredInterface,
                         std::shared_ptr<const core::DeviceIdentity> identity,
                         std::shared_ptr<core::TrustStore> trust, std::string localName,
                         core::QualityProfile profile, std::shared_ptr<SessionDisplays> displays,
                         SourceFactory sourceFactory, Environment environment)
    : receiver_(std::move(receiver)),
      requiredInterface_(requiredInterface),
      identity_(std::move(identity)),
      trust_(std::move(trust)),
      localName_(std::move(localName)),
      displays_(std::move(displays)),
      sourceFactory_(std::move(sourceFactory)),
      mainQueue_(environment.mainQueue ? environment.mainQueue : platform::MainQueue::get()),
      clock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      probe_(environment.probe ? *environment.probe : core::Probe::shared()),
      compressionFactory_(environment.compressionFactory),
      hardwareEncode_(environment.hardwareEncode
                          ? environment.hardwareEncode
                          : [](core::VideoCodec c) { return core::CodecSupport::hardwareEncode(c); }),
      queue_(makeQueue("lumitravex.host.session")),
      encodeQueue_(makeQueue("lumitravex.host.encode")),
      captureQueue_(makeQueue("lumitravex.host.capture")),
      profile_(profile),
      linkFigures_(probe_, congestionState_) {}

std::shared_ptr<HostSession> HostSession::make(Receiver receiver,
                                               std::optional<platform::InterfaceType> requiredInterface,
                                               std::shared_ptr<const core::DeviceIdentity> identity,
                                               std::shared_ptr<core::TrustStore> trust, std::string localName,
                                               core::QualityProfile profile,
                                               std::shared_ptr<SessionDisplays> displays,
                                               SourceFactory sourceFactory, Environment environment) {
    auto session = std::shared_ptr<HostSession>(new HostSession(
        std::move(receiver), requiredInterface, std::move(identity), std::move(trust), std::move(localName),
        profile, std::move(displays), std::move(sourceFactory), std::move(environment)));
    // The session owns the pipeline and the pipeline owns the outlet, so strong captures here
    // would keep all of them alive for good.
    std::weak_ptr<HostSession> weak = session;
    FramePipeline::Outlet outlet{
        [weak]() -> std::optional<std::int64_t> {
            auto self = weak.lock();
            auto link = self ? self->currentLink() : nullptr;
            // No link is different from an empty backlog: nullopt makes drainFrame encode nothing,
            // while 0 lets the picture through.
            if (!link) return std::nullopt;
            return link->pending();
        },
        [weak](const Bytes& payload) {
            auto self = weak.lock();
            auto link = self ? self->currentLink() : nullptr;
            if (!link) return false;
            // The local pointer keeps the link alive during the send, even if the session replaces
            // it meanwhile. True means the payload was handed over, not that it arrived.
            link->send(MessageType::videoFrame, payload);
            return true;
        },
    };
    session->pipeline_ =
        FramePipeline::make(session->encodeQueue_, session->clock_, session->probe_, std::move(outlet),
                            session->figures_, session->congestionState_, session->sentMeter_);
    return session;
}

HostSession::~HostSession() {
    // Timers hold the session weakly; cancelling keeps their queue from running empty handlers.
    for (auto& timer : timers_) timer->cancel();
}

// MARK: - Hopping

void HostSession::onMain(std::function<void(HostSession&)> task) {
    mainQueue_->async([weak = weak_from_this(), task = std::move(task)] {
        // The locked pointer keeps the session alive while the task runs; the reference given to
        // the task is not good for longer than that.
        if (auto self = weak.lock()) task(*self);
    });
}

void HostSession::onSession(std::function<void(HostSession&)> task) {
    queue_->async([weak = weak_from_this(), task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

// Returns a copy of the pointer, so the caller can use the link after the lock is released.
std::shared_ptr<core::PeerLink> HostSession::currentLink() const {
    std::lock_guard lock(sharedLock_);
    return link_;
}

std::optional<core::HelloMessage> HostSession::currentPeer() const {
    std::lock_guard lock(sharedLock_);
    return peer_;
}

std::optional<std::string> HostSession::peerName() const {
    std::lock_guard lock(sharedLock_);
    return peerName_;
}

std::string HostSession::receiverLabel() const {
    auto hello = currentPeer();
    // The name from the peer's hello wins once there is one; until then the receiver's own name
    // serves.
    return hello ? hello->name : receiver_.name;
}

// MARK: - State

void HostSession::setState(HostSessionState state) {
    onMain([state = std::move(state)](HostSession& s) { s.applyState(state); });
}

void HostSession::applyState(const HostSessionState& state) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // An ended state is final, so an update still queued from another thread cannot bring the
    // session back, and a repeated state does not notify again.
    if (state == state_ || state_.isEnded()) return;
    // Stored before the callback, which then sees the new state if it reads it from the session.
    state_ = state;
    if (onStateChange) onStateChange(state_);
}

void HostSession::setHostIsAway(bool away) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Repeating the same value records no event and leaves the tracker alone.
    if (away == hostIsAway_) return;
    hostIsAway_ = away;
    probe_.event("crossing", "hostAway", core::Probe::Values{{"away", number(away)}});
    // Without a tracker only hostIsAway_ keeps the value.
    if (cursorTracker_) cursorTracker_->setSuspended(away);
}

}  // namespace lumi::host
