/*
 * Checks that H.264 and HEVC parameter sets are turned into a format description holding the
 * visible picture size, the sets themselves and the decoder configuration record. The first test
 * follows good sets of both codecs through creation to the record's bytes; the second feeds in
 * sets that must be refused with one common error.
 */
#include "platform/codec/format_description.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace lumi::platform {
namespace {

using test::fromHex;

// Parameter sets from our own encoders: x264 at 1920x1080 (coded 1088, cropped) and x265 at 1366x768
// (a conformance window trims the width).
const Bytes kH264Sps = fromHex("674d4028da01e0089f966a02020280000003008000001e478c1950");
const Bytes kH264Pps = fromHex("68ee3c80");
const Bytes kHevcVps = fromHex("40010c01ffff016000000300900000030000030078ba0240");
const Bytes kHevcSps =
    fromHex("420101016000000300900000030000030078a002b080301cde5ba4a4c2e6a020202080000003008000000f04");
const Bytes kHevcPps = fromHex("4401c0718312");

TEST(FormatDescription, ReadsThePictureSizeAfterCroppingAndBuildsTheConfigurationRecord) {
    auto h264 = FormatDescription::createFromParameterSets(CodecType::h264, {kH264Sps, kH264Pps});
    ASSERT_TRUE(h264);
    // 1080 is not a multiple of the 16-line macroblock, so the coded height is 1088 and the
    // cropping takes off 8 lines.
    EXPECT_EQ((*h264)->dimensions(), (FormatDescription::Dimensions{1920, 1080}));
    EXPECT_EQ((*h264)->parameterSetCount(), 2u);
    EXPECT_EQ(toHex(*(*h264)->parameterSetAtIndex(1)), "68ee3c80");
    // An index past the last set gives no value.
    EXPECT_FALSE((*h264)->parameterSetAtIndex(2));
    // avcC: version 1, profile/compatibility/level from the SPS, 4-byte lengths, one SPS, one PPS.
    EXPECT_EQ(toHex((*h264)->decoderConfigurationRecord()).substr(0, 16), "014d4028ffe1001b");

    auto hevc = FormatDescription::createFromParameterSets(CodecType::hevc, {kHevcVps, kHevcSps, kHevcPps});
    ASSERT_TRUE(hevc);
    EXPECT_EQ((*hevc)->dimensions(), (FormatDescription::Dimensions{1366, 768}));
    const Bytes& hvcC = (*hevc)->decoderConfigurationRecord();
    // The record's fixed part is 23 bytes long, so this guards the indexing below, which goes up
    // to byte 22.
    ASSERT_GT(hvcC.size(), 23u);
    EXPECT_EQ(hvcC[0], 1);
    // The low two bits hold the length size minus one, so 3 means 4 bytes.
    EXPECT_EQ(hvcC[21] & 3, 3) << "4-byte NAL lengths";
    EXPECT_EQ(hvcC[22], 3) << "VPS, SPS and PPS arrays";
}

TEST(FormatDescription, RefusesIncompleteOrDamagedSets) {
    Bytes slice = fromHex("65888400");
    // Keeps 6 of the 27 bytes: the set still starts like an SPS, so the refusal has to come from
    // reading its contents.
    Bytes cutSps(kH264Sps.begin(), kH264Sps.begin() + 6);
    struct Case {
        const char* name;
        CodecType codec;
        std::vector<Bytes> sets;
        // Rows that leave this out use 4-byte lengths.
        int lengthSize = 4;
    };
    const Case cases[] = {
        {"no sets", CodecType::h264, {}},
        {"SPS without PPS", CodecType::h264, {kH264Sps}},
        {"a slice among the sets", CodecType::h264, {kH264Sps, kH264Pps, slice}},
        {"an empty set", CodecType::h264, {kH264Sps, Bytes{}, kH264Pps}},
        {"an SPS cut short", CodecType::h264, {cutSps, kH264Pps}},
        {"HEVC without VPS", CodecType::hevc, {kHevcSps, kHevcPps}},
        {"H.264 sets read as HEVC", CodecType::hevc, {kH264Sps, kH264Pps}},
        {"2-byte lengths", CodecType::h264, {kH264Sps, kH264Pps}, 2},
        {"a set longer than 65535 bytes", CodecType::h264, {kH264Sps, kH264Pps, Bytes(70000, 0x68)}},
    };
    for (const auto& c : cases) {
        // The record stores the length of a set in 16 bits, where 70000 would wrap to 4464, so
        // such a set must be refused and not cut.
        auto result = FormatDescription::createFromParameterSets(c.codec, c.sets, c.lengthSize);
        // Stops here on an unexpected success, because error() may only be read from a failed
        // result.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), codec_status::badParameter) << c.name;
    }
}

}  // namespace
}  // namespace lumi::platform
