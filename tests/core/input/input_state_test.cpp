/*
 * Checks the record of keys, modifiers and buttons that a stream of input events leaves held down.
 * apply feeds events in one by one; releaseAll returns the events that let go of whatever is still
 * held and empties the record, so nothing stays pressed when the stream ends. The pointer's last
 * position and whether it was moved relatively are kept beside the held buttons, because the
 * button releases carry them.
 */
#include "core/input/input_state.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

using Kind = InputEvent::Kind;

// Absent flags are not the same as 0: release events carry flags of 0, so expected values must
// pass the 0 explicitly.
InputEvent key(Kind kind, std::int64_t code, std::optional<std::uint64_t> flags = std::nullopt) {
    InputEvent e;
    e.kind = kind;
    e.keyCode = code;
    e.flags = flags;
    return e;
}

InputEvent pointer(Kind kind, double x, double y, std::optional<bool> relative = std::nullopt) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.relative = relative;
    return e;
}

// Release order follows the key codes, not the order of pressing: 12 goes down before 0, but 0 is
// let go first. Ordinary keys come before modifiers.
TEST(InputState, KeysAndModifiersAreHeldAndReleasedInOrder) {
    InputState s;
    s.apply(key(Kind::keyDown, 12));
    s.apply(key(Kind::keyDown, 0));
    s.apply(key(Kind::keyDown, 56));  // a modifier is never an ordinary key
    s.apply(key(Kind::keyDown, 57));  // nor is Caps Lock
    s.apply(key(Kind::flagsChanged, 56, 0x20000 | 0x2));
    s.apply(key(Kind::flagsChanged, 55, 0x100000));
    EXPECT_EQ(s.keys, (std::set<std::int64_t>{0, 12}));
    EXPECT_EQ(s.modifiers, (std::set<std::int64_t>{55, 56}));
    EXPECT_FALSE(s.isIdle());

    const auto events = s.releaseAll();
    const std::vector<InputEvent> expected{key(Kind::keyUp, 0, 0), key(Kind::keyUp, 12, 0),
                                           key(Kind::flagsChanged, 55, 0), key(Kind::flagsChanged, 56, 0)};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(s.isIdle());
    // The first call emptied the record, so a second one releases nothing twice.
    EXPECT_TRUE(s.releaseAll().empty());
}

TEST(InputState, ModifierDownFollowsSideBitsWhenPresent) {
    struct Case {
        std::int64_t code;
        std::optional<std::uint64_t> flags;
        bool down;
    };
    const Case cases[] = {
        {56, 0x20000 | 0x2, true},  {60, 0x20000 | 0x2, false},  // left Shift's side bit only: the right one
                                                                 // is up
        {60, 0x20000, true},                                     // no side bits: the generic flag decides
        {63, 0x800000, true},                                    // Fn has no side bit
        {63, 0x800000 | 0x2, true}, {59, std::nullopt, false},  {0, 0x20000, false},  // not a modifier
    };
    for (const auto& c : cases) {
        InputState s;
        s.apply(key(Kind::flagsChanged, c.code, c.flags));
        // The record kept by apply and the direct question to modifierIsDown must agree for the
        // same event.
        EXPECT_EQ(s.modifiers.contains(c.code), c.down) << c.code;
        EXPECT_EQ(InputState::modifierIsDown(c.code, c.flags), c.down) << c.code;
    }
}

TEST(InputState, ReleasingOneShiftKeepsTheOther) {
    InputState s;
    s.apply(key(Kind::flagsChanged, 56, 0x20000 | 0x2));
    s.apply(key(Kind::flagsChanged, 60, 0x20000 | 0x2 | 0x4));
    // The second Shift goes up: its bit 0x4 is gone, but 0x20000 is still set by the other one.
    // Judged by that shared flag alone, key 60 would stay held.
    s.apply(key(Kind::flagsChanged, 60, 0x20000 | 0x2));
    EXPECT_EQ(s.modifiers, (std::set<std::int64_t>{56}));
}

TEST(InputState, ButtonsAndPosition) {
    InputState s;
    s.apply(pointer(Kind::move, 0.2, 0.3));
    s.apply(pointer(Kind::down, 0.9, 0.9, true));  // relative: held without moving
    EXPECT_TRUE(s.leftButton);
    // A relative event's coordinates are not a position, so x keeps the value of the last absolute
    // move and does not become 0.9.
    EXPECT_EQ(s.x, 0.2);
    s.apply(pointer(Kind::rightDown, 0.9, 0.9, true));
    s.apply(key(Kind::keyUp, 4));  // not held: nothing

    auto events = s.releaseAll();
    // The left button is released before the right, at the last known position and marked
    // relative, since the latest pointer events were.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::up);
    EXPECT_EQ(events[0].x, 0.2);
    EXPECT_EQ(events[0].relative, std::optional<bool>(true));
    EXPECT_EQ(events[1].kind, Kind::rightUp);
    EXPECT_FALSE(s.leftButton || s.rightButton);
    // Releasing the buttons does not reset the pointer's mode.
    EXPECT_TRUE(s.relative);

    // An absolute press sets the position; the relative move after it leaves x at 0.4 but switches
    // the mode back.
    s.apply(pointer(Kind::down, 0.4, 0.6));
    s.apply(InputEvent::relativeMove(0.1, 0.1));
    EXPECT_EQ(s.x, 0.4);
    EXPECT_TRUE(s.relative);
    events = s.releaseAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].relative, std::optional<bool>(true));
    // An absolute event ends the relative mode, even though no button was held for it to release.
    s.apply(pointer(Kind::up, 0.5, 0.5));
    EXPECT_FALSE(s.relative);
}

}  // namespace
}  // namespace lumi::core
