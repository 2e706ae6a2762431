/*
 * Checks that a pool hands returned memory out again, rounds odd chroma sizes up and may be
 * dropped before its buffers.
 */
#include "platform/codec/pixel_buffer.h"

#include <gtest/gtest.h>

namespace lumi::platform {
namespace {

TEST(PixelBufferPool, ReusesReturnedMemoryAndBuffersOutliveThePool) {
    auto pool = PixelBufferPool::make(641, 361, 2);
    auto first = pool->create();
    ASSERT_TRUE(first);
    // Half of 361 rows is 180.5, rounded up so that the last luma row has chroma too.
    EXPECT_EQ(first->planeHeight(1), 181);
    EXPECT_EQ(first->planeRowBytes(1), 642);  // ceil(641 / 2) Cb/Cr pairs
    EXPECT_GE(first->planeStride(1), 642);
    const std::uint8_t* memory = first->planeData(0);
    first.reset();
    EXPECT_EQ(pool->idleCount(), 1u);
    auto second = pool->create();
    EXPECT_EQ(second->planeData(0), memory);
    EXPECT_EQ(pool->idleCount(), 0u);

    pool.reset();
    second->planeData(1)[0] = 7;  // still valid after the pool went
    second.reset();

    // A zero width still yields a pool; it is create that fails.
    EXPECT_FALSE(PixelBufferPool::make(0, 10)->create());
}

}  // namespace
}  // namespace lumi::platform
