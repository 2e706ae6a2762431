#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/crossing/crossing_hint.h"
#include "core/crossing/pointer_crossing.h"

namespace lumi::core {

// Turns pushes against blocked edges and the outcomes of pushes into at most one hint at a time, and
// repeats no hint within its cooldown. Times are seconds of one monotonic clock of the caller's choice.
// Thread: a plain value; one thread at a time.
struct CrossingHintPolicy {
    static constexpr double cooldown = 30.0;
    static constexpr double pushThreshold = 30.0;
    static constexpr double pushGap = 0.5;
    static constexpr int unansweredForHint = 2;

    struct Pushed {
        std::string reason;
        double distance = 0;
        double at = 0;
        bool operator==(const Pushed&) const = default;
    };

    std::map<std::string, double> shownAt;
    std::optional<Pushed> pushed;
    int unansweredInARow = 0;

    void reset() { *this = CrossingHintPolicy{}; }
    std::optional<CrossingHint> offer(const CrossingHint& hint, double now);
    std::optional<CrossingHint> blockedPush(const CrossingHint& hint, double distance, double now);
    std::optional<CrossingHint> pushEnded(const PointerCrossing::PushReport& report, double now);

    bool operator==(const CrossingHintPolicy&) const = default;
};

}  // namespace lumi::core
