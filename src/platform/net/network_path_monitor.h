#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/path_facts.h"

namespace lumi::platform {

class Queue;

// The network as the host sees it: the interfaces that are up and carry an address, normalised so that
// the same network always gives the same value (sorted, loopback and IPv6 link-local left out).
struct NetworkPath {
    struct Entry {
        std::string interface;
        InterfaceType type = InterfaceType::other;
        std::string address;
        bool operator==(const Entry&) const = default;
        auto operator<=>(const Entry& o) const {
            if (auto c = interface <=> o.interface; c != 0) return c;
            return address <=> o.address;
        }
    };
    std::vector<Entry> entries;
    // Some interface other than loopback can reach the network.
    bool satisfied() const { return !entries.empty(); }
    bool operator==(const NetworkPath&) const = default;
};

// One address of an interface as the system lists it.
struct PathInterface {
    std::string interface;
    InterfaceType type = InterfaceType::other;
    std::string address;  // numeric; empty for an interface without one
    bool up = false;      // IFF_UP and IFF_RUNNING
    bool loopback = false;
};

NetworkPath normalisedPath(const std::vector<PathInterface>& addresses);
// The path now, from getifaddrs.
NetworkPath currentNetworkPath();

// Follows the network path. Updates are delivered on the given queue: the first path at start, then
// each new path that differs from the last one delivered (kernel messages that change nothing visible
// are absorbed here).
// Thread: start and cancel from one thread; the monitor reads the kernel on a thread of its own.
class NetworkPathMonitor {
  public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathMonitor() = default;
    virtual void start(std::shared_ptr<Queue> queue, Handler onUpdate) = 0;
    // No update is delivered once this has returned.
    virtual void cancel() = 0;
};

// The real monitor, over an rtnetlink socket (links, addresses and routes).
std::unique_ptr<NetworkPathMonitor> makeNetlinkPathMonitor();

}  // namespace lumi::platform
