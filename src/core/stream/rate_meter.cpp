/*
 * Queues timed events and averages those inside the window; both public methods lock, then prune
 * from the front, which relies on times arriving in order.
 */
#include "core/stream/rate_meter.h"

namespace lumi::core {

void RateMeter::record(std::int64_t bytes, double now) {
    std::lock_guard guard(lock_);
    events_.emplace_back(now, bytes);
    prune(now);
}

std::pair<double, double> RateMeter::rates(double now) {
    std::lock_guard guard(lock_);
    prune(now);
    double bytes = 0;
    for (const auto& event : events_) bytes += static_cast<double>(event.second);
    const auto count = static_cast<double>(events_.size());
    // Divides by the full window even when it is not yet filled: 10 events in the first second of
    // a 2 s window read as 5 per second.
    return {count / window_, bytes * 8 / window_};
}

void RateMeter::prune(double now) {
    while (!events_.empty() && now - events_.front().first > window_) events_.pop_front();
}

}  // namespace lumi::core
