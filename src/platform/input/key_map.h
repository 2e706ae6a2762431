#pragma once

#include <cstdint>
#include <optional>

namespace lumi::platform {

// Key codes travel as macOS virtual key codes; X wants its own keycodes. One table maps them by key
// position (evdev code + 8, as the X servers with evdev rules number them), in both directions, so a key
// lands where it sits on the keyboard whatever layout is active. Keysyms are never involved: layouts name
// keys differently, positions stay. Command ↔ Super, Option ↔ Alt, Control ↔ Control.
struct KeyMap {
    // None for a code outside the table (the caller posts nothing).
    static std::optional<int> xKeycode(std::int64_t macKeyCode);
    static std::optional<std::int64_t> macKeyCode(int xKeycode);
};

}  // namespace lumi::platform
