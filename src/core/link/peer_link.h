#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/identity/device_identity.h"
#include "core/link/close_cause.h"
#include "core/link/link_error.h"
#include "core/link/link_type.h"
#include "core/link/message_channel.h"
#include "core/link/secure_handshake.h"
#include "core/wire/control_messages.h"
#include "core/wire/message_coding.h"
#include "platform/net/connection.h"
#include "platform/queue/queue.h"

namespace lumi::platform {
class SerialQueue;
}

namespace lumi::core {

// How far a connection has come in its handshake, least first: nothing from the peer yet, part of its hello
// (or all of it, not processed yet), its hello answered (only its proof is missing).
enum class HandshakeProgress { nothingHeard, helloBegun, helloAnswered };

// One authenticated connection to a peer, the same for both roles. It sends the own hello when the
// connection is ready, answers the peer's hello with a sealed proof, checks the peer's proof, then hands
// every message up. Protocol faults and the handshake timeout are logged ("protocol error: …",
// "handshake timed out") and end the link at once; `closed` then carries no channel error but names the
// cause (wrong proof, same role, …) so the owner can tell the user what happened.
//
// Everything runs on the queue given at creation: events, the timeout, close(). The owner sends its own
// messages through send()/sendJSON() (any thread) and keeps the queue alive until `closed`.
class PeerLink : public std::enable_shared_from_this<PeerLink> {
  public:
    struct Authenticated {
        HelloMessage peer;
        std::string pairingCode;
        bool operator==(const Authenticated&) const = default;
    };
    struct Message {
        MessageType type;
        Bytes payload;
        bool operator==(const Message&) const = default;
    };
    struct Closed {
        std::optional<LinkError> error;  // the channel's own error (network, framing); none after a fault
        CloseCause cause = CloseCause::localClose;
        std::string detail;  // protocolFault and connectionLost: what went wrong, as in the log line
        bool operator==(const Closed&) const = default;
    };
    using Event = std::variant<Authenticated, Message, Closed>;
    using EventCallback = std::function<void(const Event&)>;

    static std::shared_ptr<PeerLink> make(std::shared_ptr<platform::Connection> connection, DeviceRole role,
                                          std::shared_ptr<const DeviceIdentity> identity,
                                          std::string localName,
                                          const std::shared_ptr<platform::SerialQueue>& queue);

    // Set before start().
    void setOnEvent(EventCallback callback) { onEvent_ = std::move(callback); }
    // Set before start(): runs on the queue right after the peer's hello was answered.
    void setOnHelloAnswered(std::function<void()> callback) { onHelloAnswered_ = std::move(callback); }
    // Set before start(): runs once on the queue, the first time the link has read all the peer sent and
    // waits for more (platform::Connection::setOnAwaitingPeer).
    void setOnAwaitingPeer(std::function<void()> callback) {
        channel_->connection()->setOnAwaitingPeer(std::move(callback));
    }
    // Set before start(): the peer's whole hello must have come within this many seconds of start(), or the
    // link ends as a handshake timeout ("no whole hello within … s" in the log). None by default: only the
    // handshake timeout holds. A listening side gives a slow or stalled peer no more than this.
    void setHelloTimeout(double seconds) { helloTimeoutSeconds_ = seconds; }
    // The handshake timeout runs on `timers` when given (tests pass a TestLoop and advance its clock; the
    // expiry then hops to the link's queue), else on the link's queue.
    void start(double handshakeTimeoutSeconds, std::shared_ptr<platform::Queue> timers = nullptr);

    // Until the peer has proved itself, a body may be no larger than this: a hello is a few hundred bytes
    // and the proof 81. Afterwards the protocol's own limit holds.
    static constexpr auto maxBodyBeforeAuthentication =
        static_cast<std::uint32_t>(LumitravexProtocol::maxBodyBeforeAuthentication);

    // Ends the link (cause peerSilent) once nothing has arrived for about `seconds` (between 3/4 of it and
    // all of it). On the queue, after start(); `timers` as for start(). Zero or less turns it off.
    void setIdleTimeout(double seconds, std::shared_ptr<platform::Queue> timers = nullptr);

    // With a reason after authentication: a bye carrying it, then a drain of one second. Otherwise (no
    // reason, or not yet authenticated) the connection is cancelled at once. `closed` follows either way.
    // `sent` (any thread) is called once the bye has been written or could not be, or at once when
    // there is none.
    void close(const std::optional<std::string>& reason = std::nullopt, std::function<void()> sent = {});
    // Ends without bye once everything already sent has left (a refused pairing): the write side closes,
    // the peer's last bytes are read and dropped, the connection ends after `drainSeconds`.
    void closeWithoutBye(double drainSeconds = 1.0);

    void send(MessageType type, ByteView payload, MessageChannel::SendCompletion completion = {}) {
        channel_->send(type, payload, std::move(completion));
    }
    // Encodes with MessageCoding (an empty payload when that fails) and sends without completion.
    template <class ControlMessage>
    void sendJSON(MessageType type, const ControlMessage& message) {
        channel_->send(type, MessageCoding::encode(message));
    }

    // On the queue, from the `authenticated` callback: the link leaves a queue shared by many handshakes
    // for `next`. `moved` runs on the old queue once the socket has moved, before anything of the link
    // runs on `next`; a link that ends first reports `closed` instead.
    void moveTo(std::shared_ptr<platform::SerialQueue> next, std::function<void()> moved) {
        channel_->moveTo(std::move(next), std::move(moved));
    }

    // Any thread, once the link will not move again: large frames open on a thread of the link's own
    // (MessageChannel::openLargeFramesAside), for the side that receives the video stream.
    void openLargeFramesAside() { channel_->openLargeFramesAside(); }
    // Any thread, once the link will not move again: large messages are sealed on threads of the link's own
    // (MessageChannel::sealLargeFramesAside), for the side that sends the video stream.
    void sealLargeFramesAside() { channel_->sealLargeFramesAside(); }

    // The most this side lets wait for a peer that does not read (MessageChannel::setMaxPendingBytes).
    void setMaxPendingBytes(std::int64_t bytes) { channel_->setMaxPendingBytes(bytes); }

    // The channel underneath, for tests and benchmarks; owners use the link's own methods.
    const std::shared_ptr<MessageChannel>& channel() const { return channel_; }
    // Read on the queue.
    const std::optional<HelloMessage>& peer() const { return peer_; }
    bool isAuthenticated() const { return isAuthenticated_; }
    // The peer's hello was taken and answered with this side's proof: only the peer's proof is missing.
    // Any thread; a listener under a flood keeps such a link over one that has shown nothing yet.
    bool answeredHello() const { return answeredHello_.load(std::memory_order_relaxed); }
    // Any thread: how far the peer has come; a listener under a flood drops those that came least far first.
    HandshakeProgress handshakeProgress() const {
        if (answeredHello()) return HandshakeProgress::helloAnswered;
        const auto connection = channel_->connection();
        return connection && connection->receivedBytes() > 0 ? HandshakeProgress::helloBegun
                                                             : HandshakeProgress::nothingHeard;
    }
    // Before start(): the peer's first bytes (or its end) already wait to be read.
    bool hasWaitingInput() const { return channel_->connection()->hasWaitingInput(); }
    std::shared_ptr<platform::SerialQueue> queue() const { return channel_->queue(); }
    LinkType link() const { return channel_->link(); }
    void setLink(std::optional<LinkType> link) { channel_->setLinkOverride(link); }
    std::int64_t pending() const { return channel_->pending(); }

  private:
    PeerLink(std::shared_ptr<platform::Connection> connection, DeviceRole role,
             std::shared_ptr<const DeviceIdentity> identity, std::string localName,
             const std::shared_ptr<platform::SerialQueue>& queue);

    void handleState(const MessageChannel::State& state);
    void handleMessage(std::uint8_t typeByte, Bytes payload);
    void fault(const LinkError& error, CloseCause cause = CloseCause::protocolFault);
    void timedOut();
    void helloTimedOut();
    [[nodiscard]] platform::CancelHandle scheduleOnQueue(double seconds,
                                                         std::shared_ptr<platform::Queue> timers,
                                                         void (PeerLink::*step)());
    void deliver(const Event& event);

    std::shared_ptr<MessageChannel> channel_;
    EventCallback onEvent_;
    std::function<void()> onHelloAnswered_;
    std::optional<HelloMessage> peer_;
    bool isAuthenticated_ = false;
    std::atomic<bool> answeredHello_{false};
    SecureHandshake handshake_;
    std::string localName_;
    std::optional<SessionSecrets> secrets_;
    platform::CancelHandle timeout_;
    std::optional<double> helloTimeoutSeconds_;
    platform::CancelHandle helloTimeout_;
    bool didClose_ = false;
    bool closeRequested_ = false;
    std::optional<CloseCause> cause_;  // set by a fault or the timeout before the channel closes
    bool heard_ = false;               // a message arrived since the last idle check
    int silentChecks_ = 0;
    std::uint64_t idleGeneration_ = 0;  // a new idle timeout retires the checks of the old one
    platform::CancelHandle idleCheck_;
    void scheduleIdleCheck(std::chrono::nanoseconds interval, std::shared_ptr<platform::Queue> timers,
                           std::uint64_t generation);
    std::string detail_;
    // Why the connection is still waiting (refused, no route, name not found); a timeout while waiting
    // reports this, not a handshake that never started.
    std::optional<platform::NetError> waitingError_;
};

}  // namespace lumi::core
