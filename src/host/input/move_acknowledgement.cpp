/*
 * Tracks one posted move at a time: noteMove overwrites the pending one, and confirmed, polled
 * with cursor readings, settles it by arrival or by age.
 */
#include "host/input/move_acknowledgement.h"

#include <cmath>

#include "platform/queue/clock.h"

namespace lumi::host {

MoveAcknowledgement::MoveAcknowledgement(ClockFn clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return platform::SystemClock::shared().nowSeconds(); };
}

void MoveAcknowledgement::noteMove(std::int64_t seq, core::Point target) {
    std::lock_guard guard(lock_);
    seq_ = seq;
    target_ = target;
    postedAt_ = clock_();
}

std::int64_t MoveAcknowledgement::confirmed(std::optional<core::Point> cursor) {
    std::lock_guard guard(lock_);
    if (confirmed_ >= seq_) return confirmed_;
    // For a target at x = 100, a cursor at 101.5 has arrived and one at 101.6 must wait for the
    // timeout.
    if (cursor && target_ && std::fabs(cursor->x - target_->x) <= arrivalRadius &&
        std::fabs(cursor->y - target_->y) <= arrivalRadius) {
        confirmed_ = seq_;
    } else if (clock_() - postedAt_ >= timeout) {
        confirmed_ = seq_;
    }
    return confirmed_;
}

}  // namespace lumi::host
