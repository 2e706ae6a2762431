#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/input/geometry.h"

namespace lumi::host {

// What input needs of the host's display layout: one display's bounds and the ordered bounds of all active
// displays, in global display coordinates. The display layout cache answers it in the application.
// Thread: any.
class InputDisplays {
  public:
    virtual ~InputDisplays() = default;
    virtual std::optional<core::Rect> bounds(std::uint32_t displayID) = 0;
    virtual std::vector<core::Rect> active() = 0;
};

}  // namespace lumi::host
