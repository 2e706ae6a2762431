/*
 * Builds the local hello, checks the peer's and derives session keys and a pairing code from the
 * two, then signs and verifies role-bound proofs. makeHello has to run before processPeerHello,
 * which hashes the hello bytes stored there into the transcript. sign and verify keep no state of
 * their own: the caller passes the bytes to be proved, and each appends a role text to them.
 */
#include "core/link/secure_handshake.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/wire/message_coding.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/hkdf.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/wipe.h"

namespace lumi::core {

namespace {
Bytes concat(ByteView a, ByteView b) {
    Bytes out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Wraps any alternative of the LinkError variant, so every failing return in processPeerHello
// converts to its expected type.
template <class T>
tl::unexpected<LinkError> failure(T error) {
    return tl::unexpected(LinkError(std::move(error)));
}
}  // namespace

SecureHandshake::SecureHandshake(DeviceRole role, std::shared_ptr<const DeviceIdentity> identity,
                                 platform::X25519PrivateKey ephemeral)
    : role_(role), identity_(std::move(identity)), ephemeral_(std::move(ephemeral)) {}

// A second call replaces the stored bytes, so the transcript follows the latest hello even if an
// earlier one was sent.
Bytes SecureHandshake::makeHello(const std::string& name, const std::string& model,
                                 const std::string& osVersion) {
    const auto ephemeralPublic = ephemeral_.publicKey();
    const auto identityPublic = identity_->identityKey();
    HelloMessage hello{
        .protocolVersion = LumitravexProtocol::version,
        .role = role_,
        .deviceID = identity_->deviceID(),
        .name = name,
        .model = model,
        .osVersion = osVersion,
        .ephemeralKey = Bytes(ephemeralPublic.begin(), ephemeralPublic.end()),
        .identityKey = Bytes(identityPublic.begin(), identityPublic.end()),
    };
    // These exact bytes are sent and hashed; the hello is never encoded twice.
    localHelloData_ = MessageCoding::encode(hello);
    return localHelloData_;
}

tl::expected<SecureHandshake::PeerHello, LinkError> SecureHandshake::processPeerHello(
    ByteView helloBytes) const {
    auto decoded = MessageCoding::decode<HelloMessage>(helloBytes);
    if (!decoded) return failure(decoded.error());
    HelloMessage& peer = *decoded;
    if (peer.protocolVersion != LumitravexProtocol::version)
        return failure(WireError::unsupportedVersion(peer.protocolVersion));
    // With equal roles both ends would put their own hello first and choose the same half of the
    // key material for sending, so neither could read the other.
    if (peer.role == role_) return failure(WireError::invalid(std::string(sameRoleText)));
    if (peer.ephemeralKey.size() != 32)
        return failure(platform::CryptoError{"X25519 public key must be 32 bytes"});
    // Raw Ed25519 public keys are any 32 bytes to the library; the length is what can be wrong.
    if (peer.identityKey.size() != 32)
        return failure(platform::CryptoError{"Ed25519 public key must be 32 bytes"});
    auto shared = ephemeral_.sharedSecret(peer.ephemeralKey);
    if (!shared) return failure(shared.error());

    const bool host = role_ == DeviceRole::host;
    // Both ends must hash the same order: the host puts its own bytes first, the receiver puts
    // them second. Own bytes first on both would give two transcripts and unrelated keys.
    const auto transcriptDigest = host ? platform::Sha256::hash(concat(localHelloData_, helloBytes))
                                       : platform::Sha256::hash(concat(helloBytes, localHelloData_));
    Bytes transcript(transcriptDigest.begin(), transcriptDigest.end());

    auto keys = platform::Hkdf::deriveSha256(*shared, transcript, asBytes(sessionKeyLabel), 64);
    auto code = platform::Hkdf::deriveSha256(*shared, transcript, asBytes(pairingCodeLabel), 8);
    // Wiped before the results are checked, so the failing returns below leave no shared secret
    // behind either.
    platform::wipe(*shared);
    if (!keys) return failure(keys.error());
    if (!code) return failure(code.error());

    SessionSecrets secrets;
    auto* hostToReceiver = keys->data();
    auto* receiverToHost = keys->data() + 32;
    // The halves cross over: bytes 0..31 become the host's sendKey and the receiver's receiveKey.
    std::copy_n(host ? hostToReceiver : receiverToHost, 32, secrets.sendKey.begin());
    std::copy_n(host ? receiverToHost : hostToReceiver, 32, secrets.receiveKey.begin());
    platform::wipe(*keys);
    std::uint64_t n = 0;
    // The first byte ends up most significant: 00 00 00 00 00 00 01 02 gives 258, shown as
    // "000258".
    for (auto b : *code) n = (n << 8) | b;
    secrets.transcript = std::move(transcript);
    secrets.pairingCode = pairingCodeText(n);
    return PeerHello{std::move(peer), std::move(secrets)};
}

tl::expected<Bytes, platform::CryptoError> SecureHandshake::sign(ByteView signedBytes) const {
    // The role text ties the proof to one side: bytes signed as host do not verify as receiver.
    auto signature = identity_->signingKey().sign(concat(signedBytes, asBytes(rawValue(role_))));
    if (!signature) return tl::unexpected(signature.error());
    return Bytes(signature->begin(), signature->end());
}

bool SecureHandshake::verify(ByteView signature, ByteView signedBytes, const HelloMessage& peer) const {
    // Key and role both come from the peer's hello, so true shows possession of that identity's
    // private key, not that the identity is a known one.
    return platform::Ed25519::verify(peer.identityKey, concat(signedBytes, asBytes(rawValue(peer.role))),
                                     signature);
}

std::string SecureHandshake::pairingCodeText(std::uint64_t derived) {
    return fmt::format("{:06}", derived % 1'000'000);
}

}  // namespace lumi::core
