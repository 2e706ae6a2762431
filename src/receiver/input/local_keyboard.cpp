#include "receiver/input/local_keyboard.h"

#include "core/input/input_state.h"
#include "platform/input/key_map.h"

namespace lumi::receiver {
namespace {

constexpr std::int64_t capsLockKey = 57;

struct XModifier {
    unsigned xMask;
    std::uint64_t generic;
    std::int64_t left, right;  // macOS key codes of the keys that set it
};
constexpr XModifier xModifiers[] = {
    {LocalKeyboard::xShift, LocalKeyboard::shiftFlag, 56, 60},
    {LocalKeyboard::xControl, LocalKeyboard::controlFlag, 59, 62},
    {LocalKeyboard::xAlt, LocalKeyboard::optionFlag, 58, 61},
    {LocalKeyboard::xSuper, LocalKeyboard::commandFlag, 55, 54},
};

}  // namespace

std::uint64_t LocalKeyboard::flags(unsigned xState) const {
    std::uint64_t bits = capsLock_ ? capsLockFlag : 0;
    const auto& table = core::InputState::modifierKeys();
    for (const auto code : modifiers_) {
        if (auto it = table.find(code); it != table.end()) bits |= it->second.generic | it->second.deviceSide;
    }
    // A modifier held since before we saw its key: the generic bit only, its side is unknown.
    for (const auto& m : xModifiers) {
        if ((xState & m.xMask) && !modifiers_.contains(m.left) && !modifiers_.contains(m.right))
            bits |= m.generic;
    }
    return bits;
}

std::optional<core::InputEvent> LocalKeyboard::key(int xKeycode, bool press, unsigned xStateBefore) {
    const auto mac = platform::KeyMap::macKeyCode(xKeycode);
    if (!mac) return std::nullopt;
    using Kind = core::InputEvent::Kind;
    if (*mac == capsLockKey) {
        // The lock toggles on the press; the state before a release already shows the new value.
        capsLock_ = press ? !(xStateBefore & xLock) : (xStateBefore & xLock) != 0;
        return core::InputEvent::keyEvent(Kind::flagsChanged, *mac, flags(xStateBefore));
    }
    capsLock_ = (xStateBefore & xLock) != 0;
    if (core::InputState::modifierKeys().contains(*mac)) {
        unsigned state = xStateBefore;
        if (press) {
            modifiers_.insert(*mac);
        } else {
            modifiers_.erase(*mac);
            // The key going up no longer holds its generic bit, unless its twin is still down.
            for (const auto& m : xModifiers)
                if (*mac == m.left || *mac == m.right) state &= ~m.xMask;
        }
        return core::InputEvent::keyEvent(Kind::flagsChanged, *mac, flags(state));
    }
    return core::InputEvent::keyEvent(press ? Kind::keyDown : Kind::keyUp, *mac, flags(xStateBefore));
}

void LocalKeyboard::reset() {
    modifiers_.clear();
}

bool LocalKeyboard::isStopChord(const core::InputEvent& event) {
    return event.kind == core::InputEvent::Kind::keyDown && event.keyCode == escapeKey &&
           (event.flags.value_or(0) & stopChordFlags) == stopChordFlags;
}

}  // namespace lumi::receiver
