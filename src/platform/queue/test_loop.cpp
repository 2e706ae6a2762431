/*
 * Stores work under the loop's mutex and runs it on whichever thread drives the loop. runUntilIdle
 * takes out one task at a time, and advance moves the clock from deadline to deadline, calling
 * runUntilIdle at each stop. Cancel handles share a link with the loop, which the destructor
 * clears.
 */
#include "platform/queue/test_loop.h"

namespace lumi::platform {

TestLoop::TestLoop(std::string label) : link_(std::make_shared<Link>()), label_(std::move(label)) {
    link_->loop = this;
}

TestLoop::~TestLoop() {
    // Waits for a cancel already under way on another thread; later ones find null and return.
    std::lock_guard lock(link_->mutex);
    link_->loop = nullptr;
}

void TestLoop::async(Task task) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
}

CancelHandle TestLoop::asyncAfter(std::chrono::nanoseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    const auto ns = delay.count() < 0 ? 0 : static_cast<std::uint64_t>(delay.count());
    // The sequence number makes the key unique, so cancelling a task that already ran erases
    // nothing.
    Key key{clock_.nowNanos() + ns, seq_++};
    timers_.emplace(key, std::move(task));
    return CancelHandle(std::make_shared<std::function<void()>>([link = link_, key] {
        std::lock_guard held(link->mutex);
        if (!link->loop) return;
        std::lock_guard lock(link->loop->mutex_);
        link->loop->timers_.erase(key);
    }));
}

bool TestLoop::isCurrent() const {
    return driver_.load() == std::this_thread::get_id();
}

std::size_t TestLoop::runUntilIdle() {
    driver_.store(std::this_thread::get_id());
    std::size_t count = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) {
                // Timers already due (delay 0) count as ready.
                auto it = timers_.begin();
                if (it == timers_.end() || it->first.deadline > clock_.nowNanos()) break;
                task = std::move(it->second);
                timers_.erase(it);
            } else {
                task = std::move(ready_.front());
                ready_.pop_front();
            }
        }
        // Runs with the mutex released, because the task may itself submit or cancel work, which
        // locks it.
        task();
        ++count;
    }
    return count;
}

void TestLoop::advance(std::chrono::nanoseconds delta) {
    const std::uint64_t target = clock_.nowNanos() + static_cast<std::uint64_t>(delta.count());
    runUntilIdle();
    // The earliest deadline is looked up afresh each round, so timers set on the way count too:
    // advancing by 10 ns, a task due at +4 that re-arms itself for 4 more runs at +4 and +8, and
    // +12 stays pending.
    for (;;) {
        std::uint64_t next;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.begin();
            if (it == timers_.end() || it->first.deadline > target) break;
            next = it->first.deadline;
        }
        if (next > clock_.nowNanos()) clock_.set(next);
        runUntilIdle();
    }
    clock_.set(target);
    runUntilIdle();
}

std::size_t TestLoop::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace lumi::platform
