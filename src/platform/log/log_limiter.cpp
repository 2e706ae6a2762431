#include "platform/log/log_limiter.h"

#include <utility>

namespace lumi::platform {

std::optional<std::int64_t> LogLimiter::admit(std::uint64_t nowNanos) {
    std::lock_guard lock(mutex_);
    ++held_;
    // A clock that went back (another clock after a restart of the owner) lets the line out too.
    if (lastLine_ && nowNanos >= *lastLine_ && nowNanos - *lastLine_ < interval_) return std::nullopt;
    lastLine_ = nowNanos;
    return std::exchange(held_, 0);
}

}  // namespace lumi::platform
