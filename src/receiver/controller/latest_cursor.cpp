/*
 * Keeps one slot for the newest message plus an epoch that flush() advances, so a delivery
 * scheduled before a flush no longer matches pendingEpoch_ in take() and applies nothing.
 */
#include "receiver/controller/latest_cursor.h"

namespace lumi::receiver {

std::optional<std::int64_t> LatestCursor::offer(const core::CursorMessage& message) {
    std::lock_guard lock(mutex_);
    // The older message will never be shown.
    if (pending_) (probe_ ? *probe_ : core::Probe::shared()).count("r.cur.merge");
    pending_.emplace(message);
    pendingEpoch_ = epoch_;
    // Offers A, then B in epoch 0: A returns 0, B replaces A and returns none, take(0) yields B.
    if (scheduledEpoch_ == epoch_) return std::nullopt;
    scheduledEpoch_ = epoch_;
    return epoch_;
}

std::optional<core::CursorMessage> LatestCursor::take(std::int64_t epoch) {
    std::lock_guard lock(mutex_);
    if (!pending_ || epoch != pendingEpoch_) return std::nullopt;
    if (epoch == scheduledEpoch_) scheduledEpoch_ = -1;
    core::CursorMessage message = std::move(*pending_);
    pending_.reset();
    return message;
}

std::optional<core::CursorMessage> LatestCursor::flush() {
    std::lock_guard lock(mutex_);
    ++epoch_;
    if (!pending_) return std::nullopt;
    core::CursorMessage message = std::move(*pending_);
    pending_.reset();
    return message;
}

}  // namespace lumi::receiver
