/*
 * Checks which screen edges stop the pointer and which lead to another display. One group of calls
 * takes a point and a motion and names the side being pushed against, if nothing lies beyond it.
 * The other takes only the display layout, lists the sides that touch a neighbour, and turns that
 * list into a sentence for the user. The main screen itself is part of the display lists and must
 * not count as its own neighbour.
 */
#include "core/crossing/pointer_edge.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

using Side = PointerEdge::Side;
// The y axis grows downwards, so y near 1080 is the bottom edge and y near 0 the top.
constexpr Rect kMain{0, 0, 1920, 1080};

TEST(PointerEdge, BlockedSide) {
    const std::vector<Rect> alone{kMain};
    // The second display is only 800 high: at y 500 it lies beyond the right edge, at y 900 there
    // is nothing.
    const std::vector<Rect> withRight{kMain, {1920, 0, 1280, 800}};
    struct Case {
        const char* name;
        const std::vector<Rect>* displays;
        Point point;
        double dx, dy;
        std::optional<Side> expected;
    };
    // In a corner the larger part of the motion picks the side: (3, 5) gives the bottom, and the
    // tie (4, 4) gives the right. A point past the edge, such as x 1921, gives no side at all.
    const Case cases[] = {
        {"nothing to the right", &alone, {1919.5, 500}, 1, 0, Side::right},
        {"a display to the right at that height", &withRight, {1919.5, 500}, 1, 0, std::nullopt},
        {"below that display", &withRight, {1919.5, 900}, 1, 0, Side::right},
        {"corner, more downwards", &alone, {1919.5, 1079.5}, 3, 5, Side::bottom},
        {"corner, a tie goes horizontal", &alone, {1919.5, 1079.5}, 4, 4, Side::right},
        {"top", &alone, {100, 0.2}, 0, -2, Side::top},
        {"left", &alone, {0, 100}, -2, 0, Side::left},
        {"away from the edge", &alone, {100, 100}, 5, 5, std::nullopt},
        {"moving inwards at the edge", &alone, {1919.5, 500}, -1, 0, std::nullopt},
        {"outside the screen", &alone, {1921, 500}, 1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* list = c.displays;
        // The displays are passed as a callable, not a list, so they can be fetched only when
        // needed.
        EXPECT_EQ(PointerEdge::blockedSide(
                      std::nullopt, [list] { return *list; }, c.point, c.dx, c.dy, kMain),
                  c.expected)
            << c.name;
    }
}

// Without any motion there is no side to test, so the callable isn't run; a push at the edge runs
// it exactly once.
TEST(PointerEdge, TheDisplayListIsFetchedOnlyForACandidate) {
    int fetched = 0;
    auto displays = [&] {
        ++fetched;
        return std::vector<Rect>{kMain};
    };
    EXPECT_FALSE(PointerEdge::isBlocked(std::nullopt, displays, {1919.5, 500}, 0, 0, kMain));
    EXPECT_EQ(fetched, 0);
    EXPECT_TRUE(PointerEdge::isBlocked(std::nullopt, displays, {1919.5, 500}, 1, 0, kMain));
    EXPECT_EQ(fetched, 1);
}

TEST(PointerEdge, TheVisibleAreaSetsTheEdges) {
    // A picture letterboxed inside the screen: its right edge counts, the probe still lies beyond the screen.
    const Rect picture{160, 0, 1600, 1080};
    auto none = [] { return std::vector<Rect>{kMain}; };
    // The picture ends at 160 + 1600 = 1760, so x 1759.5 is at its edge. A probe just past 1760
    // would still land on the main screen and find the side open, which is why it has to go beyond
    // 1920.
    EXPECT_EQ(PointerEdge::blockedSide(picture, none, {1759.5, 500}, 1, 0, kMain), Side::right);
    // A visible area that lies wholly off the screen gives no side.
    EXPECT_EQ(PointerEdge::blockedSide(Rect{5000, 0, 10, 10}, none, {1759.5, 500}, 1, 0, kMain),
              std::nullopt);
}

TEST(PointerEdge, OpenSides) {
    // The neighbour shares the heights 1070 to 1080 with the screen, which is enough to open the
    // side. Starting at 1079.5 it shares only half a unit, which is not.
    EXPECT_EQ(PointerEdge::openSides({kMain, {1920, 1070, 100, 100}}, kMain), std::vector<Side>{Side::right});
    EXPECT_EQ(PointerEdge::openSides({kMain, {1920, 1079.5, 100, 100}}, kMain), std::vector<Side>{});
    // The result comes in a fixed order, top before bottom, although the bottom display is listed
    // first. A shared width of 5 is enough for the top side.
    EXPECT_EQ(
        PointerEdge::openSides({kMain, {-800, 0, 800, 600}, {0, 1080, 1920, 1080}, {0, -10, 5, 10}}, kMain),
        (std::vector<Side>{Side::left, Side::top, Side::bottom}));
}

TEST(PointerEdge, Describe) {
    EXPECT_EQ(PointerEdge::describe({Side::right}),
              "Sa souris passe sur vos autres écrans par la droite (Paramètres › Écrans).");
    // With several sides, commas separate them and "ou" stands before the last. An empty list gets
    // a sentence of its own.
    EXPECT_EQ(
        PointerEdge::describe({Side::left, Side::right, Side::bottom}),
        "Sa souris passe sur vos autres écrans par la gauche, par la droite ou par le bas (Paramètres › "
        "Écrans).");
    EXPECT_EQ(PointerEdge::describe({}),
              "Aucun autre écran de cet ordinateur ne touche celui-ci : sa souris ne peut pas en sortir. "
              "Rapprochez-les "
              "dans Paramètres › Écrans.");
}

}  // namespace
}  // namespace lumi::core
