/*
 * Feeds AdaptiveBitrate timed samples of backlog and delay and checks the bitrate it answers with.
 * Congestion cuts the rate to 80 percent, and a clean period of more than two seconds raises it by
 * 8 percent, both kept within a minimum and a maximum. An empty result means that the rate did not
 * change. The object remembers its last cut and the start of the clean period, so samples have to
 * arrive in time order and each result depends on the earlier ones.
 */
#include "core/stream/adaptive_bitrate.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

// One sample and its answer. The time is in seconds, and an empty expectation means no new
// bitrate.
struct Step {
    double backlog;
    double delayMs;
    double now;
    std::optional<std::int64_t> expected;
};

void run(AdaptiveBitrate& rate, const std::vector<Step>& steps, const char* name) {
    for (const auto& step : steps) {
        EXPECT_EQ(rate.update(step.backlog, step.delayMs, step.now), step.expected)
            << name << " at " << step.now;
    }
}

TEST(AdaptiveBitrate, Sequences) {
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
    };
    const std::nullopt_t none = std::nullopt;
    // Every sequence starts at 20,000,000. A cut gives 20,000,000 * 0.8 = 16,000,000, then
    // 12,800,000; a rise gives 20,000,000 * 1.08 = 21,600,000, then 23,328,000. Both waits are
    // strict: exactly 0.5 s after a cut or exactly 2 s of clean samples is not enough. The second
    // rise comes at 4.5 because the rise at 2.25 began a new period, and 4.25 is just 2 s later.
    const Sequence sequences[] = {
        {"congested cuts at most every half second",
         {{0, 40, 0.0, 16'000'000},
          {0, 40, 0.25, none},
          {0, 40, 0.5, none},
          {0, 40, 0.75, 12'800'000},
          {0, 40, 1.0, none}}},
        {"clean rises after more than two seconds",
         {{0, 5, 0.0, none},
          {0, 5, 0.25, none},
          {0, 5, 1.0, none},
          {0, 5, 2.0, none},
          {0, 5, 2.25, 21'600'000},
          {0, 5, 2.5, none},
          {0, 5, 4.25, none},
          {0, 5, 4.5, 23'328'000}}},
        {"a middling delay ends the clean period",
         {{0, 5, 0.0, none},
          {0, 5, 1.5, none},
          {0, 20, 1.9, none},
          {0, 5, 2.1, none},
          {0, 5, 4.0, none},
          {0, 5, 4.2, 21'600'000}}},
        {"a large backlog alone is congestion", {{0.06, 0, 0.0, 16'000'000}, {0.05, 0, 1.0, none}}},
        {"delay of exactly 30 is congestion, 15 is not clean",
         {{0, 30, 0.0, 16'000'000}, {0, 15, 1.0, none}, {0, 15, 4.0, none}}},
        {"congestion ends the clean period",
         {{0, 5, 0.0, none},
          {0, 35, 1.9, 16'000'000},
          {0, 5, 2.1, none},
          {0, 5, 4.0, none},
          {0, 5, 4.2, 17'280'000}}},
    };
    for (const auto& sequence : sequences) {
        // A fresh object for each sequence keeps the clocks and the rate of one from leaking into
        // the next.
        AdaptiveBitrate rate(20'000'000, 6'000'000, 30'000'000);
        run(rate, sequence.steps, sequence.name);
    }
}

TEST(AdaptiveBitrate, StartsWithoutCleanPeriodOrCut) {
    AdaptiveBitrate rate(20'000'000, 6'000'000, 30'000'000);
    EXPECT_EQ(rate.current, 20'000'000);
    EXPECT_FALSE(rate.cleanSince.has_value());
    // Minus infinity lets the very first congested sample cut at once, even at time 0.
    EXPECT_EQ(rate.lastDecrease, -std::numeric_limits<double>::infinity());
}

TEST(AdaptiveBitrate, BoundsHoldAndTheClocksStillMove) {
    AdaptiveBitrate low(6'000'000, 6'000'000, 30'000'000);
    EXPECT_EQ(low.update(0, 50, 3.0), std::nullopt);
    // The cut is held by the floor and reports nothing, but it still counts as a cut for the
    // half-second wait.
    EXPECT_EQ(low.lastDecrease, 3.0);
    EXPECT_EQ(low.current, 6'000'000);

    AdaptiveBitrate nearFloor(7'000'000, 6'000'000, 30'000'000);
    EXPECT_EQ(nearFloor.update(0, 50, 0), 6'000'000);  // 5,600,000 is below the floor

    AdaptiveBitrate high(30'000'000, 6'000'000, 30'000'000);
    EXPECT_EQ(high.update(0, 0, 0), std::nullopt);
    EXPECT_EQ(high.update(0, 0, 2.5), std::nullopt);
    EXPECT_EQ(high.cleanSince, 2.5);  // a new period starts even at the maximum

    AdaptiveBitrate nearTop(29'000'000, 6'000'000, 30'000'000);
    nearTop.update(0, 0, 0);
    // 29,000,000 * 1.08 is 31,320,000, which the maximum trims.
    EXPECT_EQ(nearTop.update(0, 0, 2.5), 30'000'000);
}

TEST(AdaptiveBitrate, SetLimits) {
    struct Row {
        std::int64_t current, lo, hi;
        std::int64_t minimum, maximum;
        std::optional<std::int64_t> expected;
    };
    // The minimum is raised to at least 1 and the maximum to at least the minimum, so 0..-5
    // becomes 1..1 and 25,000,000..10,000,000 becomes 25,000,000 for both. The current rate is
    // then pulled into the range and reported only if it moved.
    const Row rows[] = {
        {20'000'000, 0, -5, 1, 1, 1},
        {20'000'000, 3'000'000, 19'283'435, 3'000'000, 19'283'435, 19'283'435},
        {20'000'000, 3'000'000, 40'000'000, 3'000'000, 40'000'000, std::nullopt},
        {2'000'000, 3'000'000, 40'000'000, 3'000'000, 40'000'000, 3'000'000},
        {20'000'000, 25'000'000, 10'000'000, 25'000'000, 25'000'000, 25'000'000},
    };
    for (const auto& row : rows) {
        AdaptiveBitrate rate(row.current, 6'000'000, 30'000'000);
        EXPECT_EQ(rate.setLimits(row.lo, row.hi), row.expected) << row.lo << ".." << row.hi;
        EXPECT_EQ(rate.minimum, row.minimum);
        EXPECT_EQ(rate.maximum, row.maximum);
    }
}

TEST(AdaptiveBitrate, ExtremeValuesStayDefined) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    AdaptiveBitrate rate(most, 1, most);
    rate.update(0, 0, 0);
    EXPECT_EQ(rate.update(0, 0, 3), std::nullopt);  // already at the maximum
    EXPECT_EQ(rate.update(0, 100, 4), static_cast<std::int64_t>(static_cast<double>(most) * 0.8));
    // Raising the lowest 64-bit value by 8 percent leaves the integer range, and converting such a
    // double to an integer is undefined in C++.
    AdaptiveBitrate odd(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(),
                        0);
    odd.update(0, 0, 0);
    EXPECT_EQ(odd.update(0, 0, 3), std::nullopt);  // the rise saturates instead of overflowing
    EXPECT_EQ(odd.current, std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace lumi::core
