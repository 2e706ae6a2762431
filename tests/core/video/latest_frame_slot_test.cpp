/*
 * Exercises a slot that holds at most one value, where a newer one takes the place of one not yet
 * taken, and checks its return values, its drop count and its use by two threads.
 */
#include "core/video/latest_frame_slot.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace lumi::core {
namespace {

TEST(LatestFrameSlot, NewestWinsAndReplacedOnesCountAsDropped) {
    // A move-only type proves that the slot never needs to copy a value.
    LatestFrameSlot<std::unique_ptr<int>> slot;
    EXPECT_FALSE(slot.take());
    EXPECT_TRUE(slot.put(std::make_unique<int>(1)));   // empty before: wake the consumer
    EXPECT_FALSE(slot.put(std::make_unique<int>(2)));  // replaces 1
    EXPECT_FALSE(slot.put(std::make_unique<int>(3)));
    EXPECT_EQ(slot.dropped(), 2u);
    auto taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(**taken, 3);
    EXPECT_TRUE(slot.empty());
    EXPECT_TRUE(slot.put(std::make_unique<int>(4)));
}

TEST(LatestFrameSlot, ExchangeHandsBackWhatItReplacedAndPutIfEmptyNeverDisplaces) {
    LatestFrameSlot<int> slot;
    EXPECT_TRUE(slot.putIfEmpty(1));
    EXPECT_FALSE(slot.putIfEmpty(2));  // 1 stays
    EXPECT_EQ(slot.exchange(3), 1);
    // Only the displaced 1 counts as dropped; the refused 2 does not.
    EXPECT_EQ(slot.dropped(), 1u);
    EXPECT_EQ(slot.take(), 3);
    EXPECT_EQ(slot.exchange(4), std::nullopt);
}

TEST(LatestFrameSlot, EveryValueIsTakenOrCountedAcrossThreads) {
    LatestFrameSlot<int> slot;
    constexpr int kCount = 20000;
    std::thread producer([&] {
        for (int i = 1; i <= kCount; ++i) slot.put(i);
    });
    int taken = 0, last = 0;
    bool ordered = true;
    // Nothing follows the final value to replace it, so the loop is sure to meet it and end,
    // however many earlier ones were dropped.
    while (last != kCount) {
        if (auto v = slot.take()) {
            ++taken;
            ordered = ordered && *v > last;
            last = *v;
        }
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(static_cast<std::uint64_t>(taken) + slot.dropped(), static_cast<std::uint64_t>(kCount));
}

}  // namespace
}  // namespace lumi::core
