// XTest posting against real X servers: Xvfb (evdev keycodes) and Xorg with the dummy driver, which numbers
// keys the older way (Left is 100 there, 113 is Alt_R).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/event_poster.h"
#include "platform/input/key_map.h"
#include "support/x_server.h"
// Xlib after gtest and std headers: its macros break them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumi::platform {
namespace {

struct PosterOnServer : ::testing::TestWithParam<bool> {
    std::unique_ptr<test::XServer> server;
    Display* display = nullptr;  // the test's own view of the server
    Window window = 0;

    void SetUp() override {
        server = test::XServer::start({.xorgDummy = GetParam(), .size = "1280x800"});
        if (!server && GetParam()) GTEST_SKIP() << "Xorg with the dummy driver did not start (it needs root)";
        ASSERT_TRUE(server);
        display = XOpenDisplay(server->display().c_str());
        ASSERT_TRUE(display);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 800, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask);
        XMapWindow(display, window);
        XSync(display, False);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // The keycodes of the next `count` key presses on the window, waiting at most 5 s in all.
    std::vector<int> pressedKeycodes(std::size_t count) {
        std::vector<int> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            while (out.size() < count && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress) out.push_back(static_cast<int>(event.xkey.keycode));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return out;
    }

    // Whether the keycode gives the symbol at some level of the first group, on a fresh connection (the
    // keymap as the server holds it now).
    bool gives(int keycode, std::uint32_t sym) {
        Display* fresh = XOpenDisplay(server->display().c_str());
        bool found = false;
        for (int level = 0; level < 4 && !found; ++level)
            found = XkbKeycodeToKeysym(fresh, static_cast<KeyCode>(keycode), 0, level) == sym;
        XCloseDisplay(fresh);
        return found;
    }

    bool anyKeyDown() {
        char keys[32];
        XQueryKeymap(display, keys);
        return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; });
    }
};

// Every key of the table reaches a window as the symbol it means, on both numberings; keys the keymap
// has no symbol for (F13 to F20, the volume keys) get a spare keycode for as long as the poster lives.
TEST_P(PosterOnServer, EveryKeyOfTheTableArrivesAsItsSymbol) {
    auto poster = XEventPoster::open(server->display());
    ASSERT_TRUE(poster);
    std::vector<const KeyMap::Key*> sent;
    std::vector<int> keycodes;
    for (const auto& key : KeyMap::keys()) {
        if (key.sym == 0) continue;  // the JIS keys: nothing on a US layout
        auto keycode = poster->keycode(key.macKeyCode);
        ASSERT_TRUE(keycode) << key.macKeyCode;
        ASSERT_TRUE(poster->key(*keycode, true));
        ASSERT_TRUE(poster->key(*keycode, false));
        sent.push_back(&key);
        keycodes.push_back(*keycode);
    }
    const auto arrived = pressedKeycodes(sent.size());
    ASSERT_EQ(arrived, keycodes);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(gives(arrived[i], sent[i]->sym))
            << "mac " << sent[i]->macKeyCode << " arrived on keycode " << arrived[i];
    EXPECT_FALSE(anyKeyDown());

    // The spare keycodes are given back with the poster.
    const int f13 = *poster->keycode(105);
    poster.reset();
    EXPECT_FALSE(gives(f13, XK_F13));
}

// A killed client's XTest presses stay down on the server; any later poster lets go of them.
TEST_P(PosterOnServer, ReleaseHeldLetsGoOfWhatAGoneClientPressed) {
    {
        auto gone = XEventPoster::open(server->display());
        ASSERT_TRUE(gone);
        ASSERT_TRUE(gone->key(*gone->keycode(0), true));  // A
        ASSERT_TRUE(gone->moveTo(10, 10));
        ASSERT_TRUE(gone->button(EventPoster::right, true));
    }
    XSync(display, False);
    ASSERT_TRUE(anyKeyDown());
    auto poster = XEventPoster::open(server->display());
    ASSERT_TRUE(poster);
    const auto held = poster->releaseHeld();
    EXPECT_EQ(held.keys, std::vector<int>{*poster->keycode(0)});
    EXPECT_EQ(held.buttons, std::vector<int>{3});
    EXPECT_FALSE(anyKeyDown());
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(mask & Button3Mask, 0u);
    EXPECT_EQ(poster->releaseHeld(), EventPoster::Held{});
}

TEST_P(PosterOnServer, CapsLockIsReadAndSet) {
    auto poster = XEventPoster::open(server->display());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->capsLocked(), false);
    ASSERT_TRUE(poster->key(*poster->keycode(57), true));
    ASSERT_TRUE(poster->key(*poster->keycode(57), false));
    EXPECT_EQ(poster->capsLocked(), true);
    ASSERT_TRUE(poster->setCapsLocked(false));
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    EXPECT_EQ(state.locked_mods & LockMask, 0);
    EXPECT_EQ(poster->capsLocked(), false);
}

INSTANTIATE_TEST_SUITE_P(Servers, PosterOnServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "XorgDummy" : "Xvfb"; });

// A layout changed while the host runs: keys are looked up in the keymap the server has now.
TEST(PosterKeymap, FollowsAKeymapChangedWhileItRuns) {
    auto server = test::XServer::start({.size = "1280x800"});
    ASSERT_TRUE(server);
    auto poster = XEventPoster::open(server->display());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->keycode(123), 113);  // Left, evdev numbering
    EXPECT_EQ(poster->keycode(0), 38);
    ASSERT_EQ(server->run("setxkbmap -keycodes 'xfree86+aliases(qwerty)' -symbols 'pc+us+inet(pc105)'"), 0);
    std::optional<int> left;
    for (int i = 0; i < 200 && left != 100; ++i) {
        left = poster->keycode(123);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(left, 100);
    EXPECT_EQ(poster->keycode(0), 38);
    EXPECT_EQ(poster->keycode(61), 113);           // Option right → Alt_R, where Left was
    EXPECT_EQ(poster->keycode(52), std::nullopt);  // outside the table
}

}  // namespace
}  // namespace lumi::platform
