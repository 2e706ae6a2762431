/*
 * Checks the store behind the encoder's properties without opening an encoder. Values go in
 * through set, which judges them by type, range and codec, and come back through get, which
 * reports an error for what was never set. A refused value must leave the earlier one in place.
 * The last test covers the numbers derived from the stored fields: frame rate, keyframe interval,
 * peak rate and buffer size.
 */
#include "platform/codec/compression_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumi::platform {
namespace {

using enum CompressionProperty;

// One refused write: the value offered for a key under a codec, and the status set must answer
// with.
struct Refusal {
    const char* name;
    CompressionProperty key;
    PropertyValue value;
    CodecType codec;
    CodecStatus expected;
};

// Every refusal leaves what was stored before.
TEST(CompressionSettings, RefusesWrongTypesRangesAndCodecsAndKeepsTheStoredValue) {
    // NaN compares false with every number, so a check that only looks for values below or above a
    // bound would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto h264 = CodecType::h264;
    const auto hevc = CodecType::hevc;
    // Wrong types and ranges answer badParameter; well-formed values that the encoder or the codec
    // doesn't take answer propertyNotSupported. Each row breaks one rule: the 3601-second window,
    // for instance, comes with an ordinary byte count.
    const Refusal cases[] = {
        {"bool as number", realTime, std::int64_t{1}, h264, codec_status::badParameter},
        {"reordering asked", allowFrameReordering, true, h264, codec_status::propertyNotSupported},
        {"negative delay", maxFrameDelayCount, std::int64_t{-1}, h264, codec_status::badParameter},
        {"delay as double", maxFrameDelayCount, 0.0, h264, codec_status::badParameter},
        {"zero rate", expectedFrameRate, 0.0, h264, codec_status::badParameter},
        {"NaN rate", expectedFrameRate, nan, h264, codec_status::badParameter},
        {"infinite interval", maxKeyFrameIntervalDuration, inf, h264, codec_status::badParameter},
        {"HEVC profile on H.264", profileLevel, ProfileLevel::hevcMainAutoLevel, h264,
         codec_status::propertyNotSupported},
        {"H.264 profile on HEVC", profileLevel, ProfileLevel::h264HighAutoLevel, hevc,
         codec_status::propertyNotSupported},
        {"entropy on HEVC", h264EntropyMode, H264EntropyMode::cabac, hevc,
         codec_status::propertyNotSupported},
        {"colour as bool", colorPrimaries, true, h264, codec_status::badParameter},
        {"zero bitrate", averageBitRate, std::int64_t{0}, h264, codec_status::badParameter},
        {"bitrate as double", averageBitRate, 1e6, h264, codec_status::badParameter},
        {"empty limit", dataRateLimits, DataRateLimit{0, 1}, h264, codec_status::badParameter},
        {"huge limit", dataRateLimits, DataRateLimit{1e13, 1}, h264, codec_status::badParameter},
        {"long window", dataRateLimits, DataRateLimit{1000, 3601}, h264, codec_status::badParameter},
        {"NaN window", dataRateLimits, DataRateLimit{1000, nan}, h264, codec_status::badParameter},
        {"read-only flag", usingHardwareAcceleratedVideoEncoder, true, h264,
         codec_status::propertyNotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompressionSettings settings;
        // Three values are stored first so that a refused write which cleared or replaced one
        // would show. The other keys stay unset and must still be unset afterwards.
        ASSERT_EQ(settings.set(averageBitRate, std::int64_t{2'000'000}, c.codec), codec_status::ok);
        ASSERT_EQ(settings.set(dataRateLimits, DataRateLimit{500'000, 1}, c.codec), codec_status::ok);
        ASSERT_EQ(settings.set(expectedFrameRate, 60.0, c.codec), codec_status::ok);
        const CompressionSettings before = settings;
        EXPECT_EQ(settings.set(c.key, c.value, c.codec), c.expected);
        // Reordering, delay count and the hardware flag are left out, since get answers them
        // without anything being stored.
        for (auto key : {realTime, expectedFrameRate, maxKeyFrameIntervalDuration, profileLevel,
                         h264EntropyMode, colorPrimaries, averageBitRate, dataRateLimits}) {
            auto a = before.get(key, false);
            auto b = settings.get(key, false);
            EXPECT_EQ(a.has_value(), b.has_value());
            if (a && b) {
                EXPECT_EQ(*a, *b);
            }
        }
    }
}

TEST(CompressionSettings, StoredValuesComeBackAndUnsetOnesAreReportedAsSuch) {
    CompressionSettings settings;
    EXPECT_EQ(settings.get(averageBitRate, false).error(), codec_status::propertyNotSupported);
    EXPECT_EQ(settings.get(profileLevel, false).error(), codec_status::propertyNotSupported);
    // What this encoder never does is answered without being set.
    EXPECT_EQ(*settings.get(allowFrameReordering, false), PropertyValue(false));
    EXPECT_EQ(*settings.get(maxFrameDelayCount, false), PropertyValue(std::int64_t{0}));
    // The answer for this key comes from the second argument, not from the store.
    EXPECT_EQ(*settings.get(usingHardwareAcceleratedVideoEncoder, true), PropertyValue(true));

    // An integer rate is accepted and comes back below as the double 30.0. The bitrate is stricter
    // and refuses a double.
    ASSERT_EQ(settings.set(expectedFrameRate, std::int64_t{30}, CodecType::hevc), codec_status::ok);
    ASSERT_EQ(settings.set(profileLevel, ProfileLevel::hevcMainAutoLevel, CodecType::hevc), codec_status::ok);
    ASSERT_EQ(settings.set(yCbCrMatrix, ColorStandard::itu709, CodecType::hevc), codec_status::ok);
    ASSERT_EQ(settings.set(maxFrameDelayCount, std::int64_t{3}, CodecType::hevc), codec_status::ok);
    EXPECT_EQ(*settings.get(expectedFrameRate, false), PropertyValue(30.0));
    EXPECT_EQ(*settings.get(profileLevel, false), PropertyValue(ProfileLevel::hevcMainAutoLevel));
    EXPECT_EQ(*settings.get(yCbCrMatrix, false), PropertyValue(ColorStandard::itu709));
    // Setting the matrix doesn't set the primaries along with it.
    EXPECT_FALSE(settings.get(colorPrimaries, false));
}

// The numbers the encoder is opened with, at the edges of what the properties accept.
TEST(CompressionSettings, DerivedEncoderNumbers) {
    struct Case {
        double fps;
        double keySeconds;
        int expectedFps;
        int expectedKeyFrames;
    };
    // The interval is computed from the rounded rate: 29.97 becomes 30, and 30 × 86,400 gives
    // 2,592,000, where the raw rate would give 2,589,408. At 1000 fps, 1e12 seconds would be 1e15
    // frames, far beyond an int, so the result stops at 1 << 30.
    const Case cases[] = {
        {0, 0, 30, 0},                // unset: 30 fps, keyframes only on request
        {29.97, 86400, 30, 2592000},  // a day at 30 fps
        {0.2, 1, 1, 1},               // rate clamped up
        {5000, 1, 1000, 1000},        // rate clamped down
        {30, 0.001, 30, 1},           // never below one frame
        {1000, 1e12, 1000, 1 << 30},  // x264's "infinite", no overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.keySeconds << " s");
        CompressionSettings settings;
        // The fields are written directly because set refuses a rate of zero, which here stands
        // for unset.
        settings.fps = c.fps;
        settings.keyIntervalSeconds = c.keySeconds;
        EXPECT_EQ(settings.framesPerSecond(), c.expectedFps);
        EXPECT_EQ(settings.keyIntervalFrames(), c.expectedKeyFrames);
    }
    // Without a limit both numbers are zero.
    CompressionSettings limited;
    EXPECT_EQ(limited.maxRate(), 0);
    EXPECT_EQ(limited.bufferBits(), 0);
    // 500,000 bytes are 4,000,000 bits, which is the buffer; spread over the 2-second window they
    // give a peak of 2,000,000 bits per second.
    limited.limit = DataRateLimit{500'000, 2};
    EXPECT_EQ(limited.maxRate(), 2'000'000);
    EXPECT_EQ(limited.bufferBits(), 4'000'000);
}

}  // namespace
}  // namespace lumi::platform
