/*
 * Runs the screen capture against real X servers, drawing with Xlib on one connection while the
 * capture watches through its own. Samples and stop errors arrive on a serial queue, where a
 * Recorder stores them and wakes the test thread waiting for a condition. The fixture's tests
 * share one server and start from a red screen; the tests that resize or kill a server start their
 * own. The usual order is to start a stream, wait for its first sample, change something on the
 * screen and wait for what follows.
 */
#include "platform/capture/x11_screen_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/queue/serial_queue.h"
#include "support/nv12_pixel.h"
#include "support/x_server.h"
// Xlib after gtest: its macros (None, Bool) break gtest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace lumi::platform {
namespace {

using namespace std::chrono_literals;

// What a stream delivered, gathered from its queue.
struct Recorder {
    // Guards samples and stopped, which the queue's thread writes while the test's thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<CaptureSample> samples;
    std::optional<ScreenCaptureError> stopped;

    // The handlers keep a plain pointer to the recorder, so it must outlive the stream. The tests
    // declare it before the stream, which makes it the later of the two to be destroyed.
    ScreenCapture::SampleHandler sampleHandler() {
        return [this](CaptureSample s) {
            std::lock_guard lock(m);
            samples.push_back(std::move(s));
            cv.notify_all();
        };
    }
    ScreenCapture::StopHandler stopHandler() {
        return [this](ScreenCaptureError e) {
            std::lock_guard lock(m);
            stopped = e;
            cv.notify_all();
        };
    }
    // Returns false when the time runs out, which some tests expect. The predicate runs with m
    // held, so it must not call count() or lastComplete(): both lock m again, and a std::mutex
    // cannot be locked twice by one thread.
    template <class P>
    bool waitFor(P predicate, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, [&] { return predicate(); });
    }
    // Searches from the newest sample back and skips those without a new picture; null if no
    // complete one has arrived.
    PixelBufferRef lastComplete() {
        std::lock_guard lock(m);
        for (auto it = samples.rbegin(); it != samples.rend(); ++it)
            if (it->status == CaptureFrameStatus::complete) return it->image;
        return nullptr;
    }
    int count(CaptureFrameStatus status) {
        std::lock_guard lock(m);
        return countHeld(status);
    }
    // With `m` held (inside waitFor's predicate).
    int countHeld(CaptureFrameStatus status) {
        return static_cast<int>(std::count_if(samples.begin(), samples.end(),
                                              [&](const CaptureSample& s) { return s.status == status; }));
    }
};

class X11ScreenCaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Xlib requires this before any other Xlib call in a process that uses it from several
        // threads, hence its place ahead of the server and the first XOpenDisplay.
        XInitThreads();  // the capture's own connections live on other threads
        server_ = test::XServer::start({.size = "640x480"}).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Gives each test the same start: a red root window, and the pointer parked near the bottom
    // right corner, away from the places where the tests read colours.
    void SetUp() override {
        ASSERT_TRUE(server_);
        x_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(x_, nullptr);
        ASSERT_EQ(server_->run("xsetroot -solid '#ff0000'"), 0);
        XWarpPointer(x_, 0, DefaultRootWindow(x_), 0, 0, 0, 0, 600, 460);
        XSync(x_, False);
    }
    // Closing the connection makes the server destroy the windows created through it, so what
    // paint() drew does not reach the next test. The check is needed because TearDown also runs
    // after SetUp has failed, when x_ may be null.
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
    }

    CaptureDisplay mainDisplay(X11ScreenCapture& capture) {
        auto displays = capture.shareableDisplays();
        EXPECT_TRUE(displays);
        const CaptureDisplay* main = displays ? mainCaptureDisplay(*displays) : nullptr;
        // Copied out by value, so the result does not depend on the local list. Without a main
        // display the caller gets a default one.
        return main ? *main : CaptureDisplay{};
    }

    // A window without decorations over the given rectangle, filled with one colour.
    Window paint(int x, int y, int w, int h, unsigned long rgb) {
        XSetWindowAttributes a{};
        // Keeps a window manager from moving or framing the window, so it covers exactly the
        // rectangle asked for.
        a.override_redirect = True;
        a.background_pixel = rgb;
        Window win = XCreateWindow(x_, DefaultRootWindow(x_), x, y, w, h, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(x_, win);
        // Requests are buffered and the capture uses other connections, so without waiting here
        // for the server the window might not be drawn yet when the test goes on.
        XSync(x_, False);
        return win;
    }

    static test::XServer* server_;
    Display* x_ = nullptr;
    std::shared_ptr<SerialQueue> queue_ = SerialQueue::make("lumitravex.host.capture");
};
test::XServer* X11ScreenCaptureTest::server_ = nullptr;

TEST_F(X11ScreenCaptureTest, ListsTheMonitorOfTheScreen) {
    X11ScreenCapture capture(server_->display());
    auto displays = capture.shareableDisplays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ(displays->at(0).width, 640);
    EXPECT_EQ(displays->at(0).height, 480);
    EXPECT_NE(displays->at(0).displayID, 0u);
    EXPECT_TRUE(capture.accessGranted());
    // With no server at that display the listing must be an error, not an empty list.
    EXPECT_FALSE(X11ScreenCapture(":97531").shareableDisplays());
}

TEST_F(X11ScreenCaptureTest, ColourBlocksGiveBt709Values) {
    paint(0, 0, 160, 120, 0xffffff);
    paint(160, 0, 160, 120, 0x000000);
    paint(320, 0, 160, 120, 0x00ff00);
    X11ScreenCapture capture(server_->display());
    // Full size, then half size (scaled): the block centres keep their colours.
    for (auto [w, h] : {std::pair{640, 480}, {320, 240}}) {
        Recorder rec;
        auto stream = capture.startStream({mainDisplay(capture), w, h, 60, 5, false}, queue_,
                                          rec.sampleHandler(), rec.stopHandler());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(rec.waitFor([&] { return !rec.samples.empty(); }));
        (*stream)->stop();
        auto picture = rec.lastComplete();
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width(), w);
        // The integer division gives 1 for 640 and 0 for 320, so the half-size picture is read at
        // halved coordinates: the white block's centre at 80, 60 becomes 40, 30.
        const int s = w / 640 == 1 ? 1 : 2;
        struct Case {
            int x, y;
            test::Yuv expected;
        };
        // White, black and green blocks, then a spot below them where the red root window shows.
        // The values are BT.709 video range: green's luma is 16 + 0.7152 * 219, about 173.
        for (auto c : {Case{80, 60, {235, 128, 128}}, Case{240, 60, {16, 128, 128}},
                       Case{400, 60, {173, 42, 26}}, Case{320, 360, {63, 102, 240}}}) {
            test::Yuv got = test::yuvAt(*picture, c.x / s, c.y / s);
            EXPECT_NEAR(got.y, c.expected.y, 2) << c.x << "," << c.y << " at " << w;
            EXPECT_NEAR(got.cb, c.expected.cb, 2) << c.x << "," << c.y << " at " << w;
            EXPECT_NEAR(got.cr, c.expected.cr, 2) << c.x << "," << c.y << " at " << w;
        }
    }
}

TEST_F(X11ScreenCaptureTest, AStillScreenGivesOnePictureAndNothingMoreUntilSomethingIsDrawn) {
    X11ScreenCapture capture(server_->display());
    Recorder rec;
    auto stream = capture.startStream({mainDisplay(capture), 640, 480, 60, 5, false}, queue_,
                                      rec.sampleHandler(), rec.stopHandler());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.samples.empty(); }));
    // Nothing drawn, and pointer motion draws nothing: no picture, not even an idle tick.
    XWarpPointer(x_, 0, DefaultRootWindow(x_), 0, 0, 0, 0, 100, 100);
    XSync(x_, False);
    // This wait is meant to run out: a second sample of either kind within 300 ms fails the test.
    EXPECT_FALSE(rec.waitFor([&] { return rec.samples.size() > 1; }, 300ms));
    EXPECT_EQ(rec.count(CaptureFrameStatus::complete), 1);
    // With the capture's watch a picture arrives once the server has drawn, and a change that comes within
    // the interval after a picture is taken when that interval ends, not lost.
    auto lastLuma = [&] {
        // Walks the samples itself because it is called from waitFor's predicate, where m is
        // already held and lastComplete() would lock it again. The pixel at 30, 30 lies inside the
        // painted square, and -1 is far from both colours awaited.
        for (auto it = rec.samples.rbegin(); it != rec.samples.rend(); ++it)
            if (it->status == CaptureFrameStatus::complete) return test::yuvAt(*it->image, 30, 30).y;
        return -1;
    };
    paint(10, 10, 50, 50, 0x0000ff);
    ASSERT_TRUE(rec.waitFor([&] { return std::abs(lastLuma() - 32) <= 2; }));  // blue
    paint(10, 10, 50, 50, 0x00ff00);
    ASSERT_TRUE(rec.waitFor([&] { return std::abs(lastLuma() - 173) <= 2; }));  // green
    (*stream)->stop();
}

TEST_F(X11ScreenCaptureTest, TheCursorIsDrawnOnlyWhenAsked) {
    X11ScreenCapture capture(server_->display());
    // Counts the pixels around the pointer, in a 40 by 40 square, whose luma is more than 4 away
    // from the red background's 63. The pointer is moved there before the stream starts, so the
    // first picture can already show it.
    auto differing = [&](bool showsCursor) {
        XWarpPointer(x_, 0, DefaultRootWindow(x_), 0, 0, 0, 0, 300, 200);
        XSync(x_, False);
        Recorder rec;
        auto stream = capture.startStream({mainDisplay(capture), 640, 480, 60, 5, showsCursor}, queue_,
                                          rec.sampleHandler(), rec.stopHandler());
        EXPECT_TRUE(stream);
        EXPECT_TRUE(rec.waitFor([&] { return !rec.samples.empty(); }));
        (*stream)->stop();
        auto picture = rec.lastComplete();
        int count = 0;
        for (int y = 180; y < 220; ++y)
            for (int x = 280; x < 320; ++x) count += std::abs(test::yuvAt(*picture, x, y).y - 63) > 4;
        return count;
    };
    EXPECT_EQ(differing(false), 0);
    // The cursor's shape depends on the server, so only a minimum of changed pixels is asked for,
    // not a picture.
    EXPECT_GT(differing(true), 10);
}

TEST_F(X11ScreenCaptureTest, ADrawnPointerMakesAPictureWhenItMovesOrIsWarpedAndNoneWhileItRests) {
    X11ScreenCapture capture(server_->display());
    Recorder rec;
    auto stream = capture.startStream({mainDisplay(capture), 640, 480, 60, 5, true}, queue_,
                                      rec.sampleHandler(), rec.stopHandler());
    ASSERT_TRUE(stream);
    // Three looks at the pointer (one a quarter second), which found it resting.
    ASSERT_TRUE(rec.waitFor([&] { return rec.samples.size() >= 3; }));
    // Of the three or more samples only the first is a picture; the others report that nothing
    // changed. Without a drawn cursor a still screen gives no such samples.
    EXPECT_EQ(rec.count(CaptureFrameStatus::complete), 1);
    // XTest sends the motion as if a device had made it, unlike the warp below; -1 stands for the
    // screen the pointer is on.
    XTestFakeMotionEvent(x_, -1, 200, 200, CurrentTime);
    XSync(x_, False);
    ASSERT_TRUE(rec.waitFor([&] { return rec.countHeld(CaptureFrameStatus::complete) >= 2; }));
    // A warp moves the pointer without motion: it is seen at the next look.
    XWarpPointer(x_, 0, DefaultRootWindow(x_), 0, 0, 0, 0, 400, 300);
    XSync(x_, False);
    ASSERT_TRUE(rec.waitFor([&] { return rec.countHeld(CaptureFrameStatus::complete) >= 3; }));
    (*stream)->stop();
    auto picture = rec.lastComplete();
    int differing = 0;
    // The square lies around 400, 300, where the warp put the pointer, so the newest picture must
    // show the cursor at its last position and not at 200, 200.
    for (int y = 290; y < 320; ++y)
        for (int x = 390; x < 420; ++x) differing += std::abs(test::yuvAt(*picture, x, y).y - 63) > 4;
    EXPECT_GT(differing, 10);
}

TEST_F(X11ScreenCaptureTest, RefusesConfigurationsItCannotRun) {
    X11ScreenCapture capture(server_->display());
    Recorder rec;
    // Each entry spoils one value of a working configuration: a width of 641, a zero after the
    // size, and a width of 0. The refusal comes back from startStream itself, not through the stop
    // handler.
    for (auto c : {ScreenCaptureConfiguration{mainDisplay(capture), 641, 480, 60},
                   ScreenCaptureConfiguration{mainDisplay(capture), 640, 480, 0},
                   ScreenCaptureConfiguration{mainDisplay(capture), 0, 480, 60}}) {
        auto stream = capture.startStream(c, queue_, rec.sampleHandler(), rec.stopHandler());
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error(), ScreenCaptureError::invalidConfiguration);
    }
}

TEST_F(X11ScreenCaptureTest, AMonitorThatDisappearsStopsTheStreamWithAnError) {
    const Atom name = XInternAtom(x_, "LUMI-CAPTURE-TEST", False);
    // Zeroed first, so y stays 0 and no output is attached. The monitor is only a named area
    // covering 320 by 240 pixels from x 320.
    XRRMonitorInfo monitor{};
    monitor.name = name;
    monitor.x = 320;
    monitor.width = 320;
    monitor.height = 240;
    monitor.mwidth = 80;
    monitor.mheight = 60;
    XRRSetMonitor(x_, DefaultRootWindow(x_), &monitor);
    XSync(x_, False);
    X11ScreenCapture capture(server_->display());
    auto displays = capture.shareableDisplays();
    ASSERT_TRUE(displays);
    // The display's id is the atom of the monitor's name, which is how the new monitor is told
    // from the server's own.
    auto it = std::find_if(displays->begin(), displays->end(),
                           [&](const CaptureDisplay& d) { return d.displayID == name; });
    ASSERT_NE(it, displays->end());
    EXPECT_EQ(*it, (CaptureDisplay{static_cast<std::uint32_t>(name), 320, 0, 320, 240, false}));
    Recorder rec;
    auto stream =
        capture.startStream({*it, 320, 240, 60, 5, false}, queue_, rec.sampleHandler(), rec.stopHandler());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.samples.empty(); }));
    // Only the named area goes; the server and the pixels below it remain, so the stream can learn
    // of the loss only from the list of monitors. It also leaves the shared server with its single
    // monitor for the other tests.
    XRRDeleteMonitor(x_, DefaultRootWindow(x_), name);
    XSync(x_, False);
    ASSERT_TRUE(rec.waitFor([&] { return rec.stopped.has_value(); }));
    EXPECT_EQ(*rec.stopped, ScreenCaptureError::displayLost);
}

// A monitor given another mode (another client's xrandr) would be scaled into the stream's size and drawn
// stretched: the stream stops and says why.
TEST(X11ScreenCaptureResize, AMonitorGivenAnotherSizeStopsTheStream) {
    // A server of its own, because the new mode would stay in force for the tests that expect 640
    // by 480.
    auto server = test::XServer::start({.size = "640x480"});
    ASSERT_TRUE(server);
    auto queue = SerialQueue::make("lumitravex.host.capture");
    X11ScreenCapture capture(server->display());
    auto displays = capture.shareableDisplays();
    ASSERT_TRUE(displays);
    const CaptureDisplay* main = mainCaptureDisplay(*displays);
    ASSERT_TRUE(main);
    Recorder rec;
    auto stream =
        capture.startStream({*main, 640, 480, 60, 5, false}, queue, rec.sampleHandler(), rec.stopHandler());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.samples.empty(); }));
    // Expected to run out: it shows that the stream does not stop by itself, so the later stop
    // comes from the resize.
    EXPECT_FALSE(rec.waitFor([&] { return rec.stopped.has_value(); }, 200ms));
    // Defines an 800 by 600 mode, offers it to the output and switches to it while enlarging the
    // screen to match. The commands are chained, so a failure in one of them gives a status other
    // than 0.
    ASSERT_EQ(server->run("xrandr --newmode lumi-800 35.88 800 848 880 960 600 603 609 623 +hsync +vsync && "
                          "xrandr --addmode screen lumi-800 && "
                          "xrandr --output screen --mode lumi-800 --fb 800x600"),
              0);
    ASSERT_TRUE(rec.waitFor([&] { return rec.stopped.has_value(); }));
    EXPECT_EQ(*rec.stopped, ScreenCaptureError::displayResized);
}

TEST(X11ScreenCaptureDeath, AServerThatDiesStopsTheStreamWithAnError) {
    auto server = test::XServer::start({.size = "320x240"});
    ASSERT_TRUE(server);
    auto queue = SerialQueue::make("lumitravex.host.capture");
    X11ScreenCapture capture(server->display());
    auto displays = capture.shareableDisplays();
    ASSERT_TRUE(displays && !displays->empty());
    Recorder rec;
    auto stream = capture.startStream({displays->front(), 320, 240, 60, 5, true}, queue, rec.sampleHandler(),
                                      rec.stopHandler());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.samples.empty(); }));
    // The test has no Xlib connection of its own to this server. Xlib by default ends the process
    // when it finds a connection broken, so one held here could take the test down with the
    // server.
    server->kill();
    ASSERT_TRUE(rec.waitFor([&] { return rec.stopped.has_value(); }));
    EXPECT_EQ(*rec.stopped, ScreenCaptureError::connectionLost);
    const auto delivered = rec.samples.size();
    std::this_thread::sleep_for(100ms);  // nothing may come after the stop
    EXPECT_EQ(rec.samples.size(), delivered);
}

}  // namespace
}  // namespace lumi::platform
