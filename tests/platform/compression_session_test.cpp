/*
 * Encodes a moving test pattern with the compression session, for H.264 and HEVC alike, and checks
 * the samples that come back. Frames go in on the test's thread; outputs arrive on the session's
 * thread and are gathered under a lock, so a test waits for a count before it takes them. One test
 * feeds the samples on to a decoder and compares its pictures with the sources. The others cover
 * refused input, flushes, rate changes, teardown from inside an output handler, and which sizes
 * and encoder choices creation accepts.
 */
#include "platform/codec/compression_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/codec/decompression_session.h"
#include "platform/codec/nal_units.h"
#include "support/codec_pattern.h"

namespace lumi::platform {
namespace {

using namespace std::chrono_literals;

struct Output {
    CodecStatus status;
    std::optional<SampleBuffer> sample;
};

// Collects a session's outputs, which arrive on its own thread.
class Outputs {
  public:
    // The returned handler keeps a bare pointer to this object, so the collector must outlive the
    // last output of any session it was given to.
    CompressionSession::OutputHandler handler() {
        return [this](CodecStatus status, std::optional<SampleBuffer> sample) {
            std::lock_guard lock(mutex_);
            items_.push_back({status, std::move(sample)});
            changed_.notify_all();
        };
    }
    // Counts outputs gathered since the last take and removes none, so callers pass a running
    // total: i + 1 after frame i. An output that came before the call counts at once, since the
    // predicate is tested before sleeping. False means the timeout passed.
    bool waitFor(std::size_t count, std::chrono::seconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    }
    // Moving the vector out leaves it empty, so a later waitFor counts from zero again.
    std::vector<Output> take() {
        std::lock_guard lock(mutex_);
        return std::move(items_);
    }

  private:
    // Guards items_, which the session's thread fills while the test's thread reads it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Output> items_;
};

// Returns null when creation fails, so callers assert on the result before using it. Properties
// are set before the first frame because later only the rate may change.
CompressionSessionRef makeSession(CodecType codec, int width, int height) {
    auto session = createCompressionSession(width, height, codec, EncoderSpecification{});
    if (!session) return nullptr;
    auto& s = **session;
    s.setProperty(CompressionProperty::realTime, true);
    s.setProperty(CompressionProperty::allowFrameReordering, false);
    s.setProperty(CompressionProperty::maxFrameDelayCount, std::int64_t{0});
    s.setProperty(CompressionProperty::expectedFrameRate, std::int64_t{30});
    // A day between keyframes is 2,592,000 frames at 30 fps, so within these short runs a periodic
    // keyframe can't be mistaken for a forced one or for one caused by a restart.
    s.setProperty(CompressionProperty::maxKeyFrameIntervalDuration, std::int64_t{86400});
    // The entropy mode exists for H.264 only; the settings refuse it for HEVC.
    if (codec == CodecType::h264) s.setProperty(CompressionProperty::h264EntropyMode, H264EntropyMode::cabac);
    s.setProperty(CompressionProperty::prioritizeEncodingSpeedOverQuality, true);
    s.setProperty(CompressionProperty::averageBitRate, std::int64_t{2'000'000});
    // The limit is in bytes per window: 500,000 bytes in 1 second is 4,000,000 bits per second,
    // twice the average rate set above.
    s.setProperty(CompressionProperty::dataRateLimits, DataRateLimit{500'000, 1.0});
    EXPECT_EQ(s.prepareToEncodeFrames(), codec_status::ok);
    return *session;
}

// Lists the NAL unit types of one sample in stream order. The first byte is enough for both
// codecs, as the type sits in the first header byte of each.
std::vector<int> unitTypes(CodecType codec, ByteView data) {
    std::vector<ByteView> units;
    EXPECT_TRUE(NalUnits::splitLengthPrefixed(data, units))
        << "data must walk as 4-byte lengths to its exact end";
    std::vector<int> types;
    for (auto unit : units) types.push_back(NalUnits::unitType(codec, unit[0]));
    return types;
}

// The parameter is the codec, so each TEST_P below runs once per codec.
class CompressionSessionTest : public ::testing::TestWithParam<CodecType> {};

// The stream shape the receiver depends on: IDR first with the sets split out, deltas after, a forced
// keyframe that is a real IDR, no start codes, and one picture back from the decoder per frame.
TEST_P(CompressionSessionTest, KeyframesAreIdrWithSetsSplitOutAndEachFrameDecodesAtOnce) {
    const CodecType codec = GetParam();
    auto session = makeSession(codec, 320, 240);
    ASSERT_TRUE(session);
    auto pool = PixelBufferPool::make(320, 240);
    Outputs outputs;
    const int frames = 8;
    // The sources are kept beside the decoded pictures so that the two can be compared by index at
    // the end.
    std::vector<PixelBufferRef> sources, pictures;
    for (int i = 0; i < frames; ++i) {
        auto buffer = pool->create();
        test::fillMovingPattern(*buffer, i);
        sources.push_back(buffer);
        // Only frame 5 asks for a keyframe. It lies mid-stream, so deltas are seen both before it
        // and after it.
        CompressionSession::FrameOptions options{.forceKeyFrame = i == 5};
        ASSERT_EQ(session->encodeFrame(buffer, i * 33'000'000LL, options, outputs.handler()),
                  codec_status::ok);
        // Zero delay: each frame comes out before the next one goes in.
        ASSERT_TRUE(outputs.waitFor(static_cast<std::size_t>(i + 1))) << "frame " << i << " held back";
    }
    auto results = outputs.take();
    ASSERT_EQ(results.size(), static_cast<std::size_t>(frames));

    DecompressionSessionRef decoder;
    // H.264 carries SPS and PPS; HEVC adds a VPS.
    std::size_t expectedSets = codec == CodecType::h264 ? 2 : 3;
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(results[i].status, codec_status::ok);
        ASSERT_TRUE(results[i].sample);
        const SampleBuffer& sample = *results[i].sample;
        EXPECT_EQ(sample.presentationTimeNanos, i * 33'000'000LL);
        auto types = unitTypes(codec, sample.dataBuffer.bytes());
        // Parameter sets belong in the format description alone; one left in the data would reach
        // the receiver twice.
        for (int type : types) EXPECT_FALSE(NalUnits::isParameterSet(codec, type));
        bool key = i == 0 || i == 5;
        EXPECT_EQ(sample.notSync, !key);
        bool hasIdr = false, hasNonIdrSlice = false;
        for (int type : types) {
            hasIdr |= NalUnits::isIdr(codec, type);
            // Units that are neither IDR nor slices, such as SEI, set neither flag, so an encoder
            // may add them without failing the test. A keyframe that mixed IDR and ordinary slices
            // would set both and fail.
            hasNonIdrSlice |= NalUnits::isSlice(codec, type) && !NalUnits::isIdr(codec, type);
        }
        EXPECT_EQ(hasIdr, key);
        EXPECT_EQ(hasNonIdrSlice, !key);
        ASSERT_TRUE(sample.formatDescription);
        EXPECT_EQ(sample.formatDescription->parameterSetCount(), expectedSets);
        EXPECT_EQ(sample.formatDescription->dimensions(), (FormatDescription::Dimensions{320, 240}));

        // The decoder is made once, from the first keyframe's sets, and goes on across the forced
        // keyframe at frame 5.
        if (!decoder) {
            auto created = createDecompressionSession(sample.formatDescription, DecoderSpecification{});
            ASSERT_TRUE(created);
            decoder = *created;
        }
        const std::size_t before = pictures.size();
        // The handler captures locals by reference and the picture count is checked right after
        // the call, so the picture has to be delivered before decodeFrame returns.
        CodecStatus status = decoder->decodeFrame(sample, [&](CodecStatus s, PixelBufferRef image) {
            EXPECT_EQ(s, codec_status::ok);
            if (image) pictures.push_back(std::move(image));
        });
        EXPECT_EQ(status, codec_status::ok);
        EXPECT_EQ(pictures.size(), before + 1) << "the decoder must give the picture of this frame now";
    }
    // Every picture was held while the later ones were decoded: each still shows its own frame, so the
    // decoder wrote none of them over.
    ASSERT_EQ(pictures.size(), sources.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_GT(test::psnr(*sources[i], *pictures[i]), 30.0) << "picture " << i;
        // The pattern moves between frames, so a picture close to the previous source would mean a
        // late or repeated frame. The 30 dB line separates the two: above it for its own source,
        // below it for the one before.
        if (i > 0) {
            EXPECT_LT(test::psnr(*sources[i - 1], *pictures[i]), 30.0) << "picture " << i;
        }
    }
}

TEST_P(CompressionSessionTest, RefusesWrongBuffersAndWorkAfterInvalidate) {
    auto session = makeSession(GetParam(), 320, 240);
    ASSERT_TRUE(session);
    Outputs outputs;
    // Two pixels wider than the session and otherwise ordinary, so the size mismatch is the reason
    // for the refusal.
    auto other = PixelBufferPool::make(322, 240)->create();
    EXPECT_EQ(session->encodeFrame(other, 0, {}, outputs.handler()), codec_status::badParameter);
    EXPECT_EQ(session->encodeFrame(nullptr, 0, {}, outputs.handler()), codec_status::badParameter);

    // A frame submitted before invalidate still comes out.
    auto buffer = PixelBufferPool::make(320, 240)->create();
    test::fillMovingPattern(*buffer, 0);
    ASSERT_EQ(session->encodeFrame(buffer, 0, {}, outputs.handler()), codec_status::ok);
    session->invalidate();
    // Taken without waiting: invalidate must have delivered the pending frame by the time it
    // returns. Exactly one result also shows that the two refused calls never ran their handler.
    auto results = outputs.take();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].sample);
    EXPECT_EQ(session->encodeFrame(buffer, 1, {}, outputs.handler()), codec_status::invalidSession);
}

// After a flush the next frame starts a new stream; a new bitrate keeps libx264's stream running, while
// libx265 (no rate change in place) restarts with a keyframe.
TEST_P(CompressionSessionTest, AFlushRestartsWithAKeyframeAndANewBitrateOnlyWhereItMust) {
    const CodecType codec = GetParam();
    auto session = makeSession(codec, 320, 240);
    ASSERT_TRUE(session);
    auto pool = PixelBufferPool::make(320, 240);
    Outputs outputs;
    // Encodes frame i and waits for its output. Nothing is taken until the end, so the total to
    // wait for is i + 1, and the calls must run in order from 0.
    auto encode = [&](int i) {
        auto buffer = pool->create();
        test::fillMovingPattern(*buffer, i);
        ASSERT_EQ(session->encodeFrame(buffer, i, {}, outputs.handler()), codec_status::ok);
        ASSERT_TRUE(outputs.waitFor(static_cast<std::size_t>(i + 1)));
    };
    encode(0);
    encode(1);
    // The flush: frame 2 must come out as a keyframe though it did not ask for one.
    session->completeFrames();
    encode(2);
    encode(3);
    // Only the rate may change once frames flow.
    EXPECT_EQ(session->setProperty(CompressionProperty::realTime, false), codec_status::propertyNotSupported);
    ASSERT_EQ(session->setProperty(CompressionProperty::averageBitRate, std::int64_t{600'000}),
              codec_status::ok);
    EXPECT_EQ(*session->copyProperty(CompressionProperty::averageBitRate),
              PropertyValue(std::int64_t{600'000}));
    encode(4);
    auto results = outputs.take();
    ASSERT_EQ(results.size(), 5u);
    // Frame 0 opens the stream, frame 2 follows the flush, and frame 4 follows the new bitrate,
    // which costs a keyframe on HEVC only.
    const bool keyframes[] = {true, false, true, false, codec == CodecType::hevc};
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i].sample);
        EXPECT_EQ(!results[i].sample->notSync, keyframes[i]);
    }
}

// Outputs run on the session's own thread, where completing and invalidating must not wait for
// themselves; and the caller may let go of the session while a frame is still in flight.
TEST_P(CompressionSessionTest, ItsOwnThreadMayCompleteOrInvalidateAndTheLastReferenceMayGoEarly) {
    auto pool = PixelBufferPool::make(320, 240);
    auto buffer = pool->create();
    test::fillMovingPattern(*buffer, 0);
    {
        auto session = makeSession(GetParam(), 320, 240);
        ASSERT_TRUE(session);
        Outputs outputs;
        std::atomic<bool> returned = false;
        auto inner = outputs.handler();
        // The handler calls back into the session that is running it. The flag is set before the
        // output is passed on, so once waitFor succeeds both calls are known to have returned.
        ASSERT_EQ(session->encodeFrame(buffer, 0, {},
                                       [&, inner](CodecStatus status, std::optional<SampleBuffer> sample) {
                                           session->completeFrames();
                                           session->invalidate();
                                           returned = true;
                                           inner(status, std::move(sample));
                                       }),
                  codec_status::ok);
        ASSERT_TRUE(outputs.waitFor(1)) << "a call from the session's own thread waited for itself";
        EXPECT_TRUE(returned);
        EXPECT_EQ(session->encodeFrame(buffer, 1, {}, outputs.handler()), codec_status::invalidSession);
    }
    // Declared outside the block so that it is still alive when the output arrives after the
    // session reference is gone.
    Outputs outputs;
    {
        auto session = makeSession(GetParam(), 320, 240);
        ASSERT_TRUE(session);
        ASSERT_EQ(session->encodeFrame(buffer, 0, {}, outputs.handler()), codec_status::ok);
    }
    ASSERT_TRUE(outputs.waitFor(1));
    auto results = outputs.take();
    EXPECT_EQ(results[0].status, codec_status::ok);
    EXPECT_TRUE(results[0].sample);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressionSessionTest, ::testing::Values(CodecType::h264, CodecType::hevc),
                         [](const auto& info) { return info.param == CodecType::h264 ? "h264" : "hevc"; });

TEST(CompressionSessionCreation, RefusesOddOrTinySizesAndHardwareWithoutRenderNode) {
    // One size is odd in width, the other even but too small, so each call meets a different rule.
    EXPECT_EQ(createCompressionSession(321, 240, CodecType::h264, {}).error(), codec_status::badParameter);
    EXPECT_EQ(createCompressionSession(8, 8, CodecType::h264, {}).error(), codec_status::badParameter);
    EncoderSpecification hardwareOnly;
    hardwareOnly.requireHardwareAcceleratedVideoEncoder = true;
    auto hardware = createCompressionSession(320, 240, CodecType::h264, hardwareOnly);
    // Where the directory exists the outcome depends on the machine's GPU and driver, so it is
    // checked only where it is missing.
    if (!std::filesystem::exists("/dev/dri")) {
        EXPECT_FALSE(hardware);
    }
    // Enabling hardware is a preference: without it the software encoder is used.
    EncoderSpecification preferHardware;
    preferHardware.enableHardwareAcceleratedVideoEncoder = true;
    auto session = createCompressionSession(320, 240, CodecType::h264, preferHardware);
    ASSERT_TRUE(session);
    auto usesHardware = (*session)->copyProperty(CompressionProperty::usingHardwareAcceleratedVideoEncoder);
    ASSERT_TRUE(usesHardware);
    if (!std::filesystem::exists("/dev/dri")) {
        EXPECT_FALSE(std::get<bool>(*usesHardware));
    }
}

}  // namespace
}  // namespace lumi::platform
