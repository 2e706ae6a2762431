/*
 * Drives one connection from plain hello to authenticated messages and folds each way it can end
 * into a single Closed event. Channel callbacks enter through handleState() and handleMessage();
 * the timers enter through timedOut(), helloTimedOut() and the idle check. A failing step records
 * its reason in cause_ and cancels the channel, and the resulting Closed state turns that reason
 * into the event. Callbacks, timer steps and most of the state belong to the link's queue, so the
 * fields need no lock; answeredHello_ is atomic because other threads read it.
 */
#include "core/link/peer_link.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/log/log.h"
#include "platform/queue/on_queue.h"
#include "platform/queue/serial_queue.h"
#include "platform/system/system_info.h"

namespace lumi::core {

namespace {
constexpr double kByeDrainSeconds = 1.0;
constexpr double kLongestTimeoutSeconds = 365.0 * 24 * 3600;

// The handshake reports a same-role hello as invalid(sameRoleText) and a version it does not speak as
// unsupportedVersion; everything else it refuses is a plain protocol fault.
CloseCause helloCause(const LinkError& error) {
    const auto* wire = std::get_if<WireError>(&error);
    if (!wire) return CloseCause::protocolFault;
    if (wire->kind() == WireError::Kind::unsupportedVersion) return CloseCause::unsupportedVersion;
    // The kind `invalid` covers other faults too, such as a duplicate hello, so only the text
    // tells this one apart.
    if (wire->kind() == WireError::Kind::invalid && wire->text() == SecureHandshake::sameRoleText)
        return CloseCause::sameRole;
    return CloseCause::protocolFault;
}

platform::X25519PrivateKey freshEphemeral() {
    auto key = platform::X25519PrivateKey::generate();
    if (!key) std::abort();  // a working OpenSSL always generates keys
    return std::move(*key);
}
}  // namespace

// The link must live in a shared_ptr from the beginning: start() and the timers call
// weak_from_this(), which yields an empty pointer otherwise, and their callbacks would then do
// nothing.
std::shared_ptr<PeerLink> PeerLink::make(std::shared_ptr<platform::Connection> connection, DeviceRole role,
                                         std::shared_ptr<const DeviceIdentity> identity,
                                         std::string localName,
                                         const std::shared_ptr<platform::SerialQueue>& queue) {
    return std::shared_ptr<PeerLink>(
        new PeerLink(std::move(connection), role, std::move(identity), std::move(localName), queue));
}

PeerLink::PeerLink(std::shared_ptr<platform::Connection> connection, DeviceRole role,
                   std::shared_ptr<const DeviceIdentity> identity, std::string localName,
                   const std::shared_ptr<platform::SerialQueue>& queue)
    : channel_(MessageChannel::make(std::move(connection), queue)),
      handshake_(role, std::move(identity), freshEphemeral()),
      localName_(std::move(localName)) {
    // Set before the channel starts, so even the first body falls under the small limit.
    channel_->setMaxBodyLength(maxBodyBeforeAuthentication);
}

void PeerLink::start(double handshakeTimeoutSeconds, std::shared_ptr<platform::Queue> timers) {
    // The link owns the channel that keeps these callbacks; a strong pointer here would form a
    // cycle and neither would be freed.
    std::weak_ptr<PeerLink> weak = weak_from_this();
    channel_->setOnState([weak](const MessageChannel::State& s) {
        if (auto self = weak.lock()) self->handleState(s);
    });
    channel_->setOnMessage([weak](std::uint8_t type, Bytes payload) {
        if (auto self = weak.lock()) self->handleMessage(type, std::move(payload));
    });
    timeout_ = scheduleOnQueue(handshakeTimeoutSeconds, timers, &PeerLink::timedOut);
    if (helloTimeoutSeconds_)
        helloTimeout_ = scheduleOnQueue(*helloTimeoutSeconds_, timers, &PeerLink::helloTimedOut);
    // Last, so that the callbacks and both timeouts are in place before the first state or message
    // arrives.
    channel_->start();
}

// Runs `step` on the link's queue `seconds` from now, through `timers` when given.
platform::CancelHandle PeerLink::scheduleOnQueue(double seconds, std::shared_ptr<platform::Queue> timers,
                                                 void (PeerLink::*step)()) {
    auto queue = channel_->queue();
    if (!queue) return {};
    std::weak_ptr<PeerLink> weak = weak_from_this();
    // Clamped so that any double converts: a negative or NaN timeout fires at once, a huge one in a year.
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kLongestTimeoutSeconds);
    auto delay = platform::delayOf(clamped);
    // Two hops: the timer fires on `timers`, then the step is queued on the link's queue.
    // Cancelling the handle stops only the first hop, so a step already queued still runs; that is
    // why timedOut() and helloTimedOut() check the link's state again.
    if (timers) {
        std::weak_ptr<platform::SerialQueue> home = queue;
        return timers->asyncAfter(delay, [weak, home, step] {
            if (auto q = home.lock())
                q->async([weak, step] {
                    if (auto self = weak.lock()) (self.get()->*step)();
                });
        });
    }
    return queue->asyncAfter(delay, [weak, step] {
        if (auto self = weak.lock()) (self.get()->*step)();
    });
}

void PeerLink::handleState(const MessageChannel::State& state) {
    LUMI_ASSERT_ON_QUEUE(channel_->queue().get());
    if (auto* waiting = std::get_if<MessageChannel::Waiting>(&state)) {
        platform::Log::net().info("connection waiting: {}", waiting->error.message());
        waitingError_ = waiting->error;
    } else if (std::holds_alternative<MessageChannel::Ready>(state)) {
        // Once connected, an earlier waiting error no longer explains a timeout; left set, a
        // stalled handshake would be reported as connectionLost.
        waitingError_.reset();
        auto hello = handshake_.makeHello(localName_, platform::SystemInfo::modelIdentifier(),
                                          platform::SystemInfo::osVersion());
        channel_->send(MessageType::hello, hello);
    } else if (auto* closed = std::get_if<MessageChannel::Closed>(&state)) {
        timeout_.cancel();
        helloTimeout_.cancel();
        idleCheck_.cancel();
        if (didClose_) return;
        didClose_ = true;
        // The cause is picked in order: a recorded cause_ first, then the channel's error, then
        // peerEnded if this side never asked to close. What remains is the default, localClose.
        Closed event{closed->error, CloseCause::localClose, detail_};
        // This pairing comes from timedOut() giving up while the connection was still waiting. Its
        // cancel brings no channel error, so the waiting error is put in to tell the owner why.
        if (cause_ == CloseCause::connectionLost && waitingError_ && !closed->error) {
            event.cause = *cause_;
            event.error = *waitingError_;
            event.detail = waitingError_->message();
        } else if (cause_) {
            event.cause = *cause_;
        } else if (closed->error) {
            const bool network = std::holds_alternative<platform::NetError>(*closed->error);
            event.cause = network ? CloseCause::connectionLost : CloseCause::protocolFault;
            event.detail = describe(*closed->error);
        } else if (!closeRequested_) {
            event.cause = CloseCause::peerEnded;
        }
        deliver(event);
    }
}

void PeerLink::handleMessage(std::uint8_t typeByte, Bytes payload) {
    LUMI_ASSERT_ON_QUEUE(channel_->queue().get());
    // Set before the type is looked up, so messages of unknown type also count as signs of life
    // for the idle check.
    heard_ = true;
    auto type = messageTypeFromRaw(typeByte);
    if (!type) {
        platform::Log::net().debug("ignoring unknown message type {}", typeByte);
        return;
    }
    switch (*type) {
        case MessageType::hello: {
            // secrets_ doubles as the mark that a hello was taken. A second one would replace the
            // keys and the peer in the middle of a session.
            if (secrets_) return fault(WireError::invalid("duplicate hello"));
            auto processed = handshake_.processPeerHello(payload);
            if (!processed) return fault(processed.error(), helloCause(processed.error()));
            peer_ = std::move(processed->hello);
            secrets_ = std::move(processed->secrets);
            helloTimeout_.cancel();
            // The ciphers go in between the two sends: the own hello left in plain form, the proof
            // must be sealed with the new keys.
            channel_->setCiphers(MessageCipher(secrets_->sendKey), MessageCipher(secrets_->receiveKey));
            auto proof = handshake_.sign(secrets_->transcript);
            if (!proof) return fault(proof.error());
            channel_->send(MessageType::auth, *proof);
            // Relaxed is enough because readers take only the flag itself and no other field
            // through it.
            answeredHello_.store(true, std::memory_order_relaxed);
            if (onHelloAnswered_) onHelloAnswered_();
            return;
        }
        case MessageType::auth: {
            // Refuses a proof that comes before the hello, when there is no transcript to check it
            // against, and a second proof after success.
            if (!peer_ || !secrets_ || isAuthenticated_) return fault(WireError::invalid("unexpected auth"));
            if (!handshake_.verify(payload, secrets_->transcript, *peer_))
                return fault(WireError::authenticationFailed(), CloseCause::wrongProof);
            isAuthenticated_ = true;
            timeout_.cancel();
            // Raised before the owner hears of the authentication, so larger messages that follow
            // are not held to the handshake limit.
            channel_->setMaxBodyLength(static_cast<std::uint32_t>(LumitravexProtocol::maxMessageSize));
            deliver(Authenticated{*peer_, secrets_->pairingCode});
            return;
        }
        default:
            if (!isAuthenticated_) return fault(WireError::invalid("message before authentication"));
            deliver(Message{*type, std::move(payload)});
    }
}

// The first cause wins, so a later fault cannot hide what really ended the link. The Closed event
// is not sent from here: it follows when the cancelled channel reports its state.
void PeerLink::fault(const LinkError& error, CloseCause cause) {
    platform::Log::net().error("protocol error: {}", describe(error));
    if (!cause_) {
        cause_ = cause;
        if (cause == CloseCause::protocolFault) detail_ = describe(error);
    }
    channel_->cancel();
}

void PeerLink::timedOut() {
    LUMI_ASSERT_ON_QUEUE(channel_->queue().get());
    if (isAuthenticated_ || didClose_) return;
    if (waitingError_) {
        platform::Log::net().error("gave up connecting: {}", waitingError_->message());
        if (!cause_) cause_ = CloseCause::connectionLost;
    } else {
        platform::Log::net().error("handshake timed out");
        if (!cause_) cause_ = CloseCause::handshakeTimeout;
    }
    channel_->cancel();
}

void PeerLink::helloTimedOut() {
    LUMI_ASSERT_ON_QUEUE(channel_->queue().get());
    if (peer_ || didClose_) return;
    platform::Log::net().error("handshake timed out: no whole hello within {} s", *helloTimeoutSeconds_);
    if (!cause_) cause_ = CloseCause::handshakeTimeout;
    channel_->cancel();
}

void PeerLink::setIdleTimeout(double seconds, std::shared_ptr<platform::Queue> timers) {
    idleCheck_.cancel();
    // A check already handed to the queue escapes cancel(); the new number makes it return without
    // counting.
    ++idleGeneration_;
    silentChecks_ = 0;
    heard_ = false;
    // Written as a negation so that NaN also turns the timeout off. It stands after the reset
    // above, so the old checks are retired even when no new ones begin.
    if (!(seconds > 0) || didClose_) return;
    const double clamped = std::min(seconds, kLongestTimeoutSeconds);
    // With 8 s a check runs every 2 s. A message at 1 s is noted at 2 s, the checks at 4, 6, 8 and
    // 10 s find silence, and the fourth of them ends the link.
    auto interval = platform::delayOf(clamped / 4);
    scheduleIdleCheck(interval, std::move(timers), idleGeneration_);
}

void PeerLink::scheduleIdleCheck(std::chrono::nanoseconds interval, std::shared_ptr<platform::Queue> timers,
                                 std::uint64_t generation) {
    // Asked anew for each round, so the checks after a moveTo() go to the queue the link runs on
    // by then.
    auto home = channel_->queue();
    if (!home) return;
    std::weak_ptr<PeerLink> weak = weak_from_this();
    std::weak_ptr<platform::SerialQueue> weakHome = home;
    auto check = [weak, interval, timers, generation] {
        auto self = weak.lock();
        if (!self || self->didClose_ || generation != self->idleGeneration_) return;
        if (self->heard_) {
            self->heard_ = false;
            self->silentChecks_ = 0;
        } else if (++self->silentChecks_ >= 4) {
            platform::Log::net().error("the peer sent nothing for too long; ending the link");
            if (!self->cause_) self->cause_ = CloseCause::peerSilent;
            self->channel_->cancel();
            return;
        }
        // Each timer fires once, so the check arms its successor; the early returns above are what
        // end the chain.
        self->scheduleIdleCheck(interval, timers, generation);
    };
    if (timers) {
        idleCheck_ = timers->asyncAfter(interval, [weakHome, check] {
            if (auto q = weakHome.lock()) q->async(check);
        });
    } else {
        idleCheck_ = home->asyncAfter(interval, check);
    }
}

void PeerLink::closeWithoutBye(double drainSeconds) {
    // Without this mark, a close free of errors would be reported as peerEnded instead of
    // localClose.
    closeRequested_ = true;
    channel_->drain(drainSeconds);
}

void PeerLink::close(const std::optional<std::string>& reason, std::function<void()> sent) {
    closeRequested_ = true;
    // A reason given before authentication is dropped: no bye is sent and the connection is
    // cancelled.
    if (reason && isAuthenticated_) {
        channel_->send(MessageType::bye, MessageCoding::encode(ByeMessage{*reason}),
                       [sent = std::move(sent)](const std::optional<LinkError>&) {
                           if (sent) sent();
                       });
        // Follows the send, so the bye is already queued when the channel begins to drain.
        channel_->drain(kByeDrainSeconds);
        return;
    }
    channel_->cancel();
    if (sent) sent();
}

void PeerLink::deliver(const Event& event) {
    if (onEvent_) onEvent_(event);
}

}  // namespace lumi::core
