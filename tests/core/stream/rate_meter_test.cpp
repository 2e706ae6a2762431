/*
 * Checks with fixed timestamps that a rate meter turns byte counts and times into events and bits
 * per second over a sliding window, also under concurrent use.
 */
#include "core/stream/rate_meter.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

TEST(RateMeter, SlidingWindow) {
    RateMeter meter(1);
    meter.record(1000, 10.0);
    meter.record(1000, 10.5);
    meter.record(1000, 11.0);
    EXPECT_EQ(meter.rates(11.0), (std::pair<double, double>{3, 24000}));
    EXPECT_EQ(meter.rates(11.5), (std::pair<double, double>{2, 16000}));  // exactly one window old stays
    EXPECT_EQ(meter.rates(11.6), (std::pair<double, double>{1, 8000}));
    EXPECT_EQ(meter.rates(12.0), (std::pair<double, double>{1, 8000}));
    EXPECT_EQ(meter.rates(12.01), (std::pair<double, double>{0, 0}));
}

TEST(RateMeter, WindowDividesAndCountingOnlyEventsWorks) {
    RateMeter meter(2);
    for (int i = 0; i < 10; ++i) meter.record(0, 5.0 + i * 0.1);
    // The ten events from 5.0 to 5.9 all lie within the two seconds before 6.0, and 10 / 2 gives 5
    // per second.
    EXPECT_EQ(meter.rates(6.0), (std::pair<double, double>{5, 0}));
}

TEST(RateMeter, ManyThreadsRecordAtOnce) {
    auto meter = std::make_shared<RateMeter>(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([meter] {
            for (int i = 0; i < 1000; ++i) meter->record(10, 1.0);
        });
    }
    // These reads race with the writers, so their values are ignored. With every event at 1.0
    // nothing expires, and 4000 events of 10 bytes end as 320000 bits.
    for (int i = 0; i < 100; ++i) meter->rates(1.0);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(meter->rates(1.0), (std::pair<double, double>{4000, 320000}));
}

}  // namespace
}  // namespace lumi::core
