#include "host/input/layout_input_displays.h"

namespace lumi::host {

namespace {
core::Rect rect(const platform::DisplayRect& r) {
    return core::Rect{r.x, r.y, r.width, r.height};
}
}  // namespace

std::optional<core::Rect> LayoutInputDisplays::bounds(std::uint32_t displayID) {
    const auto r = layout_.bounds(displayID);
    if (r.isEmpty()) return std::nullopt;
    return rect(r);
}

std::vector<core::Rect> LayoutInputDisplays::active() {
    std::vector<core::Rect> result;
    for (const auto& r : layout_.activeBounds()) result.push_back(rect(r));
    return result;
}

}  // namespace lumi::host
