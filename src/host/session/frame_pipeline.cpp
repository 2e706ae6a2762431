/*
 * Carries captured pictures to the video encoder and encoded frames on to the link. frameArrived
 * parks a picture in a one-place slot and wakes the encode queue, where drainFrame either encodes
 * it or tries again 8 ms later. Two generation counters tell which picture is newest and which was
 * last encoded, so stale retries drop out. Refinement and keyframe requests send the last picture
 * through the same encode step, which assigns the timestamps. install has to supply an encoder
 * before anything is encoded, and teardown is final.
 */
#include "host/session/frame_pipeline.h"

#include <algorithm>
#include <chrono>

#include "core/probe/probe.h"
#include "platform/log/log.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

using platform::Log;

FramePipeline::FramePipeline(std::shared_ptr<platform::Queue> encodeQueue, const platform::Clock& clock,
                             core::Probe& probe, Outlet outlet, std::shared_ptr<EncodeFigures> figures,
                             std::shared_ptr<CongestionState> congestion,
                             std::shared_ptr<core::RateMeter> sentMeter)
    : encodeQueue_(std::move(encodeQueue)),
      clock_(clock),
      probe_(probe),
      outlet_(std::move(outlet)),
      figures_(std::move(figures)),
      congestion_(std::move(congestion)),
      sentMeter_(std::move(sentMeter)) {}

std::shared_ptr<FramePipeline> FramePipeline::make(std::shared_ptr<platform::Queue> encodeQueue,
                                                   const platform::Clock& clock, core::Probe& probe,
                                                   Outlet outlet, std::shared_ptr<EncodeFigures> figures,
                                                   std::shared_ptr<CongestionState> congestion,
                                                   std::shared_ptr<core::RateMeter> sentMeter) {
    return std::shared_ptr<FramePipeline>(new FramePipeline(std::move(encodeQueue), clock, probe,
                                                            std::move(outlet), std::move(figures),
                                                            std::move(congestion), std::move(sentMeter)));
}

void FramePipeline::frameArrived(platform::PixelBufferRef buffer, std::uint64_t captureNanos) {
    const bool wasEmpty = pending_.put({std::move(buffer), captureNanos});
    if (!wasEmpty) {
        // The waiting picture was replaced before the encoder took it.
        figures_->addSkipped();
        return;
    }
    encodeQueue_->async([weak = weak()] {
        if (auto self = weak.lock()) self->drain();
    });
}

void FramePipeline::drain() {
    LUMI_ASSERT_ON_QUEUE(encodeQueue_.get());
    auto frame = pending_.take();
    if (frame) drainFrame(std::move(frame->first), frame->second);
}

void FramePipeline::drainFrame(platform::PixelBufferRef buffer, std::uint64_t captureNanos) {
    LUMI_ASSERT_ON_QUEUE(encodeQueue_.get());
    if (tornDown_) return;
    // Remembered before the checks below, so refinement and forced keyframes can use this picture
    // even if it is skipped now.
    lastBuffer_ = buffer;
    // A new generation makes waiting retries of earlier pictures give up in retryFrame.
    ++captureGeneration_;
    refinePasses_ = 0;
    scheduleRefine(refineDelayNanos);
    if (!encoder_ || !outlet_.pending()) return;
    if (auto reason = skipReason()) {
        probe_.count(*reason);
        figures_->addSkipped();
        scheduleRetry(std::move(buffer), captureNanos, captureGeneration_);
        return;
    }
    encode(buffer, captureNanos);
}

// Needs encoder_ to be set, which both callers check first. The name returned doubles as the probe
// counter.
std::optional<std::string_view> FramePipeline::skipReason() {
    LUMI_ASSERT_ON_QUEUE(encodeQueue_.get());
    // One frame in flight still lets the next one in; two or more make it wait.
    if (encoder_->framesInFlight() > busyFramesInFlight) return "enc.skip.busy";
    const double unsentBits = static_cast<double>(outlet_.pending().value_or(0)) * 8.0;
    const double maximum = abr_.maximum < 2 ? 1.0 : static_cast<double>(abr_.maximum);
    // The backlog is measured in seconds at the highest allowed rate: with a maximum of 20,000,000
    // bits per second, 250,000 unsent bytes are 2,000,000 bits or exactly 0.1 s, which still
    // passes, and one byte more skips.
    if (unsentBits / maximum > busyBacklogSeconds) return "enc.skip.net";
    // Even a saturated link gets a picture once 250 ms have passed since the last encode, so this
    // check lets through about four a second.
    if (congestion_->current() == core::CongestionMonitor::Level::saturated &&
        clock_.nowNanos() - lastEncodeNanos_ <= congestionHoldNanos) {
        // Tells the next encode that the gap before it came from congestion, so it can be closed
        // in the timeline.
        heldForCongestion_ = true;
        return "enc.skip.cong";
    }
    return std::nullopt;
}

void FramePipeline::scheduleRetry(platform::PixelBufferRef buffer, std::uint64_t captureNanos,
                                  std::int64_t generation) {
    LUMI_ASSERT_ON_QUEUE(encodeQueue_.get());
    encodeQueue_->asyncAfter(std::chrono::nanoseconds(retryDelayNanos),
                             [weak = weak(), buffer = std::move(buffer), captureNanos, generation] {
                                 if (auto self = weak.lock())
                                     self->retryFrame(buffer, captureNanos, generation);
                             });
}

void FramePipeline::retryFrame(const platform::PixelBufferRef& buffer, std::uint64_t captureNanos,
                               std::int64_t generation) {
    LUMI_ASSERT_ON_QUEUE(encodeQueue_.get());
    // Overtaken by a newer picture, or already encoded: nothing to do.
    if (tornDown_ || generation != captureGeneration_ || encodedGeneration_ >= generation) return;
    if (!encoder_ || !outlet_.pending()) return;
    if (skipReason()) {
        // Only the first skip of a picture goes into figures_; its further waits show up here
        // alone.
        probe_.count("enc.retry");
        scheduleRetry(buffer, captureNanos, generation);
        return;
    }
    encode(buffer, captureNanos);
}

void FramePipeline::scheduleRefine(std::uint64_t delayNanos) {
    LUMI_ASSERT_ON_QUEUE(encodeQueue_.get());
    // Leaves one refinement timer at a time, so a steady stream of pictures keeps pushing
    // refinement back.
    refineWork_.cancel();
    refineWork_ = encodeQueue_->asyncAfter(std::chrono::nanoseconds(delayNanos), [weak = weak()] {
        if (auto self = weak.lock()) self->refine();
    });
}

void FramePipeline::refine() {
    LUMI_ASSERT_ON_QUEUE(encodeQueue_.get());
    // For a picture that stays still on a clear link, passes run about 150, 250 and 350 ms after
    // it arrived; the call at 450 ms finds three passes spent and ends the chain.
    if (tornDown_ || !lastBuffer_ || refinePasses_ >= refinePassesPerPicture) return;
    if (congestion_->current() == core::CongestionMonitor::Level::saturated) {
        // Postponed, not spent: a saturated link gets no extra pictures.
        probe_.count("enc.refine.held");
        scheduleRefine(refineSpacingNanos);
        return;
    }
    ++refinePasses_;
    probe_.count("enc.refine");
    encode(lastBuffer_, clock_.nowNanos());
    scheduleRefine(refineSpacingNanos);
}

void FramePipeline::encode(const platform::PixelBufferRef& buffer, std::uint64_t captureNanos) {
    if (!encoder_) return;
    probe_.count("enc.in");
    // Callers pass the newest picture, so its generation can be marked as encoded here; a retry
    // still waiting for it then does nothing.
    encodedGeneration_ = captureGeneration_;
    lastEncodeNanos_ = clock_.nowNanos();
    // Earlier cuts stay in force: heldNanos_ is the total removed so far and is taken off each
    // capture time that exceeds it.
    std::uint64_t pts = heldNanos_ < captureNanos ? captureNanos - heldNanos_ : captureNanos;
    if (heldForCongestion_) {
        // The time frames were held back is cut out of the presentation timeline.
        heldForCongestion_ = false;
        // At 50 fps, with the last time at 1,000 ms and a picture captured at 1,250 ms, next is
        // 1,020 ms and heldNanos_ grows by 230 ms; a picture captured at 1,270 ms then lands on
        // 1,040 ms.
        const std::uint64_t next = lastPTSNanos_ + frameIntervalNanos_;
        if (next < pts) {
            heldNanos_ += pts - next;
            pts = next;
        }
    }
    // Refinements are stamped with the current time, so a later picture may carry an older capture
    // time. The step of 1,000 ns keeps times distinct even after the cut to whole microseconds:
    // 5,999 and 6,999 become 5,000 and 6,000.
    pts = std::max(pts, lastPTSNanos_ + minimumPTSStepNanos);
    lastPTSNanos_ = pts;
    // Microsecond presentation times.
    const auto ptsNanos = static_cast<std::int64_t>(pts / 1000 * 1000);
    encoder_->encode(buffer, ptsNanos, captureNanos, forceKeyframe_);
    forceKeyframe_ = false;
}

void FramePipeline::keyframeRequested() {
    if (tornDown_) return;
    const std::uint64_t now = clock_.nowNanos();
    // If the last keyframe was 30 ms ago, the first request sets a timer for the remaining 70 ms
    // and further ones are absorbed by keyframeDeferred_.
    if (lastKeyframeNanos_ && now - *lastKeyframeNanos_ < keyframeSpacingNanos) {
        if (!keyframeDeferred_) {
            keyframeDeferred_ = true;
            Log::video().info("keyframe requests coalesced: at most one per 100 ms");
            encodeQueue_->asyncAfter(
                std::chrono::nanoseconds(*lastKeyframeNanos_ + keyframeSpacingNanos - now), [weak = weak()] {
                    if (auto self = weak.lock(); self && !self->tornDown_) self->honourKeyframe();
                });
        }
        return;
    }
    honourKeyframe();
}

void FramePipeline::honourKeyframe() {
    keyframeDeferred_ = false;
    lastKeyframeNanos_ = clock_.nowNanos();
    forceKeyframe_ = true;
    // With the encoder idle, the last picture goes out again at once, so a still screen answers
    // too. Otherwise the flag waits for the next picture encoded.
    if (lastBuffer_ && encoder_ && encoder_->framesInFlight() == 0) encode(lastBuffer_, clock_.nowNanos());
}

void FramePipeline::frameEncoded(const core::EncodedVideoFrame& frame) {
    const Bytes payload = frame.serialized();
    // Without a link the frame is dropped and left out of all the figures below.
    if (!outlet_.sendFrame(payload)) return;
    const auto bytes = static_cast<std::int64_t>(payload.size());
    sentMeter_->record(bytes, clock_.nowSeconds());
    const double millis = static_cast<double>(frame.encodeMicros) / 1000.0;
    probe_.count("enc.out");
    probe_.sample("enc.ms", millis);
    probe_.sample("enc.kb", static_cast<double>(bytes) / 1000.0);
    probe_.count("net.kb", static_cast<double>(bytes) / 1000.0);
    if (frame.isKeyframe) probe_.count("enc.key");
    // Zero stands for no sample yet, so the first one is taken whole. After that an average of 10
    // ms and a sample of 20 ms give 0.1 × 20 + 0.9 × 10 = 11 ms. Separate load and store suffice
    // because one thread at a time writes.
    const double average = encodeMillisEMA_.load();
    encodeMillisEMA_.store(average == 0 ? millis
                                        : encodeAverageWeight * millis + (1 - encodeAverageWeight) * average);
}

void FramePipeline::install(std::shared_ptr<core::VideoEncoder> encoder,
                            std::shared_ptr<SessionSource> source, const core::StreamPlan& plan) {
    if (tornDown_) {
        // The session ended while this stream was being prepared: it never runs.
        if (source) {
            source->setOnStop({});
            source->stop();
        }
        if (encoder) encoder->invalidate();
        return;
    }
    if (source_) {
        // Cleared before stopping, so this deliberate stop is not reported to the session as the
        // source ending.
        source_->setOnStop({});
        source_->stop();
    }
    if (encoder_) encoder_->invalidate();
    refineWork_.cancel();
    // With no last picture, refine and honourKeyframe encode nothing until another picture is
    // drained.
    lastBuffer_.reset();
    encoder_ = std::move(encoder);
    source_ = std::move(source);
    forceKeyframe_ = true;
    abr_ = core::AdaptiveBitrate(plan.bitrate, plan.minBitrate, plan.maxBitrate);
    figures_->setBitrate(plan.bitrate);
    // At least 1, so the division below cannot be by zero; 60 fps gives 16,666,666 ns.
    const auto fps = static_cast<std::uint64_t>(std::max<std::int64_t>(plan.fps, 1));
    frameIntervalNanos_ = 1'000'000'000ull / fps;
    // lastPTSNanos_ and heldNanos_ are left alone, so presentation times go on rising from one
    // stream to the next.
    heldForCongestion_ = false;
}

void FramePipeline::teardown() {
    // Set first: drains, retries, refinements and deferred keyframes already queued check it and
    // do nothing.
    tornDown_ = true;
    refineWork_.cancel();
    if (source_) {
        source_->setOnStop({});
        source_->stop();
        source_.reset();
    }
    if (encoder_) {
        encoder_->invalidate();
        encoder_.reset();
    }
    lastBuffer_.reset();
}

void FramePipeline::adaptBitrate(std::int64_t unsentBytes, double queueingDelayMs) {
    LUMI_ASSERT_ON_QUEUE(encodeQueue_.get());
    // Seconds needed to send the unsent bytes at the maximum rate: 500,000 bytes at 20,000,000
    // bits per second are 0.2 s.
    const double backlog =
        static_cast<double>(unsentBytes) * 8.0 / static_cast<double>(std::max<std::int64_t>(abr_.maximum, 1));
    auto rate = abr_.update(backlog, queueingDelayMs, clock_.nowSeconds());
    if (!rate) return;
    if (encoder_) encoder_->setBitrate(*rate);
    figures_->setBitrate(*rate);
    probe_.event("abr", "change",
                 core::Probe::Values{{"mbps", static_cast<double>(*rate) / 1e6},
                                     {"backlogS", backlog},
                                     {"qdelayMs", queueingDelayMs}});
}

void FramePipeline::updateLimits(std::int64_t minimum, std::int64_t maximum) {
    if (minimum == abr_.minimum && maximum == abr_.maximum) return;
    if (auto rate = abr_.setLimits(minimum, maximum)) {
        if (encoder_) encoder_->setBitrate(*rate);
        figures_->setBitrate(*rate);
    }
    // Recorded even when setLimits gives no new rate, since the limits themselves have changed.
    probe_.event("abr", "limits",
                 core::Probe::Values{{"minMbps", static_cast<double>(minimum) / 1e6},
                                     {"maxMbps", static_cast<double>(maximum) / 1e6},
                                     {"mbps", static_cast<double>(abr_.current) / 1e6}});
}

}  // namespace lumi::host
