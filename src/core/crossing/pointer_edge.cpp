/*
 * Works out from rectangles alone whether a motion pushes on an outer edge of a screen, which
 * sides of a display lead to another one, and how the hints word it in French. The two geometric
 * questions are answered separately: the push test probes one point just beyond the screen for one
 * motion, while the side test compares whole edges and feeds its result to the sentence builder.
 * Nothing is stored between calls; the push test takes the display list through a callback.
 */
#include "core/crossing/pointer_edge.h"

#include <algorithm>
#include <cmath>

namespace lumi::core {

std::string_view PointerEdge::rawValue(Side side) {
    switch (side) {
        case Side::left:
            return "left";
        case Side::right:
            return "right";
        case Side::top:
            return "top";
        case Side::bottom:
            return "bottom";
    }
    return "";
}

std::string_view PointerEdge::placement(Side side) {
    switch (side) {
        case Side::left:
            return "à gauche";
        case Side::right:
            return "à droite";
        case Side::top:
            return "au-dessus";
        case Side::bottom:
            return "en dessous";
    }
    return "";
}

std::string_view PointerEdge::exitPhrase(Side side) {
    switch (side) {
        case Side::left:
            return "par la gauche";
        case Side::right:
            return "par la droite";
        case Side::top:
            return "par le haut";
        case Side::bottom:
            return "par le bas";
    }
    return "";
}

std::string_view PointerEdge::edgeName(Side side) {
    switch (side) {
        case Side::left:
            return "gauche";
        case Side::right:
            return "droit";
        case Side::top:
            return "du haut";
        case Side::bottom:
            return "du bas";
    }
    return "";
}

std::optional<PointerEdge::Side> PointerEdge::blockedSide(std::optional<Rect> visible,
                                                          const DisplayList& displays, Point p, double dx,
                                                          double dy, const Rect& s) {
    // The negated comparisons also refuse NaN sizes. Below 1×1 the clamps further down would get
    // an upper bound under the lower one, which std::clamp does not allow.
    if (!(s.width >= 1) || !(s.height >= 1) || !std::isfinite(p.x) || !std::isfinite(p.y))
        return std::nullopt;
    // Half a point of tolerance on each side: on a screen spanning 0 to 1920, x is accepted from
    // -0.5 up to but not including 1920.5.
    if (!(p.x >= s.minX() - 0.5 && p.x < s.maxX() + 0.5 && p.y >= s.minY() - 0.5 && p.y < s.maxY() + 0.5))
        return std::nullopt;
    Rect r = s;
    if (visible) {
        const double x0 = std::max(visible->minX(), s.minX()), x1 = std::min(visible->maxX(), s.maxX());
        const double y0 = std::max(visible->minY(), s.minY()), y1 = std::min(visible->maxY(), s.maxY());
        // A visible area that overlaps the screen by less than 1 in either direction is ignored,
        // and the edges stay those of the whole screen.
        if (x1 - x0 >= 1 && y1 - y0 >= 1) r = {x0, y0, x1 - x0, y1 - y0};
    }
    // Keeps the probe level with the area, so a pointer in a corner or in the tolerance band still
    // looks straight across the edge, not diagonally.
    const double px = std::clamp(p.x, r.minX(), r.maxX() - 1);
    const double py = std::clamp(p.y, r.minY(), r.maxY() - 1);

    struct Candidate {
        Side side;
        Point probe;
        double outward;
    };
    std::vector<Candidate> candidates;
    // The push is detected at the edge of the visible area, but the probe lies beyond the whole
    // screen. With a screen ending at 1920 and a visible area ending at 1880, x = 1879 moving
    // right is a candidate and the probe is at 1920.5; a probe at 1880.5 would land on this same
    // screen and hide the push.
    if (dx > 0 && p.x >= r.maxX() - 1) candidates.push_back({Side::right, {s.maxX() + 0.5, py}, dx});
    if (dx < 0 && p.x < r.minX() + 1) candidates.push_back({Side::left, {s.minX() - 0.5, py}, -dx});
    if (dy > 0 && p.y >= r.maxY() - 1) candidates.push_back({Side::bottom, {px, s.maxY() + 0.5}, dy});
    if (dy < 0 && p.y < r.minY() + 1) candidates.push_back({Side::top, {px, s.minY() - 0.5}, -dy});
    if (candidates.empty()) return std::nullopt;

    const auto list = displays ? displays() : std::vector<Rect>{};
    std::optional<Candidate> best;
    for (const auto& c : candidates) {
        const bool covered =
            std::any_of(list.begin(), list.end(), [&](const Rect& d) { return d.contains(c.probe); });
        if (covered) continue;
        // In a corner the stronger component wins: dx = 3, dy = -5 gives top when both sides are
        // uncovered. The strict comparison leaves a tie to the earlier candidate, so left or right
        // beats top or bottom.
        if (!best || c.outward > best->outward) best = c;
    }
    if (!best) return std::nullopt;
    return best->side;
}

std::vector<PointerEdge::Side> PointerEdge::openSides(const std::vector<Rect>& displays, const Rect& d) {
    std::vector<Rect> others;
    // The display is recognised by its rectangle, so another one with exactly the same rectangle
    // is skipped too.
    for (const auto& r : displays)
        if (r.usable() && !(r == d)) others.push_back(r);
    auto vertical = [&](const Rect& o) {
        // Length of the shared stretch of edge. Displays that meet only at a corner share 0 and do
        // not count as neighbours.
        return std::min(o.maxY(), d.maxY()) - std::max(o.minY(), d.minY()) >= 1;
    };
    auto horizontal = [&](const Rect& o) {
        return std::min(o.maxX(), d.maxX()) - std::max(o.minX(), d.minX()) >= 1;
    };
    std::vector<Side> sides;
    for (auto side : allSides) {
        const bool open = std::any_of(others.begin(), others.end(), [&](const Rect& o) {
            switch (side) {
                case Side::left:
                    return std::fabs(o.maxX() - d.minX()) < 0.5 && vertical(o);
                case Side::right:
                    return std::fabs(o.minX() - d.maxX()) < 0.5 && vertical(o);
                case Side::top:
                    return std::fabs(o.maxY() - d.minY()) < 0.5 && horizontal(o);
                case Side::bottom:
                    return std::fabs(o.minY() - d.maxY()) < 0.5 && horizontal(o);
            }
            return false;
        });
        if (open) sides.push_back(side);
    }
    return sides;
}

std::string PointerEdge::describe(const std::vector<Side>& sides) {
    if (sides.empty()) {
        return "Aucun autre écran de cet ordinateur ne touche celui-ci : sa souris ne peut pas en sortir. "
               "Rapprochez-les dans " +
               std::string(displaySettings) + ".";
    }
    std::string list;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        // Only the last item is joined with " ou ": left, right and top give "par la gauche, par
        // la droite ou par le haut".
        if (i > 0) list += i + 1 == sides.size() ? " ou " : ", ";
        list += exitPhrase(sides[i]);
    }
    return "Sa souris passe sur vos autres écrans " + list + " (" + std::string(displaySettings) + ").";
}

}  // namespace lumi::core
