/*
 * Reads CLOCK_MONOTONIC as a single nanosecond count, directly or through a shared Clock object.
 */
#include "platform/queue/clock.h"

#include <time.h>

namespace lumi::platform {

std::uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t SystemClock::nowNanos() const {
    return monotonicNanos();
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

}  // namespace lumi::platform
