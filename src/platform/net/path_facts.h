#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumi::platform {

enum class InterfaceType { wiredEthernet, wifi, loopback, usb, cellular, other };

struct NetworkInterface {
    std::string name;
    InterfaceType type = InterfaceType::other;
    bool operator==(const NetworkInterface&) const = default;
};

// What a connection's current route runs over: the interface it uses first, then any others available.
struct PathFacts {
    std::vector<NetworkInterface> interfaces;
    bool uses(InterfaceType type) const {
        for (const auto& i : interfaces)
            if (i.type == type) return true;
        return false;
    }
    bool operator==(const PathFacts&) const = default;
};

// Classifies one interface from /sys/class/net/<name> (root overridable for tests): a `wireless` or
// `phy80211` entry → wifi; type 772 → loopback; a device on the USB bus → usb; type 1 → wiredEthernet.
InterfaceType classifyInterface(const std::string& name,
                                const std::filesystem::path& sysClassNet = "/sys/class/net");

// The interface that carries a local IP address (from getifaddrs), classified; nullopt when unknown.
std::optional<PathFacts> pathFactsForLocalAddress(const std::string& localAddress);

}  // namespace lumi::platform
