/*
 * Checks the Base64 codec in both directions, where text that strays from the one padded,
 * canonical spelling must decode to an empty optional.
 */
#include "core/wire/base64.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(asBytes(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), toBytes(plain)) << encoded;
    }
}

TEST(Base64, AllByteValuesRoundTripWithThePlusAndSlashAlphabet) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // 256 bytes are 85 groups of three plus one byte, so this text ends in padding too.
    auto text = base64Encode(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(base64Decode(text), all);
}

TEST(Base64, RefusesMalformedText) {
    // In "QR==" the R is 17, binary 010001; its top two bits finish the byte 0x41 and the leftover
    // 0001 must be refused.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n", " Zm9v", "Zm9-",
                            "Zm9_", "Zm9v====",
                            // non-zero bits after the last byte: other spellings of "QQ==" and "QUE="
                            "QR==", "QUF=", "QUG="}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace lumi::core
