#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/wire/control_messages.h"

namespace lumi::core {

// What a stream of input events holds down (buttons, keys, modifiers) and where the pointer last was; it
// yields the events that let go of everything. A plain value; used on one thread at a time.
struct InputState {
    bool leftButton = false;
    bool rightButton = false;
    std::set<std::int64_t> keys;
    std::set<std::int64_t> modifiers;
    double x = 0.5;
    double y = 0.5;
    bool relative = false;

    struct ModifierFlags {
        std::uint64_t generic;
        std::uint64_t deviceSide;  // 0 when the key has no side bit
    };
    // Modifier key code → its event-flag bits.
    static const std::map<std::int64_t, ModifierFlags>& modifierKeys();
    static constexpr std::int64_t capsLockKey = 57;
    static constexpr std::uint64_t deviceSideMask = 0x217F;

    // Whether the modifier `keyCode` is down under `flags` (side bits win when present); false for a key
    // that is not a modifier.
    static bool modifierIsDown(std::int64_t keyCode, std::optional<std::uint64_t> flags);

    bool isIdle() const { return !leftButton && !rightButton && keys.empty() && modifiers.empty(); }
    void apply(const InputEvent& event);
    // The release events in order (left, right, keys ascending, modifiers ascending); clears what is held.
    std::vector<InputEvent> releaseAll();

    bool operator==(const InputState&) const = default;
};

}  // namespace lumi::core
