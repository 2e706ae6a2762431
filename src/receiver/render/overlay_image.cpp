/*
 * Converts an overlay's points to drawable pixels: at scale 2 in a 1000-pixel drawable, a
 * 100-point box with trailing 10 starts at 1000 - 20 - 200 = 780.
 */
#include "receiver/render/overlay_image.h"

#include <cmath>

namespace lumi::receiver {

CursorSprite OverlayImage::place(int dw, double scale) const {
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    const double w = widthPoints * s;
    const double h = heightPoints * s;
    const double x = anchor == Anchor::topCentre ? (dw - w) / 2 : dw - (trailing * s) - w;
    return CursorSprite{width, height, pixels, std::round(x), std::round(top * s), w, h};
}

}  // namespace lumi::receiver
