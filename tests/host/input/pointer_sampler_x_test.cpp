// The sampler with the real pointer of a private Xvfb: XTest moves the pointer as the host's injector does;
// the sampler's timer runs on the test's clock, only the X events travel in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/probe/probe.h"
#include "host/input/pointer_sampler.h"
#include "platform/input/pointer_motion.h"
#include "platform/input/pointer_reader.h"
#include "platform/queue/serial_queue.h"
#include "platform/queue/test_loop.h"
#include "support/x_server.h"
// Xlib after gtest and std headers: its macros break them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumi::host {
namespace {

using namespace std::chrono_literals;

struct Tracker final : PointerSampler::Tracker {
    explicit Tracker(std::shared_ptr<platform::Queue> q) : queue(std::move(q)) {}
    std::optional<std::int64_t> acknowledgement(core::Point) override { return std::nullopt; }
    std::shared_ptr<platform::Queue> trackerQueue() override { return queue; }
    void sample(std::optional<std::int64_t>, core::Point location) override { samples.push_back(location); }
    std::shared_ptr<platform::Queue> queue;
    std::vector<core::Point> samples;
};

TEST(PointerSamplerOnX, ReportsAMovingPointerEvery8msAndRestsWhileItIsStill) {
    auto server = test::XServer::start({.size = "1280x720"});
    ASSERT_TRUE(server);
    Display* display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr);
    auto move = [&](int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    };
    move(100, 100);

    auto loop = std::make_shared<platform::TestLoop>("lumitravex.pointer");
    platform::ManualClock probeClock;
    core::Probe probe{&probeClock};
    auto reader = platform::XPointerReader::open(server->display());
    ASSERT_TRUE(reader);
    int reads = 0;
    auto watch = platform::SerialQueue::make("lumitravex.pointer.watch");
    auto motion = platform::openXPointerMotion(watch, server->display());
    ASSERT_TRUE(motion);
    auto sampler = PointerSampler::make(
        [&]() -> std::optional<core::Point> {
            ++reads;
            auto p = reader->read();
            if (!p) return std::nullopt;
            return core::Point{p->x, p->y};
        },
        [&] { return loop->clock().nowSeconds(); }, PointerSampler::defaultInterval, loop, &probe,
        std::move(motion));
    auto tracker = std::make_shared<Tracker>(loop);
    sampler->add(tracker);
    loop->runUntilIdle();

    // Still: after the settle time it reads every 100 ms, always the same place.
    for (int i = 0; i < 40; ++i) loop->advance(8ms);
    ASSERT_TRUE(sampler->resting());
    const int readsBefore = reads;
    const auto samplesBefore = tracker->samples.size();
    for (int i = 0; i < 125; ++i) loop->advance(8ms);
    EXPECT_EQ(reads - readsBefore, 10);
    ASSERT_EQ(tracker->samples.size(), samplesBefore + 10);
    for (auto i = samplesBefore; i < tracker->samples.size(); ++i)
        EXPECT_EQ(tracker->samples[i], (core::Point{100, 100}));

    // Moving: the first motion wakes it (the event comes in real time), then every 8 ms of its clock
    // brings the pointer's new place.
    move(110, 100);
    for (int i = 0; i < 200 && sampler->resting(); ++i) {
        std::this_thread::sleep_for(10ms);
        loop->runUntilIdle();
    }
    ASSERT_FALSE(sampler->resting());
    EXPECT_EQ(tracker->samples.back(), (core::Point{110, 100}));
    for (int i = 1; i <= 50; ++i) {
        move(110 + 2 * i, 100 + i);
        const auto count = tracker->samples.size();
        loop->advance(8ms);
        ASSERT_EQ(tracker->samples.size(), count + 1) << "step " << i;
        EXPECT_EQ(tracker->samples.back(), (core::Point{110.0 + 2 * i, 100.0 + i}));
    }
    EXPECT_FALSE(sampler->resting());

    sampler->remove(tracker.get());
    loop->runUntilIdle();
    sampler.reset();
    watch->sync([] {});
    XCloseDisplay(display);
}

}  // namespace
}  // namespace lumi::host
