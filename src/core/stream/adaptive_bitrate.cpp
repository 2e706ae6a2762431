/*
 * Steps one bitrate down by a fifth on congestion and up by 8% after a clean stretch. Both methods
 * work on the same current value and return it only when it changed, so a caller can reconfigure
 * its encoder just then.
 */
#include "core/stream/adaptive_bitrate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/stream/whole_part.h"

namespace lumi::core {

std::optional<std::int64_t> AdaptiveBitrate::update(double backlogSeconds, double delayMs, double now) {
    const std::int64_t before = current;
    if (backlogSeconds > congestedBacklogSeconds || delayMs >= congestedDelayMs) {
        cleanSince.reset();
        // lastDecrease starts at minus infinity, so the first congested sample cuts at once: 10
        // Mbit/s becomes 8, and congested samples in the next 0.5 s leave it there.
        if (now - lastDecrease > cutSpacingSeconds) {
            current = std::max(minimum, wholePart(static_cast<double>(current) * cutFactor));
            lastDecrease = now;
        }
    } else if (delayMs < clearDelayMs) {
        if (!cleanSince) cleanSince = now;
        if (now - *cleanSince > cleanPeriodSeconds) {
            current = std::min(maximum, wholePart(static_cast<double>(current) * riseFactor));
            cleanSince = now;
        }
    } else {
        // Between 15 and 30 ms the rate holds, but the clean period must start over.
        cleanSince.reset();
    }
    if (current != before) return current;
    return std::nullopt;
}

std::optional<std::int64_t> AdaptiveBitrate::setLimits(std::int64_t lo, std::int64_t hi) {
    const std::int64_t before = current;
    minimum = lo < 1 ? 1 : lo;
    maximum = hi < minimum ? minimum : hi;
    current = std::min(std::max(current, minimum), maximum);
    if (current != before) return current;
    return std::nullopt;
}

}  // namespace lumi::core
