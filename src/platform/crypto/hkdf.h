#pragma once

#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/crypto/crypto_error.h"

namespace lumi::platform {

// HKDF with SHA-256 (RFC 5869), extract then expand.
struct Hkdf {
    static tl::expected<Bytes, CryptoError> deriveSha256(ByteView inputKey, ByteView salt, ByteView info,
                                                         std::size_t outputLength);
};

}  // namespace lumi::platform
