/*
 * Classifies a connection's path as a link type and describes each type from one table.
 * detectLinkType judges the local path alone; effectiveLinkType then adjusts that result with the
 * peer's report.
 */
#include "core/link/link_type.h"

namespace lumi::core {

namespace {
struct LinkTypeRow {
    LinkType type;
    std::string_view raw;
    std::string_view display;
    bool wired;
};
// Rows must follow the order of the LinkType enumerators, because row() indexes by value: wifi is
// 2 and takes the third row.
constexpr LinkTypeRow kRows[] = {
    {LinkType::ethernet, "ethernet", "Ethernet", true},
    {LinkType::thunderbolt, "thunderbolt", "Thunderbolt", true},
    {LinkType::wifi, "wifi", "Wi-Fi", false},
    {LinkType::usb, "usb", "USB", true},
    {LinkType::loopback, "loopback", "Local", true},
    {LinkType::other, "other", "Réseau", false},
};
const LinkTypeRow& row(LinkType type) {
    return kRows[static_cast<std::size_t>(type)];
}
}  // namespace

std::string_view rawValue(LinkType type) {
    return row(type).raw;
}
std::string_view displayName(LinkType type) {
    return row(type).display;
}
bool isWired(LinkType type) {
    return row(type).wired;
}

std::optional<LinkType> linkTypeFromRaw(std::string_view text) {
    for (const auto& r : kRows)
        if (r.raw == text) return r.type;
    return std::nullopt;
}

LinkType detectLinkType(const std::optional<platform::PathFacts>& path) {
    using platform::InterfaceType;
    if (!path) return LinkType::other;
    // The first match wins when a path uses several interfaces: wired Ethernet together with Wi-Fi
    // gives ethernet.
    if (path->uses(InterfaceType::loopback)) return LinkType::loopback;
    if (path->uses(InterfaceType::wiredEthernet)) {
        // Only the first wired interface is named here: "bridge0" gives thunderbolt, "eth0" gives
        // ethernet.
        std::string name;
        for (const auto& i : path->interfaces) {
            if (i.type == InterfaceType::wiredEthernet) {
                name = i.name;
                break;
            }
        }
        // Thunderbolt networking shows as a bridge on macOS peers and as thunderbolt<N> on Linux.
        if (name.starts_with("bridge") || name.starts_with("thunderbolt")) return LinkType::thunderbolt;
        return LinkType::ethernet;
    }
    if (path->uses(InterfaceType::wifi)) return LinkType::wifi;
    if (path->uses(InterfaceType::usb)) return LinkType::usb;
    return LinkType::other;
}

// A peer on Wi-Fi turns a wired local type into wifi: ethernet here and "wifi" there gives wifi.
// Local usb and loopback ignore the report, and any other report leaves the local type as it is.
LinkType effectiveLinkType(LinkType local, const std::optional<std::string>& peerLink) {
    if (local == LinkType::usb) return LinkType::usb;
    if (!peerLink) return local;
    if (local == LinkType::loopback) return LinkType::loopback;
    if (*peerLink == "wifi") return LinkType::wifi;
    return local;
}

}  // namespace lumi::core
