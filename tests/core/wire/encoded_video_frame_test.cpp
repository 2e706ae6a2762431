/*
 * Pins the byte layout of an encoded video frame and the reader's tolerance for deviations from
 * it. Frames go through serialized() and back through parse(); the later tests then alter or cut
 * the payload in between. Unknown flag bits and trailing bytes are accepted, while a length or
 * count that reaches past the end gives a truncated error.
 */
#include "core/wire/encoded_video_frame.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

// The set sizes 10 and 4 and the 1000 data bytes fix the offsets that later tests overwrite, so
// changing them here means changing those too.
EncodedVideoFrame keyframe() {
    EncodedVideoFrame frame;
    frame.codec = VideoCodec::h264;
    frame.isKeyframe = true;
    frame.frameNumber = 1;
    frame.captureTimeNanos = 5;
    frame.encodeMicros = 300;
    frame.parameterSets = {Bytes(10, 0x67), Bytes(4, 0x68)};
    frame.data = Bytes(1000, 0xAB);
    return frame;
}

TEST(EncodedVideoFrame, RoundTripsKeyAndDeltaFrames) {
    auto key = keyframe();
    Bytes payload = key.serialized();
    // The 27 fixed bytes are flags 1, codec 1, frame number 8, capture time 8, encode time 4, set
    // count 1 and data length 4; each set adds a two-byte length.
    EXPECT_EQ(payload.size(), 27u + 2 + 10 + 2 + 4 + 1000);
    EXPECT_EQ(toHex(ByteView(payload).first(23)),
              "0100"
              "0000000000000001"
              "0000000000000005"
              "0000012c"
              "02");
    auto parsed = EncodedVideoFrame::parse(payload);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, key);

    EncodedVideoFrame delta{VideoCodec::hevc, false, 0xFFFFFFFFFFFFFFFFull, 42,
                            0xFFFFFFFFu,      {},    Bytes{1, 2, 3}};
    payload = delta.serialized();
    // No sets: the count byte 0 is followed at once by the data length.
    EXPECT_EQ(toHex(ByteView(payload).subspan(22)),
              "00"
              "00000003"
              "010203");
    EXPECT_EQ(EncodedVideoFrame::parse(payload), delta);
}

TEST(EncodedVideoFrame, ReaderLooksAtFlagBitZeroTakesAnyNonZeroCodecAsHevcAndIgnoresTrailingBytes) {
    Bytes payload = keyframe().serialized();
    // 0x03 has bits 0 and 1 set and still reads as a keyframe; 0x02 further down clears bit 0 and
    // does not.
    payload[0] = 0x03;
    payload[1] = 7;
    payload.push_back(0xEE);
    auto parsed = EncodedVideoFrame::parse(payload);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->isKeyframe);
    EXPECT_EQ(parsed->codec, VideoCodec::hevc);
    EXPECT_EQ(parsed->data.size(), 1000u);
    payload[0] = 0x02;
    EXPECT_FALSE(EncodedVideoFrame::parse(payload)->isKeyframe);
}

TEST(EncodedVideoFrame, EveryCutAndEveryOverlongLengthIsTruncated) {
    Bytes payload = keyframe().serialized();
    // Cut anywhere: in the header, inside a set's length or bytes, in the data length or the data.
    for (std::size_t size = 0; size < payload.size(); ++size) {
        auto parsed = EncodedVideoFrame::parse(ByteView(payload).first(size));
        ASSERT_FALSE(parsed) << "cut at " << size;
        EXPECT_EQ(parsed.error(), WireError::truncated()) << "cut at " << size;
    }
    // Lengths that claim more than the payload holds fail without allocating what they claim.
    struct Case {
        const char* name;
        std::size_t offset;
        Bytes bytes;
    };
    // Offset 22 is the set count, 23 the first set's length, and 23 + 2 + 10 + 2 + 4 = 41 the data
    // length. 0x03E9 is 1001, one more than the 1000 bytes present.
    const Case cases[] = {
        {"255 sets announced", 22, {0xFF}},
        {"a 65535-byte set", 23, {0xFF, 0xFF}},
        {"4 GB of data", 23 + 2 + 10 + 2 + 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"data one byte longer than sent", 23 + 2 + 10 + 2 + 4, {0x00, 0x00, 0x03, 0xE9}},
    };
    for (const auto& c : cases) {
        Bytes damaged = payload;
        std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<std::ptrdiff_t>(c.offset));
        auto parsed = EncodedVideoFrame::parse(damaged);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), WireError::truncated()) << c.name;
    }
}

}  // namespace
}  // namespace lumi::core
