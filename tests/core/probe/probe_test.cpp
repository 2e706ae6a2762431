/*
 * Drives a probe from a clock the tests set by hand, then compares what it hands back. Values
 * given to count and sample fold into one open bucket per second, while event and ingest add to an
 * event store. A snapshot shows what is held and flushes the open bucket, whereas exportBatch
 * gives out closed local items once, in stored order. The order of calls matters, because a bucket
 * closes only when a later call sees a newer second or a snapshot is taken. Two tests add real
 * threads to check that ticks stay in time order.
 */
#include "core/probe/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/queue/test_loop.h"

namespace lumi::core {
namespace {

using platform::ManualClock;

// A probe whose clock starts at 0 and moves only when the test says so.
struct ProbeOnManualClock {
    // The clock already reads 5 s when the probe is built, so the zeros expected in these tests
    // show that probe times count from construction. It must stay declared before the probe, which
    // receives its address while the members are initialised in order.
    ManualClock clock{5'000'000'000};
    Probe probe{&clock};
    void at(double seconds) {
        // Sets an absolute time, not a step. The rounding matters because the product may come out
        // just under a whole nanosecond, and the cast alone would cut it down.
        clock.set(5'000'000'000 + static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
    }
};

std::vector<double> tickTimes(const std::vector<Probe::Tick>& ticks) {
    std::vector<double> out;
    for (const auto& t : ticks) out.push_back(t.t);
    return out;
}

TEST(Probe, FoldsOneSecondIntoOneTick) {
    ProbeOnManualClock p;
    p.at(0.2);
    p.probe.count("x");
    p.probe.count("x");
    p.at(0.7);
    p.probe.count("x");
    p.probe.sample("x", 7);
    p.probe.sample("y", -2);
    p.at(2.1);
    p.probe.count("x");  // closes second 0; no tick for the silent second 1

    auto snap = p.probe.snapshot();
    ASSERT_EQ(snap.ticks.size(), 2u);
    EXPECT_EQ(snap.ticks[0].t, 0);
    EXPECT_EQ(snap.ticks[0].src, "local");
    // Stats holds the number of values, their sum, the minimum and the maximum. Three counts of 1
    // and a sample of 7 give 4 values, 1 + 1 + 1 + 7 = 10, then 1 and 7.
    EXPECT_EQ(snap.ticks[0].m.at("x"), (Probe::Stats{4, 10, 1, 7}));
    // A lone negative sample must also be the maximum, so the extremes start from the first value
    // and not from 0.
    EXPECT_EQ(snap.ticks[0].m.at("y"), (Probe::Stats{1, -2, -2, -2}));
    EXPECT_EQ(snap.ticks[1].t, 2);  // the open bucket, flushed by the snapshot
    EXPECT_EQ(snap.ticks[1].m.at("x"), (Probe::Stats{1, 1, 1, 1}));
    EXPECT_EQ(snap.ticks[1].m.count("y"), 0u);
}

TEST(Probe, ThrottledEventsKeepTheFirstOfEachInterval) {
    ProbeOnManualClock p;
    // 0.0 is kept, 0.1 is too close to it, 0.25 is exactly one interval later and is kept, and 0.3
    // is only 0.05 after that.
    for (double t : {0.0, 0.1, 0.25, 0.3}) {
        p.at(t);
        p.probe.event("input", "drop", Probe::Values{{"at", t}}, std::nullopt, 0.25, "k");
    }
    // Without a throttle key nothing is ever dropped, whatever the interval.
    p.probe.event("input", "plain", std::nullopt, std::nullopt, 100);
    p.probe.event("input", "plain", std::nullopt, std::nullopt, 100);

    auto events = p.probe.snapshot().events;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].v->at("at"), 0.0);
    EXPECT_EQ(events[1].v->at("at"), 0.25);
    // The stored time moved to 0.25 (the dropped 0.3 did not move it): 0.5 is recorded again.
    p.at(0.5);
    p.probe.event("input", "drop", std::nullopt, std::nullopt, 0.25, "k");
    EXPECT_EQ(p.probe.snapshot().events.size(), 5u);
}

TEST(Probe, StoresAreCutInBlocks) {
    ProbeOnManualClock p;
    for (int i = 1; i <= 40001; ++i) p.probe.event("c", "e", Probe::Values{{"i", i}});
    auto events = p.probe.snapshot().events;
    EXPECT_EQ(events.size(), 35001u);
    EXPECT_EQ(events.front().v->at("i"), 5001);
    EXPECT_EQ(p.probe.droppedEvents(), 5000);

    // Each pass after the first enters a new second, so its count closes the bucket of the pass
    // before. The last one, 7201, stays open until the snapshot.
    for (int s = 0; s <= 7201; ++s) {
        p.at(s);
        p.probe.count("x");
    }
    // Seconds 0..7200 are closed: 7201 ticks, cut to 6301.
    EXPECT_EQ(p.probe.droppedTicks(), 900);
    auto ticks = p.probe.snapshot().ticks;
    EXPECT_EQ(ticks.size(), 6302u);  // the snapshot adds the open second 7201
    EXPECT_EQ(ticks.front().t, 900);
}

TEST(Probe, ResetKeepsTheClockAndExportsOnlyWhatFollows) {
    ProbeOnManualClock p;
    p.at(3.5);
    p.probe.event("a", "before");
    p.probe.count("x");
    p.at(42.25);
    p.probe.reset();
    auto snap = p.probe.snapshot();
    ASSERT_EQ(snap.events.size(), 1u);
    EXPECT_EQ(snap.events[0].cat, "probe");
    EXPECT_EQ(snap.events[0].name, "reset");
    EXPECT_DOUBLE_EQ(snap.events[0].t, 42.25);
    // The bucket opened at 3.5 was still unflushed, so reset has to throw it away too, or the
    // snapshot would show it here.
    EXPECT_TRUE(snap.ticks.empty());

    p.at(43);
    p.probe.event("a", "after");
    auto batch = p.probe.exportBatch(3000);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->events.size(), 2u);
    EXPECT_EQ(batch->events[0].name, "reset");
    EXPECT_EQ(batch->events[1].name, "after");
}

// A thread that read the clock before a second boundary but takes the lock after another thread opened
// the next second must not put a tick back in time.
class GatedClock final : public platform::Clock {
  public:
    std::uint64_t nowNanos() const override {
        // Reading gated without the mutex holds only because the main thread makes no clock call
        // between starting the stale thread and seeing entered under the mutex, which orders the
        // write before the read.
        if (std::this_thread::get_id() != gated) return manual.nowNanos();
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // The time limit keeps a failed test from hanging; the stale time is returned either way.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        return gatedNanos;
    }
    ManualClock manual{0};
    // A default id matches no running thread, so every caller gets the manual time until the stale
    // thread registers itself.
    std::thread::id gated;
    std::uint64_t gatedNanos = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool entered = false;
    bool open = false;
};

TEST(Probe, LateClockReadNeverStampsATickEarlier) {
    GatedClock clock;
    Probe probe(&clock);
    clock.manual.set(6'200'000'000);
    probe.count("x");
    clock.manual.set(7'010'000'000);
    probe.count("x");  // closes second 6

    clock.gatedNanos = 5'500'000'000;  // the stale thread reads second 5...
    std::thread stale([&] {
        {
            std::unique_lock lock(clock.mutex);
            clock.gated = std::this_thread::get_id();
        }
        probe.sample("x", 200);
    });
    {
        std::unique_lock lock(clock.mutex);
        // Once entered is set, the stale thread sits inside its clock read. If the probe read the
        // clock while holding its lock, the count below would block until the gate timed out.
        ASSERT_TRUE(clock.changed.wait_for(lock, std::chrono::seconds(10), [&] { return clock.entered; }));
    }
    clock.manual.set(8'100'000'000);
    probe.count("x");  // ...and takes the lock only after second 7 was closed
    {
        std::unique_lock lock(clock.mutex);
        clock.open = true;
        clock.changed.notify_all();
    }
    stale.join();

    // Moving to second 9 lets the export close second 8, which it would otherwise hold back as
    // still open.
    clock.manual.set(9'500'000'000);
    auto batch = probe.exportBatch(3000);  // stored order
    ASSERT_TRUE(batch);
    EXPECT_EQ(tickTimes(batch->ticks), (std::vector<double>{6, 7, 8}));
    // The stale value joined the open bucket of second 8.
    EXPECT_EQ(batch->ticks.back().m.at("x"), (Probe::Stats{2, 201, 1, 200}));
}

TEST(Probe, ConcurrentWritersLoseNothingAndKeepTicksInOrder) {
    ManualClock clock(1'000'000'000);
    Probe probe(&clock);
    constexpr int threads = 4;
    constexpr int perThread = 20000;
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            // Reading and then setting loses no step, because this is the only thread that writes
            // the clock until it is joined.
            clock.set(clock.nowNanos() + 7'000'000);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < threads; ++i)
        writers.emplace_back([&] {
            for (int n = 0; n < perThread; ++n) probe.count("x");
        });
    for (auto& w : writers) w.join();
    done = true;
    ticker.join();

    // Two more seconds put the last bucket in the past, so the export includes it and the total
    // can be exact.
    clock.set(clock.nowNanos() + 2'000'000'000);
    auto batch = probe.exportBatch(3000);
    ASSERT_TRUE(batch);
    auto times = tickTimes(batch->ticks);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());  // one tick per second
    double total = 0;
    for (const auto& t : batch->ticks) total += t.m.at("x")[0];
    EXPECT_EQ(total, threads * perThread);
}

TEST(ProbeExport, HandsOverEachLocalItemOnce) {
    ProbeOnManualClock p;
    EXPECT_FALSE(p.probe.exportBatch(3000));
    p.at(10.2);
    p.probe.event("s", "one");
    p.probe.count("x");
    p.at(10.9);
    auto first = p.probe.exportBatch(3000);
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->now, 10.9);
    EXPECT_EQ(first->events.size(), 1u);
    EXPECT_TRUE(first->ticks.empty());  // second 10 is still open

    EXPECT_FALSE(p.probe.exportBatch(3000));  // nothing new in between
    // Reaching 11.0 is enough to close second 10; no further count or sample is needed.
    p.at(11.0);
    auto second = p.probe.exportBatch(3000);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->events.empty());
    ASSERT_EQ(second->ticks.size(), 1u);
    EXPECT_EQ(second->ticks[0].t, 10);
    EXPECT_FALSE(p.probe.exportBatch(3000));
}

TEST(ProbeExport, KeepsTheNewestEventsAndNeverExportsIngestedItems) {
    ProbeOnManualClock p;
    // An ingested event sits in the same store but is passed over by the export, so data does not
    // bounce back to the peer it came from.
    p.probe.ingest(Probe::Batch{5, {{4, "local", "peer", "e", std::nullopt, std::nullopt}}, {}}, "iPad");
    EXPECT_FALSE(p.probe.exportBatch(3000));

    for (int i = 0; i < 3500; ++i) p.probe.event("c", "e", Probe::Values{{"i", i}});
    auto batch = p.probe.exportBatch(3000);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->events.size(), 3000u);
    EXPECT_EQ(batch->events.front().v->at("i"), 500);
    EXPECT_EQ(batch->events.back().v->at("i"), 3499);
    EXPECT_FALSE(p.probe.exportBatch(3000));  // the oldest 500 are never sent
}

TEST(ProbeExport, ItemsTrimmedBeforeExportAreSkipped) {
    ProbeOnManualClock p;
    for (int i = 0; i < 40001; ++i) p.probe.event("c", "e", Probe::Values{{"i", i}});
    auto batch = p.probe.exportBatch(100000);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->events.size(), 35001u);
    EXPECT_EQ(batch->events.front().v->at("i"), 5000);
}

TEST(ProbeIngest, MovesPeerTimesOntoTheLocalClock) {
    ProbeOnManualClock p;
    p.at(250);
    Probe::Batch peer{
        100.0,
        {{99.5, "local", "session", "connect", Probe::Values{{"n", 1}}, Probe::Texts{{"k", "v"}}}},
        {{98, "local", {{"r.dec.ms", {2, 8, 3, 5}}}}}};
    // The clocks are matched at this call: local 250 minus the peer's 100 gives a shift of 150, so
    // 99.5 becomes 249.5 and 98 becomes 248. The given name replaces the peer's own source
    // "local".
    p.probe.ingest(peer, "iPad de Léa");
    p.at(250.5);
    p.probe.event("local", "later");

    auto snap = p.probe.snapshot();
    ASSERT_EQ(snap.events.size(), 2u);
    EXPECT_DOUBLE_EQ(snap.events[0].t, 249.5);
    EXPECT_EQ(snap.events[0].src, "iPad de Léa");
    EXPECT_EQ(snap.events[0].v, (Probe::Values{{"n", 1}}));
    EXPECT_EQ(snap.events[1].name, "later");
    ASSERT_EQ(snap.ticks.size(), 1u);
    EXPECT_DOUBLE_EQ(snap.ticks[0].t, 248);
    EXPECT_EQ(snap.ticks[0].src, "iPad de Léa");
}

// A peer's long names and texts are cut on a character boundary; its items count against the same bytes
// budget as local ones, and the oldest go first once it is spent.
TEST(ProbeIngest, BoundsWhatAPeerLeavesBehind) {
    ProbeOnManualClock p;
    const std::string longName = std::string(Probe::maxPeerNameBytes - 1, 'n') + "é";  // é spans the limit
    Probe::Batch peer{0,
                      {{0, "local", longName, "connect", std::nullopt,
                        Probe::Texts{{longName, std::string(Probe::maxPeerTextBytes + 10, 't')}}}},
                      {{0, "local", {{longName, {1, 1, 1, 1}}}}}};
    p.probe.ingest(peer, longName);
    auto snap = p.probe.snapshot();
    ASSERT_EQ(snap.events.size(), 1u);
    // In UTF-8 é takes two bytes. The first would fit and the second would not, so the whole
    // character goes and the result is one byte shorter than the limit.
    const std::string cut(Probe::maxPeerNameBytes - 1, 'n');
    EXPECT_EQ(snap.events[0].cat, cut);
    EXPECT_EQ(snap.events[0].src, cut);
    EXPECT_EQ(snap.events[0].s, (Probe::Texts{{cut, std::string(Probe::maxPeerTextBytes, 't')}}));
    EXPECT_EQ(snap.ticks.at(0).m.begin()->first, cut);

    // Batches of large events: retained bytes stay within the budget, the newest event is kept.
    Probe::Batch big{0, {}, {}};
    for (int i = 0; i < 200; ++i)
        big.events.push_back({0, "local", "c", std::to_string(i), std::nullopt,
                              Probe::Texts{{"a", std::string(Probe::maxPeerTextBytes, 'x')},
                                           {"b", std::string(Probe::maxPeerTextBytes, 'y')}}});
    for (int round = 0; round < 60; ++round) {
        p.probe.ingest(big, "peer");
        EXPECT_LE(p.probe.eventBytes(), Probe::maxEventBytes);
    }
    EXPECT_GT(p.probe.droppedEvents(), 0);
    EXPECT_LT(p.probe.droppedEvents(), 60 * 200);
    snap = p.probe.snapshot();
    EXPECT_EQ(snap.events.back().name, "199");
    std::size_t held = 0;
    for (const auto& e : snap.events) held += Probe::footprint(e);
    // Adding up the footprints afresh checks that the running byte count did not drift over many
    // additions and trims.
    EXPECT_EQ(held, p.probe.eventBytes());
}

TEST(ProbeSnapshot, SortsByTimeAndSplitsASecondAroundASnapshot) {
    ProbeOnManualClock p;
    p.at(12.0);
    // A peer event that lands at 12.3 on this clock, stored before a local event of 12.05.
    p.probe.ingest(
        Probe::Batch{100, {{100.3, "local", "peer", "early-stored", std::nullopt, std::nullopt}}, {}},
        "peer");
    p.at(12.05);
    p.probe.event("local", "late-stored");
    p.at(12.1);
    p.probe.count("x");
    p.at(12.4);
    auto first = p.probe.snapshot();
    ASSERT_EQ(first.events.size(), 2u);
    EXPECT_EQ(first.events[0].name, "late-stored");
    EXPECT_EQ(first.events[1].name, "early-stored");
    ASSERT_EQ(first.ticks.size(), 1u);
    EXPECT_EQ(first.ticks[0].t, 12);
    EXPECT_DOUBLE_EQ(first.duration, 12.4);

    p.at(12.6);
    // The first snapshot closed the bucket of second 12 early, so this sample opens a new one for
    // the same second. Two ticks then carry t = 12, and a reader that wants whole seconds has to
    // merge them.
    p.probe.sample("x", 5);
    auto second = p.probe.snapshot();
    ASSERT_EQ(second.ticks.size(), 2u);
    EXPECT_EQ(second.ticks[1].t, 12);
    EXPECT_EQ(second.ticks[1].m.at("x"), (Probe::Stats{1, 5, 5, 5}));
}

}  // namespace
}  // namespace lumi::core
