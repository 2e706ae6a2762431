#pragma once

#include <array>

namespace lumi::platform {

// A rectangle of whole pixels in an image whose origin is the top-left.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The pixels that `ndc` (left, top, right, bottom in normalised device coordinates, y up) covers in a
// width x height target, edges rounded to the nearest pixel boundary.
[[nodiscard]] PixelRect pixelRectFromNdc(const std::array<float, 4>& ndc, int width, int height);

// A rectangle placed at fractional pixels, each edge rounded to the nearest pixel boundary (so two
// rectangles that touch still touch).
[[nodiscard]] PixelRect roundedRect(double x, double y, double width, double height);

// The part of `rect` inside a width x height target; empty (all zero) when nothing is.
[[nodiscard]] PixelRect clippedRect(const PixelRect& rect, int width, int height);

}  // namespace lumi::platform
