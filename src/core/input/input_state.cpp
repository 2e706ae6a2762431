/*
 * Tracks what a stream of input events holds down, so that it can be let go later. Each event goes
 * through apply, which updates the buttons, the key sets and the last pointer position; releaseAll
 * then turns that record into release events and empties it. Modifier keys are kept apart from
 * ordinary keys because their state is read from event flags.
 */
#include "core/input/input_state.h"

namespace lumi::core {

const std::map<std::int64_t, InputState::ModifierFlags>& InputState::modifierKeys() {
    static const std::map<std::int64_t, ModifierFlags> table = {
        {55, {0x100000, 0x8}}, {54, {0x100000, 0x10}}, {56, {0x20000, 0x2}},
        {60, {0x20000, 0x4}},  {59, {0x40000, 0x1}},   {62, {0x40000, 0x2000}},
        {58, {0x80000, 0x20}}, {61, {0x80000, 0x40}},  {63, {0x800000, 0}},
    };
    return table;
}

bool InputState::modifierIsDown(std::int64_t keyCode, std::optional<std::uint64_t> flags) {
    const auto& table = modifierKeys();
    auto it = table.find(keyCode);
    if (it == table.end() || !flags) return false;
    const auto f = *flags;
    // The two keys of a pair share the generic bit, so it cannot tell which one is held. With
    // flags 0x100010, key 54 is down and key 55 is up, though the generic bit is set for both.
    if ((f & deviceSideMask) != 0 && it->second.deviceSide != 0) return (f & it->second.deviceSide) != 0;
    return (f & it->second.generic) != 0;
}

void InputState::apply(const InputEvent& e) {
    using K = InputEvent::Kind;
    auto position = [&] {
        // A relative event leaves x and y at the last absolute position.
        relative = e.relative.value_or(false);
        if (!relative) {
            x = e.x;
            y = e.y;
        }
    };
    switch (e.kind) {
        case K::down:
        case K::up:
            position();
            leftButton = e.kind == K::down;
            break;
        case K::rightDown:
        case K::rightUp:
            position();
            rightButton = e.kind == K::rightDown;
            break;
        case K::move:
        case K::drag:
        case K::rightClick:
        case K::scroll:
            position();
            break;
        case K::moveBy:
            relative = true;
            break;
        case K::keyDown:
            // Modifiers are recorded under flagsChanged only; inserting them here too would
            // release them twice.
            if (e.keyCode && !modifierKeys().contains(*e.keyCode) && *e.keyCode != capsLockKey)
                keys.insert(*e.keyCode);
            break;
        case K::keyUp:
            if (e.keyCode) keys.erase(*e.keyCode);
            break;
        case K::flagsChanged:
            if (e.keyCode && modifierKeys().contains(*e.keyCode)) {
                if (modifierIsDown(*e.keyCode, e.flags))
                    modifiers.insert(*e.keyCode);
                else
                    modifiers.erase(*e.keyCode);
            }
            break;
    }
}

std::vector<InputEvent> InputState::releaseAll() {
    std::vector<InputEvent> events;
    auto button = [&](InputEvent::Kind kind) {
        InputEvent e;
        e.kind = kind;
        e.x = x;
        e.y = y;
        if (relative) e.relative = true;
        events.push_back(e);
    };
    if (leftButton) button(InputEvent::Kind::up);
    if (rightButton) button(InputEvent::Kind::rightUp);
    for (auto k : keys) events.push_back(InputEvent::keyEvent(InputEvent::Kind::keyUp, k, 0));
    for (auto k : modifiers) events.push_back(InputEvent::keyEvent(InputEvent::Kind::flagsChanged, k, 0));
    // Only the held state is cleared; position and relative mode stay for later events.
    leftButton = rightButton = false;
    keys.clear();
    modifiers.clear();
    return events;
}

}  // namespace lumi::core
