#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/queue/clock.h"
#include "platform/system/unique_fd.h"

namespace lumi::bench {

// A TCP relay that behaves like a narrow link: each direction is one bottleneck of `bitsPerSecond` with a
// queue of at most `queueBytes` in front of it (when full, the relay stops reading, so the sender's own
// socket fills up as it would behind a router), and every byte arrives `delayNanos` after it left the
// bottleneck. Where the kernel's netem is not available this gives a benchmark its shaped link without
// privileges. Thread: its own; construction and destruction on any one thread.
class ShapedRelay {
  public:
    ShapedRelay(const std::string& address, std::uint16_t targetPort, double bitsPerSecond,
                std::uint64_t delayNanos, std::size_t queueBytes)
        : target_(targetPort), nanosPerByte_(8e9 / bitsPerSecond), delay_(delayNanos), limit_(queueBytes) {
        address_ = sockaddr_in{};
        address_.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.c_str(), &address_.sin_addr) != 1)
            throw std::runtime_error("relay: not an IPv4 address: " + address);
        listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in bound = address_;
        bound.sin_port = 0;
        if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
            ::listen(listener_.get(), 16) != 0)
            throw std::runtime_error("relay: cannot listen");
        socklen_t length = sizeof bound;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~ShapedRelay() {
        stopping_ = true;
        thread_.join();
    }
    ShapedRelay(const ShapedRelay&) = delete;
    ShapedRelay& operator=(const ShapedRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // Resets every relayed connection, as a link that dies would (both ends see the connection fail);
    // new connections are relayed as before. Any thread.
    void cutAll() { cut_ = true; }

  private:
    struct Chunk {
        Bytes bytes;
        std::size_t offset = 0;
        std::uint64_t deliverAt = 0;
    };
    // One direction: bytes read from `from` wait their turn at the bottleneck, then the delay.
    struct Pipe {
        int from = -1, to = -1;
        std::deque<Chunk> queue;
        std::size_t queued = 0;
        std::uint64_t linkFreeAt = 0;
        bool ended = false;  // `from` reached its end
        bool shut = false;   // and that end was passed on
    };
    struct Pair {
        platform::UniqueFd a, b;
        Pipe up, down;
        bool dead = false;
    };

    void accept() {
        for (;;) {
            platform::UniqueFd client(
                ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client) return;
            platform::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in target = address_;
            target.sin_port = htons(target_);
            if (::connect(server.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) continue;
            ::fcntl(server.get(), F_SETFL, ::fcntl(server.get(), F_GETFL) | O_NONBLOCK);
            const int one = 1;
            ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto pair = std::make_unique<Pair>();
            pair->up.from = pair->down.to = client.get();
            pair->up.to = pair->down.from = server.get();
            pair->a = std::move(client);
            pair->b = std::move(server);
            pairs_.push_back(std::move(pair));
        }
    }

    // Reads what the queue has room for; false when the connection failed.
    bool fill(Pipe& p, std::uint64_t now) {
        while (!p.ended && p.queued < limit_) {
            Bytes buffer(std::min<std::size_t>(4096, limit_ - p.queued));
            const auto n = ::recv(p.from, buffer.data(), buffer.size(), 0);
            if (n == 0) {
                p.ended = true;
                break;
            }
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            buffer.resize(static_cast<std::size_t>(n));
            const auto serialise = static_cast<std::uint64_t>(nanosPerByte_ * static_cast<double>(n));
            p.linkFreeAt = std::max(p.linkFreeAt, now) + serialise;
            p.queued += buffer.size();
            p.queue.push_back({std::move(buffer), 0, p.linkFreeAt + delay_});
        }
        return true;
    }

    // Writes what is due; false when the connection failed.
    bool drain(Pipe& p, std::uint64_t now) {
        while (!p.queue.empty() && p.queue.front().deliverAt <= now) {
            auto& c = p.queue.front();
            const auto n = ::send(p.to, c.bytes.data() + c.offset, c.bytes.size() - c.offset, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            c.offset += static_cast<std::size_t>(n);
            if (c.offset < c.bytes.size()) return true;
            p.queued -= c.bytes.size();
            p.queue.pop_front();
        }
        if (p.ended && p.queue.empty() && !p.shut) {
            ::shutdown(p.to, SHUT_WR);
            p.shut = true;
        }
        return true;
    }

    void loop() {
        while (!stopping_) {
            std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
            std::uint64_t now = platform::monotonicNanos();
            std::uint64_t next = now + 50'000'000;
            for (auto& pair : pairs_) {
                for (Pipe* p : {&pair->up, &pair->down}) {
                    short events = 0;
                    if (!p->ended && p->queued < limit_) events |= POLLIN;
                    fds.push_back({p->from, events, 0});
                    if (!p->queue.empty()) next = std::min(next, p->queue.front().deliverAt);
                }
            }
            const auto waitMs = next > now ? static_cast<int>((next - now + 999'999) / 1'000'000) : 0;
            ::poll(fds.data(), fds.size(), waitMs);
            if (fds[0].revents & POLLIN) accept();
            if (cut_.exchange(false)) {
                const linger reset{1, 0};  // close with a reset, not an orderly end
                for (auto& pair : pairs_) {
                    ::setsockopt(pair->a.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    ::setsockopt(pair->b.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
                pairs_.clear();
            }
            now = platform::monotonicNanos();
            for (auto& pair : pairs_) {
                bool ok = fill(pair->up, now) && fill(pair->down, now) && drain(pair->up, now) &&
                          drain(pair->down, now);
                if (!ok || (pair->up.shut && pair->down.shut)) pair->dead = true;
            }
            std::erase_if(pairs_, [](const auto& pair) { return pair->dead; });
        }
    }

    sockaddr_in address_{};
    const std::uint16_t target_;
    const double nanosPerByte_;
    const std::uint64_t delay_;
    const std::size_t limit_;
    platform::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cut_{false};
    std::vector<std::unique_ptr<Pair>> pairs_;  // relay thread only
    std::thread thread_;
};

}  // namespace lumi::bench
