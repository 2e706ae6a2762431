#pragma once

#include "host/display/display_layout.h"
#include "host/input/input_displays.h"

namespace lumi::host {

// The display layout cache as input and the cursor see it.
// Thread: any (the layout's own lock).
class LayoutInputDisplays final : public InputDisplays {
  public:
    explicit LayoutInputDisplays(DisplayLayout& layout) : layout_(layout) {}
    std::optional<core::Rect> bounds(std::uint32_t displayID) override;
    std::vector<core::Rect> active() override;

  private:
    DisplayLayout& layout_;
};

}  // namespace lumi::host
