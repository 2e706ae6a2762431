#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/path_facts.h"

namespace lumi::core {

enum class LinkType { ethernet, thunderbolt, wifi, usb, loopback, other };

std::string_view rawValue(LinkType type);
std::optional<LinkType> linkTypeFromRaw(std::string_view text);
// French display name: "Ethernet", "Wi-Fi", "Local", "Réseau"…
std::string_view displayName(LinkType type);
bool isWired(LinkType type);
// The link type of a connection's current path; no path (not ready yet) → other.
LinkType detectLinkType(const std::optional<platform::PathFacts>& path);
// The type to plan and report with, from the local view and the peer's own report of its link.
LinkType effectiveLinkType(LinkType local, const std::optional<std::string>& peerLink);

}  // namespace lumi::core
