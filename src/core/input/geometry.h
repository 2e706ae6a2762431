#pragma once

#include <cmath>

namespace lumi::core {

// Points and rectangles in a display space (global display coordinates on the host: origin at the top-left
// corner of the main display, y downwards) or in normalised picture coordinates.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool usable() const { return width >= 1 && height >= 1; }
    // Half-open: the right and bottom edges lie outside.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Onto [min, max - 1] on each axis.
    Point clamp(Point p) const {
        return {std::fmin(std::fmax(p.x, minX()), maxX() - 1), std::fmin(std::fmax(p.y, minY()), maxY() - 1)};
    }
    bool operator==(const Rect&) const = default;
};

// Nearest integer, halves away from zero.
inline double roundHalfAway(double v) {
    return std::round(v);
}

}  // namespace lumi::core
