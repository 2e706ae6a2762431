/*
 * Answers display queries straight from the layout, turning an empty rectangle into no value so
 * callers see one kind of miss.
 */
#include "host/input/layout_input_displays.h"

namespace lumi::host {

std::optional<core::Rect> LayoutInputDisplays::bounds(std::uint32_t displayID) {
    const auto r = layout_.bounds(displayID);
    if (r.isEmpty()) return std::nullopt;
    return r;
}

std::vector<core::Rect> LayoutInputDisplays::active() {
    return layout_.activeBounds();
}

}  // namespace lumi::host
