/*
 * Produces test pictures at a steady rate without a display. Each start() takes a new run number
 * and queues the first frame; each frame draws, hands the buffer on and sets a timer for the next.
 * The mutex guards the running flag, the run number and the timer, while the pool and the frame
 * clock are used on the queue. stop() changes the run number, so leftover work of an old run sees
 * that it is out of date and ends.
 */
#include "host/capture/test_pattern_source.h"

#include "core/stream/stream_planner.h"
#include "host/capture/test_pattern.h"
#include "platform/log/log.h"

namespace lumi::host {

using platform::Log;

// Every plan must be capturable.
static_assert(core::StreamPlanner::maxPlannedSide <= TestPatternSource::kMaxSide);

namespace {
constexpr std::size_t kPoolIdle = 5;
}

tl::expected<std::shared_ptr<TestPatternSource>, CaptureError> TestPatternSource::make(
    std::int64_t width, std::int64_t height, std::int64_t fps, std::shared_ptr<platform::Queue> queue,
    const platform::Clock& clock) {
    auto side = [](std::int64_t v) { return v > 0 && v % 2 == 0 && v <= kMaxSide; };
    if (!queue || !side(width) || !side(height) || fps < 1 || fps > kMaxFps) {
        Log::video().error("test pattern refused: {}x{}@{} (sides even, 2 to {}; fps 1 to {})", width, height,
                           fps, kMaxSide, kMaxFps);
        return tl::unexpected(CaptureError::invalidConfiguration);
    }
    return std::shared_ptr<TestPatternSource>(new TestPatternSource(
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(fps), std::move(queue), clock));
}

TestPatternSource::TestPatternSource(int width, int height, int fps, std::shared_ptr<platform::Queue> queue,
                                     const platform::Clock& clock)
    : width_(width),
      height_(height),
      interval_(1'000'000'000ull / static_cast<std::uint64_t>(fps)),
      queue_(std::move(queue)),
      clock_(clock) {}

void TestPatternSource::start(Completion completion) {
    std::uint64_t run = 0;
    {
        std::lock_guard lock(mutex_);
        // Starting a running source reports success and leaves the current run and its clock
        // untouched.
        if (running_) {
            if (completion) completion(std::nullopt);
            return;
        }
        running_ = true;
        run = ++run_;
    }
    queue_->async([self = shared_from_this(), run] {
        // Created on the first run and kept for later ones; if creation failed, the next start
        // tries again.
        if (!self->pool_)
            self->pool_ = platform::PixelBufferPool::make(self->width_, self->height_, kPoolIdle);
        self->runStart_ = self->clock_.nowNanos();
        self->framesInRun_ = 0;
        self->emitFrame(run);
    });
    // Called on the caller's thread once the first frame is queued, so success does not mean that
    // a picture has been delivered or that a pool exists.
    if (completion) completion(std::nullopt);
}

void TestPatternSource::stop() {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    // Cancelling the timer is not enough by itself: a frame block may already be queued, and the
    // changed number makes it return at its first check.
    ++run_;
    timer_.cancel();
}

void TestPatternSource::emitFrame(std::uint64_t run) {
    {
        std::lock_guard lock(mutex_);
        if (run != run_) return;
    }
    platform::PixelBufferRef buffer = pool_ ? pool_->create() : nullptr;
    if (!buffer) {
        // Nothing to draw into: say so once per run of failures rather than streaming nothing in silence.
        if (!poolFailing_) Log::video().error("test pattern: no pixel buffer for {}x{}", width_, height_);
        poolFailing_ = true;
    } else {
        poolFailing_ = false;
        // The tick advances only when a picture is drawn, so a failed buffer does not make the bar
        // jump. start() leaves it alone; only the frame clock begins anew.
        const std::int64_t tick = tick_.load();
        TestPattern::render(*buffer, tick);
        tick_.store(tick + 1);
        if (onFrame) onFrame(std::move(buffer), clock_.nowNanos());
    }
    // Also reached without a buffer, so the source tries again at the next slot.
    scheduleNext(run);
}

void TestPatternSource::scheduleNext(std::uint64_t run) {
    ++framesInRun_;
    // On the frame clock of this run; a late frame skips the slots it missed rather than bursting.
    const std::uint64_t now = clock_.nowNanos();
    // Due times are counted from the start of the run rather than from the last frame, so small
    // timer delays do not add up.
    std::uint64_t due = runStart_ + framesInRun_ * interval_;
    if (due < now) {
        // The first slot after now. With a 16,666,666 ns interval and now 50,000,000 ns into the
        // run, the division gives 3, so slot 4 is due at 66,666,664 ns. This also keeps due - now
        // from wrapping below zero.
        framesInRun_ = (now - runStart_) / interval_ + 1;
        due = runStart_ + framesInRun_ * interval_;
    }
    std::weak_ptr<TestPatternSource> weak = weak_from_this();
    std::lock_guard lock(mutex_);
    // Checked again because stop() may have come while the frame was drawn. Check and timer
    // assignment share one lock, so stop() either prevents the timer or finds it there to cancel.
    if (run != run_) return;
    timer_ = queue_->asyncAfter(std::chrono::nanoseconds(due - now), [weak, run] {
        if (auto self = weak.lock()) self->emitFrame(run);
    });
}

}  // namespace lumi::host
