/*
 * Tests the video encoder in two ways. The parameterized tests run real encoding for H.264 and
 * HEVC: pictures of a moving pattern go in one at a time, Collected gathers the output across
 * threads, and the frames are checked for structure, size and, through a real decoder, picture
 * quality. The tests with a fake session replace the platform's session through a factory, so that
 * refused settings, failed submissions and failed outputs can be produced at will. There the test
 * itself calls the output handlers, in the order it wants.
 */
#include "core/video/video_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/video/video_decoder.h"
#include "fakes/fake_compression_session.h"
#include "platform/codec/nal_units.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "support/codec_pattern.h"
#include "support/log_capture.h"

namespace lumi::core {
namespace {

using namespace std::chrono_literals;
using platform::CompressionProperty;
using platform::NalUnits;

// Frames from onEncoded, which runs on the session's thread.
class Collected {
  public:
    // The callback keeps a pointer to this object, which therefore has to live as long as the
    // encoder can deliver frames.
    void attach(VideoEncoder& encoder) {
        encoder.onEncoded = [this](const EncodedVideoFrame& frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            changed_.notify_all();
        };
    }
    // The count is the total since the start, not the number of new frames. Returns false if it is
    // not reached within 20 seconds.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return frames_.size() >= count; });
    }
    std::vector<EncodedVideoFrame> frames() {
        std::lock_guard lock(mutex_);
        // A copy made under the lock, so callers can index into it while more frames arrive.
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EncodedVideoFrame> frames_;
};

std::vector<int> unitTypes(const EncodedVideoFrame& frame) {
    auto codec = static_cast<platform::CodecType>(fourCC(frame.codec));
    std::vector<ByteView> units;
    EXPECT_TRUE(NalUnits::splitLengthPrefixed(frame.data, units));
    std::vector<int> types;
    // The type is read from the first byte of the unit header; its layout differs between H.264
    // and HEVC, hence the codec argument.
    for (auto unit : units) types.push_back(NalUnits::unitType(codec, unit[0]));
    return types;
}

bool hasIdr(const EncodedVideoFrame& frame) {
    auto codec = static_cast<platform::CodecType>(fourCC(frame.codec));
    auto types = unitTypes(frame);
    return std::any_of(types.begin(), types.end(), [&](int t) { return NalUnits::isIdr(codec, t); });
}

// A test sets pool before it calls encodeFrame, with the same size as its encoder. Frames are
// submitted from one thread, so sources[i] belongs to the i-th collected frame.
class VideoEncoderTest : public ::testing::TestWithParam<VideoCodec> {
  protected:
    std::shared_ptr<VideoEncoder> makeEncoder(int width, int height, std::int64_t bitrate) {
        auto encoder = VideoEncoder::make({GetParam(), width, height, 30, bitrate});
        EXPECT_TRUE(encoder);
        if (!encoder) return nullptr;
        // Attached before any picture is submitted, so that the first keyframe is not missed.
        collected.attach(**encoder);
        return *encoder;
    }
    // Submits frame i of the moving pattern and waits for its output: the encoder holds nothing back.
    void encodeFrame(VideoEncoder& encoder, int i, bool forceKeyframe = false,
                     std::uint64_t captureTime = platform::monotonicNanos()) {
        auto buffer = pool->create();
        test::fillMovingPattern(*buffer, i);
        sources.push_back(buffer);
        // The count is read before submission, because the output may arrive before encode
        // returns.
        std::size_t before = collected.frames().size();
        // 33333333 ns is one frame at the 30 fps given to makeEncoder.
        encoder.encode(buffer, i * 33'333'333LL, captureTime, forceKeyframe);
        // A fatal failure in a helper returns only from the helper; the test goes on and has to
        // check the number of frames itself.
        ASSERT_TRUE(collected.waitFor(before + 1)) << "no output for frame " << i;
    }

    std::shared_ptr<platform::PixelBufferPool> pool;
    std::vector<platform::PixelBufferRef> sources;
    Collected collected;
};

TEST_P(VideoEncoderTest, FirstOutputIsAKeyframeWithItsSetsAndAForcedKeyframeIsAnIdr) {
    pool = platform::PixelBufferPool::make(320, 240, 16);
    auto encoder = makeEncoder(320, 240, 1'000'000);
    ASSERT_TRUE(encoder);
    EXPECT_FALSE(encoder->isHardwareAccelerated());
    // One day in seconds, so that within a test of a few frames a keyframe comes only at the start
    // or on request.
    EXPECT_EQ(encoder->keyframeIntervalSeconds(), 86400);
    for (int i = 0; i < 6; ++i) encodeFrame(*encoder, i, /*forceKeyframe=*/i == 4);
    auto frames = collected.frames();
    ASSERT_EQ(frames.size(), 6u);

    // H.264 has a sequence and a picture parameter set; HEVC adds a video parameter set.
    std::size_t sets = GetParam() == VideoCodec::h264 ? 2 : 3;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& f = frames[i];
        bool key = i == 0 || i == 4;
        EXPECT_EQ(f.codec, GetParam());
        EXPECT_EQ(f.frameNumber, i + 1);
        EXPECT_EQ(f.isKeyframe, key);
        EXPECT_EQ(hasIdr(f), key) << "a keyframe must be an IDR picture, and only a keyframe";
        EXPECT_EQ(f.parameterSets.size(), key ? sets : 0u);
        // 20 seconds in microseconds, the same bound as in waitFor. It catches a wrapped or
        // mixed-up time, not a slow encoder.
        EXPECT_LT(f.encodeMicros, 20'000'000u);
    }
    EXPECT_EQ(encoder->framesInFlight(), 0);
}

TEST_P(VideoEncoderTest, ANewBitrateChangesTheOutputSizeWithinAFewFrames) {
    pool = platform::PixelBufferPool::make(640, 360, 16);
    auto encoder = makeEncoder(640, 360, 6'000'000);
    ASSERT_TRUE(encoder);
    for (int i = 0; i < 12; ++i) encodeFrame(*encoder, i);
    // A fortieth of the starting rate, so the effect stands out clearly from the normal variation
    // between frames.
    encoder->setBitrate(150'000);
    for (int i = 12; i < 24; ++i) encodeFrame(*encoder, i);
    auto frames = collected.frames();
    // Takes a half-open range. The median keeps a single large keyframe, such as a reopened
    // encoder produces, from deciding the result.
    auto medianSize = [&](std::size_t from, std::size_t to) {
        std::vector<std::size_t> sizes;
        for (std::size_t i = from; i < to; ++i) sizes.push_back(frames[i].data.size());
        std::sort(sizes.begin(), sizes.end());
        return sizes[sizes.size() / 2];
    };
    // Frames 0 to 5 are left out because the first is a keyframe and the rate still settles.
    // Frames 12 to 15 below are left out to give the new rate time to take hold.
    std::size_t before = medianSize(6, 12);
    std::size_t after = medianSize(16, 24);
    EXPECT_LT(after * 3, before) << "before " << before << " bytes, after " << after;
    // Frame numbers run on across the change, also where the encoder had to be reopened.
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].frameNumber, i + 1);
}

TEST_P(VideoEncoderTest, DecodedPicturesMatchTheirSources) {
    pool = platform::PixelBufferPool::make(640, 360, 16);
    auto encoder = makeEncoder(640, 360, 3'000'000);
    ASSERT_TRUE(encoder);
    auto decoder = VideoDecoder::make();
    std::vector<VideoDecoder::Decoded> decoded;
    decoder->onDecoded = [&](const VideoDecoder::Decoded& d) { decoded.push_back(d); };
    // The forced keyframe at 6 also makes the decoder handle a keyframe in the middle of a stream.
    for (int i = 0; i < 10; ++i) encodeFrame(*encoder, i, i == 6);
    auto frames = collected.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Through the wire form, as the receiver gets it.
        auto received = EncodedVideoFrame::parse(frames[i].serialized());
        ASSERT_TRUE(received);
        EXPECT_TRUE(decoder->decode(*received, 1000 + i));
        // The exact count shows that neither side delays or reorders pictures, so index i means
        // the same picture in sources, frames and decoded.
        ASSERT_EQ(decoded.size(), i + 1) << "one picture per frame, at once";
        EXPECT_EQ(decoded[i].frameNumber, frames[i].frameNumber);
        EXPECT_EQ(decoded[i].receivedNanos, 1000 + i);
        double quality = test::psnr(*sources[i], *decoded[i].pixelBuffer);
        EXPECT_GT(quality, 30.0);
    }
    EXPECT_EQ(decoder->dimensions(), (VideoDecoder::Dimensions{640, 360}));
}

TEST_P(VideoEncoderTest, SaturatesEncodeTimeAndStopsAfterInvalidate) {
    pool = platform::PixelBufferPool::make(320, 240, 16);
    auto encoder = makeEncoder(320, 240, 1'000'000);
    ASSERT_TRUE(encoder);
    // A capture time after the output time: the unsigned difference is huge.
    encodeFrame(*encoder, 0, false, platform::monotonicNanos() + 60'000'000'000ull);
    // The largest 32-bit value. Output time minus a capture time 60 seconds ahead wraps to nearly
    // 2^64 ns, about 1.8e16 microseconds, which has to be capped and not cut down to its low 32
    // bits.
    EXPECT_EQ(collected.frames()[0].encodeMicros, 4294967295u);

    encoder->invalidate();
    auto buffer = pool->create();
    test::fillMovingPattern(*buffer, 1);
    // Even a forced keyframe is ignored now, and it must not be counted as in flight, since no
    // output would ever take it off again.
    encoder->encode(buffer, 1, platform::monotonicNanos(), true);
    EXPECT_EQ(encoder->framesInFlight(), 0);
    std::this_thread::sleep_for(50ms);  // nothing may come: give a late output the chance to show up
    EXPECT_EQ(collected.frames().size(), 1u);
}

// The codec's own name becomes the suffix of each test name, so that one codec can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoEncoderTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

// The encoder's own logic, against a session that does what the test says.
class VideoEncoderWithFakeSession : public ::testing::Test {
  protected:
    // The lambda reads the fixture's members when it is called. A test can thus swap the session
    // or set new failures between two calls to make. It keeps a pointer to the fixture, which
    // outlives the encoders made in a test.
    platform::CompressionSessionFactory factory() {
        return [this](std::int32_t, std::int32_t, platform::CodecType,
                      const platform::EncoderSpecification& spec)
                   -> tl::expected<platform::CompressionSessionRef, platform::CodecStatus> {
            // Recorded before the failure check, so that refused attempts are listed too.
            specifications.push_back(spec);
            if (failingAttempts > 0) {
                --failingAttempts;
                // The counter has already gone down, so each attempt has its own status: with two
                // failures the first returns -12346 and the second -12345.
                return tl::unexpected(platform::CodecStatus::fromLibrary(-12345 - failingAttempts));
            }
            return session;
        };
    }
    std::shared_ptr<test::FakeCompressionSession> session = std::make_shared<test::FakeCompressionSession>();
    std::vector<platform::EncoderSpecification> specifications;
    int failingAttempts = 0;
};

TEST_F(VideoEncoderWithFakeSession, TriesHardwareThenSoftwareAndFailsWithTheLastStatus) {
    test::LogCapture log(platform::Log::video());
    // The first attempt, with hardware, is refused and the second, without, succeeds.
    failingAttempts = 1;
    auto encoder = VideoEncoder::make({VideoCodec::h264, 1280, 720, 60, 8'000'000}, factory());
    ASSERT_TRUE(encoder);
    ASSERT_EQ(specifications.size(), 2u);
    EXPECT_TRUE(specifications[0].enableHardwareAcceleratedVideoEncoder);
    EXPECT_FALSE(specifications[1].enableHardwareAcceleratedVideoEncoder);
    EXPECT_TRUE(log.contains("hardware encoder unavailable, using software"));
    EXPECT_TRUE(session->prepared);

    failingAttempts = 2;
    auto failed = VideoEncoder::make({VideoCodec::h264, 1280, 720, 60, 8'000'000}, factory());
    ASSERT_FALSE(failed);
    // The status of the software attempt, not the -12346 of the hardware attempt before it.
    EXPECT_EQ(failed.error(), VideoEncoderError::sessionCreation(platform::CodecStatus::fromLibrary(-12345)));
}

TEST_F(VideoEncoderWithFakeSession, KeyframeIntervalFallsBackAndBitrateSetsTwiceTheRatePerSecond) {
    std::vector<std::int64_t> refusedIntervals = {86400};
    session->refuse = [&](CompressionProperty key, const platform::PropertyValue& value) {
        // The key is tested first because other properties hold other types, and std::get would
        // throw on those.
        if (key == CompressionProperty::maxKeyFrameIntervalDuration &&
            std::find(refusedIntervals.begin(), refusedIntervals.end(), std::get<std::int64_t>(value)) !=
                refusedIntervals.end())
            return platform::codec_status::propertyNotSupported;
        return platform::codec_status::ok;
    };
    auto encoder = *VideoEncoder::make({VideoCodec::hevc, 1280, 720, 60, 8'000'000}, factory());
    // The encoder starts with a day; once that is refused it settles for an hour.
    EXPECT_EQ(encoder->keyframeIntervalSeconds(), 3600);
    EXPECT_FALSE(session->lastValue(CompressionProperty::h264EntropyMode)) << "CABAC is an H.264 setting";
    EXPECT_EQ(session->lastValue(CompressionProperty::profileLevel),
              platform::PropertyValue(platform::ProfileLevel::hevcMainAutoLevel));

    encoder->setBitrate(10'000'000);
    EXPECT_EQ(session->lastValue(CompressionProperty::averageBitRate),
              platform::PropertyValue(std::int64_t{10'000'000}));
    // The limit is in bytes over a time span: 10000000 bits are 1250000 bytes a second, and twice
    // that is 2500000 within 1.0 second.
    EXPECT_EQ(session->lastValue(CompressionProperty::dataRateLimits),
              platform::PropertyValue(platform::DataRateLimit{2'500'000, 1.0}));

    refusedIntervals = {86400, 3600, 60};
    // A fresh session, which the next call to the factory hands out. It refuses the interval
    // whatever its value.
    session = std::make_shared<test::FakeCompressionSession>();
    session->refuse = [&](CompressionProperty key, const platform::PropertyValue&) {
        return key == CompressionProperty::maxKeyFrameIntervalDuration
                   ? platform::codec_status::propertyNotSupported
                   : platform::codec_status::ok;
    };
    // An interval of 0 reports that no value was accepted. The encoder is still made, so the
    // setting is not essential.
    EXPECT_EQ((*VideoEncoder::make({VideoCodec::h264, 1280, 720, 60, 8'000'000}, factory()))
                  ->keyframeIntervalSeconds(),
              0);
}

TEST_F(VideoEncoderWithFakeSession, InFlightCountSurvivesFailedSubmissionsAndFailedOrDroppedOutputs) {
    test::LogCapture log(platform::Log::video());
    auto encoder = *VideoEncoder::make({VideoCodec::h264, 320, 240, 30, 1'000'000}, factory());
    std::vector<EncodedVideoFrame> frames;
    encoder->onEncoded = [&](const EncodedVideoFrame& f) { frames.push_back(f); };
    auto buffer = platform::PixelBufferPool::make(320, 240)->create();

    // The submission itself is refused, so no output will follow, and encode has to take the frame
    // off the count on its own.
    session->submissionStatus = platform::CodecStatus::fromLibrary(-1);
    encoder->encode(buffer, 0, 0, false);
    EXPECT_EQ(encoder->framesInFlight(), 0);
    EXPECT_TRUE(log.contains("encodeFrame: library(-1:"));

    session->submissionStatus = platform::codec_status::ok;
    // The fake only stores these submissions, so all four stay in flight until the test calls
    // their handlers.
    for (int i = 0; i < 4; ++i) encoder->encode(buffer, i, 0, i == 0);
    EXPECT_EQ(encoder->framesInFlight(), 4);
    // The refused submission is not in this list: its first entry is the one with the forced
    // keyframe.
    auto& s = session->submissions;
    EXPECT_TRUE(s[0].options.forceKeyFrame);
    EXPECT_FALSE(s[1].options.forceKeyFrame);

    s[0].handler(platform::CodecStatus::fromLibrary(-7), std::nullopt);  // failed
    EXPECT_TRUE(log.contains("encode failed: library(-7:"));
    s[1].handler(platform::codec_status::ok, std::nullopt);  // dropped
    platform::SampleBuffer empty;
    s[2].handler(platform::codec_status::ok, empty);  // no data
    platform::SampleBuffer delta;
    delta.dataBuffer = platform::BlockBuffer::allocate(5);
    // Marks the sample as a delta, so the frame is neither a keyframe nor given parameter sets.
    delta.notSync = true;
    s[3].handler(platform::codec_status::ok, delta);
    // Each of the four outcomes has to lower the count exactly once, whether or not it yields a
    // frame.
    EXPECT_EQ(encoder->framesInFlight(), 0);
    ASSERT_EQ(frames.size(), 1u);
    // The failed, dropped and empty outputs before it used up no number, so the receiver sees no
    // gap.
    EXPECT_EQ(frames[0].frameNumber, 1u) << "only delivered frames are numbered";
    EXPECT_FALSE(frames[0].isKeyframe);
    EXPECT_TRUE(frames[0].parameterSets.empty());

    encoder->invalidate();
    EXPECT_TRUE(session->invalidated);
}

}  // namespace
}  // namespace lumi::core
