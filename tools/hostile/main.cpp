// lumitravex-hostile: a misbehaving peer for end-to-end tests of a listening lumitravex-peer. Each mode
// prints one result line and exits 0 when it could do what it was asked (the listener's reaction is for
// the calling script to judge).
//   deep PORT N            authenticate as a host, send a cursor body of N nested brackets, then a ping
//                          {"t":42}; prints "sent deep=<N>" once both left
//   churn PORT N           N connections opened and closed at once; prints "churned <N>"
//   announce PORT N SIZE S N connections that each announce a SIZE-byte body before any hello and send
//                          nothing more, held until the listener has ended them all or S seconds pass
//                          with none ended; prints "announce <N> closed=<n>" with the number it ended
//   silent PORT N S        N connections that send nothing, held for S seconds; prints "silent <N>
//   closed=<n>"
//   hello PORT N           N connections one after the other, each sending a host's hello and closing at
//                          once; prints "hello <N> sent=<n>" (connections that took the hello)
//   pings PORT S           authenticate as a host, wait a second (the receiver pairs it), then send pings
//                          for S seconds without reading anything; prints "pings sent=<n> ended=<yes|no>"
//                          (ended: the listener ended the link before the time was up)
//   partial PORT N S       N connections that each send the first bytes of a host's hello
//                          (00 00 01 2c 01 {"deviceID":") and nothing more, held until the listener has
//                          ended them all or S seconds pass; prints "partial <N> closed=<n> last=<t>"
//                          (t: seconds from the first connection to the last one ended)
//   trickle PORT N S       N connections that each send a host's whole hello one byte a second, held as
//                          for partial; prints "trickle <N> closed=<n> last=<t>"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/link/message_cipher.h"
#include "core/link/secure_handshake.h"
#include "core/wire/message_coding.h"
#include "platform/system/unique_fd.h"

using namespace lumi;
using namespace lumi::core;
using platform::UniqueFd;

namespace {

UniqueFd connectTo(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

bool writeAll(int fd, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Bytes header(std::uint32_t length) {
    return {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
            std::uint8_t(length)};
}

// One authenticated host link over a blocking socket.
class RawHost {
  public:
    bool open(std::uint16_t port) {
        fd_ = connectTo(port);
        if (!fd_) return false;
        Bytes hello = handshake_.makeHello("Hostile", "Linux", "6.1.0");
        if (!sendFrame(rawValue(MessageType::hello), hello)) return false;
        auto peerHello = readFrame();
        if (!peerHello || peerHello->empty() || (*peerHello)[0] != rawValue(MessageType::hello)) return false;
        auto processed = handshake_.processPeerHello(ByteView(*peerHello).subspan(1));
        if (!processed) return false;
        send_.emplace(processed->secrets.sendKey);
        receive_.emplace(processed->secrets.receiveKey);
        auto proof = handshake_.sign(processed->secrets.transcript);
        if (!proof || !sendFrame(rawValue(MessageType::auth), *proof)) return false;
        auto peerAuth = readFrame();  // opened; its check is the listener's business here
        return peerAuth.has_value();
    }

    bool sendFrame(std::uint8_t type, ByteView payload) {
        Bytes body{type};
        body.insert(body.end(), payload.begin(), payload.end());
        if (send_) {
            auto sealed = send_->seal(body);
            if (!sealed) return false;
            body = std::move(*sealed);
        }
        Bytes frame = header(static_cast<std::uint32_t>(body.size()));
        frame.insert(frame.end(), body.begin(), body.end());
        return writeAll(fd_.get(), frame);
    }

    std::optional<Bytes> readFrame() {
        std::uint8_t h[4];
        if (!readAll(fd_.get(), h, 4)) return std::nullopt;
        const std::uint32_t length =
            std::uint32_t(h[0]) << 24 | std::uint32_t(h[1]) << 16 | std::uint32_t(h[2]) << 8 | h[3];
        if (length > (1u << 20)) return std::nullopt;
        Bytes body(length);
        if (!readAll(fd_.get(), body.data(), length)) return std::nullopt;
        if (!receive_) return body;
        auto opened = receive_->open(body);
        if (!opened) return std::nullopt;
        return std::move(*opened);
    }

  private:
    UniqueFd fd_;
    SecureHandshake handshake_{DeviceRole::host, DeviceIdentity::makeEphemeral(),
                               platform::X25519PrivateKey::generate().value()};
    std::optional<MessageCipher> send_;
    std::optional<MessageCipher> receive_;
};

// How the listener ended the connections it was given: how many, and when the last one went (seconds from
// `since`).
struct Ends {
    int count = 0;
    double lastSeconds = 0;
};

// Counts the connections the listener ends within `seconds`; with `quiet`, the wait is instead for
// `seconds` without any connection ending, so a slow machine still gets to count every one. `everySecond`,
// when given, runs once a second (the n-th second as `second`) for each connection still open; false from it
// counts that one as ended (the listener has closed it under a write).
Ends endedWithin(std::vector<UniqueFd>& fds, double seconds, bool quiet,
                 std::chrono::steady_clock::time_point since,
                 const std::function<bool(int fd, std::size_t second)>& everySecond = {}) {
    std::vector<bool> ended(fds.size(), false);
    Ends ends;
    auto end = [&](std::size_t i) {
        ended[i] = true;
        ++ends.count;
        ends.lastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
    const auto window = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    auto deadline = std::chrono::steady_clock::now() + window;
    auto nextSecond = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::size_t second = 0;
    while (std::chrono::steady_clock::now() < deadline && ends.count < static_cast<int>(fds.size())) {
        if (everySecond && std::chrono::steady_clock::now() >= nextSecond) {
            nextSecond += std::chrono::seconds(1);
            ++second;
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (!ended[i] && fds[i] && !everySecond(fds[i].get(), second)) end(i);
        }
        std::vector<pollfd> polls;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (ended[i] || !fds[i]) continue;
            polls.push_back({fds[i].get(), POLLIN, 0});
            which.push_back(i);
        }
        if (polls.empty()) break;
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (std::size_t k = 0; k < polls.size(); ++k) {
            if (!polls[k].revents) continue;
            // Whatever the listener sent first (its hello) is read away until the end or nothing is left.
            static char sink[64 * 1024];
            ssize_t n;
            while ((n = ::recv(polls[k].fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                end(which[k]);
                if (quiet) deadline = std::chrono::steady_clock::now() + window;
            }
        }
    }
    return ends;
}

// A host's hello as it travels: the length, the type byte, the JSON.
Bytes helloFrame() {
    SecureHandshake handshake{DeviceRole::host, DeviceIdentity::makeEphemeral(),
                              platform::X25519PrivateKey::generate().value()};
    Bytes body{rawValue(MessageType::hello)};
    const Bytes hello = handshake.makeHello("Hostile", "Linux", "6.1.0");
    body.insert(body.end(), hello.begin(), hello.end());
    Bytes frame = header(static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

const char* kUsage =
    "usage: lumitravex-hostile deep PORT N | churn PORT N | announce PORT N SIZE S | silent PORT N S | "
    "hello PORT N | pings PORT S | partial PORT N S | trickle PORT N S\n";

int usage(const std::string& reason) {
    std::fprintf(stderr, "lumitravex-hostile: %s\n%s", reason.c_str(), kUsage);
    return 2;
}

// A whole decimal number in [low, high], nothing else.
template <typename T>
std::optional<T> number(const char* text, T low, T high) {
    T value{};
    const char* end = text + std::strlen(text);
    auto [stop, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<double> seconds(const char* text) {
    const auto value = number<double>(text, 0, 3600);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc >= 2 && argv[1][0] == '-') return usage(std::string("unknown option ") + argv[1]);
    if (argc < 4) return usage("a mode, a port and a count are needed");
    const std::string mode = argv[1];
    const int wanted = mode == "deep" || mode == "churn" || mode == "hello" || mode == "pings" ? 4
                       : mode == "announce"                                                    ? 6
                       : mode == "silent" || mode == "partial" || mode == "trickle"            ? 5
                                                                                               : 0;
    if (!wanted) return usage("unknown mode " + mode);
    if (argc != wanted) return usage(mode + " takes " + std::to_string(wanted - 2) + " values");
    const auto port = number<std::uint16_t>(argv[2], 1, 65535);
    if (!port) return usage(std::string("the port is from 1 to 65535: ") + argv[2]);
    const auto n = number<long>(argv[3], 1, 1'000'000);
    if (!n) return usage(std::string("the count is from 1 to 1000000: ") + argv[3]);
    raiseDescriptorLimit();
    if (mode == "deep") {
        RawHost host;
        if (!host.open(*port)) {
            std::fprintf(stderr, "hostile: could not authenticate\n");
            return 1;
        }
        std::string body(static_cast<std::size_t>(*n), '[');
        body.append(static_cast<std::size_t>(*n), ']');
        if (!host.sendFrame(rawValue(MessageType::cursor), asBytes(body)) ||
            !host.sendFrame(rawValue(MessageType::ping), asBytes("{\"t\":42}")))
            return 1;
        std::printf("sent deep=%ld\n", *n);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return 0;
    }
    if (mode == "hello") {
        const Bytes frame = helloFrame();
        long sent = 0;
        for (long i = 0; i < *n; ++i) {
            auto fd = connectTo(*port);
            if (fd && writeAll(fd.get(), frame)) ++sent;
        }
        std::printf("hello %ld sent=%ld\n", *n, sent);
        return 0;
    }
    if (mode == "pings") {
        RawHost host;
        if (!host.open(*port)) {
            std::fprintf(stderr, "hostile: could not authenticate\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(double(*n));
        long sent = 0;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 100 && !ended; ++i) {
                const std::string ping = "{\"t\":" + std::to_string(sent) + "}";
                if (host.sendFrame(rawValue(MessageType::ping), asBytes(ping)))
                    ++sent;
                else
                    ended = true;
            }
        }
        std::printf("pings sent=%ld ended=%s\n", sent, ended ? "yes" : "no");
        return 0;
    }
    if (mode == "churn") {
        long made = 0;
        for (long i = 0; i < *n; ++i)
            if (connectTo(*port)) ++made;
        std::printf("churned %ld\n", made);
        return made == *n ? 0 : 1;
    }
    if (mode == "partial" || mode == "trickle") {
        const auto hold = seconds(argv[4]);
        if (!hold) return usage(std::string("the time is from 0 to 3600 seconds: ") + argv[4]);
        const bool trickle = mode == "trickle";
        // A hello announced as 300 bytes that stops inside its first field.
        const std::string partial = std::string("\x00\x00\x01\x2c\x01", 5) + "{\"deviceID\":\"";
        const Bytes whole = helloFrame();
        const auto since = std::chrono::steady_clock::now();
        std::vector<UniqueFd> fds;
        for (long i = 0; i < *n; ++i) {
            auto fd = connectTo(*port);
            if (fd && trickle)
                writeAll(fd.get(), ByteView(whole).first(1));
            else if (fd)
                writeAll(fd.get(), asBytes(partial));
            fds.push_back(std::move(fd));
        }
        std::function<bool(int, std::size_t)> nextByte;
        if (trickle) {
            nextByte = [&whole](int fd, std::size_t second) {
                if (second >= whole.size()) return true;
                return ::send(fd, whole.data() + second, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
            };
        }
        const auto ends = endedWithin(fds, *hold, false, since, nextByte);
        std::printf("%s %ld closed=%d last=%.1f\n", mode.c_str(), *n, ends.count, ends.lastSeconds);
        return 0;
    }
    const bool announce = mode == "announce";
    std::uint32_t size = 0;
    if (announce) {
        const auto s = number<std::uint32_t>(argv[4], 0, UINT32_MAX);
        if (!s) return usage(std::string("the size is a byte count from 0 to 4294967295: ") + argv[4]);
        size = *s;
    }
    const auto hold = seconds(argv[announce ? 5 : 4]);
    if (!hold) return usage(std::string("the time is from 0 to 3600 seconds: ") + argv[announce ? 5 : 4]);
    std::vector<UniqueFd> fds;
    for (long i = 0; i < *n; ++i) {
        auto fd = connectTo(*port);
        if (fd && announce) writeAll(fd.get(), header(size));
        fds.push_back(std::move(fd));
    }
    const int closed = endedWithin(fds, *hold, announce, std::chrono::steady_clock::now()).count;
    std::printf("%s %ld closed=%d\n", mode.c_str(), *n, closed);
    return 0;
}
