/*
 * Checks the order in which a Notifier calls its observers, and that the list stays usable when an
 * observer cancels, notifies again or destroys the owner from within its call.
 */
#include "platform/queue/notifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace lumi::platform {
namespace {

TEST(Notifier, EveryObserverHearsEachNotificationInSubscriptionOrder) {
    Notifier<int> changes;
    std::vector<int> seen;
    auto a = changes.subscribe([&](int v) { seen.push_back(v); });
    auto b = changes.subscribe([&](int v) { seen.push_back(10 * v); });
    changes.notify(1);
    a.cancel();
    changes.notify(2);
    EXPECT_EQ(seen, (std::vector<int>{1, 10, 20}));
}

// Observers change the list and notify again from inside a notification; the owner may even go.
TEST(Notifier, ObserversMayCancelNotifyOrEndTheOwnerFromTheirCall) {
    auto owner = std::make_unique<Notifier<int>>();
    std::vector<int> first, second;
    std::optional<Subscription> b;
    auto a = owner->subscribe([&](int v) {
        first.push_back(v);
        if (v == 1) b.reset();
        if (v == 2) owner->notify(3);
        if (v == 4) owner.reset();
    });
    b = owner->subscribe([&](int v) { second.push_back(v); });
    Subscription late = owner->subscribe([&](int v) { second.push_back(100 + v); });
    owner->notify(1);
    owner->notify(2);
    owner->notify(4);
    EXPECT_EQ(first, (std::vector<int>{1, 2, 3, 4}));
    // Round 1 cancels b before its turn, so only late adds 101. In round 2 the nested notify(3)
    // finishes first, giving 103 before 102. In round 4 the owner goes during the first call, so
    // late hears nothing more.
    EXPECT_EQ(second, (std::vector<int>{101, 103, 102}));
    late.cancel();  // after the owner is gone: harmless
}

}  // namespace
}  // namespace lumi::platform
