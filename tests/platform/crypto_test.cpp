/*
 * Checks the crypto wrappers against published vectors, then against input they must refuse: wrong
 * lengths, altered signatures and tags, a key that does not match. Each test makes its own keys
 * and contexts, so the tests share no state and can run in any order. Results that may have failed
 * are tested for truth before they are dereferenced, with ASSERT where the following lines need
 * the value. Most vectors are compared as hex text, so a mismatch can be read straight from the
 * test output.
 */
#include <gtest/gtest.h>

#include "hex.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/hkdf.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/x25519.h"

using namespace lumi;
using namespace lumi::platform;
using lumi::test::fromHex;

namespace {
// N is deduced from the array, so the same helper serves 32-byte digests and keys and 64-byte
// signatures. The view only borrows the array during the call, so a temporary may be passed.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& a) {
    return toHex(ByteView(a.data(), a.size()));
}
}  // namespace

TEST(Crypto, Sha256OfAbc) {
    // The expected digest covers the three letters alone, so asBytes has to leave out the
    // literal's terminating zero.
    EXPECT_EQ(hex(Sha256::hash(asBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 7748 section 6.1.
TEST(Crypto, X25519Rfc7748) {
    auto alice = X25519PrivateKey::fromRaw(
        fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    auto bob = X25519PrivateKey::fromRaw(
        fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    ASSERT_TRUE(alice && bob);
    EXPECT_EQ(hex(alice->publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bob->publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Each side combines its own private key with the other's public key. One result is held to
    // the vector, the other only has to equal it.
    auto k1 = alice->sharedSecret(bob->publicKey());
    auto k2 = bob->sharedSecret(alice->publicKey());
    ASSERT_TRUE(k1 && k2);
    EXPECT_EQ(hex(*k1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(*k1, *k2);
}

TEST(Crypto, X25519RejectsBadPeerKeys) {
    auto key = X25519PrivateKey::generate();
    ASSERT_TRUE(key);
    // Fails on length alone. The all-zero key on the next line has the right length, but X25519
    // turns it into an all-zero result whatever the private key is, so it exercises a different
    // refusal.
    EXPECT_FALSE(key->sharedSecret(Bytes(31, 1)));
    EXPECT_FALSE(key->sharedSecret(Bytes(32, 0)));  // low-order point: no usable secret
    EXPECT_FALSE(X25519PrivateKey::fromRaw(Bytes(33, 1)));
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Crypto, Ed25519Rfc8032) {
    struct Vector {
        const char* secret;
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    const Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25"
         "bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387"
         "b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7"
         "c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.publicKey);
        auto key = Ed25519PrivateKey::fromRaw(fromHex(v.secret));
        ASSERT_TRUE(key);
        EXPECT_EQ(hex(key->publicKey()), v.publicKey);
        EXPECT_EQ(hex(key->rawRepresentation()), v.secret);
        auto message = fromHex(v.message);
        auto sig = key->sign(message);
        ASSERT_TRUE(sig);
        // Ed25519 signing is deterministic, so the whole signature can be compared with the
        // vector.
        EXPECT_EQ(hex(*sig), v.signature);
        EXPECT_TRUE(Ed25519::verify(fromHex(v.publicKey), message, *sig));
        auto flipped = *sig;
        // A single changed bit, in the first half of the 64-byte signature, must be enough to fail
        // verification.
        flipped[10] ^= 0x01;
        EXPECT_FALSE(Ed25519::verify(fromHex(v.publicKey), message, flipped));
    }
    EXPECT_FALSE(Ed25519::verify(Bytes(31, 1), {}, Bytes(64, 0)));
    // Key and signature both have valid lengths here, so unlike the line above this cannot be
    // refused on size.
    EXPECT_FALSE(Ed25519::verify(Bytes(32, 0xFF), {}, Bytes(64, 0)));
}

// RFC 5869 appendix A, cases 1 to 3.
TEST(Crypto, HkdfRfc5869) {
    Bytes ikm2, salt2, info2;
    // Gives the runs 00 to 4f, 60 to af and b0 to ff; 0xb0 + 79 is exactly 0xff, so no byte wraps.
    // At 80 bytes the salt is longer than SHA-256's 64-byte block, so HMAC has to hash it first.
    for (int i = 0; i < 80; ++i) {
        ikm2.push_back(static_cast<std::uint8_t>(i));
        salt2.push_back(static_cast<std::uint8_t>(0x60 + i));
        info2.push_back(static_cast<std::uint8_t>(0xb0 + i));
    }
    struct Case {
        Bytes ikm, salt, info;
        std::size_t length;
        const char* okm;
    };
    // HKDF output grows in 32-byte blocks: 42 bytes take one full block and 10 bytes of a second,
    // 82 take two and 18 bytes of a third. The last case covers an empty salt and info.
    const Case cases[] = {
        {Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"), fromHex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {ikm2, salt2, info2, 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b),
         {},
         {},
         42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        auto okm = Hkdf::deriveSha256(c.ikm, c.salt, c.info, c.length);
        ASSERT_TRUE(okm) << okm.error().message;
        EXPECT_EQ(toHex(*okm), c.okm);
    }
}

// NIST GCM test cases 13 and 14 (AES-256, zero key and nonce).
TEST(Crypto, AesGcmVectorsAndTamper) {
    AesGcm gcm;
    const Bytes key(32, 0), nonce(12, 0);
    Bytes out;
    ASSERT_TRUE(gcm.seal(key, nonce, {}, {}, out));
    // With no plaintext the output is the 16-byte tag alone; in the next vector 16 bytes of
    // ciphertext come before the tag.
    EXPECT_EQ(toHex(out), "530f8afbc74536b9a963b4f1c4cb738b");
    out.clear();
    ASSERT_TRUE(gcm.seal(key, nonce, Bytes(16, 0), {}, out));  // the same context, reused
    EXPECT_EQ(toHex(out), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

    Bytes plain;
    ASSERT_TRUE(gcm.open(key, nonce, out, {}, plain));
    EXPECT_EQ(plain, Bytes(16, 0));
    for (std::size_t bit : {0u, 16u * 8 + 3}) {  // one bit of ciphertext, one of the tag
        Bytes tampered = out;
        // Bit 0 is the lowest bit of byte 0. Bit 131 falls in byte 16, the first of the tag, with
        // mask 1 << 3.
        tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        Bytes result;
        EXPECT_FALSE(gcm.open(key, nonce, tampered, {}, result));
        // After a failed open the caller must not be left holding unauthenticated plaintext.
        EXPECT_TRUE(result.empty());
    }
    Bytes result;
    // One byte shorter than a tag, so there is nothing that could be authenticated.
    EXPECT_FALSE(gcm.open(key, nonce, Bytes(15, 0), {}, result));
    EXPECT_FALSE(gcm.seal(Bytes(31, 0), nonce, {}, {}, result));
}

// One context keeps its key schedule between messages; switching keys must still take effect at once.
TEST(Crypto, AesGcmSwitchingKeysOnOneContext) {
    const Bytes k1(32, 1), k2(32, 2), nonce(12, 0), clear = {1, 2, 3};
    AesGcm reused, fresh1, fresh2;
    Bytes a, b, c, expect1, expect2;
    ASSERT_TRUE(reused.seal(k1, nonce, clear, {}, a));
    ASSERT_TRUE(reused.seal(k2, nonce, clear, {}, b));
    // Going back to k1 shows that a key seen earlier is loaded again after k2. The fresh contexts
    // below each see one key only and supply the reference output.
    ASSERT_TRUE(reused.seal(k1, nonce, clear, {}, c));
    ASSERT_TRUE(fresh1.seal(k1, nonce, clear, {}, expect1));
    ASSERT_TRUE(fresh2.seal(k2, nonce, clear, {}, expect2));
    EXPECT_EQ(a, expect1);
    EXPECT_EQ(b, expect2);
    EXPECT_EQ(c, expect1);
    Bytes plain;
    EXPECT_FALSE(reused.open(k1, nonce, b, {}, plain));  // the tag of k2 does not open under k1
    // The failed open just before must leave the context usable for the right key.
    EXPECT_TRUE(reused.open(k2, nonce, b, {}, plain));
    EXPECT_EQ(plain, clear);
}

TEST(Crypto, RandomAndConstantTimeCompare) {
    auto a = randomBytes(32), b = randomBytes(32);
    EXPECT_NE(a, b);
    EXPECT_TRUE(constantTimeEqual(a, a));
    EXPECT_FALSE(constantTimeEqual(a, b));
    // The 31 bytes match the start of a, so only the difference in length can make this false.
    EXPECT_FALSE(constantTimeEqual(a, ByteView(a).first(31)));
    EXPECT_TRUE(constantTimeEqual({}, {}));
}
