/*
 * Seals and opens message bodies with AES-GCM, deriving each nonce from a running counter instead
 * of sending it. The member functions pass their own key, counter and context down and advance the
 * counter only after success, so both ends stay in step only if bodies are opened in the order
 * they were sealed. The static variants touch no object state and rely on the caller for a counter
 * taken beforehand.
 */
#include "core/link/message_cipher.h"

#include "platform/crypto/wipe.h"

namespace lumi::core {

MessageCipher::~MessageCipher() {
    // Moving a cipher copies the key array, so a moved-from object still holds the key until this
    // runs for it too.
    platform::wipe(key_);
}

MessageCipher::Nonce MessageCipher::nonce(std::uint64_t counter) {
    Nonce n{};
    // Counter 258 (0x0102) puts 1 in n[10] and 2 in n[11]; the bytes before them stay zero.
    for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return n;
}

tl::expected<Bytes, platform::CryptoError> MessageCipher::seal(ByteView clear) {
    Bytes out;
    out.reserve(clear.size() + tagSize);
    const ByteView parts[] = {clear};
    if (auto ok = sealAppend(parts, out); !ok) return tl::unexpected(ok.error());
    return out;
}

tl::expected<void, platform::CryptoError> MessageCipher::sealAppend(std::span<const ByteView> parts,
                                                                    Bytes& out) {
    const auto n = nonce(counter_);
    auto ok = gcm_.sealParts(key_, n, parts, out);
    if (!ok) return ok;
    // Skipped on failure: a number used up without a frame would make the peer's next open fail.
    ++counter_;
    return {};
}

tl::expected<void, platform::CryptoError> MessageCipher::sealInto(std::span<const ByteView> parts,
                                                                  std::span<std::uint8_t> out) {
    auto ok = sealIntoAt(key_, counter_, gcm_, parts, out);
    if (!ok) return ok;
    ++counter_;
    return {};
}

tl::expected<void, platform::CryptoError> MessageCipher::sealIntoAt(const SymmetricKey& key,
                                                                    std::uint64_t counter,
                                                                    platform::AesGcm& gcm,
                                                                    std::span<const ByteView> parts,
                                                                    std::span<std::uint8_t> out) {
    // The same key and counter must never seal two different messages, since GCM loses its
    // protection when a nonce repeats.
    return gcm.sealPartsInto(key, nonce(counter), parts, out);
}

WireResult<Bytes> MessageCipher::open(ByteView sealed) {
    // Checked before the subtraction below, which would wrap to a huge size for a 10-byte input.
    if (sealed.size() < tagSize) return tl::unexpected(WireError::authenticationFailed());
    Bytes out(sealed.size() - tagSize);
    const std::span<std::uint8_t> outputs[] = {out};
    if (auto ok = openInto(sealed, outputs); !ok) return tl::unexpected(ok.error());
    return out;
}

WireResult<void> MessageCipher::openInto(ByteView sealed, std::span<const std::span<std::uint8_t>> outputs) {
    auto ok = openIntoAt(key_, counter_, gcm_, sealed, outputs);
    if (!ok) return ok;
    ++counter_;
    return {};
}

WireResult<void> MessageCipher::openIntoAt(const SymmetricKey& key, std::uint64_t counter,
                                           platform::AesGcm& gcm, ByteView sealed,
                                           std::span<const std::span<std::uint8_t>> outputs) {
    // Repeated here because callers can arrive without passing through open().
    if (sealed.size() < tagSize) return tl::unexpected(WireError::authenticationFailed());
    // The library's own error says nothing the peer may learn or the log needs: every failure is one case.
    if (!gcm.openInto(key, nonce(counter), sealed, outputs))
        return tl::unexpected(WireError::authenticationFailed());
    return {};
}

}  // namespace lumi::core
