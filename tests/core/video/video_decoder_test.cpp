/*
 * Feeds encoded frames to the video decoder and checks which ones it accepts, when it builds,
 * keeps or drops its session, and what it logs. Most frames come from a real encoder, through
 * encodeStream, and are then replayed, damaged or recombined. The decoder works as a small state
 * machine: it needs a keyframe with parameter sets to start, and after a failure it refuses deltas
 * until a keyframe decodes. The tests read the collected pictures right after decode returns, so
 * they rely on onDecoded having run by then. A fake session stands in where a test needs a
 * particular status.
 */
#include "core/video/video_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/video/video_encoder.h"
#include "fakes/fake_decompression_session.h"
#include "platform/codec/nal_units.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/test_loop.h"
#include "support/codec_pattern.h"
#include "support/log_capture.h"

namespace lumi::core {
namespace {

using namespace std::chrono_literals;

// sources[i] is the picture that went into frames[i], kept so that a decoded picture can be
// compared with it.
struct Stream {
    std::vector<EncodedVideoFrame> frames;
    std::vector<platform::PixelBufferRef> sources;
};

// A short real stream: keyframe first, then deltas.
Stream encodeStream(VideoCodec codec, int width, int height, int fps, int count) {
    Stream stream;
    auto encoder = VideoEncoder::make({codec, width, height, fps, 1'000'000});
    EXPECT_TRUE(encoder);
    // The failed expectation does not stop the test, so callers check the number of frames before
    // they index into them.
    if (!encoder) return stream;
    std::mutex mutex;
    std::condition_variable changed;
    (*encoder)->onEncoded = [&](const EncodedVideoFrame& frame) {
        std::lock_guard lock(mutex);
        stream.frames.push_back(frame);
        changed.notify_all();
    };
    auto pool = platform::PixelBufferPool::make(width, height, 0);
    for (int i = 0; i < count; ++i) {
        auto buffer = pool->create();
        test::fillMovingPattern(*buffer, i * 5);
        stream.sources.push_back(buffer);
        (*encoder)->encode(buffer, i, platform::monotonicNanos(), false);
        // Waiting for each output before the next picture goes in keeps frames and sources in
        // step, index by index.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return stream.frames.size() == std::size_t(i + 1); }));
    }
    (*encoder)->invalidate();
    // onEncoded refers to locals of this function, so the encoder is invalidated before they go
    // away.
    return stream;
}

// Encoded once, on first use, and shared by the tests. It is const, so a test that wants a damaged
// frame alters a copy.
const Stream& stream30() {
    static const Stream s = encodeStream(VideoCodec::h264, 320, 240, 30, 4);
    return s;
}

class VideoDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        decoder->onDecoded = [this](const VideoDecoder::Decoded& d) { decoded.push_back(d); };
    }
    // Declared before the decoder, so that it is already listening when the decoder is made.
    test::LogCapture log{platform::Log::video()};
    std::shared_ptr<VideoDecoder> decoder = VideoDecoder::make();
    std::vector<VideoDecoder::Decoded> decoded;
};

TEST_F(VideoDecoderTest, DropsDeltasUntilAKeyframeWithSetsConfiguresIt) {
    const auto& s = stream30();
    ASSERT_EQ(s.frames.size(), 4u);
    EXPECT_TRUE(decoder->needsKeyframe());
    EXPECT_FALSE(decoder->decode(s.frames[1], 1));
    EncodedVideoFrame keyWithoutSets = s.frames[0];
    keyWithoutSets.parameterSets.clear();
    EXPECT_FALSE(decoder->decode(keyWithoutSets, 1)) << "no session yet";
    EXPECT_TRUE(log.lines().empty()) << "dropping is silent";

    // The second argument is the time of receipt and comes back as receivedNanos: the loop below
    // passes 4, 5 and 6, and the last picture carries 6.
    EXPECT_TRUE(decoder->decode(s.frames[0], 2));
    EXPECT_TRUE(log.contains("decoder ready h264 320x240 hw=false"));
    EXPECT_FALSE(decoder->needsKeyframe());
    for (std::size_t i = 1; i < s.frames.size(); ++i) EXPECT_TRUE(decoder->decode(s.frames[i], 3 + i));
    // The two refused calls left no picture behind, so there is one for each accepted frame.
    ASSERT_EQ(decoded.size(), 4u);
    EXPECT_EQ(decoded[3].frameNumber, 4u);
    EXPECT_EQ(decoded[3].receivedNanos, 6u);
    EXPECT_EQ(decoded[3].captureTimeNanos, s.frames[3].captureTimeNanos);

    // The same sets again, or a keyframe without sets: the session stays.
    EXPECT_TRUE(decoder->decode(s.frames[0], 7));
    // With a session in place a keyframe no longer has to bring its sets; the same frame was
    // refused above, when there was none.
    EXPECT_TRUE(decoder->decode(keyWithoutSets, 8));
    EXPECT_EQ(log.count("decoder ready"), 1u);

    // After a reset, the same keyframe builds a new session.
    decoder->reset();
    EXPECT_FALSE(decoder->hasSession());
    EXPECT_FALSE(decoder->decode(s.frames[1], 9));
    EXPECT_TRUE(decoder->decode(s.frames[0], 10));
    EXPECT_EQ(log.count("decoder ready"), 2u);
}

TEST_F(VideoDecoderTest, NewSetsOfTheSameSizeKeepTheSessionAndAnotherSizeReplacesIt) {
    const auto& first = stream30();
    // Another frame rate changes the SPS, not the picture size.
    Stream second = encodeStream(VideoCodec::h264, 320, 240, 60, 3);
    ASSERT_EQ(second.frames.size(), 3u);
    // If the sets were equal, the rest would pass without a change of format ever taking place.
    ASSERT_NE(first.frames[0].parameterSets, second.frames[0].parameterSets);
    for (const auto& f : first.frames) EXPECT_TRUE(decoder->decode(f, 1));
    // Removes the line about the first session, so that the check for silence below covers the new
    // sets alone.
    log.clear();
    for (std::size_t i = 0; i < second.frames.size(); ++i) {
        EXPECT_TRUE(decoder->decode(second.frames[i], 2));
        EXPECT_GT(test::psnr(*second.sources[i], *decoded.back().pixelBuffer), 30.0)
            << "picture of the new stream";
    }
    EXPECT_TRUE(log.lines().empty()) << "an accepted format is taken silently";

    // Here both the codec and the size change, which calls for a new session and a new line in the
    // log.
    Stream larger = encodeStream(VideoCodec::hevc, 640, 360, 30, 2);
    EXPECT_TRUE(decoder->decode(larger.frames[0], 3));
    EXPECT_TRUE(decoder->decode(larger.frames[1], 4));
    EXPECT_TRUE(log.contains("decoder ready hevc 640x360"));
    EXPECT_EQ(decoder->dimensions(), (VideoDecoder::Dimensions{640, 360}));
}

TEST_F(VideoDecoderTest, ADamagedFrameFailsAndTheNextKeyframeRecovers) {
    const auto& s = stream30();
    EXPECT_TRUE(decoder->decode(s.frames[0], 1));
    // Damage that keeps the NAL structure (lengths and headers) but scrambles every slice's body, and
    // damage to the structure itself.
    EncodedVideoFrame scrambled = s.frames[1];
    std::vector<ByteView> units;
    ASSERT_TRUE(platform::NalUnits::splitLengthPrefixed(s.frames[1].data, units));
    for (auto unit : units) {
        // The units are views into the original data, so the pointer difference gives the place to
        // overwrite in the copy. The length prefixes lie outside the units and stay intact.
        auto offset = static_cast<std::size_t>(unit.data() - s.frames[1].data.data());
        for (std::size_t i = 2; i < unit.size(); ++i)
            scrambled.data[offset + i] = static_cast<std::uint8_t>((offset + i) * 37 + 11);
    }
    EncodedVideoFrame badLength = s.frames[1];
    // This is the top byte of a four-byte big-endian length, which now claims more than two
    // billion bytes.
    badLength.data[0] = 0x7F;
    EXPECT_FALSE(decoder->decode(scrambled, 2));
    // A good keyframe has to come between the two damaged frames. Without it the second would be
    // refused as a delta that arrived while the decoder waits, and its bad length would never be
    // looked at.
    EXPECT_TRUE(decoder->decode(s.frames[0], 2));
    EXPECT_FALSE(decoder->decode(badLength, 2));
    EXPECT_TRUE(log.contains("decode failed"));
    EXPECT_TRUE(decoder->needsKeyframe());
    log.clear();
    EXPECT_FALSE(decoder->decode(s.frames[2], 3));
    EXPECT_TRUE(log.lines().empty()) << "a delta while waiting for a keyframe is dropped silently";
    EXPECT_TRUE(decoder->hasSession()) << "the session stays";
    EXPECT_TRUE(decoder->decode(s.frames[0], 4));
    EXPECT_TRUE(decoder->decode(s.frames[1], 5));

    // Garbage sets on a keyframe: the format cannot be built, the decoder keeps waiting.
    EncodedVideoFrame badSets = s.frames[0];
    // Two sets of two bytes and one byte are too short to describe a picture.
    badSets.parameterSets = {Bytes{0x67, 0x00}, Bytes{0x68}};
    EXPECT_FALSE(decoder->decode(badSets, 6));
    EXPECT_TRUE(log.contains("format description failed"));
}

// Parameter sets carried inside a frame's data may change the picture size behind the announced sets'
// back: such a picture is dropped, as a failed decode, the decoder is rebuilt, and the announced stream
// recovers on its next keyframe.
TEST_F(VideoDecoderTest, APictureOfAnotherSizeThanAnnouncedIsDropped) {
    const auto& announced = stream30();
    const Stream other = encodeStream(VideoCodec::h264, 160, 120, 30, 1);
    ASSERT_EQ(other.frames.size(), 1u);
    EncodedVideoFrame smuggled = other.frames[0];
    // The frame announces 320x240, while the sets placed in its data below describe 160x120.
    smuggled.parameterSets = announced.frames[0].parameterSets;
    Bytes data;
    for (const auto& set : other.frames[0].parameterSets) {
        // Each set gets the same four-byte big-endian length prefix as the other units. The sets
        // go in front of the slices, since a decoder must know them before it reads the picture.
        const auto n = static_cast<std::uint32_t>(set.size());
        data.insert(data.end(),
                    {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        data.insert(data.end(), set.begin(), set.end());
    }
    data.insert(data.end(), other.frames[0].data.begin(), other.frames[0].data.end());
    smuggled.data = data;

    EXPECT_TRUE(decoder->decode(announced.frames[0], 1));
    EXPECT_FALSE(decoder->decode(smuggled, 2));
    EXPECT_EQ(decoded.size(), 1u) << "no picture of the other size reaches the caller";
    EXPECT_TRUE(log.contains("a 160x120 picture in a stream announced at 320x240: decoder dropped"));
    EXPECT_TRUE(decoder->needsKeyframe());
    EXPECT_TRUE(decoder->decode(announced.frames[0], 3));
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded.back().pixelBuffer->width(), 320);
}

// Junk keyframes at full rate (the stream's sets, scrambled slices): every one fails, and the log says so
// once a second with the count, the library's own complaints included.
TEST(VideoDecoderJunk, FailuresAreLoggedOnceASecondWithTheirCount) {
    const auto& s = stream30();
    // Time stands still for the decoder's own log lines until the test moves it, so the count of
    // "decode failed" does not depend on the machine's speed.
    platform::ManualClock clock;
    auto decoder = VideoDecoder::make(platform::createDecompressionSession, &clock);
    test::LogCapture log(platform::Log::video());
    ASSERT_TRUE(decoder->decode(s.frames[0], 1));
    EncodedVideoFrame junk = s.frames[0];
    std::vector<ByteView> units;
    ASSERT_TRUE(platform::NalUnits::splitLengthPrefixed(s.frames[0].data, units));
    for (auto unit : units) {
        auto offset = static_cast<std::size_t>(unit.data() - s.frames[0].data.data());
        // Only the one-byte H.264 unit header is kept. The frame still counts as a keyframe with
        // known sets, so each one is really tried and not dropped while waiting.
        for (std::size_t i = 1; i < unit.size(); ++i)
            junk.data[offset + i] = static_cast<std::uint8_t>((offset + i) * 37 + 11);
    }
    constexpr int kFrames = 300;
    for (int i = 0; i < kFrames; ++i) EXPECT_FALSE(decoder->decode(junk, 2));
    EXPECT_EQ(log.count("decode failed"), 1u);
    // The library's messages: a few distinct ones, each once (twice should this loop outlast a second).
    EXPECT_LT(log.lines().size(), 12u) << "one line per junk frame or more";

    clock.set(clock.nowNanos() + platform::LogLimiter::kSecond);
    EXPECT_FALSE(decoder->decode(junk, 3));
    EXPECT_EQ(log.count("decode failed"), 2u);
    // The first junk frame was logged at once and the other 299 were held back; with the one just
    // decoded that makes 300.
    EXPECT_EQ(log.count("(" + std::to_string(kFrames) + " frames since the last such line)"), 1u);
}

TEST(VideoDecoderWithFakeSession, AnInvalidSessionIsDroppedAndOnlyAKeyframeWithSetsBringsItBack) {
    const auto& s = stream30();
    int created = 0;
    std::shared_ptr<test::FakeDecompressionSession> session;
    // The factory counts its calls and leaves the newest session in a variable, through which the
    // test sets the statuses that session reports.
    auto decoder =
        VideoDecoder::make([&](const std::shared_ptr<const platform::FormatDescription>&,
                               const platform::DecoderSpecification& spec)
                               -> tl::expected<platform::DecompressionSessionRef, platform::CodecStatus> {
            EXPECT_TRUE(spec.enableHardwareAcceleratedVideoDecoder);
            ++created;
            session = std::make_shared<test::FakeDecompressionSession>();
            return session;
        });
    test::LogCapture log(platform::Log::video());
    EXPECT_TRUE(decoder->decode(s.frames[0], 1));
    // The submission succeeds and only the output fails. The log has to show the output's status,
    // and one bad output does not cost the session.
    session->outputStatus = platform::CodecStatus::fromLibrary(-8969);
    EXPECT_FALSE(decoder->decode(s.frames[1], 2));
    EXPECT_TRUE(log.contains("decode failed: library(-8969"));
    EXPECT_FALSE(log.contains("decode failed: ok"));
    EXPECT_TRUE(decoder->hasSession());

    session->outputStatus = platform::codec_status::ok;
    EXPECT_TRUE(decoder->decode(s.frames[0], 3)) << "the stored sets match: the same session decodes";
    EXPECT_EQ(created, 1);

    // The factory overwrites the variable when it builds the next session, so the old one is held
    // here to check that it was invalidated.
    auto dropped = session;
    session->submissionStatus = platform::codec_status::invalidSession;
    EXPECT_FALSE(decoder->decode(s.frames[1], 4));
    EXPECT_FALSE(decoder->hasSession());
    EXPECT_TRUE(dropped->invalidated);
    EncodedVideoFrame keyWithoutSets = s.frames[0];
    // Unlike after a failed output, there is no session left to decode with, so a keyframe without
    // sets is of no use. One with sets builds a session even though the sets are the same as
    // before.
    keyWithoutSets.parameterSets.clear();
    EXPECT_FALSE(decoder->decode(keyWithoutSets, 5));
    EXPECT_TRUE(decoder->decode(s.frames[0], 6));
    EXPECT_EQ(created, 2);
}

}  // namespace
}  // namespace lumi::core
