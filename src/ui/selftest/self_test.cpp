/*
 * Drives a timed self-test as a chain of delayed tasks. run() shows and animates the pattern,
 * closePattern() and startSweep() hand over to the pointer sweep, and endSweep() puts the pointer
 * back, rests, marks the end and schedules the completion. The display, pointer and pattern are
 * reached through the stage, and the probe gets a mark at each phase. Every delay goes through
 * after(), which drops tasks once the object is gone.
 */
#include "ui/selftest/self_test.h"

#include "core/probe/probe.h"
#include "platform/log/log.h"
#include "platform/queue/on_queue.h"

namespace lumi::ui {

namespace {

using platform::Log;
constexpr const char* kCategory = "selftest";

// Multiplies before dividing, so each deadline is rounded down by less than 1 ns and the error
// never adds up: tick 1 is 16,666,666 ns after the start, tick 60 exactly 1 s.
std::uint64_t tickDeadline(std::uint64_t start, std::int64_t tick) {
    return start + static_cast<std::uint64_t>(tick) * 1'000'000'000ull / SelfTest::ticksPerSecond;
}

}  // namespace

SelfTest::SelfTest(std::shared_ptr<platform::Queue> queue, const platform::Clock& clock, core::Probe& probe,
                   std::unique_ptr<SelfTestStage> stage)
    : queue_(std::move(queue)), clock_(clock), probe_(probe), stage_(std::move(stage)) {}

// Destruction in mid-run hides the pattern, and a completion still pending is dropped without
// being called.
SelfTest::~SelfTest() {
    *alive_ = false;
    for (auto* handle : {&animation_, &sweep_, &step_, &completion_}) handle->cancel();
    if (patternShown_) stage_->hidePattern();
}

// t = 0.25 gives the centre, (0.5, 0.5). At t = 0.5 the path jumps from the foot of the column,
// (0.5, 0.9), to the left end of the row, (0.1, 0.5).
StagePoint SelfTest::sweepFraction(double t) {
    if (t < 0.5) return {0.5, 0.1 + 1.6 * t};
    return {0.1 + 1.6 * (t - 0.5), 0.5};
}

platform::CancelHandle SelfTest::after(std::chrono::nanoseconds delay, std::function<void()> task) {
    return queue_->asyncAfter(delay, [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (auto a = alive.lock(); a && *a) task();
    });
}

platform::CancelHandle SelfTest::scheduleTick(std::uint64_t start, std::int64_t tick,
                                              std::function<void()> task) {
    const std::uint64_t deadline = tickDeadline(start, tick);
    const std::uint64_t now = clock_.nowNanos();
    // A late tick gets a delay of zero, not a wrapped unsigned difference, so after a stall the
    // missed ticks run one after another until they catch up.
    return after(std::chrono::nanoseconds(deadline > now ? deadline - now : 0), std::move(task));
}

void SelfTest::run(std::uint32_t displayID, std::function<void()> completion) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (running_) {
        Log::session().info("self-test: already running, request ignored");
        return;
    }
    const auto bounds = stage_->displayBounds(displayID);
    if (!bounds) {
        Log::session().warn("self-test: no screen shows display {}", displayID);
        probe_.event(kCategory, "error", std::nullopt, core::Probe::Texts{{"reason", missingScreenReason}});
        if (completion) completion();
        return;
    }
    // A newer run supersedes the completion an earlier one still has pending; its own covers both.
    completion_.cancel();
    const std::uint64_t generation = ++generation_;
    running_ = true;
    // Read before the sweep moves the pointer. If it cannot be read, endSweep() leaves the pointer
    // where the sweep ended.
    savedPointer_ = stage_->pointer();
    probe_.event(kCategory, "begin", core::Probe::Values{{"displayID", static_cast<double>(displayID)}});
    probe_.event(kCategory, "phase", std::nullopt, core::Probe::Texts{{"name", "mire"}});
    Log::session().info("self-test: started on display {} ({}x{} at {},{})", displayID, bounds->width,
                        bounds->height, bounds->x, bounds->y);

    // The centred 80 % by 80 % of the display.
    const StageRect window{bounds->x + bounds->width * 0.1, bounds->y + bounds->height * 0.1,
                           bounds->width * 0.8, bounds->height * 0.8};
    stage_->showPattern(*bounds, window);
    patternShown_ = true;
    const std::uint64_t start = clock_.nowNanos();
    animation_ = scheduleTick(start, 1, [this, start] { animate(start, 1); });

    // Kept in a member until endSweep() moves it into the final task.
    pendingCompletion_ = std::move(completion);
    step_ = after(patternTime, [this, generation, bounds = *bounds] {
        if (generation != generation_) return;
        closePattern();
        probe_.event(kCategory, "phase", std::nullopt, core::Probe::Texts{{"name", "pointeur"}});
        startSweep(bounds);
    });
}

void SelfTest::animate(std::uint64_t start, std::int64_t tick) {
    if (!patternShown_) return;
    stage_->nextPatternFrame();
    animation_ = scheduleTick(start, tick + 1, [this, start, tick] { animate(start, tick + 1); });
}

void SelfTest::closePattern() {
    animation_.cancel();
    animation_ = {};
    if (patternShown_) stage_->hidePattern();
    patternShown_ = false;
}

void SelfTest::startSweep(StageRect bounds) {
    const std::uint64_t start = clock_.nowNanos();
    sweepTick(bounds, start, 0);
}

// The position comes from the clock, not the tick count, so a late tick skips ahead instead of
// slowing the sweep. After 1 s, t is 0.25. Tick 240 is due at 4 s, where t reaches 1 and the sweep
// ends without another warp.
void SelfTest::sweepTick(StageRect bounds, std::uint64_t start, std::int64_t tick) {
    const double t = static_cast<double>(clock_.nowNanos() - start) / static_cast<double>(sweepTime.count());
    if (t >= 1) {
        sweep_ = {};
        endSweep();
        return;
    }
    const StagePoint f = sweepFraction(t);
    stage_->warp({bounds.x + bounds.width * f.x, bounds.y + bounds.height * f.y});
    probe_.event(kCategory, "pointer", core::Probe::Values{{"nx", f.x}, {"ny", f.y}}, std::nullopt,
                 pointerEventInterval, "selftest.pointer");
    sweep_ =
        scheduleTick(start, tick + 1, [this, bounds, start, tick] { sweepTick(bounds, start, tick + 1); });
}

void SelfTest::endSweep() {
    probe_.event(kCategory, "phase", std::nullopt, core::Probe::Texts{{"name", "repos"}});
    if (savedPointer_) stage_->warp(*savedPointer_);
    const std::uint64_t generation = generation_;
    step_ = after(restTime, [this, generation] {
        if (generation != generation_) return;
        probe_.event(kCategory, "end");
        // Cleared before the completion is due, so a new run may start in that delay and supersede
        // it.
        running_ = false;
        Log::session().info("self-test: finished; the report follows in {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(completionDelay).count());
        completion_ = after(completionDelay, [this, generation, completion = std::move(pendingCompletion_)] {
            if (generation != generation_) return;
            if (completion) completion();
        });
    });
}

}  // namespace lumi::ui
