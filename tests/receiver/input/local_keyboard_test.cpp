#include "receiver/input/local_keyboard.h"

#include <gtest/gtest.h>

#include "platform/input/key_map.h"

namespace lumi::receiver {
namespace {

using Kind = core::InputEvent::Kind;

TEST(LocalKeyboard, EveryKeyOfTheTableComesBackToItsPosition) {
    for (int x = 0; x < 256; ++x) {
        const auto mac = platform::KeyMap::macKeyCode(x);
        if (!mac) continue;
        EXPECT_EQ(platform::KeyMap::xKeycode(*mac), x) << x;
        LocalKeyboard keyboard;
        const auto event = keyboard.key(x, true, 0);
        ASSERT_TRUE(event) << x;
        EXPECT_EQ(event->keyCode, *mac) << x;
    }
    LocalKeyboard keyboard;
    EXPECT_EQ(keyboard.key(8, true, 0), std::nullopt);  // no key sits there: nothing is sent
}

TEST(LocalKeyboard, ModifierFlagsCarryTheirSide) {
    struct Step {
        int x;
        bool press;
        unsigned stateBefore;
        Kind kind;
        std::int64_t mac;
        std::uint64_t flags;
    };
    constexpr unsigned shift = LocalKeyboard::xShift;
    // X reports the state before the event: a Shift press still says "no Shift".
    const Step steps[] = {
        {50, true, 0, Kind::flagsChanged, 56, 0x20002},       // left Shift down
        {38, true, shift, Kind::keyDown, 0, 0x20002},         // A, shifted
        {62, true, shift, Kind::flagsChanged, 60, 0x20006},   // right Shift too
        {50, false, shift, Kind::flagsChanged, 56, 0x20004},  // left Shift up, right still down
        {38, false, shift, Kind::keyUp, 0, 0x20004},
        {62, false, shift, Kind::flagsChanged, 60, 0},    // right Shift up: no Shift at all
        {105, true, 0, Kind::flagsChanged, 62, 0x42000},  // right Control
        {134, true, LocalKeyboard::xControl, Kind::flagsChanged, 54, 0x142010},  // right Super = Command
        {108, true, LocalKeyboard::xControl | LocalKeyboard::xSuper, Kind::flagsChanged, 61, 0x1C2050},
    };
    LocalKeyboard keyboard;
    for (const auto& s : steps) {
        const auto event = keyboard.key(s.x, s.press, s.stateBefore);
        ASSERT_TRUE(event) << s.x;
        EXPECT_EQ(event->kind, s.kind) << s.x;
        EXPECT_EQ(event->keyCode, s.mac) << s.x;
        EXPECT_EQ(event->flags, s.flags) << s.x << (s.press ? " down" : " up");
    }
    // Pointer events carry the generic bits only.
    EXPECT_EQ(keyboard.pointerFlags(), 0x1C0000u);
}

TEST(LocalKeyboard, ModifiersHeldBeforeWeSawThemGiveTheGenericBit) {
    LocalKeyboard keyboard;
    EXPECT_EQ(keyboard.key(38, true, LocalKeyboard::xControl)->flags, 0x40000u);
    // Caps Lock: the lock toggles on the press; it is a flags change, never a held key.
    const auto caps = keyboard.key(66, true, 0);
    EXPECT_EQ(caps->kind, Kind::flagsChanged);
    EXPECT_EQ(caps->flags, LocalKeyboard::capsLockFlag);
    EXPECT_EQ(keyboard.key(66, false, LocalKeyboard::xLock)->flags, LocalKeyboard::capsLockFlag);
    EXPECT_EQ(keyboard.key(66, true, LocalKeyboard::xLock)->flags, 0u);
}

TEST(LocalKeyboard, StopChordIsControlAltSuperEscape) {
    LocalKeyboard keyboard;
    keyboard.key(37, true, 0);                        // Control_L
    keyboard.key(64, true, LocalKeyboard::xControl);  // Alt_L
    const auto withoutSuper = keyboard.key(9, true, LocalKeyboard::xControl | LocalKeyboard::xAlt);
    EXPECT_FALSE(LocalKeyboard::isStopChord(*withoutSuper));
    keyboard.key(133, true, LocalKeyboard::xControl | LocalKeyboard::xAlt);  // Super_L
    const unsigned all = LocalKeyboard::xControl | LocalKeyboard::xAlt | LocalKeyboard::xSuper;
    EXPECT_TRUE(LocalKeyboard::isStopChord(*keyboard.key(9, true, all)));
    EXPECT_TRUE(LocalKeyboard::isStopChord(*keyboard.key(9, true, all | LocalKeyboard::xShift)));
    EXPECT_FALSE(LocalKeyboard::isStopChord(*keyboard.key(9, false, all)));  // its key-up is an ordinary one
}

}  // namespace
}  // namespace lumi::receiver
