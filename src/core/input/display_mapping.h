#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/input/geometry.h"

namespace lumi::core {

// A position over the host's display, 0…1 on each axis, origin top-left.
using NormalizedPoint = Point;

// Stateless geometry between normalised picture positions and display points. Nothing here fails:
// degenerate input yields a defined fallback. The list of active displays comes from the host's display
// layout, not from here, so this stays pure.
struct DisplayMapping {
    // The absolute point of a normalised position, clamped onto the rectangle (its origin when the
    // rectangle is narrower or lower than 1).
    static Point absolutePoint(double nx, double ny, const Rect& rect);
    // No clamping; each divisor is raised to at least 1.
    static Point normalizedPoint(Point p, const Rect& rect);
    // Content fitted into a container, centred, in the container's coordinates; one to one within 1 %.
    static Rect aspectFit(double contentWidth, double contentHeight, double containerWidth,
                          double containerHeight);
    // Normalised and clamped to [0, 1]; none when degenerate or (unless acceptOutside) more than 2 % outside.
    static std::optional<Point> normalizedInside(bool acceptOutside, Point p, const Rect& rect);
    static std::optional<NormalizedPoint> normalizedInside(bool acceptOutside, double x, double y,
                                                           const Rect& rect) {
        return normalizedInside(acceptOutside, Point{x, y}, rect);
    }
    // Moves across the displays; also steps off the current display's edge onto a display that adjoins it
    // there even when the neighbour does not reach the pointer's row (or column).
    static Point moveRelative(std::span<const Rect> displays, std::optional<Rect> current, Point start,
                              Point delta);
    // The stepwise move over the union of the usable rectangles, sliding along the outer edges.
    static Point walk(std::span<const Rect> displays, Point start, Point delta);
    // The closest point on any rectangle (earliest on ties); p itself without rectangles.
    static Point nearestPoint(std::span<const Rect> rects, Point p);
};

}  // namespace lumi::core
