#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/queue/clock.h"
#include "platform/queue/queue.h"

namespace lumi::platform {

// A manual clock that only moves when a test advances it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::uint64_t startNanos = 1'000'000'000) : now_(startNanos) {}
    std::uint64_t nowNanos() const override { return now_.load(); }
    void set(std::uint64_t nanos) { now_.store(nanos); }

  private:
    std::atomic<std::uint64_t> now_;
};

// A queue for tests: tasks run only inside runUntilIdle()/advance() on the calling thread, and delayed
// tasks fire when advance() moves the manual clock past their deadline, in deadline order (ties in
// submission order). Tasks may be submitted from any thread.
//
// The thread that drives the loop (the one that made it, then the last one to run its tasks) is the
// loop's own, in a task or not, as the main thread is the main queue's in the program: a test body calls
// a main-queue class directly, as the program's event handlers do, and its thread checks pass.
class TestLoop final : public Queue {
  public:
    explicit TestLoop(std::string label = "lumitravex.test");
    ~TestLoop() override;
    void async(Task task) override;
    CancelHandle asyncAfter(std::chrono::nanoseconds delay, Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

    ManualClock& clock() { return clock_; }
    // Runs ready tasks (including those they submit) until none is left; returns how many ran.
    std::size_t runUntilIdle();
    // Moves the clock forward by `delta`, firing every timer that falls due on the way at its own time.
    void advance(std::chrono::nanoseconds delta);
    std::size_t pendingTimers() const;

  private:
    // What a cancel handle reaches the loop through: a handle may be cancelled from another thread after
    // the test's loop is gone (a connection ending late), and then does nothing.
    struct Link {
        std::mutex mutex;
        TestLoop* loop = nullptr;
    };
    std::shared_ptr<Link> link_;
    std::string label_;
    ManualClock clock_;
    mutable std::mutex mutex_;
    std::deque<Task> ready_;
    struct Key {
        std::uint64_t deadline;
        std::uint64_t seq;
        bool operator<(const Key& o) const {
            return deadline != o.deadline ? deadline < o.deadline : seq < o.seq;
        }
    };
    std::map<Key, Task> timers_;
    std::uint64_t seq_ = 0;
    std::atomic<std::thread::id> driver_{std::this_thread::get_id()};
};

}  // namespace lumi::platform
