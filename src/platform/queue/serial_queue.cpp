#include "platform/queue/serial_queue.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include <openssl/crypto.h>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "platform/queue/spin_budget.h"

namespace lumi::platform {

namespace {
thread_local const SerialQueue* tCurrentQueue = nullptr;

// Threads of queues whose last owner let go from one of their own tasks finish on their own: they still
// run that task's end and tear their context down. Lingering queues keep running a little after their
// owners let go. The process waits for both at exit (a bounded wait), so that none of them meets static
// objects already destroyed. A finishing thread is joined once it says it is done: after its function
// returns, it still runs the destructors of its thread-local objects (OpenSSL's among them), which must
// not meet the libraries' exit handlers.
struct FinishingQueues {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    std::vector<std::thread> threads;       // handed over by their queues, not joined yet
    std::set<std::thread::id> doneThreads;  // of those, the ones whose function has returned

    void add() {
        std::lock_guard lock(mutex);
        ++running;
    }
    void remove() {
        std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
    }
    // A queue's own thread, which ends by itself: counted until it says it is done. Joins those already
    // done, so that their number stays small.
    void adopt(std::thread thread) {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            ++running;
            done = takeDone();
            threads.push_back(std::move(thread));
        }
        for (auto& t : done) t.join();
    }
    // Said by an adopted thread as the last thing its function does.
    void threadDone() {
        std::lock_guard lock(mutex);
        doneThreads.insert(std::this_thread::get_id());
        --running;
        ended.notify_all();
    }
    // Caller holds the lock.
    std::vector<std::thread> takeDone() {
        std::vector<std::thread> done;
        for (auto it = threads.begin(); it != threads.end();) {
            if (doneThreads.erase(it->get_id())) {
                done.push_back(std::move(*it));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        return done;
    }
};

// Runs the context until it is stopped. While tasks follow each other closely (a stream of messages) the
// thread polls for a moment after each before it sleeps: the next one is often there within microseconds,
// and waking a sleeping thread costs about as much again. Tasks far apart, or a few in a row (an idle
// program's timers), never spin. How long it polls follows the process's cores (SpinBudget): not at all
// where polling would take the core the next task needs.
void runSpinningWhileBusy(asio::io_context& context) {
    static const auto kSpin = SpinBudget::current();
    if (kSpin.count() == 0) {
        context.run();
        return;
    }
    using Clock = std::chrono::steady_clock;
    constexpr auto kClose = std::chrono::microseconds(500);  // tasks this close are a stream ...
    constexpr int kStreak = 4;                               // ... once this many came in a row
    int streak = 0;
    for (;;) {
        if (streak >= kStreak) {
            const auto until = Clock::now() + kSpin;
            bool found = false;
            while (!found && Clock::now() < until) {
                found = context.poll() > 0;
                if (context.stopped()) return;
            }
            if (found) continue;
        }
        const auto before = Clock::now();
        if (context.run_one() == 0) return;
        streak = Clock::now() - before < kClose ? streak + 1 : 0;
    }
}

FinishingQueues& finishingQueues() {
    static auto* queues = new FinishingQueues;  // never destroyed: used until the very end
    return *queues;
}

void waitForFinishingQueuesAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Made before the hook is registered, so destroyed after it ran: what a finishing thread compares
        // its error codes with.
        (void)asio::error::get_misc_category();
        (void)asio::error::get_netdb_category();
        (void)asio::error::get_addrinfo_category();
        (void)finishingQueues();
        // OpenSSL registers its own exit cleanup when it first initialises; initialised here, before our
        // hook, its cleanup runs after it: a finishing thread's OpenSSL state is gone before the library's.
        OPENSSL_init_crypto(0, nullptr);
        std::atexit(SerialQueue::waitForFinishing);
    });
}
}  // namespace

std::shared_ptr<SerialQueue> SerialQueue::make(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    waitForFinishingQueuesAtExit();
    std::promise<void> started;
    auto ready = started.get_future();
    // Linux limits thread names to 15 characters; keep the distinctive end of the label.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    thread_ = std::thread([this, state = state_, name, &started]() mutable {
        pthread_setname_np(pthread_self(), name.c_str());
        tCurrentQueue = this;
        {
            auto guard = asio::make_work_guard(state->context);
            started.set_value();
            runSpinningWhileBusy(state->context);
        }
        tCurrentQueue = nullptr;
        const bool detached = state->detached;
        state->context
            .shutdown();  // what the unrun handlers hold, even if a socket's owner keeps the context
        state.reset();
        if (detached) finishingQueues().threadDone();
    });
    ready.wait();
    threadId_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
    state_->context.stop();
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == threadId_) {
            // The last owner let go from one of our own tasks: the thread ends when that task returns.
            state_->detached = true;
            finishingQueues().adopt(std::move(thread_));
        } else
            thread_.join();
    }
}

void SerialQueue::waitForFinishing() {
    auto& queues = finishingQueues();
    std::vector<std::thread> done;
    {
        std::unique_lock lock(queues.mutex);
        queues.ended.wait_for(lock, std::chrono::seconds(2), [&] { return queues.running == 0; });
        done = queues.takeDone();
    }
    // Their functions have returned: what is left of them is quick (a thread still busy past the wait is
    // left alone).
    for (auto& t : done) t.join();
}

CancelHandle SerialQueue::linger(std::chrono::nanoseconds delay, std::shared_ptr<void> held) {
    // Released in this order when the delay is over (or the task is dropped): what was held, the queue
    // (which may end its thread from here, counted as detached), then the count.
    struct Lingering {
        std::shared_ptr<SerialQueue> queue;
        std::shared_ptr<void> held;
        ~Lingering() {
            held.reset();
            queue.reset();
            finishingQueues().remove();
        }
    };
    finishingQueues().add();
    auto lingering = std::make_shared<Lingering>();
    lingering->queue = shared_from_this();
    lingering->held = std::move(held);
    // A cancel drops the task, and what it holds, as soon as the queue gets to it.
    return asyncAfter(delay, [lingering] {});
}

void SerialQueue::async(Task task) {
    // The task may hold the queue's last reference: once posted it can run, release the queue and end the
    // thread before post() has finished waking it. The context stays alive until post() returns.
    const auto state = state_;
    asio::post(state->context, std::move(task));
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
