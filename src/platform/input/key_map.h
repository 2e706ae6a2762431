#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lumi::platform {

// Key codes travel as macOS virtual key codes; X wants its own keycodes. One table describes every key the
// wire can carry, in both directions.
//
// The receiver reads X keycodes by position (evdev code + 8, as the X servers with evdev rules number
// them). The host cannot assume that numbering: Xorg without evdev rules numbers keys its own way (Left is
// 100 there, 113 is Alt_R). So the host finds each key in the server's current keymap instead:
// - a character key (letters, digits, punctuation) by its XKB key name, the position on the keyboard, so
//   that the host's own layout decides what it types, as it does for the local keyboard;
// - every other key (Return, arrows, modifiers, function and keypad keys) by the key symbol it means, so
//   that Left is Left whatever keycode the server gives it.
// Command ↔ Super, Option ↔ Alt, Control ↔ Control.
struct KeyMap {
    struct Key {
        std::int64_t macKeyCode;
        int evdevKeycode;   // the X keycode on evdev-numbered servers
        char name[5];       // XKB key name ("AC01"), used for character keys
        std::uint32_t sym;  // the key symbol it means (on a US layout for character keys); 0: none
        bool positional;    // a character key: found by name, its symbol left to the layout
    };

    // The whole table, ordered by macOS code.
    static std::span<const Key> keys();
    static const Key* find(std::int64_t macKeyCode);

    // By evdev position. None for a code outside the table (the caller posts nothing).
    static std::optional<int> xKeycode(std::int64_t macKeyCode);
    static std::optional<std::int64_t> macKeyCode(int xKeycode);
};

}  // namespace lumi::platform
