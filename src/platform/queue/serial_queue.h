#pragma once

#include <memory>
#include <string>
#include <thread>

#include <asio/io_context.hpp>

#include "platform/queue/queue.h"

namespace lumi::platform {

// One named thread running an asio io_context. Sockets and timers bound to context() run here.
// Destruction stops the thread after the task that is running; tasks not yet run are dropped. The last
// reference may be dropped from one of the queue's own tasks: the thread then finishes on its own.
// While tasks come in a stream (several in a row, each within half a millisecond of the last) the thread
// polls for a moment after each before it sleeps, for as long as the process's cores allow (SpinBudget:
// not at all on one or two cores); an idle program's timers never make it spin.
class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
  public:
    static std::shared_ptr<SerialQueue> make(std::string label);
    ~SerialQueue() override;

    void async(Task task) override;
    CancelHandle asyncAfter(std::chrono::nanoseconds delay, Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

    asio::io_context& context() { return state_->context; }
    // The context, alive for as long as the caller holds it: sockets and timers made on it may belong to
    // objects that outlive the queue, and their destructors still reach the context's services.
    std::shared_ptr<asio::io_context> sharedContext() { return {state_, &state_->context}; }
    // Runs `task` on this queue and waits for it; runs it inline when already on this queue.
    void sync(const Task& task);
    // Keeps this queue, and `held` with it, alive for `delay` whatever its owners do (a goodbye or a
    // refusal still draining on a link). Process exit waits for lingering queues, at most 2 s. Cancelling
    // the handle lets go at once (what was held has finished early).
    CancelHandle linger(std::chrono::nanoseconds delay, std::shared_ptr<void> held);
    // Waits (at most 2 s) for the queues released from their own tasks and the lingering ones to finish,
    // and for the threads of the former to end. Runs at exit.
    static void waitForFinishing();

  private:
    explicit SerialQueue(std::string label);
    // Shared with the thread, so that the context outlives a queue released from its own task.
    struct State {
        // Shutting the services down when the thread ends drops the handlers not run (and what they hold)
        // even while a socket's owner still keeps the context.
        struct Context : asio::io_context {
            using asio::execution_context::shutdown;
        };
        Context context;
        bool detached = false;  // set and read on the queue's own thread
    };
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace lumi::platform
