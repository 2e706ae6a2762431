#pragma once

#include <array>
#include <memory>

#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/crypto/crypto_error.h"

namespace lumi::platform {

// An Ed25519 signing key with raw 32-byte keys (RFC 8032).
class Ed25519PrivateKey {
  public:
    using Raw = std::array<std::uint8_t, 32>;
    using Signature = std::array<std::uint8_t, 64>;

    static tl::expected<Ed25519PrivateKey, CryptoError> generate();
    static tl::expected<Ed25519PrivateKey, CryptoError> fromRaw(ByteView raw32);

    Raw publicKey() const;
    // The raw private seed; callers clear their copy when done.
    Raw rawRepresentation() const;
    tl::expected<Signature, CryptoError> sign(ByteView message) const;

    Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
    Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
    ~Ed25519PrivateKey();

  private:
    struct Impl;
    explicit Ed25519PrivateKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct Ed25519 {
    // True only when the 32-byte public key is valid and the 64-byte signature verifies.
    static bool verify(ByteView publicKey32, ByteView message, ByteView signature64);
};

}  // namespace lumi::platform
