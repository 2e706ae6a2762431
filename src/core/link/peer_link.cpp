#include "core/link/peer_link.h"

#include <chrono>
#include <cstdlib>

#include "platform/log/log.h"
#include "platform/queue/serial_queue.h"
#include "platform/system/system_info.h"

namespace lumi::core {

namespace {
constexpr double kByeDrainSeconds = 1.0;

platform::X25519PrivateKey freshEphemeral() {
    auto key = platform::X25519PrivateKey::generate();
    if (!key) std::abort();  // a working OpenSSL always generates keys
    return std::move(*key);
}
}  // namespace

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
      localName_(std::move(localName)) {}

void PeerLink::start(double handshakeTimeoutSeconds) {
    std::weak_ptr<PeerLink> weak = weak_from_this();
    channel_->setOnState([weak](const MessageChannel::State& s) {
        if (auto self = weak.lock()) self->handleState(s);
    });
    channel_->setOnMessage([weak](std::uint8_t type, Bytes payload) {
        if (auto self = weak.lock()) self->handleMessage(type, std::move(payload));
    });
    if (auto queue = channel_->queue()) {
        auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(handshakeTimeoutSeconds));
        timeout_ = queue->asyncAfter(delay, [weak] {
            if (auto self = weak.lock()) self->timedOut();
        });
    }
    channel_->start();
}

void PeerLink::handleState(const MessageChannel::State& state) {
    if (auto* waiting = std::get_if<MessageChannel::Waiting>(&state)) {
        platform::Log::net().info("connection waiting: {}", waiting->error.message());
    } else if (std::holds_alternative<MessageChannel::Ready>(state)) {
        auto hello = handshake_.makeHello(localName_, platform::SystemInfo::modelIdentifier(),
                                          platform::SystemInfo::osVersion());
        channel_->send(MessageType::hello, hello);
    } else if (auto* closed = std::get_if<MessageChannel::Closed>(&state)) {
        timeout_.cancel();
        if (didClose_) return;
        didClose_ = true;
        deliver(Closed{closed->error});
    }
}

void PeerLink::handleMessage(std::uint8_t typeByte, Bytes payload) {
    auto type = messageTypeFromRaw(typeByte);
    if (!type) {
        platform::Log::net().debug("ignoring unknown message type {}", typeByte);
        return;
    }
    switch (*type) {
        case MessageType::hello: {
            if (secrets_) return fault(WireError::invalid("duplicate hello"));
            auto processed = handshake_.processPeerHello(payload);
            if (!processed) return fault(processed.error());
            peer_ = std::move(processed->hello);
            secrets_ = std::move(processed->secrets);
            channel_->setCiphers(MessageCipher(secrets_->sendKey), MessageCipher(secrets_->receiveKey));
            auto proof = handshake_.sign(secrets_->transcript);
            if (!proof) return fault(proof.error());
            channel_->send(MessageType::auth, *proof);
            return;
        }
        case MessageType::auth: {
            if (!peer_ || !secrets_ || isAuthenticated_) return fault(WireError::invalid("unexpected auth"));
            if (!handshake_.verify(payload, secrets_->transcript, *peer_))
                return fault(WireError::authenticationFailed());
            isAuthenticated_ = true;
            timeout_.cancel();
            deliver(Authenticated{*peer_, secrets_->pairingCode});
            return;
        }
        default:
            if (!isAuthenticated_) return fault(WireError::invalid("message before authentication"));
            deliver(Message{*type, std::move(payload)});
    }
}

void PeerLink::fault(const LinkError& error) {
    platform::Log::net().error("protocol error: {}", describe(error));
    channel_->cancel();
}

void PeerLink::timedOut() {
    if (isAuthenticated_) return;
    platform::Log::net().error("handshake timed out");
    channel_->cancel();
}

void PeerLink::close(const std::optional<std::string>& reason) {
    if (reason && isAuthenticated_) {
        sendJSON(MessageType::bye, ByeMessage{*reason});
        channel_->drain(kByeDrainSeconds);
        return;
    }
    channel_->cancel();
}

void PeerLink::deliver(const Event& event) {
    if (onEvent_) onEvent_(event);
}

}  // namespace lumi::core
