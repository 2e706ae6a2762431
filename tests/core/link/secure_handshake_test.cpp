/*
 * Runs both ends of the hello exchange in memory and compares what each derives: transcript,
 * crossed session keys, pairing code and identity proofs. `Pair` builds a host and a receiver that
 * have already made their hellos; a test hands each hello to the other side's `processPeerHello`,
 * then passes the resulting transcript and peer hello to `sign` and `verify`. The key schedule is
 * also recomputed from X25519, SHA-256 and HKDF, so a changed label, order or length is noticed
 * even when the two sides still agree. Faulty hellos go to a lone host, and the text of each error
 * is matched.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include "core/link/secure_handshake.h"
#include "core/wire/message_coding.h"

#include "platform/crypto/hkdf.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"

using namespace lumi;
using namespace lumi::core;

namespace {

platform::X25519PrivateKey ephemeral() {
    return platform::X25519PrivateKey::generate().value();
}

// Members initialise in declaration order, so the raw key must stay above `host`, which is built
// from it, and both handshakes above the hellos they make.
struct Pair {
    // Kept as raw bytes so that a test can rebuild the host's private key and compute the shared
    // secret on its own.
    Bytes hostEphemeralRaw = platform::randomBytes(32);
    SecureHandshake host{DeviceRole::host, DeviceIdentity::makeEphemeral(),
                         platform::X25519PrivateKey::fromRaw(hostEphemeralRaw).value()};
    SecureHandshake receiver{DeviceRole::receiver, DeviceIdentity::makeEphemeral(), ephemeral()};
    Bytes hostHello = host.makeHello("Bureau", "Linux", "6.1.0");
    Bytes receiverHello = receiver.makeHello("Tablette", "iPad13,8", "17.5.0");
};

TEST(SecureHandshake, LabelsAreTwoDistinctAsciiTextsOf26Bytes) {
    // 10 + 1 + 7 + 1 + 4 + 1 + 2 characters for "lumitravex session keys v1", with no terminating
    // null counted. The label is HKDF input, so one extra byte would change every key.
    EXPECT_EQ(SecureHandshake::sessionKeyLabel.size(), 26u);
    EXPECT_EQ(SecureHandshake::pairingCodeLabel.size(), 26u);
    // Both derivations use the same secret and transcript, so only the label separates them. With
    // equal labels, the 8 code bytes would be the first 8 bytes of the host's send key, because a
    // shorter HKDF output is a prefix of a longer one.
    EXPECT_NE(SecureHandshake::sessionKeyLabel, SecureHandshake::pairingCodeLabel);
    for (char c :
         std::string(SecureHandshake::sessionKeyLabel) + std::string(SecureHandshake::pairingCodeLabel))
        EXPECT_TRUE(c >= 0x20 && c < 0x7F);
}

TEST(SecureHandshake, BothSidesAgreeOnTranscriptCrossedKeysAndCode) {
    Pair p;
    auto atHost = p.host.processPeerHello(p.receiverHello).value();
    auto atReceiver = p.receiver.processPeerHello(p.hostHello).value();
    EXPECT_EQ(atHost.secrets.transcript, atReceiver.secrets.transcript);
    EXPECT_EQ(atHost.secrets.sendKey, atReceiver.secrets.receiveKey);
    EXPECT_EQ(atHost.secrets.receiveKey, atReceiver.secrets.sendKey);
    // The two crossed checks above would also pass if both directions shared one key, so the keys
    // must differ as well.
    EXPECT_NE(atHost.secrets.sendKey, atHost.secrets.receiveKey);
    EXPECT_EQ(atHost.secrets.pairingCode, atReceiver.secrets.pairingCode);
    EXPECT_EQ(atHost.secrets.pairingCode.size(), 6u);
    EXPECT_EQ(atHost.hello.name, "Tablette");
    EXPECT_EQ(atReceiver.hello.deviceID, p.host.identity().deviceID());

    // The documented derivation, computed here from the primitives: the transcript hashes the host's
    // hello bytes then the receiver's, keys are 64 HKDF bytes (host → receiver first), the code is
    // 8 HKDF bytes read big-endian, mod 1 000 000.
    Bytes both = p.hostHello;
    // The order follows the role, not who is local: if each side put its own hello first, the two
    // transcripts would differ.
    both.insert(both.end(), p.receiverHello.begin(), p.receiverHello.end());
    auto digest = platform::Sha256::hash(both);
    EXPECT_EQ(atHost.secrets.transcript, Bytes(digest.begin(), digest.end()));
    auto receiverEphemeral = MessageCoding::decode<HelloMessage>(p.receiverHello).value().ephemeralKey;
    // The host's private key with the receiver's public key gives the same X25519 secret that the
    // receiver gets from the opposite halves.
    auto shared = platform::X25519PrivateKey::fromRaw(p.hostEphemeralRaw)
                      .value()
                      .sharedSecret(receiverEphemeral)
                      .value();
    auto keys = platform::Hkdf::deriveSha256(shared, atHost.secrets.transcript,
                                             asBytes("lumitravex session keys v1"), 64)
                    .value();
    EXPECT_EQ(Bytes(atHost.secrets.sendKey.begin(), atHost.secrets.sendKey.end()),
              Bytes(keys.begin(), keys.begin() + 32));
    EXPECT_EQ(Bytes(atHost.secrets.receiveKey.begin(), atHost.secrets.receiveKey.end()),
              Bytes(keys.begin() + 32, keys.end()));
    auto code = platform::Hkdf::deriveSha256(shared, atHost.secrets.transcript,
                                             asBytes("lumitravex pairing code v1"), 8)
                    .value();
    std::uint64_t n = 0;
    // Eight bytes fill the 64-bit integer exactly, so nothing is shifted out. Bytes ending in 01
    // 02 after six zeros give 1 * 256 + 2 = 258, hence the code "000258".
    for (auto b : code) n = n << 8 | b;
    EXPECT_EQ(atHost.secrets.pairingCode, fmt::format("{:06}", n % 1000000));
}

TEST(SecureHandshake, ProofsAreBoundToRoleAndConnection) {
    Pair p;
    auto atHost = p.host.processPeerHello(p.receiverHello).value();
    auto atReceiver = p.receiver.processPeerHello(p.hostHello).value();
    auto hostProof = p.host.sign(atHost.secrets.transcript).value();
    ASSERT_EQ(hostProof.size(), 64u);
    EXPECT_TRUE(p.receiver.verify(hostProof, atReceiver.secrets.transcript, atReceiver.hello));

    // Sent back to its maker, the host's proof is checked against the receiver's role text and fails.
    EXPECT_FALSE(p.host.verify(hostProof, atHost.secrets.transcript, atHost.hello));
    // Only the role changes and the identity key stays the right one, so the failure comes from
    // the role alone.
    HelloMessage hostAsReceiver = atReceiver.hello;
    hostAsReceiver.role = DeviceRole::receiver;
    EXPECT_FALSE(p.receiver.verify(hostProof, atReceiver.secrets.transcript, hostAsReceiver));

    // The same identity on another connection has another transcript.
    Pair other;
    // The proof, key and role still belong together here; the transcript is the one thing taken
    // from the second pair.
    auto otherTranscript = other.receiver.processPeerHello(other.hostHello).value().secrets.transcript;
    EXPECT_FALSE(p.receiver.verify(hostProof, otherTranscript, atReceiver.hello));

    // A key that is not 32 bytes verifies nothing.
    HelloMessage shortKey = atReceiver.hello;
    shortKey.identityKey.pop_back();
    EXPECT_FALSE(p.receiver.verify(hostProof, atReceiver.secrets.transcript, shortKey));
}

TEST(SecureHandshake, PeerHelloFaultsInTheirOrder) {
    auto hostIdentity = DeviceIdentity::makeEphemeral();
    SecureHandshake host(DeviceRole::host, hostIdentity, ephemeral());
    // The host's own hello has to exist before a peer's is processed, since the transcript hashes
    // both.
    host.makeHello("Bureau", "Linux", "6.1.0");
    SecureHandshake peer(DeviceRole::receiver, DeviceIdentity::makeEphemeral(), ephemeral());
    auto valid = MessageCoding::decode<HelloMessage>(peer.makeHello("T", "M", "1.0.0")).value();

    // Works on a copy of `valid`, so changes do not pile up and an encoded case carries only its
    // own faults.
    auto with = [&](auto change) {
        HelloMessage h = valid;
        change(h);
        return MessageCoding::encode(h);
    };
    struct Case {
        const char* name;
        Bytes hello;
        std::string expected;  // plain textual form of the error
    };
    // The first case has two faults at once and expects the version error, which pins that check
    // ahead of the role check. The low-order key has the correct 32 bytes, so a length check alone
    // would let it through.
    const Case cases[] = {
        {"version 2, before the role", with([](HelloMessage& h) {
             h.protocolVersion = 2;
             h.role = DeviceRole::host;
         }),
         "unsupportedVersion(2)"},
        {"same role", with([](HelloMessage& h) { h.role = DeviceRole::host; }),
         "invalid(\"peer has the same role\")"},
        {"31-byte identity key", with([](HelloMessage& h) { h.identityKey.resize(31); }),
         "crypto(Ed25519 public key must be 32 bytes)"},
        {"33-byte ephemeral key", with([](HelloMessage& h) { h.ephemeralKey.resize(33); }),
         "crypto(X25519 public key must be 32 bytes)"},
        {"low-order ephemeral key", with([](HelloMessage& h) { h.ephemeralKey.assign(32, 0); }), "crypto("},
        {"empty hello", Bytes{}, "invalid("},
        {"not JSON", toBytes("hello"), "invalid("},
    };
    // One host takes all the cases in turn, so a refused hello must not alter the answer to the
    // next. `expected` is matched as a prefix: "crypto(" and "invalid(" fix the kind of error and
    // leave its wording free.
    for (const auto& c : cases) {
        auto r = host.processPeerHello(c.hello);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(describe(r.error()).starts_with(c.expected)) << c.name << ": " << describe(r.error());
    }
}

TEST(SecureHandshake, PairingCodeKeepsSixDigits) {
    EXPECT_EQ(SecureHandshake::pairingCodeText(42), "000042");
    // 7 001 000 042 mod 1 000 000 is 42, padded with zeros to six digits. `UINT64_MAX`,
    // 18446744073709551615, likewise keeps just its last six digits.
    EXPECT_EQ(SecureHandshake::pairingCodeText(7'001'000'042ull), "000042");
    EXPECT_EQ(SecureHandshake::pairingCodeText(999'999), "999999");
    EXPECT_EQ(SecureHandshake::pairingCodeText(UINT64_MAX), "551615");
}

TEST(SecureHandshake, HelloCarriesTheIdentityAndAFreshEphemeralKey) {
    Pair p;
    auto hello = MessageCoding::decode<HelloMessage>(p.hostHello).value();
    auto identityKey = p.host.identity().identityKey();
    EXPECT_EQ(hello.protocolVersion, 1);
    EXPECT_EQ(hello.role, DeviceRole::host);
    EXPECT_EQ(hello.identityKey, Bytes(identityKey.begin(), identityKey.end()));
    EXPECT_EQ(hello.ephemeralKey.size(), 32u);
    // The stored bytes must equal the ones handed out, because a re-encoding that differed by one
    // byte would change the transcript.
    EXPECT_EQ(p.host.localHelloData(), p.hostHello);
    SecureHandshake again(DeviceRole::host, DeviceIdentity::makeEphemeral(), ephemeral());
    auto other = MessageCoding::decode<HelloMessage>(again.makeHello("Bureau", "Linux", "6.1.0")).value();
    // Each handshake is given its ephemeral key at construction, so freshness depends on the
    // caller making a new one per connection.
    EXPECT_NE(other.ephemeralKey, hello.ephemeralKey);
}

}  // namespace
