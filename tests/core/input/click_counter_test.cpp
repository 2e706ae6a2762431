/*
 * Checks that a press counts up while it is near the one before it in time and place, and
 * otherwise starts again at 1.
 */
#include "core/input/click_counter.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

// Presses of one button, 0.4 s and 4 points allowed between them.
TEST(ClickCounter, PressesCloseInTimeAndPlaceCountUp) {
    struct Press {
        double t;
        Point at;
        int expected;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
    };
    // Limits apply to the previous press, not the first: 0.8 follows 0.5 by 0.3 s, so the count
    // reaches 4. A move of exactly 4 points, from y 10 to 14, still counts; 5 does not.
    const Case cases[] = {
        {"triple and more", {{0, {10, 10}, 1}, {0.2, {11, 10}, 2}, {0.5, {12, 9}, 3}, {0.8, {12, 9}, 4}}},
        {"too slow", {{0, {10, 10}, 1}, {0.5, {10, 10}, 1}, {0.6, {10, 10}, 2}}},
        {"moved away", {{0, {10, 10}, 1}, {0.1, {15, 10}, 1}, {0.2, {15, 14}, 2}, {0.3, {15, 19}, 1}}},
        {"time going back", {{5, {0, 0}, 1}, {4.9, {0, 0}, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClickCounter counter(0.4, 4);
        for (const auto& p : c.presses) EXPECT_EQ(counter.press(p.t, p.at), p.expected) << p.t;
    }
    ClickCounter counter(0.4, 4);
    counter.press(0, {0, 0});
    counter.reset();
    EXPECT_EQ(counter.press(0.1, {0, 0}), 1);
}

}  // namespace
}  // namespace lumi::core
