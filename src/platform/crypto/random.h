#pragma once

#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/crypto/crypto_error.h"

namespace lumi::platform {

// Fills `out` from the system's secure random generator.
tl::expected<void, CryptoError> randomBytes(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t count);  // aborts the process when the system has no randomness

// Constant-time equality for secret-derived bytes (tags, proofs, codes).
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace lumi::platform
