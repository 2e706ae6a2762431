#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace lumi::core {

// Events and bytes per second over a sliding window. Safe to call from any thread; shared between
// the sending path and the statistics timer through std::shared_ptr. Times are seconds of monotonic
// uptime given by the caller.
class RateMeter {
  public:
    explicit RateMeter(double window) : window_(window) {}

    // One event; callers that only count pass 0 bytes.
    void record(std::int64_t bytes, double now);

    // (events per second, bits per second) over the window ending at now.
    std::pair<double, double> rates(double now);

  private:
    // Drops events older than one window; an event exactly one window old stays. Caller holds lock_.
    void prune(double now);

    std::deque<std::pair<double, std::int64_t>> events_;
    const double window_;
    std::mutex lock_;
};

}  // namespace lumi::core
