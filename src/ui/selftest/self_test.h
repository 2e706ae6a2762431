#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/queue/clock.h"
#include "platform/queue/queue.h"

namespace lumi::core {
class Probe;
}

namespace lumi::ui {

// A rectangle and a point in global display coordinates (the X root window: origin top left, y down).
struct StageRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const StageRect&) const = default;
};
struct StagePoint {
    double x = 0, y = 0;
    bool operator==(const StagePoint&) const = default;
};

// What a self-test touches: the displays, the pointer and the pattern window. The program gives the
// X server's and a window of its own; tests give a recorder.
class SelfTestStage {
  public:
    virtual ~SelfTestStage() = default;
    // The display's rectangle; none when no screen shows that display.
    virtual std::optional<StageRect> displayBounds(std::uint32_t displayID) = 0;
    // Where the pointer is; none when it cannot be read.
    virtual std::optional<StagePoint> pointer() = 0;
    // Moves the pointer without a device event.
    virtual void warp(StagePoint point) = 0;
    // The pattern window over `frame` (within `display`), at frame 0; then one frame more per call; then
    // gone.
    virtual void showPattern(StageRect display, StageRect frame) = 0;
    virtual void nextPatternFrame() = 0;
    virtual void hidePattern() = 0;
};

// The 15-second self-test of a streamed display: a moving pattern for 6 s, a pointer sweep for 4 s, 3 s
// of rest with the pointer back, and 2 s later the completion (which writes the report). The probe's
// "selftest" events mark each phase so the report can cut its figures by phase. One run at a time.
// Thread: the main queue (`queue`); its delayed steps and 60 Hz ticks run there, timed on `clock`.
class SelfTest {
  public:
    static constexpr std::chrono::nanoseconds patternTime = std::chrono::seconds(6);
    static constexpr std::chrono::nanoseconds sweepTime = std::chrono::seconds(4);
    static constexpr std::chrono::nanoseconds restTime = std::chrono::seconds(3);
    static constexpr std::chrono::nanoseconds completionDelay = std::chrono::seconds(2);
    static constexpr int ticksPerSecond = 60;
    static constexpr double pointerEventInterval = 0.1;
    static constexpr const char* missingScreenReason = "\u00e9cran \u00e9tendu introuvable";

    SelfTest(std::shared_ptr<platform::Queue> queue, const platform::Clock& clock, core::Probe& probe,
             std::unique_ptr<SelfTestStage> stage);
    ~SelfTest();
    SelfTest(const SelfTest&) = delete;
    SelfTest& operator=(const SelfTest&) = delete;

    // Starts a run on the display; while one runs, does nothing (the completion is never called). With no
    // screen for the display: the "error" event and the completion at once.
    void run(std::uint32_t displayID, std::function<void()> completion);
    // From the start of a run to its "end" event (13 s).
    bool isRunning() const { return running_; }

    // Where the sweep puts the pointer at `t` (0…1 of its time), as fractions of the display: down the
    // middle column from 10 % to 90 %, then across the middle row from 10 % to 90 %.
    static StagePoint sweepFraction(double t);

  private:
    void startSweep(StageRect bounds);
    void sweepTick(StageRect bounds, std::uint64_t start, std::int64_t tick);
    void endSweep();
    void animate(std::uint64_t start, std::int64_t tick);
    void closePattern();
    // A repeating tick on absolute deadlines (start + k/60 s), so the ticks do not drift.
    platform::CancelHandle scheduleTick(std::uint64_t start, std::int64_t tick, std::function<void()> task);
    platform::CancelHandle after(std::chrono::nanoseconds delay, std::function<void()> task);

    std::shared_ptr<platform::Queue> queue_;
    const platform::Clock& clock_;
    core::Probe& probe_;
    std::unique_ptr<SelfTestStage> stage_;
    // Cleared when the object goes, so tasks already queued do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool running_ = false;
    bool patternShown_ = false;
    // Each run's number: a step of an earlier run that is still queued finds a newer number and stops,
    // so an earlier run's completion never fires during a later run.
    std::uint64_t generation_ = 0;
    std::optional<StagePoint> savedPointer_;
    std::function<void()> pendingCompletion_;
    platform::CancelHandle animation_;
    platform::CancelHandle sweep_;
    platform::CancelHandle step_;
    platform::CancelHandle completion_;
};

}  // namespace lumi::ui
