/*
 * Reads hex text into bytes, high digit first and in either case; other characters are skipped,
 * even inside a pair, so "a B" gives 0xAB.
 */
#pragma once

#include <string_view>

#include "platform/bytes.h"

namespace lumi::test {

// Test vectors are written as hex text.
inline Bytes fromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    int high = -1;
    for (char c : hex) {
        int n = nibble(c);
        if (n < 0) continue;  // spaces allowed for readability
        if (high < 0) {
            high = n;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | n));
            high = -1;
        }
    }
    // A digit left without a partner is dropped: "abc" gives the single byte 0xAB.
    return out;
}

}  // namespace lumi::test
