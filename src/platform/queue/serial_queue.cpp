#include "platform/queue/serial_queue.h"

#include <pthread.h>

#include <future>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace lumi::platform {

namespace {
thread_local const SerialQueue* tCurrentQueue = nullptr;
}

std::shared_ptr<SerialQueue> SerialQueue::make(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    std::promise<void> started;
    auto ready = started.get_future();
    // Linux limits thread names to 15 characters; keep the distinctive end of the label.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    thread_ = std::thread([this, state = state_, name, &started] {
        pthread_setname_np(pthread_self(), name.c_str());
        tCurrentQueue = this;
        auto guard = asio::make_work_guard(state->context);
        started.set_value();
        state->context.run();
        tCurrentQueue = nullptr;
    });
    ready.wait();
    threadId_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
    state_->context.stop();
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == threadId_)
            thread_.detach();  // the last owner let go from one of our own tasks
        else
            thread_.join();
    }
}

void SerialQueue::async(Task task) {
    asio::post(state_->context, std::move(task));
}

CancelHandle SerialQueue::asyncAfter(std::chrono::nanoseconds delay, Task task) {
    auto timer = std::make_shared<asio::steady_timer>(state_->context, delay);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    timer->async_wait([timer, cancelled, task = std::move(task)](const std::error_code& ec) {
        if (!ec && !cancelled->load()) task();
    });
    std::weak_ptr<asio::steady_timer> weakTimer = timer;
    std::weak_ptr<State> weakState = state_;
    return CancelHandle(std::make_shared<std::function<void()>>([cancelled, weakTimer, weakState] {
        cancelled->store(true);
        auto state = weakState.lock();
        if (!state) return;
        // The timer is only touched on its own thread.
        asio::post(state->context, [weakTimer] {
            if (auto t = weakTimer.lock()) t->cancel();
        });
    }));
}

bool SerialQueue::isCurrent() const {
    return tCurrentQueue == this;
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

}  // namespace lumi::platform
