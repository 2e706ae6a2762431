/*
 * Joins each picture's decode times with its draw time, using the buffer address as the key, and
 * passes the result to a sink; an atomic flag lets both calls return without locking while no sink
 * is set.
 */
#include "core/probe/frame_timeline.h"

namespace lumi::core {

FrameTimeline& FrameTimeline::shared() {
    static FrameTimeline* timeline = new FrameTimeline();
    return *timeline;
}

void FrameTimeline::setSink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    // Pictures decoded under the previous sink are not reported to the new one.
    pending_.clear();
    enabled_.store(static_cast<bool>(sink_), std::memory_order_relaxed);
}

void FrameTimeline::decoded(const void* picture, const Times& times) {
    if (!enabled() || !picture) return;
    std::lock_guard lock(mutex_);
    if (pending_.size() >= kMaxPending && !pending_.contains(picture)) pending_.clear();
    pending_[picture] = times;
}

void FrameTimeline::drawn(const void* picture, std::uint64_t nowNanos) {
    if (!enabled() || !picture) return;
    Sink sink;
    Times times;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(picture);
        // The flag was read without the lock, so the sink may have been removed since.
        if (it == pending_.end() || !sink_) return;
        times = it->second;
        pending_.erase(it);
        // Copied so that it runs outside the lock; a slow sink does not hold up decoded().
        sink = sink_;
    }
    times.drawnNanos = nowNanos;
    sink(times);
}

}  // namespace lumi::core
