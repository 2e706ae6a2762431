#include "core/link/pairing_exchange.h"

#include "core/wire/message_coding.h"
#include "platform/log/log.h"

namespace lumi::core {

namespace {
void store(PeerLink& link, TrustStore& trust) {
    const auto& peer = *link.peer();
    trust.trust(TrustedPeer{peer.deviceID, peer.name, peer.identityKey, TrustedPeer::now()});
}
}  // namespace

PairingExchange::State PairingExchange::begin(PeerLink& link, TrustStore& trust, Policy policy,
                                              const std::string& pairingCode) {
    if (state_ != State::authenticated || !link.peer()) return state_;
    const auto& peer = *link.peer();
    if (trust.isTrusted(peer.identityKey)) {
        link.sendJSON(MessageType::pairingResult, PairingResultMessage{true});
        return state_ = State::trusted;
    }
    if (policy == Policy::trustedOnly) {
        platform::Log::net().info("refusing untrusted host {} ({})", peer.name, peer.deviceID);
        link.sendJSON(MessageType::pairingResult, PairingResultMessage{false});
        link.closeWithoutBye(refusalDrainSeconds);
        return state_ = State::refused;
    }
    link.sendJSON(MessageType::pairingRequired, PairingRequiredMessage{pairingCode});
    return state_ = State::codeShown;
}

PairingExchange::State PairingExchange::decide(PeerLink& link, TrustStore& trust, bool accepted) {
    if (state_ != State::codeShown || !link.peer()) return state_;
    if (!accepted) {
        // The refusal must reach the host: the write side closes after it and the connection goes a
        // moment later (sooner when the host closes), instead of a cancel that could drop it unsent.
        link.sendJSON(MessageType::pairingResult, PairingResultMessage{false});
        link.closeWithoutBye(refusalDrainSeconds);
        return state_ = State::refused;
    }
    store(link, trust);
    link.sendJSON(MessageType::pairingResult, PairingResultMessage{true});
    return state_ = State::accepted;
}

PairingExchange::State PairingExchange::hostReads(PeerLink& link, TrustStore& trust, MessageType type,
                                                  ByteView payload, const std::string& ownCode) {
    if ((state_ != State::authenticated && state_ != State::codeShown) || !link.peer()) return state_;
    if (type == MessageType::pairingRequired) {
        auto message = MessageCoding::decode<PairingRequiredMessage>(payload);
        if (!message || state_ != State::authenticated) return state_;
        // This side shows the code its own handshake derived, never the one the receiver sent.
        if (message->code != ownCode)
            // The codes themselves stay out of the log: they are what a person compares to allow a peer.
            platform::Log::net().warn("the receiver shows another code than the one this side derived");
        return state_ = State::codeShown;
    }
    if (type != MessageType::pairingResult) return state_;
    auto message = MessageCoding::decode<PairingResultMessage>(payload);
    if (!message || !message->accepted) return state_ = State::refused;
    store(link, trust);
    return state_ = state_ == State::codeShown ? State::accepted : State::trusted;
}

}  // namespace lumi::core
