// The injector against a real X server: one 3840×1080 screen split into two monitors side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/probe/probe.h"
#include "host/input/input_injector.h"
#include "host/input/system_input_poster.h"
#include "platform/input/event_poster.h"
#include "platform/input/pointer_reader.h"
#include "platform/queue/test_loop.h"
#include "support/x_server.h"
// Xlib after gtest and std headers: its macros break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumi::host {
namespace {

using Kind = core::InputEvent::Kind;

core::InputEvent at(Kind kind, double x, double y) {
    core::InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    return e;
}

struct TwoMonitors : ::testing::Test {
    // Declared first and so destroyed last, after the reader and injector members that work
    // against this server.
    std::unique_ptr<test::XServer> server;
    Display* display = nullptr;  // the test's own view of the server
    // Covers the whole screen, so a click on either monitor is delivered to it.
    Window window = 0;
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>("lumitravex.input");
    platform::ManualClock probeClock;
    core::Probe probe{&probeClock};
    std::shared_ptr<platform::XPointerReader> reader;
    std::shared_ptr<InputInjector> injector;
    // Must agree with the xrandr geometry in SetUp(): the injector takes its bounds from this
    // list, not from the server. The index is the display id, so id 1 is the right monitor.
    std::vector<core::Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};

    void SetUp() override {
        server = test::XServer::start({.size = "3840x1080"});
        // A failed ASSERT here ends SetUp() and skips the test body, but TearDown() still runs,
        // which is why that checks `display` for null.
        ASSERT_TRUE(server);
        // One command per run(): its DISPLAY applies to the first command of a line only.
        ASSERT_EQ(server->run("xrandr --setmonitor LEFT 1920/508x1080/286+0+0 screen"), 0);
        ASSERT_EQ(server->run("xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none"), 0);
        display = XOpenDisplay(server->display().c_str());
        ASSERT_TRUE(display);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 3840, 1080, 0, 0, 0);
        // Key releases are not selected, so next(KeyRelease) would time out. Tests look at the
        // keymap through anyKeyDown() instead.
        XSelectInput(display, window, ButtonPressMask | ButtonReleaseMask | KeyPressMask);
        XMapWindow(display, window);
        XSync(display, False);
        // X refuses focus on a window that is not viewable, so mapping comes first. The focus
        // decides which window gets the key events.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        // The poster uses another connection, and requests on different connections have no fixed
        // order. Waiting here makes sure the focus is in place before a key is sent.
        XSync(display, False);

        std::shared_ptr<platform::EventPoster> events = platform::XEventPoster::open(server->display());
        ASSERT_TRUE(events);
        reader = platform::XPointerReader::open(server->display());
        ASSERT_TRUE(reader);
        InputInjector::Environment env{
            .isTrusted = [events] { return events->available(); },
            .cursorLocation = [this]() -> std::optional<core::Point> {
                auto p = reader->read();
                if (!p) return std::nullopt;
                return core::Point{p->x, p->y};
            },
            .displayBounds = [this](std::uint32_t id) { return monitors.at(id); },
            .activeDisplays = [this] { return monitors; },
            .now =
                [] {
                    // Real time in seconds. The clock's starting point is unspecified, so
                    // differences between readings are what counts.
                    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                        .count();
                },
        };
        injector = InputInjector::make(1, std::make_shared<SystemInputPoster>(events), env,
                                       std::make_shared<MoveAcknowledgement>(), loop, &loop->clock(), &probe);
        // Relative moves are refused without this, and the monitor crossing test depends on them.
        injector->setAllowsCrossing(true);
    }

    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // When this returns the injector has handled the events, but the server may not have. Follow
    // it with next() or eventually() before looking at server state.
    void run(std::initializer_list<core::InputEvent> events) {
        for (const auto& e : events) injector->inject(e);
        loop->runUntilIdle();
    }

    // Pointer position and button/modifier state as the server sees them.
    struct Pointer {
        int x, y;
        unsigned mask;
    };
    Pointer pointer() {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask;
        // A round trip to the server, so the answer is current and not taken from queued events.
        // The root window's coordinates span both monitors.
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry, mask};
    }

    // The next event of `type` on the window, waiting at most 2 s.
    std::optional<XEvent> next(int type) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        XEvent event;
        while (std::chrono::steady_clock::now() < deadline) {
            // XNextEvent blocks on an empty queue, so it is called just when XPending reports
            // something; otherwise the deadline could be missed.
            while (XPending(display)) {
                XNextEvent(display, &event);
                // Events of other types are thrown away on the way. Ask for them in the order they
                // arrive: a search for the release first would lose the press.
                if (event.type == type) return event;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    // The poster's requests travel on its own connection: wait until the server shows their effect.
    template <typename F>
    bool eventually(F condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // The condition is tried before the deadline is looked at, so it runs at least once.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool anyKeyDown() {
        char keys[32];
        // The keymap has one bit for each of 256 key codes, so a byte that is not zero means a key
        // is down.
        XQueryKeymap(display, keys);
        for (char k : keys)
            if (k) return true;
        return false;
    }
};

TEST_F(TwoMonitors, AClickLandsAtTheSecondMonitorsCentre) {
    run({at(Kind::move, 0.5, 0.5), at(Kind::down, 0.5, 0.5), at(Kind::up, 0.5, 0.5)});
    auto press = next(ButtonPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->xbutton.button, 1u);
    // 1920 + 0.5 × 1920 = 2880, in coordinates of the whole screen.
    EXPECT_EQ(press->xbutton.x_root, 2880);
    EXPECT_EQ(press->xbutton.y_root, 540);
    ASSERT_TRUE(next(ButtonRelease));
}

TEST_F(TwoMonitors, ADragHoldsTheButtonUntilRelease) {
    run({at(Kind::down, 0.1, 0.1), at(Kind::drag, 0.3, 0.4)});
    // The press itself lands at 1920 + 192, so seeing x at 1920 + 576 shows that the drag has
    // arrived too.
    EXPECT_TRUE(eventually([&] { return pointer().x == 1920 + 576; }));
    auto p = pointer();
    EXPECT_EQ(p.x, 1920 + 576);
    EXPECT_EQ(p.y, 432);
    EXPECT_TRUE(p.mask & Button1Mask);
    run({at(Kind::up, 0.3, 0.4)});
    EXPECT_TRUE(eventually([&] { return !(pointer().mask & Button1Mask); }));
}

TEST_F(TwoMonitors, ARelativeMoveCrossesToTheAdjoiningMonitor) {
    run({at(Kind::move, 0.002, 0.5)});  // near the left edge of the right monitor
    // 0.002 × 1920 = 3.84, which gives 1923.84 and ends on pixel 1924. The wait also matters for
    // the next step, which starts from the pointer position read back from the server.
    ASSERT_TRUE(eventually([&] { return pointer().x == 1924; }));
    run({core::InputEvent::relativeMove(-0.05, 0, std::nullopt, 1)});
    EXPECT_TRUE(eventually([&] { return pointer().x < 1920; }));
    const auto p = pointer();
    // 0.05 × 1920 = 96, so the pointer ends at 1828, on the left monitor.
    EXPECT_EQ(p.x, 1924 - 96);
    EXPECT_EQ(p.y, 540);
}

TEST_F(TwoMonitors, ShiftAndATypeACapitalA) {
    run({core::InputEvent::keyEvent(Kind::flagsChanged, 56, 0x20002),
         core::InputEvent::keyEvent(Kind::keyDown, 0, 0x20002),
         core::InputEvent::keyEvent(Kind::keyUp, 0, 0x20002),
         core::InputEvent::keyEvent(Kind::flagsChanged, 56, 0)});
    std::string typed;
    // Shift produces a KeyPress of its own without text, so the letter may be the second one.
    for (int i = 0; i < 2 && typed.empty(); ++i) {
        auto key = next(KeyPress);
        ASSERT_TRUE(key);
        char text[8] = {};
        KeySym sym;
        // XLookupString does not end the text with a zero. The zeroed buffer and the size reduced
        // by one leave room for it. The lookup uses the modifier state stored in the event, so a
        // capital shows that Shift was down when the key was pressed.
        if (XLookupString(&key->xkey, text, sizeof text - 1, &sym, nullptr) > 0) typed = text;
    }
    EXPECT_EQ(typed, "A");
    EXPECT_TRUE(eventually([&] { return !anyKeyDown(); }));
}

TEST_F(TwoMonitors, AStreamEndReleasesHeldKeysAndButtons) {
    run({at(Kind::down, 0.5, 0.5), at(Kind::rightDown, 0.5, 0.5),
         core::InputEvent::keyEvent(Kind::keyDown, 0, 0x100000),
         core::InputEvent::keyEvent(Kind::flagsChanged, 59, 0x40001)});
    // X numbers the right button 3. The left button was posted before it, so once this holds the
    // next check needs no wait.
    EXPECT_TRUE(eventually([&] { return (pointer().mask & Button3Mask) && anyKeyDown(); }));
    EXPECT_TRUE(pointer().mask & Button1Mask);
    // Queues the release; the loop has to be drained for it to happen.
    injector->releaseAll();
    loop->runUntilIdle();
    EXPECT_TRUE(eventually([&] {
        return !(pointer().mask & (Button1Mask | Button3Mask | ShiftMask | ControlMask | Mod4Mask)) &&
               !anyKeyDown();
    }));
}

// Caps Lock is a lock on the server, not a held key: the receiver's toggle outlives its key presses, so the
// stream's end puts it back.
TEST_F(TwoMonitors, CapsLockTurnedOnFromTheReceiverIsUnlockedAtTheEnd) {
    run({core::InputEvent::keyEvent(Kind::flagsChanged, 57, 0x10000)});
    EXPECT_TRUE(eventually([&] { return (pointer().mask & LockMask) != 0; }));
    injector->releaseAll();
    loop->runUntilIdle();
    EXPECT_TRUE(eventually([&] { return (pointer().mask & LockMask) == 0; }));
}

TEST_F(TwoMonitors, FarAwayPointsAreClampedOntoTheScreen) {
    // A second poster, used directly, so the clamping seen here is the poster's own and not the
    // injector's.
    std::shared_ptr<platform::EventPoster> events = platform::XEventPoster::open(server->display());
    ASSERT_TRUE(events->moveTo(99999, 99999));  // would wrap to the origin as a 16-bit coordinate
    EXPECT_TRUE(eventually([&] { return pointer().x == 3839; }));
    EXPECT_EQ(pointer().y, 1079);
    // −5e9 does not fit a 32-bit integer either, and still ends at x 0, while the y that is in
    // range is kept.
    ASSERT_TRUE(events->warp(-5e9, 300));
    EXPECT_TRUE(eventually([&] { return pointer().x == 0; }));
    EXPECT_EQ(pointer().y, 300);
    // NaN compares false with both bounds and so has no nearest point on the screen: the call
    // reports failure.
    EXPECT_FALSE(events->moveTo(NAN, 1));
}

}  // namespace
}  // namespace lumi::host
