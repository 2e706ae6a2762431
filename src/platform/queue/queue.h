#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumi::platform {

using Task = std::function<void()>;

// A delay given in seconds, as the timers take it.
inline std::chrono::nanoseconds delayOf(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// Cancels a delayed task; cancelling after it ran, or twice, does nothing.
class CancelHandle {
  public:
    CancelHandle() = default;
    explicit CancelHandle(std::shared_ptr<std::function<void()>> cancel) : cancel_(std::move(cancel)) {}
    void cancel() const {
        if (cancel_ && *cancel_) (*cancel_)();
    }
    bool valid() const { return cancel_ != nullptr; }

  private:
    std::shared_ptr<std::function<void()>> cancel_;
};

// A serial executor: tasks run one at a time, in the order they were submitted.
class Queue {
  public:
    virtual ~Queue() = default;
    virtual void async(Task task) = 0;
    virtual CancelHandle asyncAfter(std::chrono::nanoseconds delay, Task task) = 0;
    // True when called from a task running on this queue.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};

}  // namespace lumi::platform
