#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "core/link/peer_link.h"

namespace lumi::core {

// Bounds the links still in their handshake on a listening side, so that a flood of connections that
// never authenticate cannot crowd a real peer out. Past the limit one waiting link is dropped: one of those
// that came least far (HandshakeProgress: nothing heard, then part of a hello, then a hello answered), the
// oldest of them. A link whose hello was answered is one message from done; connections that stop at (or
// before) their hello cost an attacker nothing and must not push it out. When a link can tell that it still
// awaits its first turn (awaitingTurn(): accepted, its first input not handled yet), it is never the one
// chosen while another could go: it may be a real peer queued behind the flood, and an owner that paces its
// listener to such links keeps them fewer than the limit. The owner calls leave() once a link authenticated
// or closed. On the owner's queue.
// `Link` is whatever the owner holds for one connection in its handshake (a PeerLink, a receiver session),
// with handshakeProgress() (and awaitingTurn() when it has one) readable on that queue.
template <class Link>
class BasicHandshakeLimit {
  public:
    static constexpr std::size_t defaultLimit = 64;
    explicit BasicHandshakeLimit(std::size_t limit = defaultLimit) : limit_(limit) {}

    // A new link enters its handshake; the one chosen beyond the limit comes back for the owner to close.
    // The newcomer is never chosen while another link could go: it has not had its chance yet.
    [[nodiscard]] std::shared_ptr<Link> admit(const std::shared_ptr<Link>& link) {
        std::erase_if(waiting_, [](const auto& w) { return w.expired(); });
        waiting_.push_back(link);
        if (waiting_.size() <= limit_) return nullptr;
        const auto newcomer = waiting_.end() - 1;
        auto chosen = newcomer;
        std::optional<HandshakeProgress> least;
        for (auto it = waiting_.begin(); it != newcomer; ++it) {
            auto l = it->lock();
            if (!l || awaitsTurn(*l)) continue;
            const auto progress = l->handshakeProgress();
            if (!least || progress < *least) {
                least = progress;
                chosen = it;
            }
        }
        if (chosen == newcomer)
            chosen = waiting_.begin();  // every one awaits its turn: the owner's pacing failed
        auto dropped = chosen->lock();
        waiting_.erase(chosen);
        return dropped;
    }
    void leave(const Link* link) {
        std::erase_if(waiting_, [link](const auto& w) {
            auto l = w.lock();
            return !l || l.get() == link;
        });
    }
    std::size_t size() const { return waiting_.size(); }

  private:
    static bool awaitsTurn(const Link& link) {
        if constexpr (requires { link.awaitingTurn(); })
            return link.awaitingTurn();
        else
            return false;
    }

    std::size_t limit_;
    std::deque<std::weak_ptr<Link>> waiting_;  // oldest first
};

using HandshakeLimit = BasicHandshakeLimit<PeerLink>;

}  // namespace lumi::core
