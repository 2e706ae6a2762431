/*
 * Checks how PointerSampler reads the pointer and hands the readings to trackers, using a
 * hand-driven loop whose clock moves when a test says so. A timer tick reads the position once it
 * finds a live tracker, then passes it on through that tracker's own queue along with its
 * acknowledgement. Direct calls to sample() share the stored reading with the ticks. With a motion
 * source attached, the sampler slows down after a quiet period and speeds up on motion, which the
 * later tests follow by counting calls of the read function.
 */
#include "host/input/pointer_sampler.h"

#include <gtest/gtest.h>

#include "core/probe/probe.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using namespace std::chrono_literals;

// Keeps what it is given, and fails the test if a sample arrives outside its own queue. The
// acknowledgement is fixed at construction and does not depend on the position.
struct RecordingTracker final : PointerSampler::Tracker {
    explicit RecordingTracker(std::shared_ptr<platform::Queue> q,
                              std::optional<std::int64_t> ack = std::nullopt)
        : queue(std::move(q)), ackValue(ack) {}
    std::optional<std::int64_t> acknowledgement(core::Point) override { return ackValue; }
    std::shared_ptr<platform::Queue> trackerQueue() override { return queue; }
    void sample(std::optional<std::int64_t> ack, core::Point location) override {
        EXPECT_TRUE(queue->isCurrent());
        samples.push_back({ack, location});
    }
    std::shared_ptr<platform::Queue> queue;
    std::optional<std::int64_t> ackValue;
    std::vector<std::pair<std::optional<std::int64_t>, core::Point>> samples;
};

// Adds the count up over the snapshot's ticks; a key that is missing gives 0.
double readCount(core::Probe& probe, const std::string& key) {
    double n = 0;
    for (const auto& tick : probe.snapshot().ticks)
        if (auto it = tick.m.find(key); it != tick.m.end()) n += it->second[1];
    return n;
}

struct PointerSamplerTest : ::testing::Test {
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>("lumitravex.pointer");
    platform::ManualClock probeClock;
    core::Probe probe{&probeClock};
    core::Point position{10, 20};
    bool readable = true;
    int reads = 0;
    // Declared last because its initialiser uses the loop and the probe. It is also the first
    // member to go, before the probe it has a pointer to.
    std::shared_ptr<PointerSampler> sampler = PointerSampler::make(
        [this]() -> std::optional<core::Point> {
            ++reads;
            if (!readable) return std::nullopt;
            return position;
        },
        [this] { return loop->clock().nowSeconds(); }, 8ms, loop, &probe);
};

TEST_F(PointerSamplerTest, TimerRunsOnlyWhileTrackersExist) {
    auto tracker = std::make_shared<RecordingTracker>(loop, 3);
    sampler->add(tracker);
    sampler->add(tracker);  // one entry
    loop->runUntilIdle();
    EXPECT_TRUE(sampler->sampling());
    ASSERT_EQ(tracker->samples.size(), 1u);  // fires at once
    EXPECT_EQ(tracker->samples[0].first, std::optional<std::int64_t>(3));

    loop->advance(8ms);
    loop->advance(8ms);
    // One sample from the start and one for each 8 ms step make three.
    EXPECT_EQ(tracker->samples.size(), 3u);

    sampler->remove(tracker.get());
    loop->runUntilIdle();
    EXPECT_FALSE(sampler->sampling());
    loop->advance(100ms);
    EXPECT_EQ(tracker->samples.size(), 3u);
    EXPECT_EQ(loop->pendingTimers(), 0u);

    // Removing an unknown tracker schedules nothing.
    sampler->remove(tracker.get());
    // runUntilIdle() returns how much work it ran, so 0 shows that nothing was queued.
    EXPECT_EQ(loop->runUntilIdle(), 0u);
}

TEST_F(PointerSamplerTest, AFreedTrackerStopsTheTimerAtTheNextTick) {
    auto tracker = std::make_shared<RecordingTracker>(loop);
    sampler->add(tracker);
    loop->runUntilIdle();
    // The sampler does not keep its trackers alive. This drops the last reference without a call
    // to remove(), and the next tick has to notice.
    tracker.reset();
    const int before = reads;
    loop->advance(8ms);
    EXPECT_FALSE(sampler->sampling());
    // The tick found nobody to serve and stopped before reading.
    EXPECT_EQ(reads, before);
    loop->advance(100ms);
    EXPECT_EQ(reads, before);
}

TEST_F(PointerSamplerTest, EachTrackerGetsItsOwnAcknowledgementOnItsOwnQueue) {
    auto otherQueue = std::make_shared<platform::TestLoop>("lumitravex.cursor");
    auto a = std::make_shared<RecordingTracker>(loop, 7);
    auto b = std::make_shared<RecordingTracker>(otherQueue);
    sampler->add(a);
    sampler->add(b);
    loop->runUntilIdle();
    // The sample for b waits on its own queue, so draining the sampler's loop alone would not
    // deliver it.
    otherQueue->runUntilIdle();
    ASSERT_EQ(a->samples.size(), 1u);
    ASSERT_EQ(b->samples.size(), 1u);
    EXPECT_EQ(a->samples[0].first, std::optional<std::int64_t>(7));
    EXPECT_EQ(b->samples[0].first, std::nullopt);
    EXPECT_EQ(b->samples[0].second, (core::Point{10, 20}));

    // An unreadable position gives nothing that tick.
    readable = false;
    loop->advance(8ms);
    otherQueue->runUntilIdle();
    EXPECT_EQ(a->samples.size(), 1u);
    EXPECT_EQ(b->samples.size(), 1u);
}

TEST_F(PointerSamplerTest, SampleServesRecentReadingsAndReadsOtherwise) {
    auto tracker = std::make_shared<RecordingTracker>(loop);
    sampler->add(tracker);
    loop->runUntilIdle();  // one tick at t0
    position = {30, 40};
    // Moves the clock without running the loop, so no tick refreshes the stored reading although
    // 40 ms have gone by.
    loop->clock().set(loop->clock().nowNanos() + 40'000'000);
    EXPECT_EQ(sampler->sample(0.05), (core::Point{10, 20}));  // 40 ms old: served from memory
    // Still 0 after the first tick: the counter covers readings made by sample(), not those of the
    // timer.
    EXPECT_EQ(readCount(probe, "in.ptr.read"), 0);
    loop->clock().set(loop->clock().nowNanos() + 20'000'000);
    // The stored reading is now 40 + 20 = 60 ms old, over the 50 ms limit, so the position is read
    // again.
    EXPECT_EQ(sampler->sample(0.05), (core::Point{30, 40}));
    EXPECT_EQ(readCount(probe, "in.ptr.read"), 1);

    readable = false;
    loop->clock().set(loop->clock().nowNanos() + 100'000'000);
    EXPECT_EQ(sampler->sample(0.05), std::nullopt);
    // A failed reading returns nothing but leaves the stored one in place.
    EXPECT_EQ(sampler->latest()->location, (core::Point{30, 40}));
}

// Motion as the test tells it; waits are kept for the test to end.
struct FakeMotion final : platform::PointerMotion {
    struct State {
        bool moved = false;
        std::function<void()> waiting;
        int waits = 0;
    };
    // The sampler takes ownership of the motion object. The shared state lets the test go on
    // steering and watching it.
    explicit FakeMotion(std::shared_ptr<State> s) : state(std::move(s)) {}
    // Reports motion once and clears it, so one movement is not seen by two ticks.
    bool take() override { return std::exchange(state->moved, false); }
    void await(std::function<void()> onMotion) override {
        state->waiting = std::move(onMotion);
        ++state->waits;
    }
    void cancel() override { state->waiting = nullptr; }
    std::shared_ptr<State> state;
};

struct RestingSamplerTest : PointerSamplerTest {
    std::shared_ptr<FakeMotion::State> motion = std::make_shared<FakeMotion::State>();
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>(loop);
    void SetUp() override {
        // Replaces the base fixture's sampler, which has no motion source and was given no
        // tracker.
        sampler = PointerSampler::make(
            [this]() -> std::optional<core::Point> {
                ++reads;
                return position;
            },
            [this] { return loop->clock().nowSeconds(); }, 8ms, loop, &probe,
            std::make_unique<FakeMotion>(motion));
        sampler->add(tracker);
        loop->runUntilIdle();
    }
    // Readings over `span`, in 8 ms steps.
    int readsOver(std::chrono::milliseconds span, bool moving) {
        const int before = reads;
        for (auto t = 0ms; t < span; t += 8ms) {
            // Set again before each step because take() clears it.
            motion->moved = moving;
            loop->advance(8ms);
        }
        return reads - before;
    }
};

TEST_F(RestingSamplerTest, ReadsFastWhileThePointerMovesAndSlowlyOnceItRests) {
    EXPECT_EQ(readsOver(800ms, true), 100);  // every 8 ms
    EXPECT_FALSE(sampler->resting());

    // It rests once the settle time has gone by without motion, waiting for the next.
    readsOver(std::chrono::milliseconds(static_cast<int>(PointerSampler::settleTime * 1000) + 16), false);
    EXPECT_TRUE(sampler->resting());
    EXPECT_TRUE(motion->waiting);
    const auto samples = tracker->samples.size();
    EXPECT_EQ(readsOver(1000ms, false), 10);  // every 100 ms: heartbeats and warps still get readings
    EXPECT_EQ(tracker->samples.size(), samples + 10);
    // The ten slow ticks kept the one wait instead of starting new ones.
    EXPECT_EQ(motion->waits, 1);

    // Motion wakes it at once, and it reads every 8 ms again.
    const int before = reads;
    position = {11, 20};
    // Takes the callback out before calling it, as a wait that fires once would. A new wait set
    // during the call is then not overwritten.
    std::exchange(motion->waiting, nullptr)();
    loop->runUntilIdle();
    EXPECT_EQ(reads, before + 1);
    EXPECT_EQ(tracker->samples.back().second, (core::Point{11, 20}));
    EXPECT_FALSE(sampler->resting());
    EXPECT_EQ(readsOver(80ms, true), 10);
}

TEST_F(RestingSamplerTest, MotionSeenByARestingTickAlsoWakesIt) {
    readsOver(400ms, false);
    ASSERT_TRUE(sampler->resting());
    // Sets the flag without calling the waiting callback, so the resting tick itself must find the
    // motion, at most 100 ms later.
    motion->moved = true;
    loop->advance(100ms);
    EXPECT_FALSE(sampler->resting());
    EXPECT_FALSE(motion->waiting);  // the wait was given up
    EXPECT_EQ(readsOver(80ms, true), 10);
}

TEST_F(RestingSamplerTest, TheLastTrackerGoneEndsTheWait) {
    readsOver(400ms, false);
    ASSERT_TRUE(motion->waiting);
    sampler->remove(tracker.get());
    loop->runUntilIdle();
    EXPECT_FALSE(sampler->sampling());
    EXPECT_FALSE(motion->waiting);
    EXPECT_EQ(loop->pendingTimers(), 0u);

    // Coming back, it starts fast.
    sampler->add(tracker);
    loop->runUntilIdle();
    EXPECT_FALSE(sampler->resting());
    // Ten readings in 80 ms without motion: the quiet time from before the removal does not carry
    // over.
    EXPECT_EQ(readsOver(80ms, false), 10);
}

TEST(PointerSampler, AnEarlierReadingNeverReplacesALaterOne) {
    // No tracker is added, so no timer runs and the readings come from sample() alone.
    auto loop = std::make_shared<platform::TestLoop>();
    double now = 5;
    core::Point p{1, 1};
    platform::ManualClock probeClock;
    core::Probe probe{&probeClock};
    auto sampler = PointerSampler::make([&]() -> std::optional<core::Point> { return p; },
                                        [&] { return now; }, 8ms, loop, &probe);
    EXPECT_EQ(sampler->sample(0), (core::Point{1, 1}));
    now = 4;
    p = {2, 2};
    // At time 4 the stored reading has an age of 4 − 5 = −1 s, which a limit of 0 would accept. A
    // limit of −10 forces a new reading.
    EXPECT_EQ(sampler->sample(-10), (core::Point{2, 2}));  // read anew, but older than what is stored
    // The caller got the new position, but the stored time must not run backwards, so the reading
    // from time 5 stays.
    EXPECT_EQ(sampler->latest(), (PointerSampler::Sample{{1, 1}, 5.0}));
}

}  // namespace
}  // namespace lumi::host
