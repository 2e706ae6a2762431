/*
 * Pings enter a queue; a pong takes them out and feeds the smoothed round trip and the per-second
 * minima. update() turns the excess over the lowest recent minimum into a level. Until five pongs
 * have come the excess is 0, so the level cannot rise on a cold start.
 */
#include "core/stream/congestion_monitor.h"

#include <algorithm>

namespace lumi::core {

void CongestionMonitor::recordPing(std::uint64_t sentAt) {
    outstanding.push_back(sentAt);
    if (!firstPing) firstPing = sentAt;
    lastPing = sentAt;
    const auto count = static_cast<std::int64_t>(outstanding.size());
    // The 513th unanswered ping moves head on by one, giving up the oldest, so the queue stays
    // bounded when no pong comes back.
    if (count - head > maxOutstanding) head = count - maxOutstanding;
    compact();
}

void CongestionMonitor::compact() {
    // Erasing shifts the remaining entries, so it waits until finished ones are over 256 and more
    // than half of the vector.
    if (head > compactionHead && static_cast<std::int64_t>(outstanding.size()) < 2 * head) {
        outstanding.erase(outstanding.begin(), outstanding.begin() + head);
        head = 0;
    }
}

void CongestionMonitor::recordPong(std::uint64_t sentAt, std::uint64_t arrivedAt) {
    if (arrivedAt < sentAt) return;
    if (!firstPing || sentAt < *firstPing || sentAt > *lastPing) return;

    // A pong also settles every earlier ping, so one lost pong does not look like an ever longer
    // wait.
    const auto count = static_cast<std::int64_t>(outstanding.size());
    while (head < count && outstanding[static_cast<std::size_t>(head)] <= sentAt) ++head;
    compact();

    const double rtt = static_cast<double>(arrivedAt - sentAt) / 1'000'000;
    lastRTTMs = rtt;
    // The first pong sets the average outright; starting from 0 would understate it for several
    // samples.
    smoothedMs = pongs == 0 ? rtt : smoothedMs + smoothingGain * (rtt - smoothedMs);
    pongs += 1;

    const std::uint64_t second = arrivedAt / 1'000'000'000;
    if (!minima.empty() && minima.back().first == second) {
        minima.back().second = std::min(minima.back().second, rtt);
    } else {
        minima.emplace_back(second, rtt);
    }
    // At second 100 the entries for 86 to 100 stay, so a baseline from an old route expires.
    std::erase_if(minima, [second](const auto& entry) { return entry.first + minimaSeconds <= second; });
}

std::optional<double> CongestionMonitor::baselineMs() const {
    if (minima.empty()) return std::nullopt;
    double lowest = minima.front().second;
    for (const auto& entry : minima) lowest = std::min(lowest, entry.second);
    return lowest;
}

double CongestionMonitor::excess(std::uint64_t now) const {
    if (pongs < warmPongs || minima.empty()) return 0;
    double delay = smoothedMs;
    if (head < static_cast<std::int64_t>(outstanding.size())) {
        const std::uint64_t waitingSince = outstanding[static_cast<std::size_t>(head)];
        if (now > waitingSince) {
            const double age = static_cast<double>(now - waitingSince) / 1'000'000;
            // The oldest waiting ping's age is a lower bound of its round trip, so a stall shows
            // before any pong arrives.
            if (!(delay > age)) delay = age;
        }
    }
    return std::max(delay - *baselineMs(), 0.0);
}

double CongestionMonitor::smoothedExcess() const {
    if (pongs < warmPongs || minima.empty()) return 0;
    return std::max(smoothedMs - *baselineMs(), 0.0);
}

CongestionMonitor::Level CongestionMonitor::update(std::uint64_t now) {
    const double e = excess(now);
    // Saturation starts at 80 ms but holds down to 40, so a value wavering around 80 does not flip
    // the level; 35 then gives rising.
    if (level == Level::saturated && e >= saturatedHoldMs) return level;
    if (e >= saturatedMs) {
        level = Level::saturated;
    } else if (e >= risingMs) {
        level = Level::rising;
    } else {
        level = Level::clear;
    }
    return level;
}

}  // namespace lumi::core
