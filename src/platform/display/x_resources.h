#pragma once

#include <optional>
#include <string_view>

namespace lumi::platform {

// The desktop's resource database as the X server holds it (the root window's RESOURCE_MANAGER text, one
// "name:\tvalue" line per resource).
struct XResources {
    // The "Xft.dpi" value: the font resolution desktops set to scale their interface (96 is unscaled).
    // None when the line is missing, or its value is not a positive finite number.
    static std::optional<double> xftDpi(std::string_view database);
};

}  // namespace lumi::platform
