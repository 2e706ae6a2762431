/*
 * Checks the control message records as plain values, before any encoding: how an input event
 * decides that it is relative, what its factories set, how kinds map to text, and how records
 * compare. Most cases build a record directly and set it against a second one through equality, so
 * a field filled by surprise shows up as a mismatch.
 */
#include "core/wire/control_messages.h"

#include <cmath>

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

TEST(InputEvent, IsRelativeForMoveByOrWhenRelativeIsTrue) {
    struct Case {
        InputEvent::Kind kind;
        std::optional<bool> relative;
        bool expected;
    };
    // Kind and flag combine as an OR: moveBy is relative even with an explicit false, while the
    // other kinds here need the optional to hold true.
    const Case cases[] = {
        {InputEvent::Kind::move, std::nullopt, false}, {InputEvent::Kind::move, false, false},
        {InputEvent::Kind::move, true, true},          {InputEvent::Kind::down, true, true},
        {InputEvent::Kind::keyDown, true, true},       {InputEvent::Kind::moveBy, std::nullopt, true},
        {InputEvent::Kind::moveBy, false, true},       {InputEvent::Kind::scroll, std::nullopt, false},
    };
    for (const auto& c : cases) {
        InputEvent event;
        event.kind = c.kind;
        event.relative = c.relative;
        EXPECT_EQ(event.isRelative(), c.expected) << rawValue(c.kind);
    }
}

TEST(InputEvent, FactoriesFillOnlyTheirFields) {
    auto key = InputEvent::keyEvent(InputEvent::Kind::keyDown, 36, 0x100000);
    // Starting from a default event and setting just the named fields makes equality prove that
    // the factory left the rest at their defaults.
    InputEvent expectedKey;
    expectedKey.kind = InputEvent::Kind::keyDown;
    expectedKey.keyCode = 36;
    expectedKey.flags = 0x100000;
    EXPECT_EQ(key, expectedKey);

    auto move = InputEvent::relativeMove(0.25, -0.5, std::nullopt, 7);
    InputEvent expectedMove;
    expectedMove.kind = InputEvent::Kind::moveBy;
    expectedMove.dx = 0.25;
    expectedMove.dy = -0.5;
    expectedMove.seq = 7;
    EXPECT_EQ(move, expectedMove);
    EXPECT_EQ(move.x, 0);
    EXPECT_FALSE(move.flags.has_value());
}

TEST(InputEvent, KindTextsEqualTheCaseNames) {
    const char* names[] = {"move",    "down",   "drag",    "up",    "rightClick",   "rightDown",
                           "rightUp", "scroll", "keyDown", "keyUp", "flagsChanged", "moveBy"};
    // Both lists are read by the same index, so a kind added to kAllInputEventKinds needs its text
    // in names at the same position.
    for (std::size_t i = 0; i < kAllInputEventKinds.size(); ++i) {
        EXPECT_EQ(rawValue(kAllInputEventKinds[i]), names[i]);
        EXPECT_EQ(inputEventKindFromRaw(names[i]), kAllInputEventKinds[i]);
    }
    EXPECT_FALSE(inputEventKindFromRaw("Move").has_value());
    EXPECT_FALSE(inputEventKindFromRaw("").has_value());
}

TEST(ReceiverInfo, HiDpiFromScaleOneAndAHalf) {
    // The threshold is inclusive: 1.5 already counts, 1.49 does not.
    for (auto [scale, expected] : {std::pair{1.49, false}, {1.5, true}, {2.0, true}, {1.0, false}}) {
        ReceiverInfo info;
        info.scale = scale;
        EXPECT_EQ(info.hiDPI(), expected) << scale;
    }
}

TEST(ControlMessages, RecordsHoldingNanNeverCompareEqual) {
    // NaN differs from itself, so one such field, even inside an optional, makes a record unequal
    // to itself.
    ReceiverInfo info{2560, 1600, NAN, 60, 0, 0, true, true};
    EXPECT_FALSE(info == info);
    CursorMessage cursor{0.5, 0.5, true, 0};
    cursor.hotspotX = NAN;
    EXPECT_FALSE(cursor == cursor);
    // Absent equals absent only.
    CursorMessage a{0.5, 0.5, true, 0};
    CursorMessage b = a;
    // Zero is a present value, so an ack of 0 is not the same as no ack.
    b.ack = 0;
    EXPECT_NE(a, b);
}

TEST(ReceiverInfo, ConstructorLeavesCapabilitiesFalseAndLinkAbsent) {
    ReceiverInfo info{1920, 1080, 1, 60, 0, 0, true, false};
    EXPECT_FALSE(info.supportsInput || info.supportsRotation || info.supportsLocalCursor ||
                 info.forwardsKeyboard || info.supportsPointerCrossing);
    EXPECT_FALSE(info.link.has_value());
}

}  // namespace
}  // namespace lumi::core
