/*
 * Checks that NAL units are cut out of length-prefixed data and out of a start-code stream, and
 * that units from the second form can be written back in the first.
 */
#include "platform/codec/nal_units.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace lumi::platform {
namespace {

using test::fromHex;

TEST(NalUnits, LengthPrefixedWalkMustEndExactlyAtTheEnd) {
    std::vector<ByteView> units;
    // Each length is four bytes, high byte first: 00000002 covers 6588, 00000001 covers 41, and
    // nothing is left over.
    Bytes good = fromHex("00000002 6588 00000001 41");
    ASSERT_TRUE(NalUnits::splitLengthPrefixed(good, units));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(toHex(units[0]), "6588");
    EXPECT_EQ(toHex(units[1]), "41");

    const char* bad[] = {
        "00000000",            // a zero length
        "00000003 6588",       // runs past the end
        "00000002 6588 0000",  // a partial length at the end
        "ffffffff 65",         // a huge length
    };
    for (const char* hex : bad) EXPECT_FALSE(NalUnits::splitLengthPrefixed(fromHex(hex), units)) << hex;
}

TEST(NalUnits, AnnexBSplitsOnThreeAndFourByteStartCodes) {
    // The last unit keeps its trailing zero byte, so its rebuilt length is 3. The extra zero of a
    // four-byte start code must not end up on the unit before it.
    Bytes stream = fromHex("00000001 6742 000001 68ce 00000001 658800");
    auto units = NalUnits::splitAnnexB(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(toHex(units[0]), "6742");
    EXPECT_EQ(toHex(units[1]), "68ce");
    EXPECT_EQ(toHex(units[2]), "658800");
    Bytes rebuilt;
    for (auto unit : units) NalUnits::appendLengthPrefixed(rebuilt, unit);
    EXPECT_EQ(toHex(rebuilt),
              "000000026742000000026"
              "8ce00000003658800");
}

}  // namespace
}  // namespace lumi::platform
