#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/codec/pixel_buffer.h"

namespace lumi::receiver {

// An image over the picture (the host cursor, an overlay): premultiplied BGRA pixels and where they go, in
// drawable pixels (origin top-left).
struct CursorSprite {
    int width = 0;
    int height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // width * height * 4 bytes
    double x = 0, y = 0, drawWidth = 0, drawHeight = 0;
};

// The graphics side of the video renderer: turns one NV12 frame into pixels on a surface. Every call
// comes from the renderer's render queue, so an implementation may keep a graphics context current
// there.
class FrameDrawer {
  public:
    enum class Outcome { drawn, noDrawable, dropped };
    virtual ~FrameDrawer() = default;

    // False when the pipeline could not be built: the renderer then draws nothing.
    [[nodiscard]] virtual bool ready() = 0;
    // Clears the dw x dh target to black, draws the frame into `ndc` (left, top, right, bottom in
    // normalised device coordinates), the cursor over it and the overlays over both, in order, and
    // presents. `waitMs` is the time spent obtaining the target.
    virtual Outcome draw(const platform::PixelBuffer& frame, int dw, int dh, const std::array<float, 4>& ndc,
                         const CursorSprite* cursor, std::span<const CursorSprite> overlays,
                         double& waitMs) = 0;
};

}  // namespace lumi::receiver
