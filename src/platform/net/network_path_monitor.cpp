/*
 * Watches the host's network by using rtnetlink messages purely as a wake-up and then reading the
 * addresses afresh. A dedicated thread polls the netlink socket and an eventfd, compares each new
 * normalised path with the last one and posts differences to the caller's queue. The monitor, its
 * thread and the queued updates share one State object, whose mutex guards the cancelled flag.
 * Starting first cancels an earlier run, so one monitor can be restarted.
 */
#include "platform/net/network_path_monitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/log/log.h"
#include "platform/queue/queue.h"
#include "platform/system/unique_fd.h"

namespace lumi::platform {

namespace {

// Compares the text with the range fe80::/10, whose addresses run from fe80 to febf: "fe80::1" and
// "FEBF::1" match, "fec0::1" does not.
bool linkLocal6(const std::string& address) {
    std::string lower = address;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower.rfind("fe8", 0) == 0 || lower.rfind("fe9", 0) == 0 || lower.rfind("fea", 0) == 0 ||
           lower.rfind("feb", 0) == 0;
}

class NetlinkPathMonitor final : public NetworkPathMonitor {
  public:
    // The thread must be joined before its std::thread member is destroyed, or the program
    // terminates.
    ~NetlinkPathMonitor() override { cancel(); }

    void start(std::shared_ptr<Queue> queue, Handler onUpdate) override {
        cancel();
        UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups =
            RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        // The socket joins its groups before the thread takes the first path, so a change in
        // between waits in the socket and is not missed. On failure nothing is started and no
        // update arrives.
        if (!socket || !wake ||
            ::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            Log::net().warn("network path monitor unavailable: {}", std::strerror(errno));
            return;
        }
        auto state = std::make_shared<State>();
        state->queue = std::move(queue);
        state->onUpdate = std::move(onUpdate);
        state_ = state;
        wake_ = std::move(wake);
        // The thread owns the netlink socket but only borrows the eventfd's number, which stays
        // valid because cancel() joins before it resets wake_.
        thread_ = std::thread(
            [state, socket = std::move(socket), wakeFd = wake_.get()] { run(state, socket.get(), wakeFd); });
    }

    // The order matters: the flag first silences updates still queued, then the eventfd write ends
    // the endless poll, and the descriptor is closed only after the join. Without a running
    // monitor this does nothing.
    void cancel() override {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
        }
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
            thread_.join();
        }
        wake_.reset();
        state_.reset();
    }

  private:
    struct State {
        std::shared_ptr<Queue> queue;
        Handler onUpdate;
        std::mutex mutex;
        bool cancelled = false;
    };

    static void deliver(const std::shared_ptr<State>& state, NetworkPath path) {
        // The task holds the state itself, so it can run after the monitor is gone and then finds
        // the flag set. The lock is released before the handler runs, so a handler that calls
        // cancel() doesn't block on it.
        state->queue->async([state, path = std::move(path)] {
            {
                std::lock_guard lock(state->mutex);
                if (state->cancelled) return;
            }
            state->onUpdate(path);
        });
    }

    static void run(const std::shared_ptr<State>& state, int socket, int wake) {
        NetworkPath last = currentNetworkPath();
        deliver(state, last);
        char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                Log::net().warn("network path monitor stopped: {}", std::strerror(errno));
                return;
            }
            // Checked before the socket, so a stream of kernel messages can't delay the stop.
            if (fds[1].revents) return;
            // Drain the burst a single change makes, then look once.
            while (::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
            // The messages' contents are not used, so one that was cut short or dropped does no
            // harm: the full list is read again.
            NetworkPath path = currentNetworkPath();
            if (path == last) continue;
            last = path;
            deliver(state, std::move(path));
        }
    }

    std::shared_ptr<State> state_;
    UniqueFd wake_;
    std::thread thread_;
};

}  // namespace

NetworkPath normalisedPath(const std::vector<PathInterface>& addresses) {
    NetworkPath path;
    for (const auto& a : addresses) {
        if (!a.up || a.loopback || a.address.empty() || linkLocal6(a.address)) continue;
        path.entries.push_back({a.interface, a.type, a.address});
    }
    std::sort(path.entries.begin(), path.entries.end());
    path.entries.erase(std::unique(path.entries.begin(), path.entries.end()), path.entries.end());
    return path;
}

NetworkPath currentNetworkPath() {
    ifaddrs* list = nullptr;
    // A failed listing gives an empty path, which reads as no network.
    if (::getifaddrs(&list) != 0) return {};
    std::vector<PathInterface> addresses;
    std::map<std::string, InterfaceType> types;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_name) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
        if (!::inet_ntop(family, raw, text, sizeof text)) continue;
        PathInterface entry;
        entry.interface = i->ifa_name;
        entry.address = text;
        entry.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        // Classifying reads sysfs, so it is done once per interface, however many addresses it
        // has. Loopback and down entries keep the default type, as normalisedPath() drops them
        // anyway.
        if (!entry.loopback && entry.up) {
            auto found = types.find(entry.interface);
            if (found == types.end())
                found = types.emplace(entry.interface, classifyInterface(entry.interface)).first;
            entry.type = found->second;
        }
        addresses.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return normalisedPath(addresses);
}

std::unique_ptr<NetworkPathMonitor> makeNetlinkPathMonitor() {
    return std::make_unique<NetlinkPathMonitor>();
}

}  // namespace lumi::platform
