#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/queue/queue.h"

namespace lumi::ui {

// The Qt event loop as the process's main queue: every task runs on the GUI thread, in the order it was
// submitted; delayed tasks run by deadline (ties in submission order), never before it, their delay
// counted from the call, on one precise timer. Install it with platform::MainQueue::install once the
// application object exists, so the controllers and the windows share one thread. Tasks submitted when
// no application object exists are dropped (and logged).
// Thread: any; the tasks run on the GUI thread.
class QtMainQueue final : public platform::Queue {
  public:
    static std::shared_ptr<QtMainQueue> make();
    ~QtMainQueue() override;

    void async(platform::Task task) override;
    platform::CancelHandle asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

    // For the end of the process once Qt's loop no longer runs (the X server went away and Qt is leaving
    // through exit()): from now on tasks and timers wait here instead, and drainUntil runs them on the
    // calling thread, which must be the GUI thread, until `done` holds or `limit` has passed. Returns
    // whether `done` held.
    void divert();
    [[nodiscard]] bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

    struct Timers;

  private:
    QtMainQueue();
    std::string label_ = "lumitravex.main";
    std::shared_ptr<Timers> timers_;
    std::mutex divertMutex_;
    bool diverted_ = false;
    std::deque<platform::Task> divertedTasks_;
};

}  // namespace lumi::ui
