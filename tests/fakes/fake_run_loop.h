#pragma once

#include <chrono>
#include <functional>

#include "platform/display/run_loop.h"
#include "platform/queue/test_loop.h"

namespace lumi::test {

// A run loop on a manual clock: each slice advances the clock (and, with a TestLoop, runs the tasks and
// timers that fall due, as the real nested loop would). `onSlice` runs after each slice.
class FakeRunLoop final : public platform::RunLoop {
  public:
    explicit FakeRunLoop(platform::TestLoop* loop = nullptr) : loop_(loop) {}

    double now() override { return clock().nowSeconds(); }
    void runFor(std::chrono::nanoseconds slice) override {
        ++slices;
        if (loop_)
            loop_->advance(slice);
        else
            own_.set(own_.nowNanos() + static_cast<std::uint64_t>(slice.count()));
        if (onSlice) onSlice(slices);
    }

    platform::ManualClock& clock() { return loop_ ? loop_->clock() : own_; }

    int slices = 0;
    std::function<void(int slice)> onSlice;

  private:
    platform::TestLoop* loop_;
    platform::ManualClock own_;
};

}  // namespace lumi::test
