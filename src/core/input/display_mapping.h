#pragma once

#include <optional>

namespace lumi::core {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

struct NormalizedPoint {
    double x = 0, y = 0;
    bool operator==(const NormalizedPoint&) const = default;
};

// Geometry shared by the picture, the pointer and the cursor overlay: positions travel normalised 0…1
// over the host's display, origin top-left, y downwards.
struct DisplayMapping {
    // The largest rectangle of the content's aspect ratio that fits the container, centred, in whole
    // units; a scale within 0.01 of 1 is taken as exactly 1 so a near-native picture is not resampled.
    static Rect aspectFit(double contentWidth, double contentHeight, double containerWidth,
                          double containerHeight);
    // The point as a fraction of the rectangle; none outside (a 2 % margin is tolerated) unless
    // allowOutside, and always clamped to 0…1.
    static std::optional<NormalizedPoint> normalizedInside(bool allowOutside, double x, double y,
                                                           const Rect& rect);
};

}  // namespace lumi::core
