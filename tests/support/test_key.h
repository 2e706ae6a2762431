#pragma once

#include <cstdint>

#include "core/link/message_cipher.h"

namespace lumi::test {

// A key of one repeated byte: two ends made with the same byte share it.
inline core::SymmetricKey keyOf(std::uint8_t fill) {
    core::SymmetricKey k;
    k.fill(fill);
    return k;
}

}  // namespace lumi::test
