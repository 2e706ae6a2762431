#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumi::platform {

// How this machine reaches the network, read from the kernel's tables.
struct NetworkFacts {
    // The interface of the IPv4 default route (the one with the lowest metric), from /proc/net/route; none
    // when there is no default route or only one over loopback.
    static std::optional<std::string> defaultRouteInterface(
        const std::filesystem::path& procRoute = "/proc/net/route");
    static std::optional<std::string> defaultRouteInterfaceFromTable(std::string_view table);

    // The first IPv4 address of the interface, as numeric text; none without one.
    static std::optional<std::string> ipv4Address(const std::string& interfaceName);
};

}  // namespace lumi::platform
