/*
 * Reads an interface's Wi-Fi signal level from the kernel's wireless table, loading the file as
 * text and parsing it separately. No value comes back when the file can't be opened, the interface
 * isn't listed or its level is unusable.
 */
#include "platform/net/wifi_info.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumi::platform {

std::optional<int> WifiInfo::rssi(const std::string& interfaceName,
                                  const std::filesystem::path& procWireless) {
    std::ifstream in(procWireless);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return rssiFromTable(text.str(), interfaceName);
}

std::optional<int> WifiInfo::rssiFromTable(std::string_view table, std::string_view interfaceName) {
    // " wlan0: 0000   54.  -56.  -256        0 ...": interface, status, link quality, level (dBm), noise.
    std::istringstream lines{std::string(table)};
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        // Skips the heading lines, which have no colon.
        if (colon == std::string::npos) continue;
        auto nameStart = line.find_first_not_of(' ');
        // The whole name must match, so "wlan1" doesn't pick up "wlan10:".
        if (nameStart >= colon ||
            std::string_view(line).substr(nameStart, colon - nameStart) != interfaceName)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        std::string status, quality, level;
        if (!(fields >> status >> quality >> level)) return std::nullopt;
        char* end = nullptr;
        double value = std::strtod(level.c_str(), &end);
        // strtod also accepts "nan" and "inf", which have no integer to round to. "-56." gives
        // -56.
        if (end == level.c_str() || !std::isfinite(value)) return std::nullopt;
        return static_cast<int>(std::lround(value));
    }
    return std::nullopt;
}

}  // namespace lumi::platform
