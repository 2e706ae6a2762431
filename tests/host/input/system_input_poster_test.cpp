#include "host/input/system_input_poster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "fakes/fake_event_poster.h"

namespace lumi::host {
namespace {

using Lines = std::vector<std::string>;

struct PosterTest : ::testing::Test {
    std::shared_ptr<test::FakeEventPoster> events = std::make_shared<test::FakeEventPoster>();
    SystemInputPoster poster{events};
};

TEST_F(PosterTest, ButtonsGoWhereThePointIs) {
    EXPECT_TRUE(
        poster.postMouse(MouseEventType::leftMouseDown, {480, 810}, MouseButton::left, 1, std::nullopt));
    EXPECT_TRUE(
        poster.postMouse(MouseEventType::leftMouseDragged, {500, 810}, MouseButton::left, 1, std::nullopt));
    EXPECT_TRUE(
        poster.postMouse(MouseEventType::leftMouseUp, {500, 810}, MouseButton::left, 1, std::nullopt));
    EXPECT_TRUE(
        poster.postMouse(MouseEventType::rightMouseDown, {1, 2}, MouseButton::right, 1, std::nullopt));
    EXPECT_EQ(events->posts, (Lines{"move 480 810", "button 1 down", "move 500 810", "move 500 810",
                                    "button 1 up", "move 1 2", "button 3 down"}));
}

TEST_F(PosterTest, KeysMapByPositionAndUnknownCodesPostNothing) {
    EXPECT_TRUE(poster.postKey(0, true, false, 0));  // A
    EXPECT_TRUE(poster.postKey(0, false, false, 0));
    EXPECT_FALSE(poster.postKey(52, true, false, 0));  // no key in the table
    EXPECT_FALSE(poster.postKey(0x10000, true, false, 0));
    EXPECT_EQ(events->posts, (Lines{"key 38 down", "key 38 up"}));
}

// The server's keymap may change while a key is down (a layout switched): the release goes to the keycode
// the press went to, or the key would stay down. A key the keymap cannot make is dropped, and a release
// of a key this poster did not press posts nothing.
TEST_F(PosterTest, KeysFollowTheServersKeymapAndReleaseWhereTheyWentDown) {
    events->keycodes[123] = 100;  // Left, on a server that numbers keys its own way
    EXPECT_TRUE(poster.postKey(123, true, false, 0));
    events->keycodes[123] = 113;
    EXPECT_TRUE(poster.postKey(123, false, false, 0));
    EXPECT_TRUE(poster.postKey(123, true, false, 0));
    EXPECT_TRUE(poster.postKey(123, false, false, 0));
    events->keycodes[105] = -1;  // F13, which this keymap lacks
    EXPECT_FALSE(poster.postKey(105, true, false, 0));
    EXPECT_FALSE(poster.postKey(105, false, false, 0));
    EXPECT_FALSE(poster.postKey(1, false, false, 0));  // never pressed here: not this poster's to release
    EXPECT_EQ(events->posts, (Lines{"key 100 down", "key 100 up", "key 113 down", "key 113 up"}));
}

// Caps Lock toggled from the receiver is put back as it was when the session lets go; a lock the
// receiver toggled back itself, or never touched, is left alone.
TEST(PosterCapsLock, ReleaseOwnPutsBackTheLockTheReceiverChanged) {
    struct Case {
        bool lockedBefore;
        int toggles;
        Lines atRelease;
    } cases[] = {{false, 1, {"caps off"}}, {true, 1, {"caps on"}}, {false, 2, {}}, {false, 0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lockedBefore << " " << c.toggles);
        auto events = std::make_shared<test::FakeEventPoster>();
        events->caps = c.lockedBefore;
        SystemInputPoster poster{events};
        for (int i = 0; i < c.toggles; ++i) (void)poster.postKey(57, true, true, i % 2 == 0 ? 0x10000 : 0);
        events->posts.clear();
        poster.releaseOwn();
        EXPECT_EQ(events->posts, c.atRelease);
        EXPECT_EQ(events->caps, c.lockedBefore);
        // Once put back, a second release changes nothing.
        events->posts.clear();
        poster.releaseOwn();
        EXPECT_TRUE(events->posts.empty());
    }
}

TEST_F(PosterTest, FlagsBecomeModifierKeysAndOnlyOwnPressesAreReleased) {
    // Shift+A from flags alone: Shift goes down before the key.
    poster.postKey(0, true, false, 0x20000);
    poster.postKey(0, false, false, 0x20000);
    // The right Command from its side bit.
    poster.postMouse(MouseEventType::mouseMoved, {5, 5}, MouseButton::left, 1, 0x100000 | 0x10);
    // Flags without Shift let go of the Shift this poster pressed; absent flags change nothing.
    poster.postMouse(MouseEventType::mouseMoved, {6, 6}, MouseButton::left, 1, std::nullopt);
    poster.postKey(1, true, false, 0x100000);
    EXPECT_EQ(events->posts, (Lines{"key 50 down", "key 38 down", "key 38 up", "key 50 up", "key 134 down",
                                    "move 5 5", "move 6 6", "key 39 down"}));
    events->posts.clear();
    poster.releaseOwn();
    EXPECT_EQ(events->posts, (Lines{"key 134 up"}));
    events->posts.clear();
    poster.releaseOwn();
    EXPECT_TRUE(events->posts.empty());
}

TEST_F(PosterTest, FlagsChangedPressesAndReleasesTheModifierItself) {
    EXPECT_TRUE(poster.postKey(56, true, true, 0x20002));
    EXPECT_FALSE(poster.postKey(56, true, true, 0x20002));  // already down
    EXPECT_TRUE(poster.postKey(60, true, true, 0x20006));
    EXPECT_TRUE(poster.postKey(60, true, true, 0x20002));
    EXPECT_TRUE(poster.postKey(56, true, true, 0));          // flags absent on the wire arrive as 0
    EXPECT_FALSE(poster.postKey(63, true, true, 0x800000));  // Fn has no X key
    EXPECT_TRUE(poster.postKey(57, true, true, 0x10000));    // Caps Lock toggles
    EXPECT_EQ(events->posts,
              (Lines{"key 50 down", "key 62 down", "key 62 up", "key 50 up", "key 66 down", "key 66 up"}));
}

// X keys the lines leave pressed ("key 50 down" without its "key 50 up").
std::set<std::string> stillDown(const Lines& posts) {
    std::set<std::string> down;
    for (const auto& line : posts) {
        if (line.rfind("key ", 0) != 0) continue;
        const auto space = line.rfind(' ');
        const std::string key = line.substr(4, space - 4);
        if (line.substr(space + 1) == "down")
            down.insert(key);
        else
            down.erase(key);
    }
    return down;
}

// A peer may send modifiers as plain key presses; an XTest press stays down on the server, after the
// host is gone too, unless this poster lets go of it.
TEST(PosterModifiers, PlainKeyDownsOfModifiersAreLetGoByReleaseOwn) {
    struct Case {
        std::int64_t code;
        Lines pressed;  // what the key-down posts
    } cases[] = {
        {54, {"key 134 down"}},
        {55, {"key 133 down"}},
        {56, {"key 50 down"}},
        {58, {"key 64 down"}},
        {59, {"key 37 down"}},
        {60, {"key 62 down"}},
        {61, {"key 108 down"}},
        {62, {"key 105 down"}},
        {63, {}},                            // Fn has no X key
        {57, {"key 66 down", "key 66 up"}},  // Caps Lock toggles, never held
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto events = std::make_shared<test::FakeEventPoster>();
        SystemInputPoster poster{events};
        (void)poster.postKey(c.code, true, false, 0);
        EXPECT_EQ(events->posts, c.pressed);
        poster.releaseOwn();
        EXPECT_TRUE(stillDown(events->posts).empty());
        // A key-up after the release posts nothing more (and Caps Lock's up does not toggle it back).
        events->posts.clear();
        EXPECT_FALSE(poster.postKey(c.code, false, false, 0));
        EXPECT_TRUE(events->posts.empty());
    }

    // Every modifier down at once, then the poster goes away with the injector: all let go.
    auto events = std::make_shared<test::FakeEventPoster>();
    {
        SystemInputPoster poster{events};
        for (std::int64_t code = 54; code <= 63; ++code) (void)poster.postKey(code, true, false, 0);
        // A plain key-down and a modifier change of the same key are one held key, not two.
        EXPECT_FALSE(poster.postKey(56, true, true, 0x20002));
        EXPECT_EQ(stillDown(events->posts).size(), 8u);
    }
    EXPECT_TRUE(stillDown(events->posts).empty());
}

TEST_F(PosterTest, ScrollPixelsAddUpToWheelClicks) {
    EXPECT_EQ(SystemInputPoster::wheelValue(2.5), 3);
    EXPECT_EQ(SystemInputPoster::wheelValue(-2.5), -3);
    EXPECT_EQ(SystemInputPoster::wheelValue(1e9), 100000);
    EXPECT_EQ(SystemInputPoster::wheelValue(std::nan("")), 0);

    EXPECT_FALSE(poster.postScroll(6, 0, 1, std::nullopt, std::nullopt));  // below one click: kept
    EXPECT_TRUE(poster.postScroll(6, -25, 2, 0, std::nullopt));            // 12 up, 25 right
    EXPECT_EQ(events->posts, (Lines{"button 4 down", "button 4 up", "button 7 down", "button 7 up",
                                    "button 7 down", "button 7 up"}));
    events->posts.clear();
    // The remainders (2 up, 5 right) carry over; phases add no clicks.
    EXPECT_TRUE(poster.postScroll(-12, -5, std::nullopt, 3, std::nullopt));
    EXPECT_EQ(events->posts, (Lines{"button 5 down", "button 5 up", "button 7 down", "button 7 up"}));
    events->posts.clear();
    EXPECT_TRUE(poster.postScroll(-10, 30, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(events->posts, (Lines{"button 5 down", "button 5 up", "button 6 down", "button 6 up",
                                    "button 6 down", "button 6 up", "button 6 down", "button 6 up"}));
}

TEST_F(PosterTest, NothingCountsWhenPostingIsUnavailable) {
    events->isAvailable = false;
    EXPECT_FALSE(poster.postMouse(MouseEventType::mouseMoved, {1, 1}, MouseButton::left, 1, std::nullopt));
    EXPECT_FALSE(poster.postKey(0, true, false, 0));
    EXPECT_FALSE(poster.postScroll(100, 0, std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace lumi::host
