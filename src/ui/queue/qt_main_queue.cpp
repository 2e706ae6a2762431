/*
 * Runs tasks on the Qt application's thread, at once or after a delay. Immediate tasks become
 * queued events, or go to a list once divert() has been called; drainUntil() then runs that list
 * by hand. Delayed tasks wait in a map guarded by a mutex, and adding one posts a rearm, so that
 * the single timer is touched only on the GUI thread.
 */
#include "ui/queue/qt_main_queue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/log/log.h"

namespace lumi::ui {

namespace {

using Clock = std::chrono::steady_clock;

void post(platform::Task task) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        platform::Log::session().warn("main queue: no application object, a task is dropped");
        return;
    }
    // Posted events of one priority reach the receiver in the order they were posted.
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

}  // namespace

// The pending delayed tasks by deadline, and the one timer (GUI thread) armed for the earliest.
struct QtMainQueue::Timers : std::enable_shared_from_this<Timers> {
    // The sequence number keeps tasks with equal deadlines in the order they were added; without
    // it the map would treat the second as a duplicate and drop it.
    struct Key {
        Clock::time_point deadline;
        std::uint64_t seq;
        bool operator<(const Key& o) const {
            return deadline != o.deadline ? deadline < o.deadline : seq < o.seq;
        }
    };
    struct Entry {
        platform::Task task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    std::mutex mutex;
    std::map<Key, Entry> pending;
    std::uint64_t seq = 0;
    QPointer<QTimer> timer;  // GUI thread only

    // GUI thread: runs what is due, in deadline order, then waits for the next deadline.
    void fire() {
        fireDue();
        rearm();
    }

    void fireDue() {
        for (;;) {
            Entry entry;
            {
                // Held only while an entry is taken out. The task runs unlocked, so it may itself
                // call asyncAfter() without a deadlock.
                std::lock_guard lock(mutex);
                if (pending.empty() || pending.begin()->first.deadline > Clock::now()) break;
                entry = std::move(pending.begin()->second);
                pending.erase(pending.begin());
            }
            // A cancelled task stays in the map until its deadline and is discarded here.
            if (!entry.cancelled->load()) entry.task();
        }
    }

    // GUI thread.
    void rearm() {
        std::optional<Clock::time_point> next;
        {
            std::lock_guard lock(mutex);
            if (!pending.empty()) next = pending.begin()->first.deadline;
        }
        if (!timer) {
            auto* app = QCoreApplication::instance();
            if (!app) return;
            timer = new QTimer(app);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            // The timer belongs to the application and may outlive this object, hence the weak
            // pointer.
            QObject::connect(timer.data(), &QTimer::timeout, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->fire();
            });
        }
        if (!next) {
            timer->stop();
            return;
        }
        // Rounded up: a task never runs before its deadline (fire() checks again).
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        // An overdue deadline gives a negative value, raised to 0. One beyond INT_MAX milliseconds
        // wakes early, finds nothing due and is armed again.
        timer->start(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, INT_MAX)));
    }
};

std::shared_ptr<QtMainQueue> QtMainQueue::make() {
    return std::shared_ptr<QtMainQueue>(new QtMainQueue());
}

QtMainQueue::QtMainQueue() : timers_(std::make_shared<Timers>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::async(platform::Task task) {
    {
        // Checking the flag and appending under one lock means no task is posted by a call that
        // sees the diversion.
        std::lock_guard lock(divertMutex_);
        if (diverted_) {
            divertedTasks_.push_back(std::move(task));
            return;
        }
    }
    post(std::move(task));
}

platform::CancelHandle QtMainQueue::asyncAfter(std::chrono::nanoseconds delay, platform::Task task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(timers_->mutex);
        timers_->pending.emplace(Timers::Key{Clock::now() + delay, timers_->seq++},
                                 Timers::Entry{std::move(task), cancelled});
    }
    // While diverted, this rearm waits in the list like any other task.
    async([weak = std::weak_ptr<Timers>(timers_)] {
        if (auto timers = weak.lock()) timers->rearm();
    });
    return platform::CancelHandle(
        std::make_shared<std::function<void()>>([cancelled] { cancelled->store(true); }));
}

void QtMainQueue::divert() {
    std::lock_guard lock(divertMutex_);
    diverted_ = true;
}

// The condition is tested before the limit, so a zero limit can still succeed. A running task is
// not interrupted and can overrun the limit.
bool QtMainQueue::drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        platform::Task task;
        {
            std::lock_guard lock(divertMutex_);
            if (!divertedTasks_.empty()) {
                task = std::move(divertedTasks_.front());
                divertedTasks_.pop_front();
            }
        }
        if (task) {
            task();
            continue;
        }
        // This loop processes no Qt events, so due tasks are run directly instead of waiting for
        // the timer.
        timers_->fireDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool QtMainQueue::isCurrent() const {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace lumi::ui
