/*
 * Maps between network interfaces, their kind and their addresses. The kind comes from sysfs; the
 * addresses come from a fresh getifaddrs list on each lookup, freed through a smart pointer. One
 * lookup goes from a kind to a usable address, the other from a local address back to its
 * interface, and both classify through the same function. The scoped form that the first produces
 * for link-local IPv6 is one the second accepts.
 */
#include "platform/net/path_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace lumi::platform {

namespace fs = std::filesystem;

// The order of the tests decides: Wi-Fi cards and ipheth links also report the Ethernet type, so
// both are tested before it. An interface without a driver link, such as a bridge, is judged by
// its type number alone.
InterfaceType classifyInterface(const std::string& name, const fs::path& sysClassNet) {
    // The name becomes a path component, so one that could lead out of the sysfs directory is
    // turned away.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return InterfaceType::other;
    const fs::path dir = sysClassNet / name;
    std::error_code ec;
    if (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec)) return InterfaceType::wifi;
    // Stays at a value that matches no type if the file can't be opened.
    int type = -1;
    std::ifstream(dir / "type") >> type;
    if (type == ARPHRD_LOOPBACK) return InterfaceType::loopback;
    // Only a tablet's own USB networking (Apple's ipheth driver) is the usb link; a USB Ethernet dongle is
    // wired Ethernet and a USB Wi-Fi stick is Wi-Fi, like any other card of their kind.
    auto driver = fs::read_symlink(dir / "device" / "driver", ec);
    if (!ec && driver.filename() == "ipheth") return InterfaceType::usb;
    if (type == ARPHRD_ETHER) return InterfaceType::wiredEthernet;
    return InterfaceType::other;
}

namespace {
struct IfaddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfaddrsPtr = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

IfaddrsPtr interfaceList() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    return IfaddrsPtr(list);
}
}  // namespace

std::optional<InterfaceAddress> upInterfaceOfType(InterfaceType type, int family) {
    auto list = interfaceList();
    for (ifaddrs* it = list.get(); it; it = it->ifa_next) {
        if (!it->ifa_addr || !it->ifa_name || it->ifa_addr->sa_family != family) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_RUNNING) == 0) continue;
        // Comes after the cheap checks because it reads sysfs for each address that gets this far.
        if (classifyInterface(it->ifa_name) != type) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr);
        if (!inet_ntop(family, raw, text, sizeof text)) continue;
        std::string address = text;
        // The same link-local address may exist on several links, so it is usable only with its
        // interface: "fe80::1" on eth0 becomes "fe80::1%eth0".
        if (family == AF_INET6 &&
            IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr))
            address += std::string("%") + it->ifa_name;
        return InterfaceAddress{it->ifa_name, address};
    }
    return std::nullopt;
}

std::optional<PathFacts> pathFactsForLocalAddress(const std::string& localAddressWithScope) {
    // A link-local IPv6 address carries its interface as a scope: "fe80::1%eth0" (or "%2").
    std::string localAddress = localAddressWithScope;
    std::string scope;
    if (auto percent = localAddress.find('%'); percent != std::string::npos) {
        scope = localAddress.substr(percent + 1);
        localAddress.resize(percent);
    }
    in6_addr want6{};
    in_addr want4{};
    const bool is4 = scope.empty() && inet_pton(AF_INET, localAddress.c_str(), &want4) == 1;
    const bool is6 = !is4 && inet_pton(AF_INET6, localAddress.c_str(), &want6) == 1;
    if (!is4 && !is6) return std::nullopt;
    // The scope alone decides: the interface must exist, but the address is not looked up on it.
    if (!scope.empty()) {
        char name[IF_NAMESIZE] = {};
        if (!scope.empty() && scope.find_first_not_of("0123456789") == std::string::npos) {
            unsigned long index = std::strtoul(scope.c_str(), nullptr, 10);
            // The upper bound keeps the cast from wrapping: 4294967297 would otherwise become
            // index 1.
            if (index == 0 || index > 0xFFFFFFFFul || !if_indextoname(static_cast<unsigned>(index), name))
                return std::nullopt;
            scope = name;
        }
        if (scope.empty() || scope.size() >= IF_NAMESIZE || if_nametoindex(scope.c_str()) == 0)
            return std::nullopt;
        return PathFacts{{NetworkInterface{scope, classifyInterface(scope)}}};
    }
    if (is6 && IN6_IS_ADDR_V4MAPPED(&want6)) {
        std::memcpy(&want4, &want6.s6_addr[12], 4);
        return pathFactsForLocalAddress(inet_ntoa(want4));
    }
    auto list = interfaceList();
    if (!list) return std::nullopt;
    std::optional<PathFacts> facts;
    for (ifaddrs* it = list.get(); it; it = it->ifa_next) {
        if (!it->ifa_addr || !it->ifa_name) continue;
        bool match = false;
        if (is4 && it->ifa_addr->sa_family == AF_INET)
            match = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == want4.s_addr;
        if (is6 && it->ifa_addr->sa_family == AF_INET6)
            match = std::memcmp(&reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, &want6,
                                sizeof want6) == 0;
        if (match) {
            facts = PathFacts{{NetworkInterface{it->ifa_name, classifyInterface(it->ifa_name)}}};
            break;
        }
    }
    // 127.x addresses without their own entry still travel over the loopback interface.
    if (!facts && is4 && (ntohl(want4.s_addr) >> 24) == 127)
        facts = PathFacts{{NetworkInterface{"lo", InterfaceType::loopback}}};
    return facts;
}

}  // namespace lumi::platform
