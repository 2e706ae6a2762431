#pragma once

#include <chrono>
#include <memory>

namespace lumi::platform {

// The waits of display creation and mode changes: they block their caller but keep the caller's event
// loop turning in short slices, so other main-thread work runs meanwhile (and may re-enter the caller).
// Thread: the thread that waits (the host's main thread).
class RunLoop {
  public:
    virtual ~RunLoop() = default;
    // Seconds on a clock that advances with real time (deadlines of the waits).
    virtual double now() = 0;
    // Runs pending work of the loop for about `slice`, then returns.
    virtual void runFor(std::chrono::nanoseconds slice) = 0;

    // The process-wide loop: the one installed (the app installs its event loop), else a loop that only
    // sleeps on the monotonic clock, for tools without an event loop.
    static std::shared_ptr<RunLoop> shared();
    static void install(std::shared_ptr<RunLoop> loop);
};

// Sleeps through each slice; runs nothing else.
class SleepingRunLoop final : public RunLoop {
  public:
    double now() override;
    void runFor(std::chrono::nanoseconds slice) override;
};

}  // namespace lumi::platform
