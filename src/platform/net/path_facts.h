#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumi::platform {

enum class InterfaceType { wiredEthernet, wifi, loopback, usb, other };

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

// The first interface of `type` that is up and has an address of `family` (AF_INET or AF_INET6): its name
// and that address, for a socket that must leave through it.
struct InterfaceAddress {
    std::string name;
    std::string address;  // numeric, with the scope for link-local IPv6
};
std::optional<InterfaceAddress> upInterfaceOfType(InterfaceType type, int family);

// The interface that carries a local IP address (from getifaddrs), classified; nullopt when unknown. A
// scoped IPv6 address ("fe80::1%eth0", "fe80::1%3") names its interface itself.
std::optional<PathFacts> pathFactsForLocalAddress(const std::string& localAddress);

}  // namespace lumi::platform
