#include "platform/capture/capture_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace lumi::platform {
namespace {

constexpr std::uint64_t ms = 1'000'000;

// One history of pictures and empty looks, then when a change seen at `changeAt` may be captured.
struct Step {
    enum Kind { picture, emptyLook } kind;
    std::uint64_t due;  // pictures: when the pacing had put them
    std::uint64_t at;   // when it happened
};
struct Case {
    std::string name;
    std::vector<Step> history;
    std::uint64_t changeAt;
    std::uint64_t expected;
};

TEST(CapturePacer, PutsAChangeAtOncePastTheIntervalElseAtItsEnd) {
    const std::uint64_t interval = 16 * ms;
    const std::vector<Case> cases = {
        {"the first change", {}, 5 * ms, 5 * ms},
        {"a change right after a picture waits out the rest of its interval",
         {{Step::picture, 100 * ms, 100 * ms}},
         102 * ms,
         116 * ms},
        {"a change an interval or more after a picture goes at once",
         {{Step::picture, 100 * ms, 100 * ms}},
         130 * ms,
         130 * ms},
        {"a change exactly at the interval's end goes at once",
         {{Step::picture, 100 * ms, 100 * ms}},
         116 * ms,
         116 * ms},
        {"a late timer does not push the next slot (steady change keeps the rate)",
         {{Step::picture, 100 * ms, 100 * ms}, {Step::picture, 116 * ms, 118 * ms}},
         119 * ms,
         132 * ms},
        {"a picture a whole interval late holds its own moment (no burst after it)",
         {{Step::picture, 116 * ms, 140 * ms}},
         141 * ms,
         156 * ms},
        {"a look that found nothing holds the next look a quarter interval",
         {{Step::emptyLook, 0, 50 * ms}},
         51 * ms,
         54 * ms},
        {"an empty look does not hold back past its quarter",
         {{Step::picture, 100 * ms, 100 * ms}, {Step::emptyLook, 0, 120 * ms}},
         125 * ms,
         125 * ms},
        {"after an empty look, the picture's interval still rules when it ends later",
         {{Step::picture, 100 * ms, 100 * ms}, {Step::emptyLook, 0, 101 * ms}},
         106 * ms,
         116 * ms},
    };
    for (const auto& c : cases) {
        CapturePacer pacer(interval);
        for (const auto& step : c.history) {
            if (step.kind == Step::picture)
                pacer.taken(step.due, step.at);
            else
                pacer.idle(step.at);
        }
        EXPECT_EQ(pacer.dueAt(c.changeAt), c.expected) << c.name;
    }
}

// A screen that changes all the time, served by timers that each fire up to 3 ms late: one picture per
// interval, never two within one slot, and sixty of them in sixty intervals.
TEST(CapturePacer, SteadyChangeWithLateTimersKeepsTheRate) {
    const std::uint64_t interval = 1'000'000'000ull / 60;
    CapturePacer pacer(interval);
    std::uint64_t now = 0;
    std::vector<std::uint64_t> slots;
    for (int i = 0; now < 1'000'000'000ull; ++i) {
        const std::uint64_t due = pacer.dueAt(now);
        now = due + static_cast<std::uint64_t>(i % 4) * ms;  // the timer's lateness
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
