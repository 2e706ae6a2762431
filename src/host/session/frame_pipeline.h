#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/stream/adaptive_bitrate.h"
#include "core/stream/congestion_monitor.h"
#include "core/stream/rate_meter.h"
#include "core/stream/stream_plan.h"
#include "core/video/latest_frame_slot.h"
#include "core/video/video_encoder.h"
#include "core/wire/encoded_video_frame.h"
#include "host/session/session_source.h"
#include "platform/bytes.h"
#include "platform/codec/pixel_buffer.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"

namespace lumi::core {
class Probe;
}

namespace lumi::host {

// The encoder's target and the frames skipped so far: written on the encode and capture queues, read by
// the statistics. Any thread.
class EncodeFigures {
  public:
    void setBitrate(std::int64_t bitrate) {
        std::lock_guard lock(lock_);
        bitrate_ = bitrate;
    }
    void addSkipped(std::int64_t count = 1) {
        std::lock_guard lock(lock_);
        skippedFrames_ += count;
    }
    std::int64_t bitrate() const {
        std::lock_guard lock(lock_);
        return bitrate_;
    }
    std::int64_t skippedFrames() const {
        std::lock_guard lock(lock_);
        return skippedFrames_;
    }

  private:
    mutable std::mutex lock_;
    std::int64_t bitrate_ = 0;
    std::int64_t skippedFrames_ = 0;
};

// The last congestion level computed on the session queue, read by the encode queue. Any thread.
class CongestionState {
  public:
    using Level = core::CongestionMonitor::Level;
    void set(Level level) {
        std::lock_guard lock(lock_);
        current_ = level;
    }
    Level current() const {
        std::lock_guard lock(lock_);
        return current_;
    }

  private:
    mutable std::mutex lock_;
    Level current_ = Level::clear;
};

// Between the frame source and the link: keeps only the newest captured picture, encodes it unless the
// encoder, the send backlog or the congestion level says to wait (then retries shortly), re-encodes a
// still picture a few times to sharpen it, stamps presentation times that always increase and close up
// the gaps that congestion holds leave, forces keyframes when asked and sends each encoded frame from the
// encoder's own thread.
// Thread: frameArrived on the capture queue; frameEncoded on the encoder's output thread; everything
// else on `encodeQueue`.
class FramePipeline : public std::enable_shared_from_this<FramePipeline> {
  public:
    // The session's link as the pipeline sees it. Any thread.
    struct Outlet {
        std::function<std::optional<std::int64_t>()> pending;  // unsent bytes; none when there is no link
        std::function<bool(const Bytes&)> sendFrame;           // false when there is no link
    };

    static constexpr std::uint64_t refineDelayNanos = 150'000'000;
    static constexpr std::int64_t refinePassesPerPicture = 3;
    static constexpr std::uint64_t refineSpacingNanos = 100'000'000;
    static constexpr std::uint64_t retryDelayNanos = 8'000'000;
    static constexpr std::int64_t busyFramesInFlight = 1;
    static constexpr double busyBacklogSeconds = 0.1;
    static constexpr std::uint64_t congestionHoldNanos = 249'999'999;
    static constexpr std::uint64_t minimumPTSStepNanos = 1'000;
    static constexpr double encodeAverageWeight = 0.1;
    // Keyframe requests closer together than this are honoured once, at the end of the window.
    static constexpr std::uint64_t keyframeSpacingNanos = 100'000'000;

    static std::shared_ptr<FramePipeline> make(std::shared_ptr<platform::Queue> encodeQueue,
                                               const platform::Clock& clock, core::Probe& probe,
                                               Outlet outlet, std::shared_ptr<EncodeFigures> figures,
                                               std::shared_ptr<CongestionState> congestion,
                                               std::shared_ptr<core::RateMeter> sentMeter);

    // Capture queue: the newest picture replaces a waiting one; one drain is queued at a time.
    void frameArrived(platform::PixelBufferRef buffer, std::uint64_t captureNanos);
    // Encoder output thread.
    void frameEncoded(const core::EncodedVideoFrame& frame);

    // Encode queue. The old source (its stop notice cleared) and encoder are stopped and replaced, a
    // keyframe is forced and the bitrate restarts from the plan. After teardown it only stops the new ones.
    void install(std::shared_ptr<core::VideoEncoder> encoder, std::shared_ptr<SessionSource> source,
                 const core::StreamPlan& plan);
    // Encode queue: stops and drops everything; nothing is installed or encoded afterwards.
    void teardown();
    void keyframeRequested();
    void adaptBitrate(std::int64_t unsentBytes, double queueingDelayMs);
    void updateLimits(std::int64_t minimum, std::int64_t maximum);

    // Any thread.
    double encodeMillisEMA() const { return encodeMillisEMA_.load(); }

    // Encode queue, for tests.
    const core::AdaptiveBitrate& abr() const { return abr_; }
    std::uint64_t lastPTSNanos() const { return lastPTSNanos_; }
    std::uint64_t frameIntervalNanos() const { return frameIntervalNanos_; }
    bool hasEncoder() const { return encoder_ != nullptr; }
    // The source in place, and not torn down: the one that may start capturing.
    bool holds(const std::shared_ptr<SessionSource>& source) const { return !tornDown_ && source_ == source; }

  private:
    FramePipeline(std::shared_ptr<platform::Queue> encodeQueue, const platform::Clock& clock,
                  core::Probe& probe, Outlet outlet, std::shared_ptr<EncodeFigures> figures,
                  std::shared_ptr<CongestionState> congestion, std::shared_ptr<core::RateMeter> sentMeter);

    void drain();
    void drainFrame(platform::PixelBufferRef buffer, std::uint64_t captureNanos);
    std::optional<std::string_view> skipReason();
    void scheduleRetry(platform::PixelBufferRef buffer, std::uint64_t captureNanos, std::int64_t generation);
    void retryFrame(const platform::PixelBufferRef& buffer, std::uint64_t captureNanos,
                    std::int64_t generation);
    void scheduleRefine(std::uint64_t delayNanos);
    void refine();
    void encode(const platform::PixelBufferRef& buffer, std::uint64_t captureNanos);
    void honourKeyframe();
    std::weak_ptr<FramePipeline> weak() { return weak_from_this(); }

    const std::shared_ptr<platform::Queue> encodeQueue_;
    const platform::Clock& clock_;
    core::Probe& probe_;
    const Outlet outlet_;
    const std::shared_ptr<EncodeFigures> figures_;
    const std::shared_ptr<CongestionState> congestion_;
    const std::shared_ptr<core::RateMeter> sentMeter_;

    // Capture → encode handoff.
    core::LatestFrameSlot<std::pair<platform::PixelBufferRef, std::uint64_t>> pending_;

    // Encode queue only.
    std::shared_ptr<core::VideoEncoder> encoder_;
    std::shared_ptr<SessionSource> source_;
    platform::PixelBufferRef lastBuffer_;
    std::int64_t captureGeneration_ = 0;
    std::int64_t encodedGeneration_ = 0;
    std::uint64_t lastPTSNanos_ = 0;
    platform::CancelHandle refineWork_;
    std::int64_t refinePasses_ = 0;
    bool forceKeyframe_ = true;
    core::AdaptiveBitrate abr_{10'000'000, 2'000'000, 20'000'000};
    std::uint64_t lastEncodeNanos_ = 0;
    bool heldForCongestion_ = false;
    std::uint64_t heldNanos_ = 0;
    std::uint64_t frameIntervalNanos_ = 16'666'667;
    std::optional<std::uint64_t> lastKeyframeNanos_;
    bool keyframeDeferred_ = false;
    bool tornDown_ = false;

    // Encoder output thread (one at a time); read from anywhere.
    std::atomic<double> encodeMillisEMA_{0};
};

}  // namespace lumi::host
