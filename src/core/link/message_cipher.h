#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "core/wire/wire_error.h"
#include "platform/bytes.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/crypto_error.h"

namespace lumi::core {

using SymmetricKey = std::array<std::uint8_t, 32>;

// The sealing state of one direction of a link: an AES-256-GCM key and a message counter. The 12-byte
// nonce of each message is four zero bytes then the counter, big-endian; it is never sent, both ends
// count. A sealed body is the ciphertext followed by the 16-byte tag, with no additional data.
// Not thread-safe: the channel seals under its send lock and opens on its queue.
class MessageCipher {
  public:
    static constexpr std::size_t tagSize = platform::AesGcm::tagSize;
    using Nonce = std::array<std::uint8_t, platform::AesGcm::nonceSize>;

    explicit MessageCipher(const SymmetricKey& key) : key_(key) {}
    ~MessageCipher();
    MessageCipher(MessageCipher&&) noexcept = default;
    MessageCipher& operator=(MessageCipher&&) noexcept = default;

    const SymmetricKey& key() const { return key_; }
    // Messages sealed (sending side) or opened successfully (receiving side) so far.
    std::uint64_t counter() const { return counter_; }

    static Nonce nonce(std::uint64_t counter);

    // Ciphertext then tag; advances the counter. A library failure leaves the counter unchanged.
    [[nodiscard]] tl::expected<Bytes, platform::CryptoError> seal(ByteView clear);
    // The clear bytes; advances the counter. Any failure is authenticationFailed, counter unchanged.
    [[nodiscard]] WireResult<Bytes> open(ByteView sealed);

    // The same two operations without intermediate buffers, for the channel's hot path:
    // seals the concatenation of `parts`, appending ciphertext and tag to `out`;
    [[nodiscard]] tl::expected<void, platform::CryptoError> sealAppend(std::span<const ByteView> parts,
                                                                       Bytes& out);
    // seals the concatenation of `parts` into `out`, exactly its sealed size, written over as it is;
    [[nodiscard]] tl::expected<void, platform::CryptoError> sealInto(std::span<const ByteView> parts,
                                                                     std::span<std::uint8_t> out);
    // opens `sealed` into `outputs` in order (their sizes add up to sealed.size() - 16).
    [[nodiscard]] WireResult<void> openInto(ByteView sealed,
                                            std::span<const std::span<std::uint8_t>> outputs);

    // Work done on other threads: the counter is taken here, in the order the frames travel, and the
    // sealing or opening is done there with that counter and a context of the thread's own. A failure
    // there cannot give the counter back: the link must end.
    std::uint64_t takeCounter() { return counter_++; }
    [[nodiscard]] static tl::expected<void, platform::CryptoError> sealIntoAt(const SymmetricKey& key,
                                                                              std::uint64_t counter,
                                                                              platform::AesGcm& gcm,
                                                                              std::span<const ByteView> parts,
                                                                              std::span<std::uint8_t> out);
    [[nodiscard]] static WireResult<void> openIntoAt(const SymmetricKey& key, std::uint64_t counter,
                                                     platform::AesGcm& gcm, ByteView sealed,
                                                     std::span<const std::span<std::uint8_t>> outputs);

  private:
    SymmetricKey key_;
    std::uint64_t counter_ = 0;
    platform::AesGcm gcm_;
};

// What the handshake hands over: one key per direction, the transcript hash that the auth proofs sign,
// and the six-digit pairing code.
struct SessionSecrets {
    SymmetricKey sendKey{};
    SymmetricKey receiveKey{};
    Bytes transcript;
    std::string pairingCode;
    bool operator==(const SessionSecrets&) const = default;
};

}  // namespace lumi::core
