#include "platform/display/x_resources.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace lumi::platform {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<double> XResources::xftDpi(std::string_view database) {
    std::optional<double> found;
    while (!database.empty()) {
        const auto end = database.find('\n');
        std::string_view line = database.substr(0, end);
        database = end == std::string_view::npos ? std::string_view{} : database.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "Xft.dpi") continue;
        const std::string_view value = trim(line.substr(colon + 1));
        // from_chars, not strtod: a French locale must not turn "96.5" into 96.
        double dpi = 0;
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // The server keeps the last definition of a resource, so a later line wins here too.
        if (!value.empty() && error == std::errc{} && rest == value.data() + value.size() &&
            std::isfinite(dpi) && dpi > 0)
            found = dpi;
        else
            found.reset();
    }
    return found;
}

}  // namespace lumi::platform
