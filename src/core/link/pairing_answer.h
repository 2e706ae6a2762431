#pragma once

#include <string>

#include "core/identity/trust_store.h"
#include "core/link/peer_link.h"
#include "platform/bytes.h"

namespace lumi::core {

// The pairing step after authentication, for both roles. The receiver answers every host: a trusted one
// at once, an unknown one by showing the code both sides derived and waiting for its user; the host stores
// a receiver that accepted it. Runs on the link's queue.
class PairingAnswer {
  public:
    // How long a refusal is given to reach the host before the connection goes.
    static constexpr double refusalDrainSeconds = 1.0;

    enum class Policy { askUser, trustedOnly };
    enum class Step {
        trusted,    // pairingResult accepted was sent
        codeShown,  // pairingRequired with the code was sent: the user's answer goes to decide()
        refused,    // pairingResult refused was sent and the link is ending (trustedOnly)
    };

    // Receiver: the first answer to an authenticated host.
    static Step begin(PeerLink& link, TrustStore& trust, Policy policy, const std::string& pairingCode);
    // Receiver: the user's answer to the code. Accepted stores the host and sends pairingResult accepted;
    // refused sends pairingResult refused and ends the link without bye once it has left.
    static void decide(PeerLink& link, TrustStore& trust, bool accepted);
    // Host: the receiver's pairingResult. An accepted answer stores the receiver; false when refused or
    // unreadable.
    static bool hostReadsResult(PeerLink& link, TrustStore& trust, ByteView payload);
};

}  // namespace lumi::core
