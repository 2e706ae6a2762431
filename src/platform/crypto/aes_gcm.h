#pragma once

#include <memory>

#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/crypto/crypto_error.h"

namespace lumi::platform {

// AES-256-GCM for one direction, reusing one OpenSSL context across messages.
// Not thread-safe: one thread at a time (the channel's send lock, or its receive loop).
class AesGcm {
  public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;

    AesGcm();
    ~AesGcm();
    AesGcm(AesGcm&&) noexcept;
    AesGcm& operator=(AesGcm&&) noexcept;

    // Appends ciphertext then the 16-byte tag to `out`.
    tl::expected<void, CryptoError> seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad,
                                         Bytes& out);
    // `sealed` is ciphertext followed by the tag; appends the plaintext to `out` only when the tag verifies.
    tl::expected<void, CryptoError> open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad,
                                         Bytes& out);

    // Seals the concatenation of `parts` without joining them first; appends ciphertext then tag to `out`.
    tl::expected<void, CryptoError> sealParts(ByteView key, ByteView nonce, std::span<const ByteView> parts,
                                              Bytes& out);
    // The same into `out`, exactly the sealed size (the parts' sizes plus the tag), written over as it is.
    tl::expected<void, CryptoError> sealPartsInto(ByteView key, ByteView nonce,
                                                  std::span<const ByteView> parts,
                                                  std::span<std::uint8_t> out);
    // Opens `sealed` (ciphertext then tag, no additional data) straight into `outputs`, filled in order;
    // their sizes must add up to the ciphertext's. When the tag does not verify the outputs are zeroed.
    tl::expected<void, CryptoError> openInto(ByteView key, ByteView nonce, ByteView sealed,
                                             std::span<const std::span<std::uint8_t>> outputs);

  private:
    tl::expected<void, CryptoError> sealParts(ByteView key, ByteView nonce, std::span<const ByteView> parts,
                                              ByteView aad, Bytes& out);
    tl::expected<void, CryptoError> sealPartsInto(ByteView key, ByteView nonce,
                                                  std::span<const ByteView> parts, ByteView aad,
                                                  std::span<std::uint8_t> out);
    tl::expected<void, CryptoError> openInto(ByteView key, ByteView nonce, ByteView sealed, ByteView aad,
                                             std::span<const std::span<std::uint8_t>> outputs);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumi::platform
