#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "core/link/peer_link.h"

namespace lumi::core {

// Bounds the links still in their handshake on a listening side, so that a flood of connections that
// never authenticate cannot crowd a real peer out: past the limit, the oldest unauthenticated link is the
// one to drop. The owner calls leave() once a link authenticated or closed. On the owner's queue.
class HandshakeLimit {
  public:
    static constexpr std::size_t defaultLimit = 64;
    explicit HandshakeLimit(std::size_t limit = defaultLimit) : limit_(limit) {}

    // A new link enters its handshake; the oldest one beyond the limit comes back for the owner to close.
    [[nodiscard]] std::shared_ptr<PeerLink> admit(const std::shared_ptr<PeerLink>& link);
    void leave(const PeerLink* link);
    std::size_t size() const { return waiting_.size(); }

  private:
    std::size_t limit_;
    std::deque<std::weak_ptr<PeerLink>> waiting_;  // oldest first
};

}  // namespace lumi::core
