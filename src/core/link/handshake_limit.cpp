/*
 * Holds waiting links weakly in arrival order and, past the limit, hands the oldest back to the
 * caller.
 */
#include "core/link/handshake_limit.h"

#include <algorithm>

namespace lumi::core {

std::shared_ptr<PeerLink> HandshakeLimit::admit(const std::shared_ptr<PeerLink>& link) {
    // Destroyed links go first, so they neither fill the limit nor get picked as oldest.
    std::erase_if(waiting_, [](const auto& w) { return w.expired(); });
    waiting_.push_back(link);
    if (waiting_.size() <= limit_) return nullptr;
    auto oldest = waiting_.front().lock();
    waiting_.pop_front();
    return oldest;
}

void HandshakeLimit::leave(const PeerLink* link) {
    std::erase_if(waiting_, [link](const auto& w) {
        auto l = w.lock();
        return !l || l.get() == link;
    });
}

}  // namespace lumi::core
