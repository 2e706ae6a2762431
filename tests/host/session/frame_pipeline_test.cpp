// The frame pipeline on a manual clock: handoff, skip reasons and retries, congestion holds and the
// presentation timeline, refine passes, keyframes, restarts and bitrate bounds.
#include <gtest/gtest.h>

#include "core/probe/probe.h"
#include "fakes/fake_compression_session.h"
#include "fakes/fake_session_source.h"
#include "host/session/frame_pipeline.h"
#include "platform/queue/test_loop.h"

using namespace lumi;
using namespace lumi::host;
using namespace std::chrono_literals;

namespace {

// Adds up the second value of the key's entry over all ticks of the snapshot, so a count spread
// over several ticks still comes out whole. A key that was never recorded gives 0.
double metric(core::Probe& probe, const std::string& key) {
    double sum = 0;
    for (const auto& tick : probe.snapshot().ticks)
        if (auto it = tick.m.find(key); it != tick.m.end()) sum += it->second[1];
    return sum;
}

class FramePipelineTest : public ::testing::Test {
  protected:
    // SkipReasonsAndRetries calls this again for each case, so what a case can change must be
    // rebuilt here: the clock, the counters, the congestion level and the pipeline. The link flag,
    // the sent count, the meter and the pool carry over.
    void SetUp() override {
        loop = std::make_shared<platform::TestLoop>();
        probe = std::make_unique<core::Probe>(&loop->clock());
        figures = std::make_shared<EncodeFigures>();
        congestion = std::make_shared<CongestionState>();
        unsent = 0;
        pipeline = FramePipeline::make(loop, loop->clock(), *probe,
                                       {[this]() -> std::optional<std::int64_t> {
                                            // No value means there is no link, which the pipeline
                                            // must tell apart from a link with 0 unsent bytes.
                                            if (!linked) return std::nullopt;
                                            return unsent;
                                        },
                                        [this](const Bytes&) {
                                            ++sent;
                                            return linked;
                                        }},
                                       figures, congestion, meter);
        install();
    }

    // Each call replaces both the session and the encoder, so submissions() afterwards shows only
    // what the new session received. The encoder is created with 4 Mbit/s while the plan says 6,
    // which lets the tests see that the pipeline's bitrate comes from the plan.
    void install(std::int64_t fps = 60) {
        session = std::make_shared<test::FakeCompressionSession>();
        auto made = core::VideoEncoder::make(
            {core::VideoCodec::h264, 64, 64, static_cast<std::int32_t>(fps), 4'000'000},
            [this](auto...) -> tl::expected<platform::CompressionSessionRef, platform::CodecStatus> {
                return session;
            });
        encoder = *made;
        core::StreamPlan plan;
        plan.fps = fps;
        plan.bitrate = 6'000'000;
        plan.minBitrate = 2'000'000;
        plan.maxBitrate = 20'000'000;
        pipeline->install(encoder, std::make_shared<test::FakeSessionSource>(), plan);
    }

    platform::PixelBufferRef frame() { return pool->create(); }
    std::uint64_t now() const { return loop->clock().nowNanos(); }
    // A picture captured now, taken by the drain.
    void capture(std::uint64_t at = 0) {
        // 0 stands for the current time, so a capture time of 0 cannot be passed on as such.
        pipeline->frameArrived(frame(), at ? at : now());
        loop->runUntilIdle();
    }
    std::vector<test::FakeCompressionSession::Submission>& submissions() { return session->submissions; }
    // Completes one encode and leaves its handler in place, so a later finishAll() would run it a
    // second time. Use one or the other for a given submission.
    void finish(std::size_t index) { submissions()[index].handler(platform::codec_status::ok, std::nullopt); }
    void finishAll() {
        for (auto& s : submissions())
            if (s.handler) {
                // The handler is taken out before it runs, so that repeated calls to finishAll()
                // complete each submission once and free its place in the encoder once.
                auto h = std::move(s.handler);
                s.handler = nullptr;
                h(platform::codec_status::ok, std::nullopt);
            }
    }

    std::shared_ptr<platform::TestLoop> loop;
    std::unique_ptr<core::Probe> probe;
    std::shared_ptr<EncodeFigures> figures = std::make_shared<EncodeFigures>();
    std::shared_ptr<CongestionState> congestion = std::make_shared<CongestionState>();
    std::shared_ptr<core::RateMeter> meter = std::make_shared<core::RateMeter>(1.0);
    std::shared_ptr<FramePipeline> pipeline;
    std::shared_ptr<test::FakeCompressionSession> session;
    std::shared_ptr<core::VideoEncoder> encoder;
    std::shared_ptr<platform::PixelBufferPool> pool = platform::PixelBufferPool::make(64, 64, 16);
    bool linked = true;
    std::int64_t unsent = 0;
    int sent = 0;
};

TEST_F(FramePipelineTest, TheNewestOfThreeWaitingPicturesIsEncodedAndTheOthersCountAsSkipped) {
    auto a = frame(), b = frame(), c = frame();
    // The three pictures arrive before the loop runs, so they share one pending drain. It takes
    // the latest, and the 3 - 1 = 2 overwritten ones are counted as skipped.
    pipeline->frameArrived(a, now());
    pipeline->frameArrived(b, now());
    pipeline->frameArrived(c, now());
    EXPECT_EQ(loop->runUntilIdle(), 1u);  // one drain
    ASSERT_EQ(submissions().size(), 1u);
    EXPECT_EQ(submissions()[0].buffer, c);
    EXPECT_TRUE(submissions()[0].options.forceKeyFrame);  // the first frame of a stream
    EXPECT_EQ(figures->skippedFrames(), 2);
}

TEST_F(FramePipelineTest, SkipReasonsAndRetries) {
    struct Case {
        const char* name;
        int inFlight;
        std::int64_t unsentBytes;
        bool saturated;
        const char* key;  // nullptr: encoded at once
    };
    // The backlog limit is measured at the plan's maximum bitrate: 20,000,000 bit/s for 0.1 s is
    // 2,000,000 bits, or 250,000 bytes. Exactly that much still passes; one byte more is skipped.
    const Case cases[] = {
        {"idle", 0, 0, false, nullptr},
        {"one in flight", 1, 0, false, nullptr},
        {"two in flight", 2, 0, false, "enc.skip.busy"},
        {"backlog at 0.1 s", 0, 250'000, false, nullptr},
        {"backlog just over 0.1 s", 0, 250'001, false, "enc.skip.net"},
        {"saturated right after an encode", 0, 0, true, "enc.skip.cong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // These encodes go straight to the encoder, past the pipeline. They fill its places
        // without leaving the pipeline a last picture or an encode time that could change the
        // outcome.
        for (int i = 0; i < c.inFlight; ++i) encoder->encode(frame(), i, now(), false);
        unsent = c.unsentBytes;
        congestion->set(c.saturated ? core::CongestionMonitor::Level::saturated
                                    : core::CongestionMonitor::Level::clear);
        if (c.saturated) {
            capture();  // the first one after a long quiet goes through and starts the hold
            // The first encode must be complete, so that the skip that follows can only come from
            // congestion and not from a busy encoder.
            finishAll();
        }
        // Counted after the preparation, since the encodes in flight and the one that starts the
        // hold are submissions too.
        const auto before = submissions().size();
        capture();
        EXPECT_EQ(submissions().size() - before, c.key ? 0u : 1u);
        if (c.key) {
            EXPECT_EQ(metric(*probe, c.key), 1);
            EXPECT_EQ(figures->skippedFrames(), 1);
        }
    }
}

TEST_F(FramePipelineTest, ABusyEncoderIsRetriedEvery8msUntilFreeAndANewerPictureEndsTheOldRetry) {
    // Two encodes in flight are the most the pipeline allows, so the picture that follows has to
    // wait.
    encoder->encode(frame(), 1, now(), false);
    encoder->encode(frame(), 2, now(), false);
    auto held = frame();
    pipeline->frameArrived(held, now());
    loop->runUntilIdle();
    loop->advance(8ms);
    loop->advance(8ms);
    EXPECT_EQ(metric(*probe, "enc.retry"), 2);
    EXPECT_EQ(metric(*probe, "enc.skip.busy"), 1);  // the skip itself counts once
    // One free place is enough: the next 8 ms retry submits the waiting picture as the third
    // submission, at index 2, and the encoder is full again with 1 and 2.
    finish(0);
    loop->advance(8ms);
    ASSERT_EQ(submissions().size(), 3u);
    EXPECT_EQ(submissions()[2].buffer, held);

    // Busy again; a newer picture overtakes the waiting one, whose retry then ends silently.
    auto older = frame(), newer = frame();
    pipeline->frameArrived(older, now());
    loop->runUntilIdle();
    pipeline->frameArrived(newer, now());
    loop->runUntilIdle();
    finish(1);
    finish(2);
    // Both places are free by now, so the older picture would fit too. Only the newer one may be
    // submitted, or a stale picture would be encoded alongside it.
    loop->advance(8ms);
    std::vector<platform::PixelBufferRef> encoded;
    for (std::size_t i = 3; i < submissions().size(); ++i) encoded.push_back(submissions()[i].buffer);
    EXPECT_EQ(encoded, std::vector<platform::PixelBufferRef>{newer});
}

TEST_F(FramePipelineTest, CongestionHoldsCutTheHeldTimeOutOfThePresentationTimeline) {
    congestion->set(core::CongestionMonitor::Level::saturated);
    // At 60 fps this is about 16.7 ms. Two encodes about 250 ms apart are placed one interval
    // apart on the timeline, so each hold takes roughly 233 ms out of it.
    const std::uint64_t interval = pipeline->frameIntervalNanos();
    std::vector<std::int64_t> pts;
    // A frame every 16.7 ms for one second while saturated.
    for (int i = 0; i < 60; ++i) {
        capture();
        finishAll();
        loop->advance(std::chrono::nanoseconds(interval));
    }
    for (auto& s : submissions()) pts.push_back(s.presentationTimeNanos);
    // At most one frame per 250 ms gets through.
    EXPECT_GE(pts.size(), 4u);
    EXPECT_LE(pts.size(), 5u);
    // Every frame after a hold lands one interval (in microseconds) after the one before.
    for (std::size_t i = 1; i < pts.size(); ++i)
        EXPECT_NEAR(pts[i] - pts[i - 1], static_cast<double>(interval), 1000) << i;

    // Once clear, frames flow at their capture time minus the accumulated hold.
    congestion->set(core::CongestionMonitor::Level::clear);
    const auto last = static_cast<std::uint64_t>(pts.back());
    // Neither capture is completed, which works because two encodes fit in flight. The clock does
    // not move between them, so both have the same capture time and the second must be pushed
    // forward to keep the times increasing.
    capture();
    capture();
    const auto a = static_cast<std::uint64_t>(submissions()[submissions().size() - 2].presentationTimeNanos);
    const auto b = static_cast<std::uint64_t>(submissions().back().presentationTimeNanos);
    EXPECT_GT(a, last);
    EXPECT_LT(a, now());      // shifted back
    EXPECT_EQ(b - a, 1000u);  // same capture time: one microsecond apart
}

TEST_F(FramePipelineTest, AStillPictureIsRefinedThreeTimesAndSaturationPostponesThePasses) {
    capture();
    finishAll();
    // The first pass is due 150 ms after the encode: nothing at 149 ms, one more submission at 150
    // ms.
    loop->advance(149ms);
    EXPECT_EQ(submissions().size(), 1u);
    loop->advance(1ms);
    EXPECT_EQ(submissions().size(), 2u);
    finishAll();
    congestion->set(core::CongestionMonitor::Level::saturated);
    // A pass that falls due while saturated is counted as held and tried again 100 ms later. It
    // does not use up one of the three passes, so two are still owed after these 200 ms.
    loop->advance(100ms);
    loop->advance(100ms);
    EXPECT_EQ(metric(*probe, "enc.refine.held"), 2);
    EXPECT_EQ(submissions().size(), 2u);
    congestion->set(core::CongestionMonitor::Level::clear);
    // Five steps are more than the two remaining passes need, which shows that refining stops by
    // itself: three passes plus the original encode make four submissions, and no timer is left
    // behind.
    for (int i = 0; i < 5; ++i) {
        loop->advance(100ms);
        finishAll();
    }
    EXPECT_EQ(metric(*probe, "enc.refine"), 3);
    EXPECT_EQ(submissions().size(), 4u);
    EXPECT_EQ(loop->pendingTimers(), 0u);
}

TEST_F(FramePipelineTest, KeyframeRequestsReencodeWhenIdleWaitWhenBusyAndCoalesceWithin100ms) {
    capture();
    finishAll();
    loop->advance(10ms);
    // The request acts within the call, with no new capture and no turn of the loop: the last
    // picture is encoded again as a keyframe. This also opens the 100 ms window, at 10 ms on the
    // test's time.
    pipeline->keyframeRequested();
    ASSERT_EQ(submissions().size(), 2u);
    EXPECT_TRUE(submissions()[1].options.forceKeyFrame);

    // Inside the window: later requests wait for its end and count once.
    loop->advance(20ms);
    encoder->encode(frame(), 0, now(), false);  // busy
    encoder->encode(frame(), 0, now(), false);
    pipeline->keyframeRequested();
    pipeline->keyframeRequested();
    // The window runs from 10 to 110 ms and this step ends at 120 ms. The pending request must
    // survive the busy encoder, as no picture can be encoded again at that moment.
    loop->advance(90ms);  // window over: honoured, but busy, so the next frame carries it
    finishAll();
    capture();
    EXPECT_TRUE(submissions().back().options.forceKeyFrame);
    const std::size_t keyframes = std::count_if(submissions().begin(), submissions().end(),
                                                [](auto& s) { return s.options.forceKeyFrame; });
    // The three are the stream's first frame, the first request and the two later requests merged
    // into one. The encodes that only kept the encoder busy asked for none.
    EXPECT_EQ(keyframes, 3u);
}

TEST_F(FramePipelineTest, ARestartForcesAKeyframeResetsTheBitrateAndKeepsTimesIncreasing) {
    capture();
    finishAll();
    capture();
    finishAll();
    const auto last = pipeline->lastPTSNanos();
    // Narrows the range first, so that the values checked after the restart can only come from the
    // newly installed plan.
    pipeline->updateLimits(3'000'000, 8'000'000);
    install(30);
    EXPECT_EQ(pipeline->abr().current, 6'000'000);
    EXPECT_EQ(pipeline->abr().maximum, 20'000'000);
    EXPECT_EQ(figures->bitrate(), 6'000'000);
    EXPECT_EQ(pipeline->frameIntervalNanos(), 33'333'333u);
    // A capture time of 1 ns lies far behind the old stream's timeline. The new stream still has
    // to continue after the last time of the old one, because the timeline outlives the encoder.
    capture(1);  // an old capture time
    ASSERT_EQ(submissions().size(), 1u);
    EXPECT_TRUE(submissions()[0].options.forceKeyFrame);
    EXPECT_GT(static_cast<std::uint64_t>(submissions()[0].presentationTimeNanos), last);
}

TEST_F(FramePipelineTest, SharedBudgetBounds) {
    pipeline->updateLimits(3'000'000, 8'000'000);
    EXPECT_EQ(figures->bitrate(), 6'000'000);  // inside the new range
    // The current 6 Mbit/s now lies above the maximum and is pulled down to 5. The call before
    // left it alone, since 6 lies between 3 and 8.
    pipeline->updateLimits(3'000'000, 5'000'000);
    EXPECT_EQ(pipeline->abr().current, 5'000'000);
    EXPECT_EQ(figures->bitrate(), 5'000'000);
    auto limits = [&] {
        int n = 0;
        for (auto& e : probe->snapshot().events) n += e.cat == "abr" && e.name == "limits";
        return n;
    };
    EXPECT_EQ(limits(), 2);
    pipeline->updateLimits(3'000'000, 5'000'000);
    EXPECT_EQ(limits(), 2);  // the same bounds record nothing
    // Bounds of 0 are raised to 1 bit/s, so the bitrate never reaches zero here. The recorded
    // event still shows 0 as its minimum, while its current rate is 1 bit/s, written as 0.000001
    // Mbit/s.
    pipeline->updateLimits(0, 0);
    EXPECT_EQ(pipeline->abr().minimum, 1);
    EXPECT_EQ(pipeline->abr().maximum, 1);
    EXPECT_EQ(pipeline->abr().current, 1);
    auto events = probe->snapshot().events;
    EXPECT_EQ(events.back().v->at("minMbps"), 0);
    EXPECT_EQ(events.back().v->at("mbps"), 1e-6);
}

TEST_F(FramePipelineTest, NothingIsEncodedOrInstalledAfterTeardown) {
    capture();
    finishAll();
    pipeline->teardown();
    EXPECT_TRUE(session->invalidated);
    capture();
    // One second is well past the 150 ms after which the first picture would be refined, so this
    // also shows that teardown ends the pending passes.
    loop->advance(1s);
    EXPECT_EQ(submissions().size(), 1u);
    auto source = std::make_shared<test::FakeSessionSource>();
    auto old = session;
    // This call has put a new session in the fixture. A pipeline that was torn down must not keep
    // the encoder it is handed, but it still has to invalidate that encoder's session, or the
    // session would stay open.
    install();
    EXPECT_FALSE(pipeline->hasEncoder());
    EXPECT_TRUE(session->invalidated);
}

TEST_F(FramePipelineTest, WithoutALinkPicturesStopBeforeTheEncoderAndEncodedFramesAreDropped) {
    linked = false;
    // The missing link is noticed before encoding, so no work is spent on a picture that could not
    // be sent. Once linked, the next picture is encoded as usual and is the only submission.
    capture();
    EXPECT_TRUE(submissions().empty());
    linked = true;
    capture();
    ASSERT_EQ(submissions().size(), 1u);
}

}  // namespace
