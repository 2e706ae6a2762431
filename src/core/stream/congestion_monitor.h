#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace lumi::core {

// Watches the round trip of the host's pings: a smoothed round-trip time, the lowest round trip of
// each recent second as the idle baseline, and from the excess over that baseline a level of
// congestion. Times are nanoseconds of monotonic uptime given by the caller. One owner, no lock.
struct CongestionMonitor {
    enum class Level { clear = 0, rising = 1, saturated = 2 };

    static constexpr double risingMs = 30.0;
    static constexpr double saturatedMs = 80.0;
    static constexpr double saturatedHoldMs = 40.0;
    static constexpr std::int64_t warmPongs = 5;
    static constexpr std::int64_t maxOutstanding = 512;
    static constexpr std::int64_t compactionHead = 256;
    static constexpr double smoothingGain = 0.25;
    static constexpr std::uint64_t minimaSeconds = 15;

    Level level = Level::clear;
    double smoothedMs = 0;
    double lastRTTMs = 0;
    std::int64_t pongs = 0;
    std::vector<std::uint64_t> outstanding{};  // ping send times, in sending order
    std::int64_t head = 0;                     // oldest ping still waiting; earlier ones are done
    std::vector<std::pair<std::uint64_t, double>> minima{};  // (second of uptime, lowest rtt ms)
    // Send times of the first and the newest ping ever recorded: an echoed time outside them was
    // never sent by us, so such a pong is ignored instead of becoming an absurd round trip.
    std::optional<std::uint64_t> firstPing{};
    std::optional<std::uint64_t> lastPing{};

    void recordPing(std::uint64_t sentAt);
    // sentAt is the time echoed in the pong, arrivedAt our uptime when it came.
    void recordPong(std::uint64_t sentAt, std::uint64_t arrivedAt);
    Level update(std::uint64_t now);

    double excess(std::uint64_t now) const;
    double smoothedExcess() const;
    std::optional<double> baselineMs() const;
    bool isWarm() const { return pongs >= warmPongs; }  // more than 4 pongs

    bool operator==(const CongestionMonitor&) const = default;

  private:
    void compact();
};

constexpr int rawValue(CongestionMonitor::Level level) {
    return static_cast<int>(level);
}

}  // namespace lumi::core
