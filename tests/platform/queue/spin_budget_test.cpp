#include <gtest/gtest.h>

#include <chrono>

#include "platform/queue/spin_budget.h"

using namespace lumi::platform;
using namespace std::chrono_literals;

// One or two cores: polling would take the core the work needs, so none; more: long enough to bridge two
// pieces of work.
TEST(SpinBudget, FollowsTheCoresTheProcessMayUse) {
    const struct {
        unsigned cores;
        std::chrono::microseconds spin;
    } cases[] = {{0, 0us}, {1, 0us}, {2, 0us}, {3, 50us}, {4, 50us}, {7, 50us}, {8, 50us}, {64, 50us}};
    for (const auto& c : cases) EXPECT_EQ(SpinBudget::forCores(c.cores), c.spin) << c.cores << " cores";
}
