/*
 * Rounds fractional edges to whole pixels, one edge at a time, and cuts rectangles down to a
 * target's bounds.
 */
#include "platform/raster/raster_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumi::platform {

namespace {

int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    constexpr double kLimit = 1 << 24;  // far beyond any drawable; keeps the sums below from overflowing
    return static_cast<int>(std::lround(std::clamp(v, -kLimit, kLimit)));
}

// The size is the difference of the rounded edges, not a rounded size: edges 0.4 and 1.6 become 0
// and 2, a width of 2 although 1.2 alone would round to 1.
PixelRect fromEdges(double left, double top, double right, double bottom) {
    const int l = toPixel(left), t = toPixel(top);
    return {l, t, toPixel(right) - l, toPixel(bottom) - t};
}

}  // namespace

PixelRect pixelRectFromNdc(const std::array<float, 4>& ndc, int width, int height) {
    // y is flipped: NDC 1 is row 0 and -1 is row `height`.
    return fromEdges((ndc[0] + 1.0) / 2 * width, (1.0 - ndc[1]) / 2 * height, (ndc[2] + 1.0) / 2 * width,
                     (1.0 - ndc[3]) / 2 * height);
}

PixelRect roundedRect(double x, double y, double width, double height) {
    return fromEdges(x, y, x + width, y + height);
}

PixelRect clippedRect(const PixelRect& rect, int width, int height) {
    if (rect.empty() || width <= 0 || height <= 0) return {};
    const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
    const int right = std::min(rect.right(), width), bottom = std::min(rect.bottom(), height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace lumi::platform
