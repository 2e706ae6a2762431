#include "platform/input/key_map.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumi::platform {

namespace {

// macOS virtual key code → X keycode, ordered by the macOS code.
constexpr std::pair<std::int64_t, int> kTable[] = {
    {0, 38},     // A
    {1, 39},     // S
    {2, 40},     // D
    {3, 41},     // F
    {4, 43},     // H
    {5, 42},     // G
    {6, 52},     // Z
    {7, 53},     // X
    {8, 54},     // C
    {9, 55},     // V
    {10, 94},    // §
    {11, 56},    // B
    {12, 24},    // Q
    {13, 25},    // W
    {14, 26},    // E
    {15, 27},    // R
    {16, 29},    // Y
    {17, 28},    // T
    {18, 10},    // 1
    {19, 11},    // 2
    {20, 12},    // 3
    {21, 13},    // 4
    {22, 15},    // 6
    {23, 14},    // 5
    {24, 21},    // =
    {25, 18},    // 9
    {26, 16},    // 7
    {27, 20},    // -
    {28, 17},    // 8
    {29, 19},    // 0
    {30, 35},    // ]
    {31, 32},    // O
    {32, 30},    // U
    {33, 34},    // [
    {34, 31},    // I
    {35, 33},    // P
    {36, 36},    // Return
    {37, 46},    // L
    {38, 44},    // J
    {39, 48},    // '
    {40, 45},    // K
    {41, 47},    // ;
    {42, 51},    // Backslash
    {43, 59},    // ,
    {44, 61},    // /
    {45, 57},    // N
    {46, 58},    // M
    {47, 60},    // .
    {48, 23},    // Tab
    {49, 65},    // Space
    {50, 49},    // `
    {51, 22},    // Bksp
    {53, 9},     // Esc
    {54, 134},   // RCmd
    {55, 133},   // LCmd
    {56, 50},    // LShift
    {57, 66},    // CapsLock
    {58, 64},    // LOption
    {59, 37},    // LCtrl
    {60, 62},    // RShift
    {61, 108},   // ROption
    {62, 105},   // RCtrl
    {64, 195},   // F17
    {65, 91},    // KP.
    {67, 63},    // KP*
    {69, 86},    // KP+
    {71, 77},    // KPClear(NumLock)
    {72, 123},   // VolUp
    {73, 122},   // VolDown
    {74, 121},   // Mute
    {75, 106},   // KP/
    {76, 104},   // KPEnter
    {78, 82},    // KP-
    {79, 196},   // F18
    {80, 197},   // F19
    {81, 125},   // KP=
    {82, 90},    // KP0
    {83, 87},    // KP1
    {84, 88},    // KP2
    {85, 89},    // KP3
    {86, 83},    // KP4
    {87, 84},    // KP5
    {88, 85},    // KP6
    {89, 79},    // KP7
    {90, 198},   // F20
    {91, 80},    // KP8
    {92, 81},    // KP9
    {93, 132},   // JISYen
    {94, 97},    // JISRo
    {95, 129},   // KP,
    {96, 71},    // F5
    {97, 72},    // F6
    {98, 73},    // F7
    {99, 69},    // F3
    {100, 74},   // F8
    {101, 75},   // F9
    {102, 131},  // Eisu
    {103, 95},   // F11
    {104, 130},  // Kana
    {105, 191},  // F13
    {106, 194},  // F16
    {107, 192},  // F14
    {109, 76},   // F10
    {110, 135},  // Menu
    {111, 96},   // F12
    {113, 193},  // F15
    {114, 118},  // Help(Insert)
    {115, 110},  // Home
    {116, 112},  // PgUp
    {117, 119},  // FwdDel
    {118, 70},   // F4
    {119, 115},  // End
    {120, 68},   // F2
    {121, 117},  // PgDn
    {122, 67},   // F1
    {123, 113},  // Left
    {124, 114},  // Right
    {125, 116},  // Down
    {126, 111},  // Up
};

}  // namespace

std::optional<int> KeyMap::xKeycode(std::int64_t macKeyCode) {
    auto it = std::lower_bound(std::begin(kTable), std::end(kTable), macKeyCode,
                               [](const auto& entry, std::int64_t code) { return entry.first < code; });
    if (it == std::end(kTable) || it->first != macKeyCode) return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> KeyMap::macKeyCode(int xKeycode) {
    auto it = std::find_if(std::begin(kTable), std::end(kTable),
                           [&](const auto& entry) { return entry.second == xKeycode; });
    if (it == std::end(kTable)) return std::nullopt;
    return it->first;
}

}  // namespace lumi::platform
