#include "host/input/system_input_poster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
