/*
 * Finds which interface the IPv4 default route leaves by and what IPv4 address an interface has.
 * The route lookup loads the whole table as text and passes it to a parser that touches no file,
 * so a table can also be parsed directly. Nothing is cached: each call sees the state of that
 * moment, and a source that can't be read gives no value.
 */
#include "platform/net/network_facts.h"

#include <ifaddrs.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace lumi::platform {

std::optional<std::string> NetworkFacts::defaultRouteInterface(const std::filesystem::path& procRoute) {
    std::ifstream in(procRoute);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return defaultRouteInterfaceFromTable(text.str());
}

std::optional<std::string> NetworkFacts::defaultRouteInterfaceFromTable(std::string_view table) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; numbers in hex.
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // header
    std::optional<std::string> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        unsigned long flagBits = 0, metricValue = 0, destinationValue = 1, maskValue = 1;
        try {
            flagBits = std::stoul(flags, nullptr, 16);
            // The metric is printed in decimal, unlike the flags and addresses: "100" means 100
            // here, not 256.
            metricValue = std::stoul(metric, nullptr, 10);
            destinationValue = std::stoul(destination, nullptr, 16);
            maskValue = std::stoul(mask, nullptr, 16);
        } catch (...) {
            continue;
        }
        if (destinationValue != 0 || maskValue != 0 || !(flagBits & RTF_UP) || iface == "lo") continue;
        // Strictly lower, so among equal metrics the first line stays: 600, 100, 100 picks the
        // second line.
        if (!best || metricValue < bestMetric) {
            best = iface;
            bestMetric = metricValue;
        }
    }
    return best;
}

std::optional<std::string> NetworkFacts::ipv4Address(const std::string& interfaceName) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name ||
            interfaceName != entry->ifa_name)
            continue;
        char host[NI_MAXHOST] = {};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0,
                        NI_NUMERICHOST) == 0)
            return std::string(host);
    }
    return std::nullopt;
}

}  // namespace lumi::platform
