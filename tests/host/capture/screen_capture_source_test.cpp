/*
 * Exercises the screen capture source against a fake capture service, on a loop whose clock moves
 * when a test advances it. A test scripts the fake's answers, starts the source and runs the loop;
 * the fixture's lists then hold what came back: start results, frame times and stops. Samples and
 * system stops are pushed in through callbacks held by the fake, so a start has to get as far as
 * the stream first. Where one test makes several sources, they share the fake, and its counters
 * run on from one to the next.
 */
#include "host/capture/screen_capture_source.h"

#include <gtest/gtest.h>

#include "fakes/fake_screen_capture.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using namespace std::chrono_literals;
using platform::CaptureFrameStatus;
using platform::ScreenCaptureError;

constexpr std::uint32_t kDisplay = 77;

// Adds up element 1 of the key's entry over the ticks of a snapshot, so the result does not depend
// on how many ticks the samples fell into. A key that was never recorded gives 0.
double counted(core::Probe& probe, const std::string& key) {
    double total = 0;
    for (const auto& tick : probe.snapshot().ticks)
        if (auto it = tick.m.find(key); it != tick.m.end()) total += it->second[1];
    return total;
}

struct Fixture : ::testing::Test {
    std::shared_ptr<platform::TestLoop> loop =
        std::make_shared<platform::TestLoop>("lumitravex.host.capture");
    std::shared_ptr<test::FakeScreenCapture> capture = std::make_shared<test::FakeScreenCapture>();
    // Takes the address of the loop's clock, so loop must stay declared above it: members are
    // built in declaration order.
    core::Probe probe{&loop->clock()};
    // One entry per finished start: nullopt when the stream runs, otherwise the reason it does
    // not.
    std::vector<std::optional<CaptureError>> completions;
    std::vector<std::uint64_t> frameTimes;
    std::vector<std::optional<CaptureError>> stops;

    // Both callbacks are set before the caller can start the source, so no early frame or stop
    // goes unrecorded. Passing the loop's clock makes frame times predictable.
    std::shared_ptr<ScreenCaptureSource> make() {
        auto source = ScreenCaptureSource::make(capture, kDisplay, 1280, 720, 60, loop, probe, loop->clock());
        EXPECT_TRUE(source);
        (*source)->onFrame = [this](platform::PixelBufferRef, std::uint64_t t) { frameTimes.push_back(t); };
        (*source)->onStop = [this](std::optional<CaptureError> e) { stops.push_back(e); };
        return *source;
    }
    void start(ScreenCaptureSource& source) {
        source.start([this](std::optional<CaptureError> e) { completions.push_back(e); });
    }
    platform::CaptureDisplay display() const { return {kDisplay, 0, 0, 1920, 1080, true}; }
};

// Each case breaks one rule while the other values stay acceptable: zero, negative and odd sizes,
// rates of zero and below, a width that is too large. The rate 1 << 33 would become 0 if it were
// cut to 32 bits, so it has to be checked at full width.
TEST_F(Fixture, RefusesSizesAndRatesThatCannotBeCaptured) {
    struct Case {
        std::int64_t w, h, fps;
    };
    for (auto c :
         {Case{0, 720, 60}, Case{1280, -2, 60}, Case{1281, 720, 60}, Case{1280, 721, 60}, Case{1280, 720, 0},
          Case{1280, 720, -5}, Case{1280, 720, std::int64_t{1} << 33}, Case{16384, 720, 60}}) {
        auto source = ScreenCaptureSource::make(capture, kDisplay, c.w, c.h, c.fps, loop, probe);
        ASSERT_FALSE(source) << c.w << "x" << c.h << "@" << c.fps;
        EXPECT_EQ(source.error(), CaptureError::invalidConfiguration);
    }
}

TEST_F(Fixture, WaitsForADisplayThatShowsUpLate) {
    // Four empty answers are used up before the fake falls back to its display list, so the fifth
    // lookup is the first that can succeed. The list starts with another display, number 5, which
    // shows that the choice goes by id and not by position.
    for (int i = 0; i < 4; ++i) capture->lookups.push_back(std::vector<platform::CaptureDisplay>{});
    capture->displays = {{5, 0, 0, 800, 600, false}, display()};
    auto source = make();
    source->showsCursor = false;
    const std::uint64_t begin = loop->clock().nowNanos();
    start(*source);
    loop->runUntilIdle();
    // Stops advancing as soon as the start completes, so the elapsed time can be checked exactly:
    // one lookup at once, then four waits of 100 ms, make 400'000'000 ns.
    for (int i = 0; i < 4 && completions.empty(); ++i) loop->advance(100ms);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], std::nullopt);
    EXPECT_EQ(capture->lookupCount, 5);
    EXPECT_EQ(loop->clock().nowNanos() - begin, 400'000'000u);
    ASSERT_TRUE(capture->configuration);
    EXPECT_EQ(capture->configuration->display, display());
    EXPECT_EQ(capture->configuration->width, 1280);
    EXPECT_EQ(capture->configuration->height, 720);
    EXPECT_EQ(capture->configuration->fps, 60);
    EXPECT_EQ(capture->configuration->queueDepth, 5);
    EXPECT_FALSE(capture->configuration->showsCursor);
    auto events = probe.snapshot().events;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "capture-start");
    EXPECT_EQ(events.back().v->at("displayID"), kDisplay);
    EXPECT_EQ(events.back().v->at("cursor"), 0);
}

TEST_F(Fixture, ADisplayThatNeverShowsUpFailsAfterThirtyLookups) {
    auto source = make();
    start(*source);
    loop->runUntilIdle();
    // Forty rounds are more than the 29 waits that thirty lookups need, so a source that went on
    // too long would show a higher count, and one that never gave up would fail the test instead
    // of hanging it.
    for (int i = 0; i < 40 && completions.empty(); ++i) loop->advance(100ms);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], CaptureError::displayNotFound);
    EXPECT_EQ(userText(*completions[0]), "Écran introuvable pour la capture.");
    EXPECT_EQ(capture->lookupCount, 30);
    EXPECT_FALSE(capture->configuration);
}

// Unlike an empty answer, a lookup that fails ends the start without a retry: the result is there
// although the clock has not moved. The same service error is reported in two ways, depending on
// whether access was granted.
TEST_F(Fixture, AFailedLookupIsAPermissionProblemOnlyWithoutAccess) {
    for (bool access : {false, true}) {
        completions.clear();
        capture->access = access;
        capture->lookups = {tl::unexpected(ScreenCaptureError::unreachable)};
        auto source = make();
        start(*source);
        loop->runUntilIdle();
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0], access ? CaptureError::unavailable : CaptureError::permissionDenied);
    }
}

TEST_F(Fixture, AStreamThatCannotStartPassesItsErrorOn) {
    capture->displays = {display()};
    capture->startError = ScreenCaptureError::startFailed;
    auto source = make();
    start(*source);
    loop->runUntilIdle();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], CaptureError::startFailed);
}

TEST_F(Fixture, SamplesByStatus) {
    capture->displays = {display()};
    auto source = make();
    start(*source);
    loop->runUntilIdle();
    ASSERT_TRUE(capture->onSample);
    auto pool = platform::PixelBufferPool::make(1280, 720);

    // The expected frame time is whatever the source's clock reads when the sample arrives, so it
    // is set to a known value first.
    loop->clock().set(5'000'000'000);
    capture->onSample({CaptureFrameStatus::complete, pool->create()});
    capture->onSample({CaptureFrameStatus::complete, nullptr});  // no image: dropped, not counted
    capture->onSample({CaptureFrameStatus::idle, nullptr});
    for (auto s : {CaptureFrameStatus::blank, CaptureFrameStatus::suspended, CaptureFrameStatus::started,
                   CaptureFrameStatus::stopped})
        capture->onSample({s, nullptr});
    // Of the seven samples, one is handed on: the complete one with a picture. The four statuses
    // that are neither complete nor idle share one counter.
    EXPECT_EQ(frameTimes, std::vector<std::uint64_t>{5'000'000'000});
    EXPECT_EQ(counted(probe, "cap.ok"), 1);
    EXPECT_EQ(counted(probe, "cap.idle"), 1);
    EXPECT_EQ(counted(probe, "cap.other"), 4);

    // Counted even when nobody listens.
    source->onFrame = nullptr;
    capture->onSample({CaptureFrameStatus::complete, pool->create()});
    EXPECT_EQ(counted(probe, "cap.ok"), 2);
}

// The four cases share one fake and one list of completions, so each looks at the last completion,
// and the stream stop count grows from 1 in the third case to 2 in the fourth.
TEST_F(Fixture, StopBeforeDuringAndAfterStart) {
    capture->displays = {display()};
    {  // before: nothing ever starts
        auto source = make();
        source->stop();
        source->stop();
        start(*source);
        loop->runUntilIdle();
        EXPECT_EQ(completions.back(), CaptureError::cancelled);
        EXPECT_FALSE(capture->configuration);
    }
    {  // while waiting for the display: the next lookup does not happen
        capture->displays = {};
        auto source = make();
        start(*source);
        loop->runUntilIdle();
        source->stop();
        // Moves past the time of the next lookup, so a retry that survived the stop would show up
        // in lookupCount.
        loop->advance(100ms);
        EXPECT_EQ(completions.back(), CaptureError::cancelled);
        EXPECT_EQ(capture->lookupCount, 1);  // the first case never looked
        capture->displays = {display()};
    }
    {  // while the stream is starting: the stream is stopped at once and never delivers
        auto source = make();
        // Runs in the middle of the stream's start, when the source has asked for a stream but has
        // not yet been told that it runs.
        capture->duringStart = [&] { source->stop(); };
        start(*source);
        loop->runUntilIdle();
        // The callback refers to this block's source and would also stop the one made in the next
        // case, so it is cleared here.
        capture->duringStart = nullptr;
        EXPECT_EQ(completions.back(), CaptureError::cancelled);
        EXPECT_EQ(*capture->streamStops, 1);
        capture->onSample({CaptureFrameStatus::complete, platform::PixelBufferPool::make(2, 2)->create()});
        EXPECT_TRUE(frameTimes.empty());
    }
    {  // after: the stream stops, no onStop, nothing more handed on
        auto source = make();
        start(*source);
        loop->runUntilIdle();
        EXPECT_EQ(completions.back(), std::nullopt);
        source->stop();
        loop->runUntilIdle();
        EXPECT_EQ(*capture->streamStops, 2);
        capture->onSample({CaptureFrameStatus::complete, platform::PixelBufferPool::make(2, 2)->create()});
        EXPECT_TRUE(frameTimes.empty());
        EXPECT_TRUE(stops.empty());
    }
}

TEST_F(Fixture, ASystemStopReachesTheOwnerOnce) {
    capture->displays = {display()};
    auto source = make();
    start(*source);
    loop->runUntilIdle();
    // The system ends the stream on its own. The owner hears of it once, and the later stop() must
    // not stop a stream that is already gone, hence the count of 0 below.
    capture->onStop(ScreenCaptureError::connectionLost);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], CaptureError::connectionLost);
    source->stop();
    loop->runUntilIdle();
    EXPECT_EQ(*capture->streamStops, 0);  // the stream had already ended by itself
}

}  // namespace
}  // namespace lumi::host
