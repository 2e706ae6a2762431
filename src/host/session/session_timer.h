/*
 * Repeats a handler by queueing one shot at a time: each shot runs the handler, then schedules the
 * next. The queued closure holds only a weak reference, so dropping the last shared_ptr also ends
 * the chain. One mutex guards the cancelled flag and the pending handle.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/queue/queue.h"

namespace lumi::host {

// A repeating timer on a queue: the first fire after `first`, then every `period`, until cancelled.
// Thread: cancel from any thread; the handler runs on the queue and never after cancel() returned on it.
class SessionTimer : public std::enable_shared_from_this<SessionTimer> {
  public:
    static std::shared_ptr<SessionTimer> start(std::shared_ptr<platform::Queue> queue,
                                               std::chrono::nanoseconds first,
                                               std::chrono::nanoseconds period,
                                               std::function<void()> handler) {
        auto timer =
            std::shared_ptr<SessionTimer>(new SessionTimer(std::move(queue), period, std::move(handler)));
        // Done after construction because weak_from_this() is empty until a shared_ptr owns the
        // object.
        timer->schedule(first);
        return timer;
    }

    void cancel() {
        std::lock_guard lock(lock_);
        cancelled_ = true;
        pending_.cancel();
    }

  private:
    SessionTimer(std::shared_ptr<platform::Queue> queue, std::chrono::nanoseconds period,
                 std::function<void()> handler)
        : queue_(std::move(queue)), period_(period), handler_(std::move(handler)) {}

    void schedule(std::chrono::nanoseconds delay) {
        // Held across asyncAfter, so a concurrent cancel() either is seen here or finds the new
        // handle stored.
        std::lock_guard lock(lock_);
        if (cancelled_) return;
        auto fire = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->fire();
        };
        // This path stores no handle; a cancel is caught by the check in fire().
        if (delay.count() <= 0)
            queue_->async(fire);
        else
            pending_ = queue_->asyncAfter(delay, fire);
    }

    void fire() {
        {
            std::lock_guard lock(lock_);
            if (cancelled_) return;
        }
        // Called without the lock, so the handler may itself call cancel(); schedule() then sees
        // the flag and stops. The period counts from the handler's return: with a 100 ms period
        // and a 30 ms handler, fires start about 130 ms apart.
        handler_();
        schedule(period_);
    }

    std::shared_ptr<platform::Queue> queue_;
    const std::chrono::nanoseconds period_;
    std::function<void()> handler_;
    std::mutex lock_;
    bool cancelled_ = false;
    platform::CancelHandle pending_;
};

}  // namespace lumi::host
