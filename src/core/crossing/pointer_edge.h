#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/input/geometry.h"

namespace lumi::core {

// Where the pointer can leave a screen for another one, and where it pushes against an edge with no
// screen beyond it. All rectangles and points are in global display coordinates.
struct PointerEdge {
    enum class Side { left, right, top, bottom };
    static constexpr std::array<Side, 4> allSides{Side::left, Side::right, Side::top, Side::bottom};

    static std::string_view rawValue(Side side);
    // "à gauche", …
    static std::string_view placement(Side side);
    // "par la gauche", …
    static std::string_view exitPhrase(Side side);
    // "gauche", "droit", …
    static std::string_view edgeName(Side side);

    // Where the desktop's display arrangement is changed, as the hints name it.
    static constexpr std::string_view displaySettings = "Paramètres › Écrans";

    using DisplayList = std::function<std::vector<Rect>()>;

    // The side of `screen` the motion pushes against with no display beyond it; `displays` is asked only
    // when a side is a candidate. `visible`, when it covers at least 1×1 of the screen, is the area edges are
    // measured from.
    static std::optional<Side> blockedSide(std::optional<Rect> visible, const DisplayList& displays,
                                           Point point, double dx, double dy, const Rect& screen);
    static bool isBlocked(std::optional<Rect> visible, const DisplayList& displays, Point point, double dx,
                          double dy, const Rect& screen) {
        return blockedSide(visible, displays, point, dx, dy, screen).has_value();
    }
    // The sides of `display` that another display touches over at least 1 point, in side order.
    static std::vector<Side> openSides(const std::vector<Rect>& displays, const Rect& display);
    // A French sentence naming where the pointer can leave the display.
    static std::string describe(const std::vector<Side>& sides);
};

}  // namespace lumi::core
