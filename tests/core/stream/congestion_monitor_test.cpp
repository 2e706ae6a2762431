/*
 * Replays pings and pongs with nanosecond stamps into CongestionMonitor and checks the delay it
 * derives from them. Each pong updates a smoothed round trip and a per-second minimum, and the
 * lowest kept minimum is the baseline. The excess is the current delay above that baseline, and
 * update turns it into a level that depends on the previous level. Until five pongs have arrived
 * the excess stays zero. Several tests read or set the monitor's fields directly to reach a state
 * without a long replay.
 */
#include "core/stream/congestion_monitor.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t sec = 1'000'000'000;
using Level = CongestionMonitor::Level;

// One ping at `sent` answered after `rttMs`.
void exchange(CongestionMonitor& monitor, std::uint64_t sent, double rttMs) {
    // The ping has to be recorded first, since a pong is accepted only for a stamp within the
    // range of pings already sent.
    monitor.recordPing(sent);
    monitor.recordPong(sent, sent + static_cast<std::uint64_t>(rttMs * ms));
}

TEST(CongestionMonitor, WarmsUpAfterFivePongs) {
    CongestionMonitor monitor;
    EXPECT_EQ(monitor.baselineMs(), std::nullopt);
    // The jump from 10 to 200 ms would show as excess if the monitor were warm, so the zeros below
    // come from the pong count alone.
    for (int i = 0; i < 4; ++i) exchange(monitor, 10 * sec + i * 20 * ms, i == 0 ? 10 : 200);
    EXPECT_FALSE(monitor.isWarm());
    EXPECT_EQ(monitor.excess(11 * sec), 0);
    EXPECT_EQ(monitor.smoothedExcess(), 0);
    EXPECT_EQ(monitor.update(11 * sec), Level::clear);
    exchange(monitor, 10 * sec + 100 * ms, 200);
    EXPECT_TRUE(monitor.isWarm());
    EXPECT_GT(monitor.excess(11 * sec), 0);
}

TEST(CongestionMonitor, SmoothingBaselineAndExcess) {
    CongestionMonitor monitor;
    for (int i = 0; i < 5; ++i) exchange(monitor, 100 * sec + i * 20 * ms, 10);
    exchange(monitor, 100 * sec + 200 * ms, 50);
    // A new sample moves the smoothed value a quarter of the way: 10 + (50 - 10) / 4 = 20.
    EXPECT_DOUBLE_EQ(monitor.smoothedMs, 20);
    EXPECT_DOUBLE_EQ(monitor.lastRTTMs, 50);
    EXPECT_EQ(monitor.baselineMs(), 10);
    EXPECT_EQ(monitor.pongs, 6);
    EXPECT_DOUBLE_EQ(monitor.excess(100 * sec + 300 * ms), 10);
    EXPECT_DOUBLE_EQ(monitor.smoothedExcess(), 10);
    EXPECT_EQ(monitor.update(100 * sec + 300 * ms), Level::clear);
}

TEST(CongestionMonitor, LevelsWithSaturationHysteresis) {
    CongestionMonitor monitor;
    // Sets up a warm monitor by hand, with a 5 ms baseline and one ping still waiting.
    monitor.pongs = 5;
    monitor.minima = {{50, 5.0}};
    monitor.smoothedMs = 12;
    monitor.outstanding = {1000 * ms};
    const std::uint64_t now = 1100 * ms;  // the waiting ping is 100 ms old
    // The waiting ping's 100 ms exceeds the smoothed 12 ms, so the excess is 100 - 5 = 95. The
    // smoothed excess ignores waiting pings and stays at 12 - 5 = 7.
    EXPECT_DOUBLE_EQ(monitor.excess(now), 95);
    EXPECT_DOUBLE_EQ(monitor.smoothedExcess(), 7);
    EXPECT_EQ(monitor.update(now), Level::saturated);

    monitor.outstanding.clear();
    struct Row {
        double smoothedMs;  // excess is this minus the 5 ms baseline
        Level expected;
    };
    // The order of the rows matters because the level carries over. An excess of 45 is saturated
    // only because the monitor already was; from rising it takes 80 to get there.
    const Row rows[] = {
        {50, Level::saturated},  // 45 holds saturation
        {45, Level::saturated},  // exactly 40 holds it too
        {44, Level::rising},     // 39 ends it
        {84, Level::rising},     // 79
        {85, Level::saturated},  // 80
        {34, Level::clear},      // 29
        {35, Level::rising},     // 30
        {20, Level::clear},
    };
    for (const auto& row : rows) {
        monitor.smoothedMs = row.smoothedMs;
        EXPECT_EQ(monitor.update(now), row.expected) << row.smoothedMs;
    }
}

TEST(CongestionMonitor, AWaitingPingRaisesTheDelayOnlyWhenOlder) {
    CongestionMonitor monitor;
    for (int i = 0; i < 5; ++i) exchange(monitor, 10 * sec + i * 20 * ms, 10);
    monitor.recordPing(10 * sec + 200 * ms);
    EXPECT_DOUBLE_EQ(monitor.excess(10 * sec + 205 * ms), 0);   // 5 ms old: the smoothed 10 ms stands
    EXPECT_DOUBLE_EQ(monitor.excess(10 * sec + 250 * ms), 40);  // 50 ms old
    // The stamps are unsigned, so a plain subtraction here would wrap round to a huge age.
    EXPECT_DOUBLE_EQ(monitor.excess(10 * sec + 100 * ms), 0);   // "now" before the ping left
}

TEST(CongestionMonitor, The513thPingGivesUpTheOldest) {
    CongestionMonitor monitor;
    for (std::uint64_t i = 0; i < 512; ++i) monitor.recordPing(sec + i * ms);
    EXPECT_EQ(monitor.head, 0);
    monitor.recordPing(sec + 512 * ms);
    // The limit is 512 waiting pings, and the oldest is given up by moving head past it.
    EXPECT_EQ(monitor.head, 1);
    monitor.recordPong(sec, sec + 600 * ms);  // the first, already given up
    EXPECT_EQ(monitor.head, 1);
    // A late pong for a ping already given up still counts as a measurement.
    EXPECT_EQ(monitor.pongs, 1);
    EXPECT_DOUBLE_EQ(monitor.lastRTTMs, 600);
}

TEST(CongestionMonitor, AnsweredPingsAreCompactedInOneBlock) {
    CongestionMonitor monitor;
    for (std::uint64_t i = 0; i < 300; ++i) monitor.recordPing(sec + i * ms);
    // The pong answers its own ping and all older ones, so 257 entries are done. As 300 is less
    // than twice 257, they are erased, leaving 300 - 257 = 43 and head back at 0.
    monitor.recordPong(sec + 256 * ms, sec + 300 * ms);  // answers 257: head 257, 300 < 514
    EXPECT_EQ(monitor.head, 0);
    EXPECT_EQ(monitor.outstanding.size(), 43u);
    EXPECT_EQ(monitor.outstanding.front(), sec + 257 * ms);

    CongestionMonitor many;
    for (std::uint64_t i = 0; i < 600; ++i) many.recordPing(sec + i * ms);
    many.recordPong(sec + 256 * ms, sec + 700 * ms);  // head 257 but 600 >= 514: kept
    EXPECT_EQ(many.head, 257);
    EXPECT_EQ(many.outstanding.size(), 600u);
    // Out of order: an older pong after a newer one does not move head back.
    many.recordPong(sec + 10 * ms, sec + 701 * ms);
    EXPECT_EQ(many.head, 257);
    // The late pong is still counted, although it answers nothing new.
    EXPECT_EQ(many.pongs, 2);
}

TEST(CongestionMonitor, MinimaKeepFifteenSeconds) {
    CongestionMonitor monitor;
    exchange(monitor, 100 * sec, 3);
    exchange(monitor, 100 * sec + 100 * ms, 1);  // same second: lowers it
    exchange(monitor, 100 * sec + 200 * ms, 7);
    ASSERT_EQ(monitor.minima.size(), 1u);
    EXPECT_EQ(monitor.minima[0], (std::pair<std::uint64_t, double>{100, 1.0}));

    exchange(monitor, 114 * sec, 20);
    EXPECT_EQ(monitor.minima.size(), 2u);
    EXPECT_EQ(monitor.baselineMs(), 1);
    // Second 100 is now fifteen seconds back and is dropped, so the baseline rises from 1 to 20,
    // the minimum of second 114.
    exchange(monitor, 115 * sec, 30);
    EXPECT_EQ(monitor.minima.size(), 2u);
    EXPECT_EQ(monitor.minima.front().first, 114u);
    EXPECT_EQ(monitor.baselineMs(), 20);
}

TEST(CongestionMonitor, ImpossiblePongsChangeNothing) {
    CongestionMonitor monitor;
    monitor.recordPong(5 * sec, 6 * sec);  // no ping was ever sent
    EXPECT_EQ(monitor, CongestionMonitor{});

    for (int i = 0; i < 5; ++i) exchange(monitor, 10 * sec + i * 20 * ms, 10);
    monitor.recordPing(11 * sec);
    // A full copy lets each rejected pong be checked for side effects on the whole state, not just
    // on the pong count.
    const CongestionMonitor before = monitor;
    struct Row {
        const char* name;
        std::uint64_t sent, arrived;
    };
    // A valid stamp lies between the first ping at 10 s and the newest at 11 s, and the arrival is
    // not before it. Each row breaks one of these bounds, some by a single nanosecond.
    const Row rows[] = {
        {"arrives before it was sent", 11 * sec, 11 * sec - 1},
        {"stamped after our newest ping", 11 * sec + 1, 12 * sec},
        {"stamped in the far future", UINT64_MAX, UINT64_MAX},
        {"stamped before our first ping", 0, 12 * sec},
        {"stamped just before our first ping", 10 * sec - 1, 12 * sec},
    };
    for (const auto& row : rows) {
        monitor.recordPong(row.sent, row.arrived);
        EXPECT_EQ(monitor, before) << row.name;
    }
    // A genuine answer to the waiting ping is still accepted after all the rejected ones.
    monitor.recordPong(11 * sec, 11 * sec + 30 * ms);
    EXPECT_EQ(monitor.pongs, 6);
}

TEST(CongestionMonitor, LevelRawValuesAreOrdered) {
    EXPECT_EQ(rawValue(Level::clear), 0);
    EXPECT_EQ(rawValue(Level::rising), 1);
    EXPECT_EQ(rawValue(Level::saturated), 2);
    EXPECT_LT(Level::clear, Level::rising);
    EXPECT_LT(Level::rising, Level::saturated);
}

}  // namespace
}  // namespace lumi::core
