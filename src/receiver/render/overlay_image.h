#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "receiver/render/frame_drawer.h"

namespace lumi::receiver {

// A box the interface painted to float over the picture (the statistics, the crossing hint): the renderer
// blends it in its own pass, so it stays on top of the video whatever the window system does with child
// windows. Premultiplied B, G, R, A bytes painted at some pixel density; its place is given in points
// from the drawable's top edge and from its right edge or its centre line.
struct OverlayImage {
    enum class Anchor { topTrailing, topCentre };

    int width = 0;  // pixels
    int height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // width * height * 4 bytes
    double widthPoints = 0;                                   // the size it is drawn at
    double heightPoints = 0;
    Anchor anchor = Anchor::topTrailing;
    double top = 0;       // points from the top edge to the image's top
    double trailing = 0;  // topTrailing: points from the right edge to the image's right

    // Where the image goes in a dw x dh drawable at `scale` pixels per point.
    CursorSprite place(int dw, double scale) const;
};

}  // namespace lumi::receiver
