#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/queue/queue.h"

namespace lumi::platform {

// Waits for a number of parts (the byes of several sessions, say) and then calls `done` once, on `queue`:
// when the last part arrives, or when `limit` has passed since the start, whichever comes first, so that
// nobody waits for a peer that never answers. Parts may arrive on any thread; extra ones do nothing.
class Countdown : public std::enable_shared_from_this<Countdown> {
  public:
    static std::shared_ptr<Countdown> start(int parts, std::shared_ptr<Queue> queue,
                                            std::chrono::nanoseconds limit, std::function<void()> done) {
        auto countdown = std::shared_ptr<Countdown>(new Countdown(parts, std::move(queue), std::move(done)));
        if (parts <= 0) {
            countdown->finish();
        } else {
            auto timer = countdown->queue_->asyncAfter(limit, [countdown] { countdown->finish(); });
            std::lock_guard lock(countdown->timerMutex_);
            if (countdown->finished_)
                timer.cancel();
            else
                countdown->timer_ = timer;
        }
        return countdown;
    }

    // One part has arrived.
    void arrive() {
        if (left_.fetch_sub(1) == 1) finish();
    }
    // A completion to hand to one part; holds the countdown until called.
    std::function<void()> part() {
        return [self = shared_from_this()] { self->arrive(); };
    }

  private:
    Countdown(int parts, std::shared_ptr<Queue> queue, std::function<void()> done)
        : left_(parts), queue_(std::move(queue)), done_(std::move(done)) {}

    void finish() {
        if (finished_.exchange(true)) return;
        {
            std::lock_guard lock(timerMutex_);
            timer_.cancel();
        }
        if (!done_) return;
        queue_->async([done = std::move(done_)] { done(); });
    }

    std::atomic<int> left_;
    std::atomic<bool> finished_{false};
    std::shared_ptr<Queue> queue_;
    std::function<void()> done_;
    std::mutex timerMutex_;
    CancelHandle timer_;
};

}  // namespace lumi::platform
