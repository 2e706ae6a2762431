#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "core/input/geometry.h"

namespace lumi::host {

// The newest relative move the injector posted and the newest one the real cursor is known to have
// reached; the cursor tracker reports the latter back to the receiver. The answer never goes backwards and
// jumps straight to the newest move.
// Thread: any; written on the injector's queue, read on the pointer sampler's queue.
class MoveAcknowledgement {
  public:
    // Within this distance on both axes the cursor has arrived.
    static constexpr double arrivalRadius = 1.5;
    // After this long a move counts as done wherever the cursor stopped.
    static constexpr double timeout = 0.15;

    using ClockFn = std::function<double()>;
    // The clock in seconds; system uptime when empty.
    explicit MoveAcknowledgement(ClockFn clock = {});

    void noteMove(std::int64_t seq, core::Point target);
    std::int64_t confirmed(std::optional<core::Point> cursor);

  private:
    std::mutex lock_;
    ClockFn clock_;
    std::int64_t seq_ = 0;
    std::int64_t confirmed_ = 0;
    std::optional<core::Point> target_;
    double postedAt_ = -std::numeric_limits<double>::infinity();
};

}  // namespace lumi::host
