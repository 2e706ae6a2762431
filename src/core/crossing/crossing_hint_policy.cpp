/*
 * Decides when a failed crossing deserves a hint. blockedPush() and pushEnded() gather evidence,
 * and both pass through offer(), which applies the cooldown per identifier.
 */
#include "core/crossing/crossing_hint_policy.h"

namespace lumi::core {

std::optional<CrossingHint> CrossingHintPolicy::offer(const CrossingHint& hint, double now) {
    const auto id = hint.id();
    // A refused hint leaves the old time in place, so repeated tries do not lengthen the wait; at
    // exactly 30 seconds it may show again.
    if (auto it = shownAt.find(id); it != shownAt.end() && now - it->second < cooldown) return std::nullopt;
    shownAt[id] = now;
    return hint;
}

std::optional<CrossingHint> CrossingHintPolicy::blockedPush(const CrossingHint& hint, double distance,
                                                            double now) {
    const auto id = hint.id();
    // Pushes for one reason add up while less than 0.5 s apart: 12, 10 and 9 at 0.0, 0.3 and 0.6 s
    // reach 31 and pass the threshold of 30.
    if (pushed && pushed->reason == id && now - pushed->at < pushGap) distance += pushed->distance;
    pushed = Pushed{id, distance, now};
    if (distance < pushThreshold) return std::nullopt;
    // Cleared even if the cooldown then refuses the hint, so the next one needs a full push again.
    pushed.reset();
    return offer(hint, now);
}

std::optional<CrossingHint> CrossingHintPolicy::pushEnded(const PointerCrossing::PushReport& report,
                                                          double now) {
    switch (report.outcome) {
        case PointerCrossing::PushOutcome::crossed:
            unansweredInARow = 0;
            return std::nullopt;
        case PointerCrossing::PushOutcome::held:
            unansweredInARow = 0;
            if (report.distance >= pushThreshold) return offer(CrossingHint::noDisplay(report.side), now);
            return std::nullopt;
        case PointerCrossing::PushOutcome::unanswered:
            // Only consecutive failures count; a crossing or a held push sets this back to zero.
            unansweredInARow += 1;
            if (unansweredInARow >= unansweredForHint) return offer(CrossingHint::noAnswer(), now);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace lumi::core
