/*
 * Checks that a Published value gives a new observer the current value at once and then each
 * assignment, even an unchanged one, and that observers may cancel or assign from inside their
 * call.
 */
#include "platform/queue/published.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lumi::platform {
namespace {

TEST(Published, DeliversCurrentValueThenEveryAssignment) {
    Published<bool> value(true);
    std::vector<bool> seen;
    auto sub = value.subscribe([&](bool v) { seen.push_back(v); });
    value.set(true);  // unchanged values are delivered too
    value.set(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
    sub.cancel();
    value.set(true);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Published, ObserversMayCancelAndAssignFromTheirCallback) {
    Published<int> value(0);
    std::vector<int> first, second;
    std::optional<Subscription> b;
    auto a = value.subscribe([&](int v) {
        first.push_back(v);
        if (v == 1) b.reset();     // cancels the other observer mid-notification
        if (v == 2) value.set(3);  // assigns again
    });
    b = value.subscribe([&](int v) { second.push_back(v); });
    value.set(1);
    value.set(2);
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3}));
    // The 0 came on subscribing. For 1, the first observer cancels b before its turn, so nothing
    // follows.
    EXPECT_EQ(second, (std::vector<int>{0}));
    // The nested set(3) ran inside set(2), and the outer call must not put 2 back when it resumes.
    EXPECT_EQ(value.get(), 3);
}

TEST(Published, SubscriptionOutlivingTheValueIsHarmless) {
    Subscription sub;
    {
        Published<int> value(1);
        // The handle moves to the outer scope, so its cancel runs after the value is destroyed.
        sub = value.subscribe([](int) {});
    }
    sub.cancel();
}

}  // namespace
}  // namespace lumi::platform
