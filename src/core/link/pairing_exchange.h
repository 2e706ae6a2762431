#pragma once

#include <string>

#include "core/identity/trust_store.h"
#include "core/link/peer_link.h"
#include "platform/bytes.h"

namespace lumi::core {

// The pairing step after authentication, one per link, the same type for both roles. Its legal
// transitions:
//
//   authenticated → trusted    receiver: the host is in its trust store (pairingResult accepted at once);
//                              host: an accepted answer came without a code shown first
//   authenticated → codeShown  receiver: an unknown host, asked the user (pairingRequired with the code);
//                              host: pairingRequired came, the code its own handshake derived is shown
//   authenticated → refused    receiver: an unknown host while it takes trusted hosts only;
//                              host: a refusal (or an answer it cannot read) came
//   codeShown → accepted       receiver: the user accepted; host: the accepted answer came
//   codeShown → refused        receiver: the user refused; host: the refusal came
//
// Accepted and trusted store the peer (the host refreshes a known receiver too). A receiver's refusal
// ends the link without bye once the answer has left; the host's owner ends its own side. Any other input
// leaves the state as it is and sends nothing. Runs on the link's queue.
class PairingExchange {
  public:
    // How long a refusal is given to reach the host before the connection goes.
    static constexpr double refusalDrainSeconds = 1.0;

    enum class State { authenticated, trusted, codeShown, accepted, refused };
    enum class Policy { askUser, trustedOnly };

    State state() const { return state_; }
    // Trusted or accepted: the peer may go on past pairing.
    bool isPaired() const { return state_ == State::trusted || state_ == State::accepted; }

    // Receiver: the first answer to an authenticated host.
    State begin(PeerLink& link, TrustStore& trust, Policy policy, const std::string& pairingCode);
    // Receiver: the user's answer to the code shown.
    State decide(PeerLink& link, TrustStore& trust, bool accepted);
    // Host: a pairingRequired or pairingResult from the receiver (other types are not part of pairing).
    // `ownCode` is the code this side's handshake derived.
    State hostReads(PeerLink& link, TrustStore& trust, MessageType type, ByteView payload,
                    const std::string& ownCode);

  private:
    State state_ = State::authenticated;
};

}  // namespace lumi::core
