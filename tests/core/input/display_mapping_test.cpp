/*
 * Checks the geometry that turns positions sent as fractions or as relative moves into points on
 * one or more displays, and back. Absolute points are scaled into one rectangle; relative moves
 * walk across a list of rectangles and may step over an edge to a neighbour. Throughout, the last
 * point of a display is one less than its far edge, and empty, non-finite or unreachable input has
 * a defined fallback.
 */
#include "core/input/display_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace lumi::core {
namespace {

constexpr Rect kHD{0, 0, 1920, 1080};

// A width of 1920 has points 0 to 1919, so the fraction 1 gives 1920 and is pulled back to 1919.
// Inside, 0.25 of 1920 is 480, and on a display starting at 1920 the middle is 1920+960=2880.
TEST(DisplayMapping, AbsolutePointClampsOntoTheLastPoint) {
    struct Case {
        double nx, ny;
        Rect rect;
        Point expected;
    };
    const Case cases[] = {
        {1, 1, kHD, {1919, 1079}},
        {-0.5, 2, kHD, {0, 1079}},
        {0.25, 0.75, kHD, {480, 810}},
        {0.5, 0.5, {1920, 0, 1920, 1080}, {2880, 540}},
        {0.5, 0.5, {10, 20, 0.5, 100}, {10, 20}},  // too narrow: the origin
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayMapping::absolutePoint(c.nx, c.ny, c.rect), c.expected);
}

// An empty rectangle divides by 1 instead of 0: (15-10)/1=5 and (7-10)/1=-3. Results are not
// clamped, so 1620/1080 stays 1.5.
TEST(DisplayMapping, NormalizedPointRaisesEachDivisorToOne) {
    EXPECT_EQ(DisplayMapping::normalizedPoint({15, 7}, {10, 10, 0, 0}), (Point{5, -3}));
    EXPECT_EQ(DisplayMapping::normalizedPoint({960, 1620}, {0, 0, 1920, 1080}), (Point{0.5, 1.5}));
}

TEST(DisplayMapping, AspectFit) {
    // A view only slightly too small keeps the picture unscaled and centred: (1910-1920)/2=-5, and
    // (1075-1080)/2=-2.5 is rounded to -3.
    EXPECT_EQ(DisplayMapping::aspectFit(1920, 1080, 1910, 1075), (Rect{-5, -3, 1920, 1080}));
    // Here the width limits the scale: 1080*1000/1920=562.5 becomes 563, and centring puts the top
    // at 219.
    EXPECT_EQ(DisplayMapping::aspectFit(1920, 1080, 1000, 1000), (Rect{0, 219, 1000, 563}));
    EXPECT_EQ(DisplayMapping::aspectFit(0, 1080, 1000, 1000), Rect{});
    EXPECT_EQ(DisplayMapping::aspectFit(1920, 1080, -1, 1000), Rect{});
    EXPECT_EQ(DisplayMapping::aspectFit(std::nan(""), 1080, 1000, 1000), Rect{});
}

// x=1110 gives (1110-100)/1000=1.01, within the margin and clamped to 1; 1130 gives 1.03 and is
// refused unless the first argument is true. A rectangle without width is refused even then.
TEST(DisplayMapping, NormalizedInsideHasATwoPercentMargin) {
    const Rect r{100, 0, 1000, 500};
    EXPECT_EQ(DisplayMapping::normalizedInside(false, {1110, 250}, r), (Point{1, 0.5}));
    EXPECT_EQ(DisplayMapping::normalizedInside(false, {1130, 250}, r), std::nullopt);
    EXPECT_EQ(DisplayMapping::normalizedInside(true, {1130, 250}, r), (Point{1, 0.5}));
    EXPECT_EQ(DisplayMapping::normalizedInside(true, {0, 0}, {0, 0, 0, 10}), std::nullopt);
}

TEST(DisplayMapping, WalkFallbacks) {
    // Narrower than one point, so it does not count as a display; with none left the move is
    // simply added.
    const std::vector<Rect> none{{0, 0, 0.5, 100}};
    EXPECT_EQ(DisplayMapping::walk(none, {10, 10}, {5, -5}), (Point{15, 5}));
    const std::vector<Rect> one{kHD};
    EXPECT_EQ(DisplayMapping::walk(one, {10, 10}, {std::numeric_limits<double>::infinity(), 0}),
              (Point{10, 10}));
    EXPECT_EQ(DisplayMapping::walk(one, {10, 10}, {0, std::nan("")}), (Point{10, 10}));
    // A huge move still ends on the display, at its edge.
    EXPECT_EQ(DisplayMapping::walk(one, {10, 10}, {1'000'000, 0}), (Point{1919, 10}));
    // Off every display: the nearest point first.
    EXPECT_EQ(DisplayMapping::walk(one, {5000, 500}, {10, 0}), (Point{1919, 500}));
}

TEST(DisplayMapping, NearestPointPrefersTheEarliestOnTies) {
    const std::vector<Rect> rects{{0, 0, 100, 100}, {200, 0, 100, 100}};
    // 149.5 is 50.5 away from both 99 and 200, so the order in the list decides.
    EXPECT_EQ(DisplayMapping::nearestPoint(rects, {149.5, 50}), (Point{99, 50}));
    EXPECT_EQ(DisplayMapping::nearestPoint(rects, {180, 50}), (Point{200, 50}));
    EXPECT_EQ(DisplayMapping::nearestPoint({}, {180, 50}), (Point{180, 50}));
}

// A (1920×1080) with B to its right, lower and shorter-topped.
const std::vector<Rect> kTwo{{0, 0, 1920, 1080}, {1920, 500, 1280, 1024}};

TEST(DisplayMapping, MoveRelativeWalks) {
    struct Case {
        const char* name;
        std::optional<Rect> current;
        Point start, delta, expected;
    };
    // In the first case the target (1969, 100) lies above B, whose rows start at 500, so y becomes
    // 500. Going back, 1920-30=1890 is on A, and y 1400 is pulled up to its last row, 1079.
    const Case cases[] = {
        // The walk alone cannot leave A where B does not reach; the edge step lands on B's nearest row.
        {"edge step right", kTwo[0], {1919, 100}, {50, 0}, {1969, 500}},
        {"walk only without a current display", std::nullopt, {1919, 100}, {50, 0}, {1919, 100}},
        {"plain crossing where both touch", kTwo[0], {1900, 700}, {100, 0}, {2000, 700}},
        {"edge step left back onto A", kTwo[1], {1920, 1400}, {-30, 0}, {1890, 1079}},
        {"inside one display", kTwo[0], {100, 100}, {10, 20}, {110, 120}},
        {"outer edge slides", kTwo[0], {10, 10}, {-50, -50}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayMapping::moveRelative(kTwo, c.current, c.start, c.delta), c.expected) << c.name;
    }
}

TEST(DisplayMapping, MoveRelativeStepsVerticallyBothWays) {
    const std::vector<Rect> stacked{{0, 0, 1920, 1080}, {1000, 1080, 1920, 1080}};
    // 1079+30=1109 is on the lower display, which starts at column 1000, so x moves from 200 to
    // 1000.
    EXPECT_EQ(DisplayMapping::moveRelative(stacked, stacked[0], {200, 1079}, {0, 30}), (Point{1000, 1109}));
    // Up from where the upper display does not reach: onto its nearest column.
    EXPECT_EQ(DisplayMapping::moveRelative(stacked, stacked[1], {2500, 1080}, {0, -30}), (Point{1919, 1050}));
}

}  // namespace
}  // namespace lumi::core
