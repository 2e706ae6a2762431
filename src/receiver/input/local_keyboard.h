#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "core/wire/control_messages.h"

namespace lumi::receiver {

// Turns the local keyboard's X keycodes into the key events the host expects: the key's position as a
// macOS key code, and the modifier flags as they stand after the event, with left/right bits taken from
// which modifier key is down. X reports its modifier state as it was before the event, so the modifier
// keys seen here are tracked; the state before the event fills in modifiers held since before we saw them.
// Thread: one thread (the GUI thread).
class LocalKeyboard {
  public:
    // X modifier state bits as X sends them.
    static constexpr unsigned xShift = 0x1, xLock = 0x2, xControl = 0x4, xAlt = 0x8, xSuper = 0x40;

    static constexpr std::uint64_t capsLockFlag = 0x10000, shiftFlag = 0x20000, controlFlag = 0x40000,
                                   optionFlag = 0x80000, commandFlag = 0x100000;
    static constexpr std::uint64_t genericMask = 0xFFFF0000;
    static constexpr std::int64_t escapeKey = 53;
    static constexpr std::uint64_t stopChordFlags = controlFlag | optionFlag | commandFlag;

    // keyDown, keyUp or flagsChanged; none for a key outside the position table (nothing is sent).
    std::optional<core::InputEvent> key(int xKeycode, bool press, unsigned xStateBefore);
    // The device-independent flags of the modifiers as they stand (for pointer and scroll events).
    std::uint64_t pointerFlags() const { return flags(0) & genericMask; }
    // Forgets the modifiers seen down (after focus leaves, they are released on the host).
    void reset();

    // Control, Option (Alt) and Command (Super) held with Escape.
    static bool isStopChord(const core::InputEvent& event);

  private:
    std::uint64_t flags(unsigned xState) const;

    std::set<std::int64_t> modifiers_;  // macOS key codes of the modifier keys down
    bool capsLock_ = false;
};

}  // namespace lumi::receiver
