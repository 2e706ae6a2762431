/*
 * Translates between macOS virtual key codes and X keycodes through one constant table. Lookups
 * from the macOS side go through find, a binary search that relies on the table's order; xKeycode
 * builds on it and returns just the number. The way back, macKeyCode, scans the table from the
 * start, because the X numbers are not in order. Nothing here talks to an X server or changes at
 * run time, so calls need no lock and no setup, and the same code gives the same answer on any
 * display.
 */
#include "platform/input/key_map.h"

#include <algorithm>
#include <iterator>

// Key symbols only: no Xlib types, no macros beyond the XK_ names.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace lumi::platform {

namespace {

// Ordered by the macOS code. The evdev keycodes and names are those of Xvfb's keymap; the symbols those of
// a US layout.
constexpr KeyMap::Key kTable[] = {
    {0, 38, "AC01", XK_a, true},                        // A
    {1, 39, "AC02", XK_s, true},                        // S
    {2, 40, "AC03", XK_d, true},                        // D
    {3, 41, "AC04", XK_f, true},                        // F
    {4, 43, "AC06", XK_h, true},                        // H
    {5, 42, "AC05", XK_g, true},                        // G
    {6, 52, "AB01", XK_z, true},                        // Z
    {7, 53, "AB02", XK_x, true},                        // X
    {8, 54, "AB03", XK_c, true},                        // C
    {9, 55, "AB04", XK_v, true},                        // V
    {10, 94, "LSGT", XK_less, true},                    // §
    {11, 56, "AB05", XK_b, true},                       // B
    {12, 24, "AD01", XK_q, true},                       // Q
    {13, 25, "AD02", XK_w, true},                       // W
    {14, 26, "AD03", XK_e, true},                       // E
    {15, 27, "AD04", XK_r, true},                       // R
    {16, 29, "AD06", XK_y, true},                       // Y
    {17, 28, "AD05", XK_t, true},                       // T
    {18, 10, "AE01", XK_1, true},                       // 1
    {19, 11, "AE02", XK_2, true},                       // 2
    {20, 12, "AE03", XK_3, true},                       // 3
    {21, 13, "AE04", XK_4, true},                       // 4
    {22, 15, "AE06", XK_6, true},                       // 6
    {23, 14, "AE05", XK_5, true},                       // 5
    {24, 21, "AE12", XK_equal, true},                   // =
    {25, 18, "AE09", XK_9, true},                       // 9
    {26, 16, "AE07", XK_7, true},                       // 7
    {27, 20, "AE11", XK_minus, true},                   // -
    {28, 17, "AE08", XK_8, true},                       // 8
    {29, 19, "AE10", XK_0, true},                       // 0
    {30, 35, "AD12", XK_bracketright, true},            // ]
    {31, 32, "AD09", XK_o, true},                       // O
    {32, 30, "AD07", XK_u, true},                       // U
    {33, 34, "AD11", XK_bracketleft, true},             // [
    {34, 31, "AD08", XK_i, true},                       // I
    {35, 33, "AD10", XK_p, true},                       // P
    {36, 36, "RTRN", XK_Return, false},                 // Return
    {37, 46, "AC09", XK_l, true},                       // L
    {38, 44, "AC07", XK_j, true},                       // J
    {39, 48, "AC11", XK_apostrophe, true},              // '
    {40, 45, "AC08", XK_k, true},                       // K
    {41, 47, "AC10", XK_semicolon, true},               // ;
    {42, 51, "BKSL", XK_backslash, true},               // Backslash
    {43, 59, "AB08", XK_comma, true},                   // ,
    {44, 61, "AB10", XK_slash, true},                   // /
    {45, 57, "AB06", XK_n, true},                       // N
    {46, 58, "AB07", XK_m, true},                       // M
    {47, 60, "AB09", XK_period, true},                  // .
    {48, 23, "TAB", XK_Tab, false},                     // Tab
    {49, 65, "SPCE", XK_space, false},                  // Space
    {50, 49, "TLDE", XK_grave, true},                   // `
    {51, 22, "BKSP", XK_BackSpace, false},              // Bksp
    {53, 9, "ESC", XK_Escape, false},                   // Esc
    {54, 134, "RWIN", XK_Super_R, false},               // RCmd
    {55, 133, "LWIN", XK_Super_L, false},               // LCmd
    {56, 50, "LFSH", XK_Shift_L, false},                // LShift
    {57, 66, "CAPS", XK_Caps_Lock, false},              // CapsLock
    {58, 64, "LALT", XK_Alt_L, false},                  // LOption
    {59, 37, "LCTL", XK_Control_L, false},              // LCtrl
    {60, 62, "RTSH", XK_Shift_R, false},                // RShift
    {61, 108, "RALT", XK_Alt_R, false},                 // ROption
    {62, 105, "RCTL", XK_Control_R, false},             // RCtrl
    {64, 195, "FK17", XK_F17, false},                   // F17
    {65, 91, "KPDL", XK_KP_Decimal, false},             // KP.
    {67, 63, "KPMU", XK_KP_Multiply, false},            // KP*
    {69, 86, "KPAD", XK_KP_Add, false},                 // KP+
    {71, 77, "NMLK", XK_Num_Lock, false},               // KPClear(NumLock)
    {72, 123, "VOL+", XF86XK_AudioRaiseVolume, false},  // VolUp
    {73, 122, "VOL-", XF86XK_AudioLowerVolume, false},  // VolDown
    {74, 121, "MUTE", XF86XK_AudioMute, false},         // Mute
    {75, 106, "KPDV", XK_KP_Divide, false},             // KP/
    {76, 104, "KPEN", XK_KP_Enter, false},              // KPEnter
    {78, 82, "KPSU", XK_KP_Subtract, false},            // KP-
    {79, 196, "FK18", XK_F18, false},                   // F18
    {80, 197, "FK19", XK_F19, false},                   // F19
    {81, 125, "KPEQ", XK_KP_Equal, false},              // KP=
    {82, 90, "KP0", XK_KP_0, false},                    // KP0
    {83, 87, "KP1", XK_KP_1, false},                    // KP1
    {84, 88, "KP2", XK_KP_2, false},                    // KP2
    {85, 89, "KP3", XK_KP_3, false},                    // KP3
    {86, 83, "KP4", XK_KP_4, false},                    // KP4
    {87, 84, "KP5", XK_KP_5, false},                    // KP5
    {88, 85, "KP6", XK_KP_6, false},                    // KP6
    {89, 79, "KP7", XK_KP_7, false},                    // KP7
    {90, 198, "FK20", XK_F20, false},                   // F20
    {91, 80, "KP8", XK_KP_8, false},                    // KP8
    {92, 81, "KP9", XK_KP_9, false},                    // KP9
    {93, 132, "AE13", 0, true},                         // JISYen
    {94, 97, "AB11", 0, true},                          // JISRo
    {95, 129, "I129", XK_KP_Separator, false},          // KP,
    {96, 71, "FK05", XK_F5, false},                     // F5
    {97, 72, "FK06", XK_F6, false},                     // F6
    {98, 73, "FK07", XK_F7, false},                     // F7
    {99, 69, "FK03", XK_F3, false},                     // F3
    {100, 74, "FK08", XK_F8, false},                    // F8
    {101, 75, "FK09", XK_F9, false},                    // F9
    {102, 131, "HJCV", XK_Eisu_toggle, false},          // Eisu
    {103, 95, "FK11", XK_F11, false},                   // F11
    {104, 130, "HNGL", XK_Hiragana_Katakana, false},    // Kana
    {105, 191, "FK13", XK_F13, false},                  // F13
    {106, 194, "FK16", XK_F16, false},                  // F16
    {107, 192, "FK14", XK_F14, false},                  // F14
    {109, 76, "FK10", XK_F10, false},                   // F10
    {110, 135, "COMP", XK_Menu, false},                 // Menu
    {111, 96, "FK12", XK_F12, false},                   // F12
    {113, 193, "FK15", XK_F15, false},                  // F15
    {114, 118, "INS", XK_Insert, false},                // Help(Insert)
    {115, 110, "HOME", XK_Home, false},                 // Home
    {116, 112, "PGUP", XK_Prior, false},                // PgUp
    {117, 119, "DELE", XK_Delete, false},               // FwdDel
    {118, 70, "FK04", XK_F4, false},                    // F4
    {119, 115, "END", XK_End, false},                   // End
    {120, 68, "FK02", XK_F2, false},                    // F2
    {121, 117, "PGDN", XK_Next, false},                 // PgDn
    {122, 67, "FK01", XK_F1, false},                    // F1
    {123, 113, "LEFT", XK_Left, false},                 // Left
    {124, 114, "RGHT", XK_Right, false},                // Right
    {125, 116, "DOWN", XK_Down, false},                 // Down
    {126, 111, "UP", XK_Up, false},                     // Up
};

}  // namespace

// The span views the constant table itself, not a copy, so it and the entries it shows stay valid
// until the program ends. The rows must stay in strictly ascending macOS code order, since find
// depends on it. A row may carry symbol 0, as codes 93 and 94 do; these are positional, so a
// reader of the table must go by their name and not look for a symbol. A name has at most four
// characters, which with the closing zero fill its five bytes.
std::span<const KeyMap::Key> KeyMap::keys() {
    return kTable;
}

// Finds the row for a macOS code, or nullptr when the table has none. The codes have gaps, so the
// code cannot serve as an index: 51 is followed by 53, and from there on a row's place no longer
// equals its code. The result points into the constant table; the caller does not own it and may
// keep it.
const KeyMap::Key* KeyMap::find(std::int64_t macKeyCode) {
    // Stops at the first row whose code is not below the one sought. A row added out of order
    // could make this search miss it or its neighbours. Codes are compared in 64 bits, so a huge
    // value from outside is not cut down to one that happens to be in the table.
    auto it = std::lower_bound(std::begin(kTable), std::end(kTable), macKeyCode,
                               [](const Key& entry, std::int64_t code) { return entry.macKeyCode < code; });
    // The end test comes first because the end position must not be read; code 127 gets there, as
    // the last row is 126. The second test catches gaps and negative codes: 52 stops at the row
    // for 53, and -1 at the row for 0, and both give nullptr.
    if (it == std::end(kTable) || it->macKeyCode != macKeyCode) return nullptr;
    return &*it;
}

// Gives the fixed evdev number: 123 (Left) becomes 113, and 0 (A) becomes 38. On a server that
// numbers its keys otherwise the result can name another key, so XEventPoster::keycode takes the
// row from find and asks the server's keymap instead.
std::optional<int> KeyMap::xKeycode(std::int64_t macKeyCode) {
    const Key* key = find(macKeyCode);
    // An empty optional stands for an unknown code, so no number has to be set aside as a marker.
    if (!key) return std::nullopt;
    return key->evdevKeycode;
}

// Reverses xKeycode: 113 gives 123 again. The round trip holds because no evdev number appears
// twice in the table; with a repeated one, the first row would win and the later key would come
// back as the wrong macOS code. A result of 0 is a real key (A), so callers must test whether the
// optional is set, not whether its value is zero.
std::optional<std::int64_t> KeyMap::macKeyCode(int xKeycode) {
    // A binary search would fail here: H and G stand in macOS order as 4 and 5 but have the X
    // keycodes 43 and 42.
    auto it = std::find_if(std::begin(kTable), std::end(kTable),
                           [&](const Key& entry) { return entry.evdevKeycode == xKeycode; });
    // Keycodes without a row end here, for example 8, which X allows but the table does not use.
    if (it == std::end(kTable)) return std::nullopt;
    return it->macKeyCode;
}

}  // namespace lumi::platform
