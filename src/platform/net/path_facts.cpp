#include "platform/net/path_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>

namespace lumi::platform {

namespace fs = std::filesystem;

InterfaceType classifyInterface(const std::string& name, const fs::path& sysClassNet) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return InterfaceType::other;
    const fs::path dir = sysClassNet / name;
    std::error_code ec;
    if (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec)) return InterfaceType::wifi;
    int type = -1;
    std::ifstream(dir / "type") >> type;
    if (type == ARPHRD_LOOPBACK) return InterfaceType::loopback;
    // A network device on the USB bus (USB Ethernet, tethered tablets): its device link resolves under /usb.
    auto device = fs::canonical(dir / "device", ec);
    if (!ec && device.string().find("/usb") != std::string::npos) return InterfaceType::usb;
    if (type == ARPHRD_ETHER) return InterfaceType::wiredEthernet;
    return InterfaceType::other;
}

std::optional<PathFacts> pathFactsForLocalAddress(const std::string& localAddress) {
    in6_addr want6{};
    in_addr want4{};
    const bool is4 = inet_pton(AF_INET, localAddress.c_str(), &want4) == 1;
    const bool is6 = !is4 && inet_pton(AF_INET6, localAddress.c_str(), &want6) == 1;
    if (!is4 && !is6) return std::nullopt;
    if (is6 && IN6_IS_ADDR_V4MAPPED(&want6)) {
        std::memcpy(&want4, &want6.s6_addr[12], 4);
        return pathFactsForLocalAddress(inet_ntoa(want4));
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<PathFacts> facts;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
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
    freeifaddrs(list);
    // 127.x addresses without their own entry still travel over the loopback interface.
    if (!facts && is4 && (ntohl(want4.s_addr) >> 24) == 127)
        facts = PathFacts{{NetworkInterface{"lo", InterfaceType::loopback}}};
    return facts;
}

}  // namespace lumi::platform
