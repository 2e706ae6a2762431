/*
 * Runs one display capture from lookup to stop. start() moves to the queue, where the display list
 * is polled until the wanted display appears; then a stream is opened whose samples and stop
 * notice come back through weak references. stopped_ is the flag shared between threads: stop()
 * sets it at once, and the queue work checks it before each stage. Neither started_ nor stopped_
 * is ever cleared, so a source serves a single run and a new capture needs a new object.
 */
#include "host/capture/screen_capture_source.h"

#include <algorithm>

#include "core/stream/stream_planner.h"
#include "platform/log/log.h"

namespace lumi::host {

using platform::Log;

// Every plan must be capturable.
static_assert(core::StreamPlanner::maxPlannedSide <= ScreenCaptureSource::kMaxSide);

tl::expected<std::shared_ptr<ScreenCaptureSource>, CaptureError> ScreenCaptureSource::make(
    std::shared_ptr<platform::ScreenCapture> capture, std::uint32_t displayID, std::int64_t width,
    std::int64_t height, std::int64_t fps, std::shared_ptr<platform::Queue> queue, core::Probe& probe,
    const platform::Clock& clock) {
    // The sides must be even because NV12 stores one chroma pair for each 2x2 block of pixels. The
    // check runs on the 64-bit values, so the casts to int below cannot cut anything off.
    auto side = [](std::int64_t v) { return v > 0 && v % 2 == 0 && v <= kMaxSide; };
    if (!capture || !queue || !side(width) || !side(height) || fps < 1 || fps > kMaxFps) {
        Log::video().error("screen capture refused: {}x{}@{} (sides even, 2 to {}; fps 1 to {})", width,
                           height, fps, kMaxSide, kMaxFps);
        return tl::unexpected(CaptureError::invalidConfiguration);
    }
    // make_shared cannot reach the private constructor, hence the plain new. The object must be
    // owned by a shared_ptr from the beginning, because start() and stop() call
    // shared_from_this().
    return std::shared_ptr<ScreenCaptureSource>(new ScreenCaptureSource(
        std::move(capture), displayID, static_cast<int>(width), static_cast<int>(height),
        static_cast<int>(fps), std::move(queue), probe, clock));
}

ScreenCaptureSource::ScreenCaptureSource(std::shared_ptr<platform::ScreenCapture> capture,
                                         std::uint32_t displayID, int width, int height, int fps,
                                         std::shared_ptr<platform::Queue> queue, core::Probe& probe,
                                         const platform::Clock& clock)
    : capture_(std::move(capture)),
      displayID_(displayID),
      width_(width),
      height_(height),
      fps_(fps),
      queue_(std::move(queue)),
      probe_(probe),
      clock_(clock) {}

void ScreenCaptureSource::start(Completion completion) {
    // The strong reference keeps the source alive until this block has run, so the completion is
    // not lost if the owner lets go right after start().
    queue_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        if (self->started_) {
            Log::video().error("screen capture source started twice");
            if (completion) completion(CaptureError::startFailed);
            return;
        }
        self->started_ = true;
        self->lookUp(0, std::move(completion));
    });
}

// One attempt to find the display; lookups counts the attempts already made. Each path either
// calls the completion once or passes it on to the next step, so the caller gets a single answer.
void ScreenCaptureSource::lookUp(int lookups, Completion completion) {
    if (stopped_.load()) {
        if (completion) completion(CaptureError::cancelled);
        return;
    }
    auto displays = capture_->shareableDisplays();
    if (!displays) {
        // Access is asked about only after the list could not be read: without it the user is told
        // about the session, otherwise the platform's own reason is kept.
        auto error =
            capture_->accessGranted() ? captureErrorFrom(displays.error()) : CaptureError::permissionDenied;
        Log::video().error("shareable displays unreadable: {}", logName(error));
        if (completion) completion(error);
        return;
    }
    auto it = std::find_if(displays->begin(), displays->end(),
                           [&](const platform::CaptureDisplay& d) { return d.displayID == displayID_; });
    if (it != displays->end()) {
        startStream(*it, std::move(completion));
        return;
    }
    // With kMaxLookups at 30, the attempt with lookups = 29 is the last. There are 29 pauses of
    // 100 ms between the attempts, so giving up takes about 2.9 seconds plus the time of the
    // lookups.
    if (lookups + 1 >= kMaxLookups) {
        Log::video().error("display {} not found for capture after {} lookups", displayID_, kMaxLookups);
        if (completion) completion(CaptureError::displayNotFound);
        return;
    }
    // The waiting retry holds only a weak reference, so it does not keep an abandoned source
    // alive; if the source is gone, the completion still hears cancelled.
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    queue_->asyncAfter(kLookupDelay, [weak, lookups, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock())
            self->lookUp(lookups + 1, std::move(completion));
        else if (completion)
            completion(CaptureError::cancelled);
    });
}

void ScreenCaptureSource::startStream(const platform::CaptureDisplay& display, Completion completion) {
    // Read once, so the stream configuration and the probe event report the same choice even if
    // the flag changes meanwhile.
    const bool cursor = showsCursor.load();
    platform::ScreenCaptureConfiguration configuration{display, width_, height_, fps_, kQueueDepth, cursor};
    // This object owns the stream and the stream's handlers refer back to it; strong references
    // here would form a cycle that keeps both alive.
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    auto stream = capture_->startStream(
        configuration, queue_,
        [weak](platform::CaptureSample sample) {
            if (auto self = weak.lock()) self->handleSample(std::move(sample));
        },
        [weak](platform::ScreenCaptureError error) {
            if (auto self = weak.lock()) self->handleSystemStop(error);
        });
    if (!stream) {
        auto error = captureErrorFrom(stream.error());
        Log::video().error("capture could not start on display {}: {}", displayID_, logName(error));
        if (completion) completion(error);
        return;
    }
    // A stop that came while we were starting wins: the stream never runs.
    if (stopped_.load()) {
        (*stream)->stop();
        if (completion) completion(CaptureError::cancelled);
        return;
    }
    // If stop() sets the flag just after the check above, the block it queues finds the stream
    // stored here and ends it.
    stream_ = std::move(*stream);
    probe_.event("stream", "capture-start",
                 core::Probe::Values{{"w", width_},
                                     {"h", height_},
                                     {"fps", fps_},
                                     {"cursor", cursor ? 1 : 0},
                                     {"displayID", static_cast<double>(displayID_)}});
    Log::video().info("capture started on display {} {}x{}@{}", displayID_, width_, height_, fps_);
    if (completion) completion(std::nullopt);
}

void ScreenCaptureSource::handleSample(platform::CaptureSample sample) {
    if (stopped_.load()) return;
    switch (sample.status) {
        case platform::CaptureFrameStatus::complete: {
            // A complete sample without a picture is dropped before the count, so cap.ok counts
            // only pictures that can be handed on.
            if (!sample.image) return;
            probe_.count("cap.ok");
            if (onFrame) onFrame(std::move(sample.image), clock_.nowNanos());
            return;
        }
        case platform::CaptureFrameStatus::idle:
            probe_.count("cap.idle");
            return;
        default:
            probe_.count("cap.other");
            return;
    }
}

void ScreenCaptureSource::handleSystemStop(platform::ScreenCaptureError platformError) {
    const CaptureError error = captureErrorFrom(platformError);
    Log::video().error("capture stopped: {}", logName(error));
    // The stream is released even when the owner has already asked to stop; only the notice is
    // held back in that case.
    stream_.reset();
    if (stopped_.load()) return;
    if (onStop) onStop(error);
}

void ScreenCaptureSource::stop() {
    // The exchange lets only the first call queue the teardown; later calls return at once. A
    // stop() before start() also counts, and the later start then completes with cancelled.
    if (stopped_.exchange(true)) return;
    queue_->async([self = shared_from_this()] {
        if (self->stream_) {
            // Moved out first, so stream_ is already empty while the stream is being stopped; the
            // local then destroys it at the end of this scope.
            auto stream = std::move(self->stream_);
            stream->stop();
        }
    });
}

}  // namespace lumi::host
