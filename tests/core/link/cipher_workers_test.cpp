/*
 * Pins the thread count where it steps: none at two cores, one at three and seven, two at eight
 * and still at 64.
 */
#include <gtest/gtest.h>

#include "core/link/cipher_workers.h"

using namespace lumi::core;

TEST(CipherWorkers, ThreadsFollowTheCoresTheProcessMayUse) {
    const struct {
        unsigned cores;
        std::size_t threads;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {7, 1}, {8, 2}, {64, 2}};
    for (const auto& c : cases) EXPECT_EQ(CipherWorkers::countFor(c.cores), c.threads) << c.cores << " cores";
}
