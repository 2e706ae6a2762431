#pragma once

#include <array>
#include <memory>

#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/crypto/crypto_error.h"

namespace lumi::platform {

// An X25519 key pair with raw 32-byte keys (RFC 7748).
class X25519PrivateKey {
  public:
    using Raw = std::array<std::uint8_t, 32>;

    static tl::expected<X25519PrivateKey, CryptoError> generate();
    static tl::expected<X25519PrivateKey, CryptoError> fromRaw(ByteView raw32);

    Raw publicKey() const;
    // Shared secret with the peer's raw public key; fails for a wrong length or a low-order key.
    tl::expected<Raw, CryptoError> sharedSecret(ByteView peerPublic32) const;

    X25519PrivateKey(X25519PrivateKey&&) noexcept;
    X25519PrivateKey& operator=(X25519PrivateKey&&) noexcept;
    ~X25519PrivateKey();

  private:
    struct Impl;
    explicit X25519PrivateKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumi::platform
