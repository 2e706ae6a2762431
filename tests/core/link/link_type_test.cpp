/*
 * Table-driven checks of how a link gets its type: from the interfaces of its network path, then
 * from combining that result with the raw text the peer reports. The raw texts must survive a
 * round trip, since the peer's view arrives as such a text.
 */
#include <gtest/gtest.h>

#include "core/link/link_type.h"

using namespace lumi::core;
using lumi::platform::InterfaceType;
using lumi::platform::NetworkInterface;
using lumi::platform::PathFacts;

TEST(LinkType, RawTextsDisplayNamesAndWiring) {
    struct Row {
        LinkType type;
        const char* raw;
        const char* display;
        bool wired;
    };
    const Row rows[] = {
        {LinkType::ethernet, "ethernet", "Ethernet", true},
        {LinkType::thunderbolt, "thunderbolt", "Thunderbolt", true},
        {LinkType::wifi, "wifi", "Wi-Fi", false},
        {LinkType::usb, "usb", "USB", true},
        {LinkType::loopback, "loopback", "Local", true},
        {LinkType::other, "other", "Réseau", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(rawValue(r.type), r.raw);
        EXPECT_EQ(displayName(r.type), r.display);
        EXPECT_EQ(isWired(r.type), r.wired);
        // The parse returns an optional, so a text it fails to recognise fails this comparison
        // too.
        EXPECT_EQ(linkTypeFromRaw(r.raw), r.type);
    }
    // Only raw texts parse; a display name is refused.
    EXPECT_FALSE(linkTypeFromRaw("Wi-Fi"));
    EXPECT_FALSE(linkTypeFromRaw(""));
}

TEST(LinkType, DetectFromPath) {
    auto path = [](std::vector<NetworkInterface> interfaces) {
        return std::optional<PathFacts>(PathFacts{interfaces});
    };
    struct Case {
        std::optional<PathFacts> path;
        LinkType expected;
    };
    // The interface name can outrank its reported type: bridge0 and thunderbolt0 are both
    // wiredEthernet yet give thunderbolt, while en5 stays ethernet. Loopback wins even when listed
    // after wifi. No path and a path without interfaces both give other.
    const Case cases[] = {
        {std::nullopt, LinkType::other},
        {path({{"bridge0", InterfaceType::wiredEthernet}}), LinkType::thunderbolt},
        {path({{"thunderbolt0", InterfaceType::wiredEthernet}}), LinkType::thunderbolt},
        {path({{"en5", InterfaceType::wiredEthernet}}), LinkType::ethernet},
        {path({{"wlan0", InterfaceType::wifi}, {"lo", InterfaceType::loopback}}), LinkType::loopback},
        {path({{"wlan0", InterfaceType::wifi}}), LinkType::wifi},
        {path({{"usb0", InterfaceType::usb}}), LinkType::usb},
        {path({}), LinkType::other},
    };
    for (const auto& c : cases) EXPECT_EQ(detectLinkType(c.path), c.expected);
}

TEST(LinkType, EffectiveCombinesBothViews) {
    using P = std::optional<std::string>;
    struct Case {
        LinkType local;
        P peer;
        LinkType expected;
    };
    // A peer on wifi turns a local ethernet into wifi, but leaves usb and loopback alone. A peer
    // text that doesn't parse, such as "Wi-Fi", counts like none, so the local type stands.
    const Case cases[] = {
        {LinkType::ethernet, P("wifi"), LinkType::wifi},
        {LinkType::ethernet, P("ethernet"), LinkType::ethernet},
        {LinkType::ethernet, std::nullopt, LinkType::ethernet},
        {LinkType::usb, P("wifi"), LinkType::usb},
        {LinkType::loopback, P("wifi"), LinkType::loopback},
        {LinkType::wifi, P("ethernet"), LinkType::wifi},
        {LinkType::ethernet, P("Wi-Fi"), LinkType::ethernet},
    };
    for (const auto& c : cases) EXPECT_EQ(effectiveLinkType(c.local, c.peer), c.expected);
}
