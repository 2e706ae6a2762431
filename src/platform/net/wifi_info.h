#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumi::platform {

// The signal of a Wi-Fi interface, from the kernel's wireless statistics.
struct WifiInfo {
    // The signal level in dBm of `interfaceName` from /proc/net/wireless; none when the interface is not
    // listed (not wireless, or not associated).
    static std::optional<int> rssi(const std::string& interfaceName,
                                   const std::filesystem::path& procWireless = "/proc/net/wireless");
    static std::optional<int> rssiFromTable(std::string_view table, std::string_view interfaceName);
};

}  // namespace lumi::platform
