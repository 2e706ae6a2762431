#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace lumi::platform {

// A display's id. On X11 it is the RandR monitor's name atom: non-zero, 32-bit, stable while the server
// runs. 0 names no display.
using DisplayId = std::uint32_t;

// A point in a display space: the global display space (root-window pixels, origin at the top-left corner
// of the screen, y downwards) or normalised picture coordinates.
struct DisplayPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DisplayPoint&) const = default;
};

// A rectangle in a display space, as for `DisplayPoint`. Half-open: contains a point when min <= v < max.
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // At least one whole pixel on each axis.
    bool usable() const { return width >= 1 && height >= 1; }
    bool contains(DisplayPoint p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    // Onto [min, max - 1] on each axis.
    DisplayPoint clamp(DisplayPoint p) const {
        return {std::fmin(std::fmax(p.x, minX()), maxX() - 1), std::fmin(std::fmax(p.y, minY()), maxY() - 1)};
    }
    bool operator==(const DisplayRect&) const = default;
};

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// A monitor's physical size in millimetres; 0x0 when it does not say.
struct PhysicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// One mode a display offers. X11 has no per-monitor scale: the point size is a label carried by the modes
// we create (a 2x mode shows w x h points over 2w x 2h pixels); every other mode has points = pixels.
struct DisplayMode {
    std::uint64_t handle = 0;  // the system's own name for the mode (the RandR mode XID); opaque
    std::int64_t width = 0;    // points
    std::int64_t height = 0;   // points
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;  // Hz; 0 when the system does not know it
    std::string name;        // for logs only
    // The monitor's own preferred mode (its panel's native timing, from EDID).
    bool native = false;

    bool operator==(const DisplayMode&) const = default;
};

}  // namespace lumi::platform
