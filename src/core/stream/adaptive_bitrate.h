#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace lumi::core {

// One stream's bitrate, cut quickly while the link queues and raised slowly after a clean period,
// always inside [minimum, maximum]. Times are seconds of monotonic uptime given by the caller.
struct AdaptiveBitrate {
    static constexpr double congestedDelayMs = 30.0;
    static constexpr double clearDelayMs = 15.0;
    static constexpr double congestedBacklogSeconds = 0.05;
    static constexpr double cutFactor = 0.8;
    static constexpr double cutSpacingSeconds = 0.5;
    static constexpr double riseFactor = 1.08;
    static constexpr double cleanPeriodSeconds = 2.0;

    std::int64_t current = 0;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::optional<double> cleanSince{};
    double lastDecrease = -std::numeric_limits<double>::infinity();

    AdaptiveBitrate() = default;
    // Stored unchanged: the plan's bitrate, minBitrate and maxBitrate.
    AdaptiveBitrate(std::int64_t current, std::int64_t minimum, std::int64_t maximum)
        : current(current), minimum(minimum), maximum(maximum) {}

    // One sample: backlog is the send queue in seconds at the maximum rate, delay the queueing delay
    // in ms. Returns the new rate when it changed.
    std::optional<std::int64_t> update(double backlogSeconds, double delayMs, double now);

    // New bounds (minimum at least 1, maximum at least minimum); returns the new rate when it changed.
    std::optional<std::int64_t> setLimits(std::int64_t lo, std::int64_t hi);

    bool operator==(const AdaptiveBitrate&) const = default;
};

}  // namespace lumi::core
