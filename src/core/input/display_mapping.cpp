/*
 * Converts between normalised picture positions and display points, and moves the pointer by
 * relative steps over several displays. A relative move first walks the delta in short steps,
 * which slide along outer edges. Only when the walk starts and ends on the current display is a
 * neighbour across one of its edges looked for. That search is written once for the left and right
 * edges and run again with x and y swapped for the top and bottom. No state is kept between calls.
 */
#include "core/input/display_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumi::core {

Point DisplayMapping::absolutePoint(double nx, double ny, const Rect& r) {
    // Written as a negated comparison so that a NaN size also takes the fallback.
    if (!(r.width >= 1) || !(r.height >= 1)) return {r.x, r.y};
    return r.clamp({r.minX() + r.width * nx, r.minY() + r.height * ny});
}

Point DisplayMapping::normalizedPoint(Point p, const Rect& r) {
    return {(p.x - r.minX()) / std::max(r.width, 1.0), (p.y - r.minY()) / std::max(r.height, 1.0)};
}

Rect DisplayMapping::aspectFit(double w, double h, double cw, double ch) {
    if (!(w > 0) || !(h > 0) || !(cw > 0) || !(ch > 0)) return {};
    double scale = std::min(cw / w, ch / h);
    // Snapping avoids resampling for a tiny difference, at the price of a small overhang:
    // 1920x1080 content in a 1910x1080 container has scale 0.995, stays 1920 wide and gets x = -5.
    if (std::fabs(scale - 1) < 0.01) scale = 1;
    const double fw = roundHalfAway(w * scale);
    const double fh = roundHalfAway(h * scale);
    return {roundHalfAway((cw - fw) * 0.5), roundHalfAway((ch - fh) * 0.5), fw, fh};
}

std::optional<Point> DisplayMapping::normalizedInside(bool acceptOutside, Point p, const Rect& r) {
    if (!(r.width > 0) || !(r.height > 0)) return std::nullopt;
    Point n{(p.x - r.minX()) / r.width, (p.y - r.minY()) / r.height};
    // On a rectangle 1000 wide starting at 0, x = -15 gives -0.015 and is clamped to 0, while x =
    // -30 gives -0.03 and is refused.
    auto inMargin = [](double v) { return v >= -0.02 && v <= 1.02; };
    if (!acceptOutside && (!inMargin(n.x) || !inMargin(n.y))) return std::nullopt;
    return Point{std::clamp(n.x, 0.0, 1.0), std::clamp(n.y, 0.0, 1.0)};
}

Point DisplayMapping::nearestPoint(std::span<const Rect> rects, Point p) {
    std::optional<Point> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& r : rects) {
        const Point c = r.clamp(p);
        const double d = std::hypot(c.x - p.x, c.y - p.y);
        if (!best || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best.value_or(p);
}

Point DisplayMapping::walk(std::span<const Rect> displays, Point p, Point d) {
    std::vector<Rect> usable;
    for (const auto& r : displays)
        if (r.usable()) usable.push_back(r);
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) return p;
    if (usable.empty()) return {p.x + d.x, p.y + d.y};
    const double longest = std::max(std::fabs(d.x), std::fabs(d.y));
    // One step per 64 points of the longer axis: a delta of (200, 50) makes 4 steps of (50, 12.5).
    // The lower bound keeps a zero delta from dividing by zero, the upper one limits the loop.
    const double steps = std::clamp(std::ceil(longest / 64), 1.0, 4096.0);
    const Point step{d.x / steps, d.y / steps};
    Point current = p;
    for (int i = 0; i < static_cast<int>(steps); ++i) {
        const Point candidate{current.x + step.x, current.y + step.y};
        auto holds = [](const std::vector<Rect>& rs, Point q) {
            return std::find_if(rs.begin(), rs.end(), [&](const Rect& r) { return r.contains(q); });
        };
        if (holds(usable, candidate) != usable.end()) {
            current = candidate;
        } else if (auto it = holds(usable, current); it != usable.end()) {
            // The step would leave all displays, so it is cut to the one holding the pointer; the
            // axis that is not blocked still advances.
            current = it->clamp(candidate);
        } else {
            current = nearestPoint(usable, candidate);
        }
    }
    return current;
}

namespace {

// The landing point on a neighbour across one edge of the current display, if any.
struct Landing {
    Point point;
    double cost;
};

// The other axis first: a move across the top or bottom edge is one across a side edge, transposed.
Point transposed(Point p) {
    return {p.y, p.x};
}
Rect transposed(const Rect& r) {
    return {r.y, r.x, r.height, r.width};
}

// Where a move by `d` from `p`, which walks to `w` on the current display `c`, lands on a neighbour across
// the left or right edge of `c`: the nearest point to `w` along that edge; nothing when the move does not
// push through a side edge or no neighbour shares enough of it.
std::optional<Point> acrossSideEdge(const std::vector<Rect>& others, const Rect& c, Point p, Point d,
                                    Point w) {
    const double nx = p.x + d.x;
    // Both tests are needed: the walk must have ended within a point of the edge, and the
    // unhindered target must lie beyond it.
    const bool right = d.x > 0 && w.x >= c.maxX() - 1 && nx >= c.maxX();
    const bool left = d.x < 0 && w.x < c.minX() + 1 && nx < c.minX();
    if (!right && !left) return std::nullopt;
    std::optional<Landing> best;
    for (const auto& n : others) {
        const bool adjoins =
            right ? std::fabs(n.minX() - c.maxX()) <= 0.5 : std::fabs(n.maxX() - c.minX()) <= 0.5;
        if (!adjoins) continue;
        const double lo = std::max(n.minY(), c.minY()), hi = std::min(n.maxY(), c.maxY());
        if (hi - lo < 1) continue;
        // The overlap of at least 1 keeps lo <= hi - 1, which std::clamp requires. With c spanning
        // rows 0 to 1080 and the neighbour 300 to 1380, w.y = 100 lands on row 300 at cost 200.
        const double y = std::clamp(w.y, lo, hi - 1);
        const Landing landing{{std::clamp(nx, n.minX(), n.maxX() - 1), y}, std::fabs(y - w.y)};
        if (!best || landing.cost < best->cost) best = landing;
    }
    if (!best) return std::nullopt;
    return best->point;
}

}  // namespace

Point DisplayMapping::moveRelative(std::span<const Rect> displays, std::optional<Rect> current, Point p,
                                   Point d) {
    const Point w = walk(displays, p, d);
    if (!current || !current->usable() || !std::isfinite(d.x) || !std::isfinite(d.y) ||
        !current->contains(p) || !current->contains(w))
        return w;
    const Rect& c = *current;
    std::vector<Rect> others;
    for (const auto& r : displays)
        if (r.usable() && !(r == c)) others.push_back(r);

    // Side edges come first, so a diagonal push into a corner goes sideways when neighbours adjoin
    // on both axes.
    if (auto landing = acrossSideEdge(others, c, p, d, w)) return *landing;
    std::vector<Rect> othersTransposed;
    for (const auto& r : others) othersTransposed.push_back(transposed(r));
    if (auto landing =
            acrossSideEdge(othersTransposed, transposed(c), transposed(p), transposed(d), transposed(w)))
        return transposed(*landing);
    return w;
}

}  // namespace lumi::core
