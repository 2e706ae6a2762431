/*
 * Turns one stream of pointer readings into deliveries per tracker, driven by a tick that
 * schedules its own successor. Adding or removing a tracker changes the map under lock_ and then
 * queues updateTimer, which starts or stops the ticking. A tick picks its rate, reads the
 * position, stores it and passes it on. The generation number ties ticks and motion wake-ups to
 * the run that scheduled them. The stored reading is shared with sample, so a fresh read made by
 * either can serve later callers.
 */
#include "host/input/pointer_sampler.h"

#include <vector>

#include "core/probe/probe.h"
#include "platform/input/pointer_reader.h"
#include "platform/queue/clock.h"
#include "platform/queue/on_queue.h"
#include "platform/queue/serial_queue.h"

namespace lumi::host {

const std::shared_ptr<PointerSampler>& PointerSampler::shared() {
    static const std::shared_ptr<PointerSampler> instance = [] {
        // The reader's connection serves one thread at a time; sample() may read from any thread.
        struct Reader {
            std::mutex lock;
            std::unique_ptr<platform::XPointerReader> reader = platform::XPointerReader::open();
        };
        // Held by shared_ptr because a std::function must be copyable, and the mutex and
        // unique_ptr inside are not.
        auto reader = std::make_shared<Reader>();
        ReadFn read = [reader]() -> std::optional<core::Point> {
            std::lock_guard guard(reader->lock);
            if (!reader->reader) return std::nullopt;
            auto p = reader->reader->read();
            if (!p) return std::nullopt;
            return core::Point{p->x, p->y};
        };
        ClockFn clock = [] { return platform::SystemClock::shared().nowSeconds(); };
        auto queue = platform::SerialQueue::make("lumitravex.pointer");
        auto motion = platform::openXPointerMotion(queue);
        return make(std::move(read), std::move(clock), defaultInterval, std::move(queue), nullptr,
                    std::move(motion));
    }();
    return instance;
}

std::shared_ptr<PointerSampler> PointerSampler::make(ReadFn read, ClockFn clock,
                                                     std::chrono::nanoseconds interval,
                                                     std::shared_ptr<platform::Queue> queue,
                                                     core::Probe* probe,
                                                     std::unique_ptr<platform::PointerMotion> motion) {
    return std::shared_ptr<PointerSampler>(new PointerSampler(std::move(read), std::move(clock), interval,
                                                              std::move(queue), probe, std::move(motion)));
}

PointerSampler::PointerSampler(ReadFn read, ClockFn clock, std::chrono::nanoseconds interval,
                               std::shared_ptr<platform::Queue> queue, core::Probe* probe,
                               std::unique_ptr<platform::PointerMotion> motion)
    : read_(std::move(read)),
      clock_(std::move(clock)),
      interval_(interval),
      queue_(std::move(queue)),
      probe_(probe ? probe : &core::Probe::shared()),
      motion_(std::move(motion)) {}

PointerSampler::~PointerSampler() {
    nextTick_.cancel();
}

void PointerSampler::add(const std::shared_ptr<Tracker>& tracker) {
    {
        std::lock_guard guard(lock_);
        // Keyed by address, so adding the same tracker twice keeps one entry and one delivery per
        // tick.
        trackers_[tracker.get()] = tracker;
    }
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateTimer();
    });
}

void PointerSampler::remove(const Tracker* tracker) {
    {
        std::lock_guard guard(lock_);
        // An unknown tracker changes nothing, so the timer is not looked at again.
        if (trackers_.erase(tracker) == 0) return;
    }
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateTimer();
    });
}

void PointerSampler::updateTimer() {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    bool any = false;
    {
        std::lock_guard guard(lock_);
        any = !trackers_.empty();
    }
    if (!any) {
        if (timerRunning_) {
            nextTick_.cancel();
            nextTick_ = {};
            timerRunning_ = false;
            resting_ = false;
            if (motion_) motion_->cancel();
            // A tick already queued still carries the old number and drops out at its own check.
            ++generation_;
        }
        return;
    }
    if (timerRunning_) return;
    timerRunning_ = true;
    startTicks();
}

void PointerSampler::startTicks() {
    // A timer that fires now and then every interval: each tick schedules the next one. The generation tells
    // a tick of a stopped timer from one of the running timer. It starts at the fast rate.
    resting_ = false;
    // Starting counts as motion: a start at 10.0 s with no movement can rest from 10.25 s, not on
    // the first tick.
    lastMotion_ = clock_();
    const auto generation = ++generation_;
    queue_->async([weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->tick(generation);
    });
}

void PointerSampler::store(Sample sample) {
    std::lock_guard guard(lock_);
    // Readings from different threads can arrive out of order; an older one must not replace a
    // newer one.
    if (!latest_ || latest_->time <= sample.time) latest_ = sample;
}

void PointerSampler::tick(std::uint64_t generation) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (!timerRunning_ || generation != generation_) return;

    // Strong references keep the trackers alive for this tick, and their methods run without
    // lock_, so a tracker may call sample from there without deadlock.
    std::vector<std::shared_ptr<Tracker>> live;
    {
        std::lock_guard guard(lock_);
        for (auto it = trackers_.begin(); it != trackers_.end();) {
            if (auto t = it->second.lock()) {
                live.push_back(std::move(t));
                ++it;
            } else {
                it = trackers_.erase(it);
            }
        }
    }
    if (live.empty()) {
        updateTimer();
        return;
    }
    const double t = clock_();
    if (motion_) {
        if (motion_->take()) lastMotion_ = t;
        const bool rest = t - lastMotion_ >= settleTime;
        // The watch is armed only on entering rest and cancelled on leaving it, not on every slow
        // tick.
        if (rest && !resting_) {
            motion_->await([weak = weak_from_this(), generation] {
                auto self = weak.lock();
                if (!self) return;
                // The wake-up goes through queue_, since woken touches state that belongs to that
                // queue.
                self->queue_->async([weak, generation] {
                    if (auto s = weak.lock()) s->woken(generation);
                });
            });
        } else if (!rest && resting_) {
            motion_->cancel();
        }
        resting_ = rest;
    }
    // Scheduled before the read, because a failed read returns early and would otherwise end the
    // ticking for good.
    nextTick_ = queue_->asyncAfter(resting_ ? std::chrono::nanoseconds(stillInterval) : interval_,
                                   [weak = weak_from_this(), generation] {
                                       if (auto self = weak.lock()) self->tick(generation);
                                   });

    const auto location = read_();
    if (!location) return;
    store({*location, t});
    for (auto& tracker : live) {
        // Asked here with the same location that is delivered, so the number and the position
        // belong together even if the tracker's queue runs late.
        const auto ack = tracker->acknowledgement(*location);
        auto queue = tracker->trackerQueue();
        if (!queue) continue;
        queue->async([weak = std::weak_ptr<Tracker>(tracker), ack, location = *location] {
            if (auto t = weak.lock()) t->sample(ack, location);
        });
    }
}

void PointerSampler::woken(std::uint64_t generation) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    // A wake-up can arrive after the timer stopped or after a tick already left rest; it must not
    // start a second chain of ticks.
    if (!timerRunning_ || generation != generation_ || !resting_) return;
    // The resting timer gives way to a fast one that reads at once.
    nextTick_.cancel();
    nextTick_ = {};
    startTicks();
}

std::optional<core::Point> PointerSampler::sample(double maxAge) {
    {
        std::lock_guard guard(lock_);
        // With maxAge 0.05, a reading from 10.00 s is served at 10.04 s but read again at 10.06 s.
        // The lock is dropped before that read, so a slow one does not block other callers.
        if (latest_ && clock_() - latest_->time <= maxAge) return latest_->location;
    }
    probe_->count("in.ptr.read");
    // Taken before the read, so a reading may seem slightly older than it is, but not fresher.
    const double t = clock_();
    const auto location = read_();
    // A failed read gives no value rather than the outdated one, and latest_ stays as it was.
    if (!location) return std::nullopt;
    store({*location, t});
    return location;
}

std::optional<PointerSampler::Sample> PointerSampler::latest() const {
    std::lock_guard guard(lock_);
    return latest_;
}

}  // namespace lumi::host
