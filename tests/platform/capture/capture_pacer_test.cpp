#include "platform/capture/capture_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace lumi::platform {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

// One history of pictures and empty looks, then when a change seen at `changeAt` may be captured.
struct PacerStep {
    enum Kind { picture, emptyLook } kind;
    std::uint64_t due;  // pictures: when the pacing had put them
    std::uint64_t at;   // when it happened
};
struct PacerCase {
    std::string name;
    std::vector<PacerStep> history;
    std::uint64_t changeAt;
    std::uint64_t expected;
};

TEST(CapturePacer, PutsAChangeAtOncePastTheIntervalElseAtItsEnd) {
    const std::uint64_t interval = 16 * kMs;
    const std::vector<PacerCase> cases = {
        {"the first change", {}, 5 * kMs, 5 * kMs},
        {"a change right after a picture waits out the rest of its interval",
         {{PacerStep::picture, 100 * kMs, 100 * kMs}},
         102 * kMs,
         116 * kMs},
        {"a change an interval or more after a picture goes at once",
         {{PacerStep::picture, 100 * kMs, 100 * kMs}},
         130 * kMs,
         130 * kMs},
        {"a change exactly at the interval's end goes at once",
         {{PacerStep::picture, 100 * kMs, 100 * kMs}},
         116 * kMs,
         116 * kMs},
        {"a late timer does not push the next slot (steady change keeps the rate)",
         {{PacerStep::picture, 100 * kMs, 100 * kMs}, {PacerStep::picture, 116 * kMs, 118 * kMs}},
         119 * kMs,
         132 * kMs},
        {"a picture a whole interval late holds its own moment (no burst after it)",
         {{PacerStep::picture, 116 * kMs, 140 * kMs}},
         141 * kMs,
         156 * kMs},
        {"a look that found nothing holds the next look a quarter interval",
         {{PacerStep::emptyLook, 0, 50 * kMs}},
         51 * kMs,
         54 * kMs},
        {"an empty look does not hold back past its quarter",
         {{PacerStep::picture, 100 * kMs, 100 * kMs}, {PacerStep::emptyLook, 0, 120 * kMs}},
         125 * kMs,
         125 * kMs},
        {"after an empty look, the picture's interval still rules when it ends later",
         {{PacerStep::picture, 100 * kMs, 100 * kMs}, {PacerStep::emptyLook, 0, 101 * kMs}},
         106 * kMs,
         116 * kMs},
    };
    for (const auto& c : cases) {
        CapturePacer pacer(interval);
        for (const auto& step : c.history) {
            if (step.kind == PacerStep::picture)
                pacer.taken(step.due, step.at);
            else
                pacer.idle(step.at);
        }
        EXPECT_EQ(pacer.dueAt(c.changeAt), c.expected) << c.name;
    }
}

// A screen that changes all the time, served by timers that each fire up to 3 kMs late: one picture per
// interval, never two within one slot, and sixty of them in sixty intervals.
TEST(CapturePacer, SteadyChangeWithLateTimersKeepsTheRate) {
    const std::uint64_t interval = 1'000'000'000ull / 60;
    CapturePacer pacer(interval);
    std::uint64_t now = 0;
    std::vector<std::uint64_t> slots;
    for (int i = 0; now < 1'000'000'000ull; ++i) {
        const std::uint64_t due = pacer.dueAt(now);
        now = due + static_cast<std::uint64_t>(i % 4) * kMs;  // the timer's lateness
        pacer.taken(due, now);
        slots.push_back(due);
    }
    for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_GE(slots[i] - slots[i - 1], interval) << i;
    const auto inFirstSecond =
        std::count_if(slots.begin(), slots.end(), [&](std::uint64_t due) { return due < 60 * interval; });
    EXPECT_EQ(inFirstSecond, 60);
}

}  // namespace
}  // namespace lumi::platform
