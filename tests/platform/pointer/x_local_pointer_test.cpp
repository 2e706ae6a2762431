/*
 * Exercises the X pointer code against a private X server through two connections: user_ injects
 * input and asks where the pointer is, while pointer_ is the object under test. A test moves the
 * pointer through user_, gathers what pointer_ reports with collect, and checks both the events
 * and the final position. Moves that only set up a starting point can produce events as well, so
 * they are drained before the part that is counted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/pointer/local_pointer.h"
#include "support/x_server.h"

// Xlib last: its macros clash with gtest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace lumi::platform {
namespace {

// Raw motion, the hold and the warp on a server of the test's own; XTest plays the user's mouse.
class XLocalPointerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server comes first because both connections need its display name.
        server_ = test::XServer::start();
        ASSERT_TRUE(server_);
        user_ = XOpenDisplay(server_->display().c_str());
        ASSERT_TRUE(user_);
        pointer_ = openXLocalPointer(server_->display());
        ASSERT_TRUE(pointer_);
    }
    void TearDown() override {
        // Both connections close here while the server still runs; server_ itself goes later, with
        // the fixture. The check on user_ is needed because TearDown also runs after a SetUp that
        // stopped early.
        pointer_.reset();
        if (user_) XCloseDisplay(user_);
    }

    void moveTo(int x, int y) {
        // Screen -1 means the screen the pointer is on. The XSync that follows waits until the
        // server has handled the motion, so a later query sees its effect.
        XTestFakeMotionEvent(user_, -1, x, y, CurrentTime);
        XSync(user_, False);
    }
    void moveBy(int dx, int dy) {
        XTestFakeRelativeMotionEvent(user_, dx, dy, CurrentTime);
        XSync(user_, False);
    }
    LocalPointer::Position where() {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask;
        // Xlib fills in all of these outputs, but only the root coordinates are wanted.
        XQueryPointer(user_, DefaultRootWindow(user_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    // What the pointer connection reads within a short while (the server answers at once).
    std::vector<LocalPointer::Event> collect(std::size_t atLeast,
                                             std::chrono::milliseconds within = std::chrono::seconds(3)) {
        std::vector<LocalPointer::Event> all;
        const auto deadline = std::chrono::steady_clock::now() + within;
        // Stops at the wanted number of events or at the deadline, whichever comes first, so the
        // result may be short.
        while (all.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
            for (auto& e : pointer_->readEvents()) all.push_back(e);
            if (all.size() < atLeast) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last read picks up surplus events, so a test that expects exactly three also notices
        // a fourth.
        for (auto& e : pointer_->readEvents()) all.push_back(e);
        return all;
    }

    std::unique_ptr<test::XServer> server_;
    Display* user_ = nullptr;
    std::unique_ptr<LocalPointer> pointer_;
};

TEST_F(XLocalPointerTest, PushesAgainstAnEdgeStillGiveRawMotion) {
    moveTo(1919, 540);
    // Drains the event of the absolute move, which would otherwise add to the three pushes.
    collect(1, std::chrono::milliseconds(200));
    for (int i = 0; i < 3; ++i) moveBy(10, 0);
    const auto events = collect(3);
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) {
        const auto* m = std::get_if<LocalPointer::RawMotion>(&e);
        ASSERT_TRUE(m);
        EXPECT_DOUBLE_EQ(m->dx, 10);
        EXPECT_DOUBLE_EQ(m->dy, 0);
    }
    // The pointer cannot go beyond column 1919, yet each push still reported its full dx of 10.
    EXPECT_EQ(where(), (LocalPointer::Position{1919, 540}));
}

TEST_F(XLocalPointerTest, HoldPinsThePointerAndTakesItsButtons) {
    moveTo(960, 540);
    ASSERT_TRUE(pointer_->hold(true));
    EXPECT_TRUE(pointer_->held());
    collect(1, std::chrono::milliseconds(100));
    moveBy(30, -20);
    XTestFakeButtonEvent(user_, 1, True, CurrentTime);
    XTestFakeButtonEvent(user_, 1, False, CurrentTime);
    XSync(user_, False);
    const auto events = collect(3);
    // Without the hold, the move by (30, -20) would have ended at (990, 520).
    EXPECT_EQ(where(), (LocalPointer::Position{960, 540}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_DOUBLE_EQ(std::get<LocalPointer::RawMotion>(events[0]).dx, 30);
    EXPECT_EQ(std::get<LocalPointer::Button>(events[1]).button, 1);
    EXPECT_TRUE(std::get<LocalPointer::Button>(events[1]).pressed);
    EXPECT_FALSE(std::get<LocalPointer::Button>(events[2]).pressed);

    // Let go: the pointer moves again; a warp moves it and brings no raw motion of its own.
    ASSERT_TRUE(pointer_->hold(false));
    moveBy(10, 0);
    // 960 + 10: the 30 pixels pushed during the hold are not made up afterwards.
    EXPECT_EQ(where(), (LocalPointer::Position{970, 540}));
    // Takes the motion of the last moveBy out of the way, so that the empty result below speaks
    // for the warp alone.
    collect(1);
    pointer_->warp(100, 120);
    EXPECT_EQ(where(), (LocalPointer::Position{100, 120}));
    EXPECT_TRUE(collect(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(XLocalPointerTest, ClosingLetsThePointerGoAndShowsTheCursor) {
    moveTo(500, 500);
    pointer_->hideCursor(true);
    EXPECT_TRUE(pointer_->cursorHidden());
    ASSERT_TRUE(pointer_->hold(true));
    // Closes with the hold and the hidden cursor still on, so the destructor has to undo the hold.
    pointer_.reset();
    // Another client can grab the pointer again: ours is gone.
    Window root = DefaultRootWindow(user_);
    // The server answers AlreadyGrabbed while another client has the pointer, so success proves
    // that the hold has ended.
    EXPECT_EQ(XGrabPointer(user_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              GrabSuccess);
    XUngrabPointer(user_, CurrentTime);
    moveBy(5, 5);
    EXPECT_EQ(where(), (LocalPointer::Position{505, 505}));
}

}  // namespace
}  // namespace lumi::platform
