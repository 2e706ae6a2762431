#include <gtest/gtest.h>

#include "core/link/message_cipher.h"
#include "support/test_key.h"

using namespace lumi;
using namespace lumi::core;

using lumi::test::keyOf;

namespace {

TEST(MessageCipher, NonceIsFourZeroBytesThenTheCounterBigEndian) {
    EXPECT_EQ(toHex(MessageCipher::nonce(0)), "000000000000000000000000");
    EXPECT_EQ(toHex(MessageCipher::nonce(1)), "000000000000000000000001");
    EXPECT_EQ(toHex(MessageCipher::nonce(0x0102030405060708ull)), "000000000102030405060708");
}

// The first message of a direction uses the all-zero nonce: with an all-zero key this is the published
// AES-256-GCM test case (McGrew & Viega, cases 13 and 14), so any other peer's AES-GCM agrees.
TEST(MessageCipher, FirstMessagesMatchThePublishedVectors) {
    MessageCipher empty(keyOf(0));
    EXPECT_EQ(toHex(empty.seal({}).value()), "530f8afbc74536b9a963b4f1c4cb738b");
    MessageCipher block(keyOf(0));
    EXPECT_EQ(toHex(block.seal(Bytes(16, 0)).value()),
              "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(block.counter(), 1u);
}

TEST(MessageCipher, SealedBodyIsSixteenBytesLongerAndOpensInStep) {
    MessageCipher sender(keyOf(7)), receiver(keyOf(7));
    auto a = sender.seal(toBytes("first")).value();
    auto b = sender.seal(toBytes("first")).value();
    EXPECT_EQ(a.size(), 5u + 16u);
    EXPECT_NE(a, b);  // a new nonce for every message
    EXPECT_EQ(receiver.open(a).value(), toBytes("first"));
    EXPECT_EQ(receiver.open(b).value(), toBytes("first"));
    EXPECT_EQ(receiver.counter(), 2u);

    // Sixteen bytes are the tag of an empty body: they open to nothing and still count.
    auto e = sender.seal({}).value();
    EXPECT_EQ(e.size(), 16u);
    EXPECT_TRUE(receiver.open(e).value().empty());
    EXPECT_EQ(receiver.counter(), 3u);
}

TEST(MessageCipher, FailuresAreAuthenticationFailedAndLeaveTheCounter) {
    MessageCipher sender(keyOf(1));
    for (int i = 0; i < 5; ++i) (void)sender.seal(toBytes("skip"));
    auto fifth = sender.seal(toBytes("counter five")).value();  // sealed with counter 5

    struct Case {
        const char* name;
        std::uint64_t receiverCounter;
        Bytes body;
        SymmetricKey key;
    };
    Bytes flipped = fifth;
    flipped[3] ^= 0x01;
    Bytes badTag = fifth;
    badTag.back() ^= 0x80;
    const Case cases[] = {
        {"fifteen bytes", 5, Bytes(15, 0), keyOf(1)}, {"counter behind", 4, fifth, keyOf(1)},
        {"counter ahead", 6, fifth, keyOf(1)},        {"flipped ciphertext bit", 5, flipped, keyOf(1)},
        {"flipped tag bit", 5, badTag, keyOf(1)},     {"other key", 5, fifth, keyOf(2)},
    };
    for (const auto& c : cases) {
        MessageCipher receiver(c.key);
        MessageCipher feeder(c.key);  // brings the receiver's counter to the case's value
        for (std::uint64_t i = 0; i < c.receiverCounter; ++i)
            ASSERT_TRUE(receiver.open(feeder.seal({}).value()));
        auto r = receiver.open(c.body);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), WireError::authenticationFailed()) << c.name;
        EXPECT_EQ(receiver.counter(), c.receiverCounter) << c.name;
    }
}

TEST(MessageCipher, PartsAndSplitOutputsMatchTheWholeBody) {
    MessageCipher whole(keyOf(3)), parts(keyOf(3)), opener(keyOf(3));
    const Bytes type = {0x30};
    const Bytes payload = toBytes("{\"t\":5}");
    Bytes clear = type;
    clear.insert(clear.end(), payload.begin(), payload.end());
    auto expected = whole.seal(clear).value();

    Bytes framed = {0xAA};  // sealAppend appends after what is already there
    const ByteView in[] = {type, payload};
    ASSERT_TRUE(parts.sealAppend(in, framed));
    EXPECT_EQ(Bytes(framed.begin() + 1, framed.end()), expected);

    // Sealed over a reused buffer's old bytes, exactly its sealed size; a wrong size is refused.
    MessageCipher into(keyOf(3));
    Bytes reused(expected.size(), 0xEE);
    EXPECT_FALSE(into.sealInto(in, std::span<std::uint8_t>(reused).first(reused.size() - 1)));
    EXPECT_EQ(into.counter(), 0u);
    ASSERT_TRUE(into.sealInto(in, reused));
    EXPECT_EQ(reused, expected);

    std::uint8_t gotType = 0;
    Bytes gotPayload(payload.size());
    const std::span<std::uint8_t> out[] = {std::span<std::uint8_t>(&gotType, 1), gotPayload};
    ASSERT_TRUE(opener.openInto(expected, out));
    EXPECT_EQ(gotType, 0x30);
    EXPECT_EQ(gotPayload, payload);
}

}  // namespace
