#include <gtest/gtest.h>

#include <chrono>

#include "platform/queue/spin_budget.h"

using namespace lumi::platform;
using namespace std::chrono_literals;

// Few cores: polling would take the core the work needs, so none; many: long enough to bridge two frames.
TEST(SpinBudget, FollowsTheCoresTheProcessMayUse) {
    const struct {
        unsigned cores;
        std::chrono::microseconds spin;
    } cases[] = {{0, 0us},  {1, 0us},  {2, 0us},  {3, 0us},  {4, 0us},
                 {5, 20us}, {7, 20us}, {8, 50us}, {64, 50us}};
    for (const auto& c : cases) EXPECT_EQ(SpinBudget::forCores(c.cores), c.spin) << c.cores << " cores";
}
