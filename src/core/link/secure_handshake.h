#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/identity/device_identity.h"
#include "core/link/link_error.h"
#include "core/link/message_cipher.h"
#include "core/wire/control_messages.h"
#include "core/wire/lumitravex_protocol.h"
#include "platform/bytes.h"
#include "platform/crypto/x25519.h"

namespace lumi::core {

// The per-connection key exchange: hellos in clear (with a fresh X25519 key each), then sealed auth proofs.
//
//   transcript = SHA-256(host hello bytes || receiver hello bytes), the exact bytes that travelled
//   keys       = HKDF-SHA256(ikm: X25519 shared secret, salt: transcript, info: sessionKeyLabel, 64 bytes)
//                bytes 0..31 carry host → receiver, bytes 32..63 receiver → host
//   code       = HKDF-SHA256(same ikm and salt, info: pairingCodeLabel, 8 bytes) as a big-endian
//                unsigned 64-bit number, mod 1 000 000, six digits with leading zeros
//   proof      = Ed25519 signature of (transcript || own role text "host" / "receiver")
//
// It sends nothing itself; the peer link moves the bytes. Used on the link's queue only.
class SecureHandshake {
  public:
    // HKDF info texts of the protocol: ASCII, 26 bytes each, no terminator; both roles use both.
    static constexpr std::string_view sessionKeyLabel = "lumitravex session keys v1";
    static constexpr std::string_view pairingCodeLabel = "lumitravex pairing code v1";
    static_assert(sessionKeyLabel.size() == 26 && pairingCodeLabel.size() == 26);
    // The invalid() text of a hello from a peer of the own role; the link reads it as CloseCause::sameRole.
    static constexpr std::string_view sameRoleText = "peer has the same role";

    struct PeerHello {
        HelloMessage hello;
        SessionSecrets secrets;
    };

    SecureHandshake(DeviceRole role, std::shared_ptr<const DeviceIdentity> identity,
                    platform::X25519PrivateKey ephemeral);

    DeviceRole role() const { return role_; }
    const DeviceIdentity& identity() const { return *identity_; }
    // The exact bytes of the own hello once built; empty before.
    const Bytes& localHelloData() const { return localHelloData_; }

    // Builds, keeps and returns the own hello's JSON (empty when it cannot be encoded).
    Bytes makeHello(const std::string& name, const std::string& model, const std::string& osVersion);

    // Checks, in order: decodable hello, protocol version 1, the other role, a 32-byte ephemeral key, a
    // 32-byte identity key, key agreement. The first failure is the error.
    [[nodiscard]] tl::expected<PeerHello, LinkError> processPeerHello(ByteView helloBytes) const;

    // The 64-byte proof over `signedBytes` followed by the own role text.
    [[nodiscard]] tl::expected<Bytes, platform::CryptoError> sign(ByteView signedBytes) const;
    // True when `signature` is the peer's proof over `signedBytes` followed by the peer's role text.
    [[nodiscard]] bool verify(ByteView signature, ByteView signedBytes, const HelloMessage& peer) const;

    // The six-digit text of a derived number (n mod 1 000 000, leading zeros kept).
    static std::string pairingCodeText(std::uint64_t derived);

  private:
    DeviceRole role_;
    std::shared_ptr<const DeviceIdentity> identity_;
    platform::X25519PrivateKey ephemeral_;
    Bytes localHelloData_;
};

}  // namespace lumi::core
