#pragma once

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "platform/bytes.h"

namespace lumi::test {

inline std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A plain blocking TCP socket for playing a misbehaving peer byte by byte.
class RawSocket {
  public:
    RawSocket() = default;
    explicit RawSocket(int fd) : fd_(fd) {}
    RawSocket(RawSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    RawSocket& operator=(RawSocket&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~RawSocket() { close(); }

    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    // Ends the connection with a reset (RST) instead of an orderly end.
    void reset() {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }
    // True once every byte written has reached the peer's socket (none left unacknowledged here), within
    // `timeoutMs`.
    bool waitUntilDelivered(int timeoutMs = 5000) {
        for (int waited = 0; waited <= timeoutMs; ++waited) {
            int unacknowledged = 0;
            if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
            if (unacknowledged == 0) return true;
            ::usleep(1000);
        }
        return false;
    }

    void write(ByteView bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            auto n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("raw write failed");
            off += static_cast<std::size_t>(n);
        }
    }
    // Reads exactly n bytes, or fewer when the peer ends its stream or `timeoutMs` passes without data.
    Bytes read(std::size_t n, int timeoutMs = 5000) {
        Bytes out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            std::uint8_t buf[65536];
            auto want = std::min(sizeof buf, n - out.size());
            auto got = ::recv(fd_, buf, want, 0);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    // True when the peer ended its stream (or reset) within the timeout, after discarding any data.
    bool waitForEnd(int timeoutMs = 5000) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            std::uint8_t buf[65536];
            auto got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) return true;
        }
    }

  private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 with a system-chosen port.
class RawListener {
  public:
    RawListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("raw listen failed");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    RawSocket accept(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) throw std::runtime_error("nobody connected");
        return RawSocket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

inline Bytes frameOf(std::uint32_t length, ByteView body) {
    Bytes out(4 + body.size());
    out[0] = std::uint8_t(length >> 24);
    out[1] = std::uint8_t(length >> 16);
    out[2] = std::uint8_t(length >> 8);
    out[3] = std::uint8_t(length);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

}  // namespace lumi::test
