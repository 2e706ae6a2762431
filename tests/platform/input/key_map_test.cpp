/*
 * Checks that Mac key codes and X keycodes convert into each other through one fixed table, with
 * nullopt for codes outside it.
 */
#include "platform/input/key_map.h"

#include <gtest/gtest.h>

namespace lumi::platform {
namespace {

TEST(KeyMap, MapsByPositionBothWays) {
    struct Case {
        std::int64_t mac;
        int x;
    };
    // A, Shift, Command ↔ Super, Option ↔ Alt, the keypad's Enter, the last entry.
    const Case cases[] = {{0, 38},   {56, 50}, {60, 62},  {55, 133}, {54, 134}, {58, 64},
                          {61, 108}, {59, 37}, {62, 105}, {76, 104}, {53, 9},   {126, 111}};
    for (const auto& c : cases) {
        EXPECT_EQ(KeyMap::xKeycode(c.mac), c.x) << c.mac;
        EXPECT_EQ(KeyMap::macKeyCode(c.x), c.mac) << c.x;
    }
}

TEST(KeyMap, CodesOutsideTheTableMapToNothing) {
    // 0x10000 cut to 16 bits would become 0, which is a valid code mapping to 38, so the full
    // value must be compared.
    for (std::int64_t mac : {-1, 52, 63, 127, 0xFFFF, 0x10000})
        EXPECT_EQ(KeyMap::xKeycode(mac), std::nullopt) << mac;
    EXPECT_EQ(KeyMap::macKeyCode(8), std::nullopt);
}

}  // namespace
}  // namespace lumi::platform
