/*
 * Plays the daemon's side of the usbmuxd protocol on a Unix socket. An acceptor thread gives each
 * connection a worker, which reads length-prefixed property-list requests, records them and
 * answers from the public fields. A successful Connect ends the request framing on that connection
 * and hands it to the tunnel code. The constructor already listens, so clients can connect before
 * start(), but they are served only after it. stop() shuts the sockets down to wake the threads,
 * joins them and only then closes the descriptors; the object cannot be started again afterwards.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/plist/property_list.h"

namespace lumi::test {

// A usbmuxd stand-in on a Unix socket of its own. Listen gets a Result, then one Attached message per
// device, then `afterListen` raw bytes (to misbehave); while `listenRefusals` is above zero a Listen only
// gets Result 3 (and the count drops), the connection left open. Connect gets `connectReply` (nothing when
// none: a silent daemon); after a reply with Number 0 the socket becomes the tunnel: it sends `tunnelBytes`
// and closes when they are set, else it splices to 127.0.0.1:`tunnelPort`.
class FakeUsbmuxd {
  public:
    // One request as received: the four header words in wire order, then the payload. The body is
    // an empty dictionary when the payload does not parse as one.
    struct Request {
        std::uint32_t length, version, kind, tag;
        platform::PlistDict body;
    };

    // Workers read these settings without the mutex, and only listenRefusals is atomic. Set the
    // others before start(), or while no request that reads them can be in progress.
    std::vector<platform::PlistDict> attached;
    Bytes afterListen;
    std::atomic<int> listenRefusals{0};
    std::optional<platform::PlistDict> connectReply =
        platform::PlistDict{{"MessageType", {std::string("Result")}}, {"Number", {std::int64_t{0}}}};
    Bytes tunnelBytes;
    std::uint16_t tunnelPort = 0;

    // Builds the Attached message for one device. The id is only announced: Connect is answered
    // the same way whatever DeviceID it names.
    static platform::PlistDict device(std::int64_t id, std::string serial, std::string type = "USB") {
        return {{"MessageType", {std::string("Attached")}},
                {"DeviceID", {id}},
                {"Properties",
                 {platform::PlistDict{{"ConnectionType", {type}},
                                      {"SerialNumber", {serial}},
                                      {"ProductID", {std::int64_t{4779}}}}}}};
    }
    // The length word counts the 16 header bytes too, so a payload of 100 bytes is announced as
    // 116.
    static Bytes frame(const platform::PlistDict& dict) {
        Bytes payload = platform::PropertyList::toXml(dict);
        Bytes out = header(static_cast<std::uint32_t>(payload.size() + 16));
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    // Writes four 32-bit words, lowest byte first, in the order of Request's fields: length 300
    // goes out as 2c 01 00 00. The tag is always 0, so answers do not echo the tag of the request.
    static Bytes header(std::uint32_t length) {
        Bytes out;
        for (std::uint32_t v : {length, 1u, 8u, 0u})
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return out;
    }

    // Listens on "usbmuxd.sock" in `dir`.
    explicit FakeUsbmuxd(const std::filesystem::path& dir) : FakeUsbmuxd(SocketPath{dir / "usbmuxd.sock"}) {}
    // Listens on exactly this path (the stand-alone driver is told where).
    struct SocketPath {
        std::filesystem::path path;
    };
    explicit FakeUsbmuxd(const SocketPath& socket) : path_(socket.path.string()) {
        sockaddr_un address{};
        // The path must be shorter than sun_path so that its terminating zero fits.
        if (path_.empty() || path_.size() >= sizeof address.sun_path)
            throw std::runtime_error("fake usbmuxd: unusable socket path " + path_);
        // A socket file left by an earlier run would make bind fail.
        std::filesystem::remove(path_);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0) {
            ::close(fd_);
            // The destructor does not run for an object whose constructor throws, hence the close
            // just before.
            throw std::runtime_error("fake usbmuxd: cannot listen on " + path_);
        }
    }
    ~FakeUsbmuxd() { stop(); }

    const std::string& path() const { return path_; }
    void start() {
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    void stop() {
        // The exchange lets only the first call through, so the destructor after an explicit
        // stop() does not join or close anything twice.
        if (stopping_.exchange(true)) return;
        ::shutdown(fd_, SHUT_RDWR);
        {
            // Shutting down makes blocked recv calls return, which ends the workers. The
            // descriptors stay open until the joins are done, so their numbers cannot be reused
            // under a running worker. The lock must be released before joining, because workers
            // take it to record requests.
            std::lock_guard lock(mutex_);
            for (int c : clients_) ::shutdown(c, SHUT_RDWR);
        }
        // The acceptor goes first because it adds to workers_ and clients_; after that both lists
        // are stable and need no lock.
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : workers_) t.join();
        for (int c : clients_) ::close(c);
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Bytes> rawRequests() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }
    // Ends every open daemon connection, as a restarting daemon does.
    void dropClients() {
        // Only shuts the sockets down, tunnels included; stop() still closes the descriptors. New
        // connections are accepted as before.
        std::lock_guard lock(mutex_);
        for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    }

  private:
    // Gives false on end-of-file or an error, even partway through. A length of 0 succeeds at
    // once, as for a request with no payload.
    static bool readExact(int fd, std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            auto got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static void writeAll(int fd, ByteView bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would kill the test process.
            auto n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    static std::uint32_t le32(const std::uint8_t* p) {
        // The top byte is widened to unsigned first, since a value of 128 or more shifted by 24
        // does not fit an int.
        return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
    }

    void acceptLoop() {
        while (!stopping_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::lock_guard lock(mutex_);
            clients_.push_back(c);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }

    void serve(int c) {
        for (;;) {
            std::uint8_t h[16];
            if (!readExact(c, h, 16)) return;
            Request request{le32(h), le32(h + 4), le32(h + 8), le32(h + 12), {}};
            // Checked before the subtraction below: a length of 10 would wrap to nearly 4 GiB. The
            // upper bound limits what one header can make this allocate.
            if (request.length < 16 || request.length > 1'048'575) return;
            Bytes payload(request.length - 16);
            if (!readExact(c, payload.data(), payload.size())) return;
            request.body = platform::PropertyList::dictFrom(payload).value_or(platform::PlistDict{});
            {
                // Recorded before any answer goes out, so a test that has the reply also finds the
                // request in both lists.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                Bytes raw(h, h + 16);
                raw.insert(raw.end(), payload.begin(), payload.end());
                raw_.push_back(std::move(raw));
            }
            auto type = request.body.find("MessageType");
            // A missing or non-text MessageType becomes an empty kind, which matches neither
            // branch: the request is recorded but not answered.
            const std::string kind =
                type != request.body.end() && type->second.string() ? *type->second.string() : "";
            if (kind == "Listen") {
                if (listenRefusals > 0) {
                    --listenRefusals;
                    writeAll(
                        c, frame({{"MessageType", {std::string("Result")}}, {"Number", {std::int64_t{3}}}}));
                    continue;
                }
                writeAll(c, frame({{"MessageType", {std::string("Result")}}, {"Number", {std::int64_t{0}}}}));
                for (const auto& d : attached) writeAll(c, frame(d));
                writeAll(c, afterListen);
            } else if (kind == "Connect") {
                // Read once, before answering: the test may set the next case's reply as soon as it has
                // this answer.
                const auto reply = connectReply;
                const Bytes bytes = tunnelBytes;
                const std::uint16_t port = tunnelPort;
                if (!reply) continue;  // silent
                writeAll(c, frame(*reply));
                auto number = reply->find("Number");
                // A refusal leaves the connection in request mode, so the client may send another
                // request on it.
                if (number == reply->end() || !number->second.integer() || *number->second.integer() != 0)
                    continue;
                tunnel(c, bytes, port);
                return;
            }
        }
    }

    void tunnel(int c, const Bytes& bytes, std::uint16_t port) {
        // With neither bytes nor a port, nothing is written and the client just sees the end of
        // the stream.
        if (!bytes.empty() || port == 0) {
            writeAll(c, bytes);
            ::shutdown(c, SHUT_WR);
            // Discards what the client sends until it closes or its socket is shut down by
            // dropClients() or stop().
            std::uint8_t sink[256];
            while (::recv(c, sink, sizeof sink, 0) > 0) {
            }
            return;
        }
        int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(t, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(t);
            return;
        }
        pollfd fds[2] = {{c, POLLIN, 0}, {t, POLLIN, 0}};
        std::uint8_t buffer[65536];
        // The 200 ms timeout lets an idle tunnel notice stopping_.
        while (!stopping_ && ::poll(fds, 2, 200) >= 0) {
            for (int i = 0; i < 2; ++i) {
                // A hang-up can be reported without POLLIN, so it also leads to recv, which then
                // tells that the side has ended.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                auto n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(t);
                    return;
                }
                // Index 1 - i is the opposite side: bytes from the client (0) go to the TCP socket
                // (1) and the reverse.
                writeAll(fds[1 - i].fd, ByteView(buffer, static_cast<std::size_t>(n)));
            }
        }
        ::close(t);
    }

    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Guards the four lists below while the threads run.
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> clients_;
    std::vector<Request> requests_;
    std::vector<Bytes> raw_;
};

}  // namespace lumi::test
