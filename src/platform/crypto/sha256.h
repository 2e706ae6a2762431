/*
 * Hashes one complete buffer into a fixed 32-byte SHA-256 digest.
 */
#pragma once

#include <array>

#include "platform/bytes.h"

namespace lumi::platform {

struct Sha256 {
    using Digest = std::array<std::uint8_t, 32>;
    static Digest hash(ByteView data);
};

}  // namespace lumi::platform
