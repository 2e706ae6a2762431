// Pointer motion against real X servers: Xvfb, and Xorg with the dummy driver, where the pointer moves only
// through XTest (as the host's input injector moves it) or a warp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/input/pointer_motion.h"
#include "platform/queue/serial_queue.h"
#include "support/x_server.h"
// Xlib after gtest and std headers: its macros break them.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>

namespace lumi::platform {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to two seconds: X events reach our connection a moment after the server took them.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

struct PointerMotionTest : ::testing::TestWithParam<bool> {
    std::unique_ptr<test::XServer> server;
    Display* display = nullptr;  // the test's own hands on the pointer
    std::shared_ptr<SerialQueue> queue = SerialQueue::make("lumitravex.pointer");
    std::unique_ptr<PointerMotion> motion;

    void SetUp() override {
        server = test::XServer::start({.xorgDummy = GetParam(), .size = "1280x720"});
        ASSERT_TRUE(server);
        XInitThreads();  // before the test's own connection: the watch's lives on its queue's thread
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        motion = openXPointerMotion(queue, server->display());
        ASSERT_TRUE(motion);
        (void)motion->take();
    }
    void TearDown() override {
        motion.reset();
        queue->sync([] {});  // the watch's connection is closed on its queue: done before ours goes
        if (display) XCloseDisplay(display);
    }
    void fakeMotion(int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }
};

TEST_P(PointerMotionTest, TellsMotionAndNothingWhileThePointerRests) {
    fakeMotion(100, 100);
    EXPECT_TRUE(eventually([&] { return motion->take(); }));
    EXPECT_FALSE(motion->take());  // told once

    // A move to where the pointer already is still counts: the injector's move to a clamped target must
    // wake whoever waits for its acknowledgement.
    fakeMotion(100, 100);
    EXPECT_TRUE(eventually([&] { return motion->take(); }));

    // A new shape under the resting pointer counts too.
    const Cursor cross = XCreateFontCursor(display, XC_crosshair);
    XDefineCursor(display, DefaultRootWindow(display), cross);
    XSync(display, False);
    EXPECT_TRUE(eventually([&] { return motion->take(); }));
    XFreeCursor(display, cross);
}

TEST_P(PointerMotionTest, AWaitEndsOnceOnMotionOnTheWatchQueue) {
    std::atomic<int> calls{0};
    std::atomic<bool> onQueue{false};
    motion->await([&] {
        onQueue = queue->isCurrent();
        ++calls;
    });
    queue->sync([] {});
    EXPECT_EQ(calls.load(), 0);

    fakeMotion(200, 150);
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_TRUE(onQueue.load());
    fakeMotion(210, 150);
    EXPECT_TRUE(eventually([&] { return motion->take(); }));
    queue->sync([] {});
    EXPECT_EQ(calls.load(), 1);

    // A cancelled wait never calls; a new one is called for motion that came before it.
    motion->await([&] { ++calls; });
    motion->cancel();
    fakeMotion(220, 150);
    EXPECT_TRUE(eventually([&] { return motion->take(); }));
    queue->sync([] {});
    EXPECT_EQ(calls.load(), 1);
    fakeMotion(230, 150);
    motion->await([&] { ++calls; });
    EXPECT_TRUE(eventually([&] { return calls.load() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Servers, PointerMotionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "XorgDummy" : "Xvfb"; });

}  // namespace
}  // namespace lumi::platform
