/*
 * Answers an authenticated peer from the trust store and records newly accepted ones. No step is
 * remembered between calls, so decide() belongs only after begin() returned codeShown. link.peer()
 * is dereferenced unchecked, so the peer's hello must have been processed first.
 */
#include "core/link/pairing_answer.h"

#include "core/wire/message_coding.h"
#include "platform/log/log.h"

namespace lumi::core {

namespace {
void store(PeerLink& link, TrustStore& trust) {
    const auto& peer = *link.peer();
    trust.trust(TrustedPeer{peer.deviceID, peer.name, peer.identityKey, TrustedPeer::now()});
}

// The order matters: the drain lets the queued refusal leave, while nothing can be sent after it.
void refuse(PeerLink& link) {
    link.sendJSON(MessageType::pairingResult, PairingResultMessage{false});
    link.closeWithoutBye(PairingAnswer::refusalDrainSeconds);
}
}  // namespace

PairingAnswer::Step PairingAnswer::begin(PeerLink& link, TrustStore& trust, Policy policy,
                                         const std::string& pairingCode) {
    const auto& peer = *link.peer();
    // Trust hangs on the identity key alone, so a known host with a new name still passes.
    if (trust.isTrusted(peer.identityKey)) {
        link.sendJSON(MessageType::pairingResult, PairingResultMessage{true});
        return Step::trusted;
    }
    if (policy == Policy::trustedOnly) {
        platform::Log::net().info("refusing untrusted host {} ({})", peer.name, peer.deviceID);
        refuse(link);
        return Step::refused;
    }
    link.sendJSON(MessageType::pairingRequired, PairingRequiredMessage{pairingCode});
    return Step::codeShown;
}

void PairingAnswer::decide(PeerLink& link, TrustStore& trust, bool accepted) {
    if (!accepted) {
        refuse(link);
        return;
    }
    store(link, trust);
    link.sendJSON(MessageType::pairingResult, PairingResultMessage{true});
}

bool PairingAnswer::hostReadsResult(PeerLink& link, TrustStore& trust, ByteView payload) {
    auto message = MessageCoding::decode<PairingResultMessage>(payload);
    // An undecodable answer counts as a refusal and stores nothing.
    if (!message || !message->accepted) return false;
    store(link, trust);
    return true;
}

}  // namespace lumi::core
