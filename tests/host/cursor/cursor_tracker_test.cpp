/*
 * Drives a cursor tracker by hand-stepped time and checks which pointer and shape changes become
 * messages. The sampler reads `pointer` and the shape cache reads `cursor`, so a test changes
 * those fields, advances the loop, and looks at what `onUpdate` appended to `messages`. Other
 * tests skip the loop and call `makeMessage` with a position and a time in seconds. That call
 * remembers what it sent before, so the order of calls within a test matters.
 */
#include "host/cursor/cursor_tracker.h"

#include <gtest/gtest.h>

#include "core/probe/probe.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using namespace std::chrono_literals;

// Covers x from 1920 up to 2920 and y from 0 up to 500. The origin is not zero, so a position that
// forgot to subtract it would show up in the expected fractions.
constexpr core::Rect kDisplay{1920, 0, 1000, 500};

// The cache and the sampler hold `&probe`, and the probe holds `&probeClock`. Members are
// destroyed in reverse order, so the clock and the probe must stay declared before their users.
struct TrackerTest : ::testing::Test {
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>("lumitravex.cursor");
    platform::ManualClock probeClock;
    core::Probe probe{&probeClock};
    std::optional<platform::CursorImage> cursor;
    // The lambda reads `cursor` at each call, so assigning the field takes effect at the cache's
    // next refresh. While it is empty there is no shape.
    std::shared_ptr<CursorShapeCache> cache = CursorShapeCache::make([this] { return cursor; }, loop, &probe);
    core::Point pointer{2420, 250};
    std::shared_ptr<PointerSampler> sampler =
        PointerSampler::make([this]() -> std::optional<core::Point> { return pointer; },
                             [this] { return loop->clock().nowSeconds(); }, 8ms, loop, &probe);
    std::vector<core::CursorMessage> messages;

    std::shared_ptr<CursorTracker> make(bool sendsShape, std::optional<double> heartbeat) {
        auto tracker = CursorTracker::make(
            7, sendsShape, heartbeat,
            {[](std::uint32_t id) {
                 EXPECT_EQ(id, 7u);
                 return kDisplay;
             },
             [this] { return loop->clock().nowSeconds(); }, cache, sampler, loop, &probe});
        tracker->onUpdate = [this](const core::CursorMessage& m) { messages.push_back(m); };
        return tracker;
    }

    // The fifth field is 0 for every image, so two images made here differ by size, hotspot or
    // pixels alone.
    static platform::CursorImage image(int w, int h, int hx, int hy, std::uint32_t colour = 0xFF000000) {
        return {w, h, hx, hy, 0, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, colour)};
    }
};

TEST_F(TrackerTest, ARestingPointerSendsOneMessage) {
    auto tracker = make(false, std::nullopt);
    tracker->start();
    loop->runUntilIdle();
    // Steps at the sampler's own 8 ms period, 800 ms in all, with the pointer at rest at ((2420 -
    // 1920) / 1000, 250 / 500) = (0.5, 0.5).
    for (int i = 0; i < 100; ++i) loop->advance(8ms);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_DOUBLE_EQ(messages[0].x, 0.5);
    EXPECT_DOUBLE_EQ(messages[0].y, 0.5);
    EXPECT_TRUE(messages[0].visible);
    EXPECT_EQ(messages[0].shapeID, 0);
    EXPECT_FALSE(messages[0].image);

    // Samples already on their way after a stop produce nothing.
    tracker->stop();
    // (2000, 100) is on the display and far from the last position, so it would be worth a
    // message. The stop is what silences it.
    pointer = {2000, 100};
    tracker->sample(std::nullopt, pointer);
    loop->advance(100ms);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(TrackerTest, SuppressionThreshold) {
    auto tracker = make(false, std::nullopt);
    ASSERT_TRUE(tracker->makeMessage(std::nullopt, {2420, 250}, kDisplay, 0));
    EXPECT_FALSE(tracker->makeMessage(std::nullopt, {2420.04, 250}, kDisplay, 1));  // 0.00004 of the width
    EXPECT_TRUE(tracker->makeMessage(std::nullopt, {2420.1, 250}, kDisplay, 2));    // 0.0001
    // A new acknowledgement alone is sent.
    auto acked = tracker->makeMessage(5, {2420.1, 250}, kDisplay, 3);
    ASSERT_TRUE(acked);
    EXPECT_EQ(acked->ack, 5);
    EXPECT_FALSE(tracker->makeMessage(5, {2420.1, 250}, kDisplay, 4));
    // The right edge is outside: one message on leaving, none while moving off the display.
    auto left = tracker->makeMessage(5, {2920, 250}, kDisplay, 5);
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->visible);
    EXPECT_DOUBLE_EQ(left->x, 1.0);
    EXPECT_FALSE(tracker->makeMessage(5, {3000, 300}, kDisplay, 6));
    // 54 s after the previous call there is still nothing: without a heartbeat, elapsed time alone
    // does not cause a message.
    EXPECT_FALSE(tracker->makeMessage(5, {3000, 300}, kDisplay, 60));
}

TEST_F(TrackerTest, HeartbeatOffTheDisplayAndSuspension) {
    auto tracker = make(false, 0.5);
    const core::Point off{100, 100};
    int sent = 0;
    // The last sample is at 127 * 0.008 = 1.016 s. Samples do not fall on 0.5 s exactly: the first
    // one past it is number 63, at 0.504 s.
    for (int i = 0; i <= 127; ++i)  // just over 1 s of 8 ms samples
        if (tracker->makeMessage(std::nullopt, off, kDisplay, i * 0.008)) ++sent;
    EXPECT_EQ(sent, 3);  // at 0, ~0.5 and ~1.0 s

    tracker->isSuspended = true;
    EXPECT_FALSE(tracker->makeMessage(std::nullopt, off, kDisplay, 5));
    // Movement on the display is still reported while suspended; leaving it is not.
    EXPECT_TRUE(tracker->makeMessage(std::nullopt, {2000, 10}, kDisplay, 6));
    EXPECT_FALSE(tracker->makeMessage(std::nullopt, off, kDisplay, 7));

    // Without a heartbeat, suspension changes nothing.
    auto plain = make(false, std::nullopt);
    plain->isSuspended = true;
    EXPECT_TRUE(plain->makeMessage(std::nullopt, off, kDisplay, 0));
}

TEST_F(TrackerTest, ShapesGoWithTheirChanges) {
    auto tracker = make(true, std::nullopt);
    tracker->start();
    loop->runUntilIdle();
    // No shape yet: nothing during the grace after start, then positions without an image.
    EXPECT_TRUE(messages.empty());
    // 31 periods of 8 ms are still within the grace; the next step reaches 256 ms and is past it.
    loop->advance(248ms);
    EXPECT_TRUE(messages.empty());
    loop->advance(8ms);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].shapeID, 0);
    EXPECT_FALSE(messages[0].image);

    cursor = image(32, 32, 4, 2);
    loop->advance(80ms);  // a refresh, then a sample
    ASSERT_EQ(messages.size(), 2u);
    const auto& first = messages[1];
    ASSERT_TRUE(first.image);
    EXPECT_EQ(first.shapeID, cache->currentShape()->id);
    // The hotspot is a fraction of the image, 4 / 32 and 2 / 32, while the size below is a
    // fraction of the display, so the two use different divisors.
    EXPECT_DOUBLE_EQ(*first.hotspotX, 0.125);
    EXPECT_DOUBLE_EQ(*first.hotspotY, 0.0625);
    EXPECT_DOUBLE_EQ(*first.relWidth, 32.0 / 1000);
    EXPECT_DOUBLE_EQ(*first.relHeight, 32.0 / 500);

    loop->advance(80ms);             // a refresh, then a sample
    EXPECT_EQ(messages.size(), 2u);  // nothing changed
    // Same size and hotspot, other pixels: the content alone must give a new identifier.
    cursor = image(32, 32, 4, 2, 0xFFFFFFFF);
    loop->advance(80ms);             // a refresh, then a sample
    ASSERT_EQ(messages.size(), 3u);  // a new shape without a move
    EXPECT_TRUE(messages[2].image);
    EXPECT_NE(messages[2].shapeID, first.shapeID);

    tracker->stop();
    loop->runUntilIdle();
    EXPECT_EQ(cache->subscribers(), 0);
    EXPECT_FALSE(cache->sampling());
    EXPECT_FALSE(sampler->sampling());
}

TEST_F(TrackerTest, ATrackerDroppedWithoutStopGivesBackItsSubscription) {
    auto tracker = make(true, std::nullopt);
    tracker->start();
    loop->runUntilIdle();
    EXPECT_EQ(cache->subscribers(), 1);
    // Drops the test's reference with no `stop()`. The advance that follows gives the loop time to
    // run whatever the release leaves to do.
    tracker.reset();
    loop->advance(100ms);
    EXPECT_EQ(cache->subscribers(), 0);
    EXPECT_FALSE(sampler->sampling());
}

}  // namespace
}  // namespace lumi::host
