#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/input/geometry.h"
#include "platform/input/pointer_motion.h"
#include "platform/queue/queue.h"

namespace lumi::core {
class Probe;
}

namespace lumi::host {

// The process-wide reader of the pointer position. While trackers are registered it reads the position
// every interval on its own queue and hands each reading, with the tracker's own acknowledgement number, to
// every tracker on that tracker's queue. Other readers ask with a maximum age and get the last reading when
// it is recent enough. Trackers are held weakly.
// With a motion watch, the interval holds only while the pointer moves and for `settleTime` after: once it
// rests, readings come every `stillInterval` (a warp moves it without motion; heartbeats and timed-out
// acknowledgements need a reading now and then) until motion wakes the sampler, which reads at once.
// Thread: add, remove and sample from any thread; the timer, the ticks and the motion watch on `queue`.
class PointerSampler : public std::enable_shared_from_this<PointerSampler> {
  public:
    struct Sample {
        core::Point location;
        double time = 0;
        bool operator==(const Sample&) const = default;
    };

    // What the sampler needs of a cursor tracker.
    class Tracker {
      public:
        virtual ~Tracker() = default;
        // Called on the sampler's queue; none when the tracker has no acknowledgement provider.
        virtual std::optional<std::int64_t> acknowledgement(core::Point location) = 0;
        virtual std::shared_ptr<platform::Queue> trackerQueue() = 0;
        // Called on trackerQueue(), in tick order.
        virtual void sample(std::optional<std::int64_t> ack, core::Point location) = 0;
    };

    using ReadFn = std::function<std::optional<core::Point>()>;
    using ClockFn = std::function<double()>;
    static constexpr std::chrono::milliseconds defaultInterval{8};
    static constexpr std::chrono::milliseconds stillInterval{100};
    // Longer than a move acknowledgement may wait for the pointer (0.15 s), so that its answer still goes
    // out at the fast rate.
    static constexpr double settleTime = 0.25;

    // The shared instance: reads the pointer of $DISPLAY on "lumitravex.pointer".
    static const std::shared_ptr<PointerSampler>& shared();

    // The probe counts fresh reads ("in.ptr.read"); the shared probe when null. Without a motion watch the
    // position is read every interval while trackers exist.
    static std::shared_ptr<PointerSampler> make(ReadFn read, ClockFn clock, std::chrono::nanoseconds interval,
                                                std::shared_ptr<platform::Queue> queue,
                                                core::Probe* probe = nullptr,
                                                std::unique_ptr<platform::PointerMotion> motion = nullptr);
    ~PointerSampler();

    void add(const std::shared_ptr<Tracker>& tracker);
    void remove(const Tracker* tracker);
    std::optional<core::Point> sample(double maxAge);

    // The newest reading (for tests and diagnostics).
    std::optional<Sample> latest() const;
    // Whether the sampling timer runs, and whether it waits for motion at the still rate; read on `queue`.
    bool sampling() const { return timerRunning_; }
    bool resting() const { return timerRunning_ && resting_; }

  private:
    PointerSampler(ReadFn read, ClockFn clock, std::chrono::nanoseconds interval,
                   std::shared_ptr<platform::Queue> queue, core::Probe* probe,
                   std::unique_ptr<platform::PointerMotion> motion);
    void updateTimer();
    void startTicks();
    void tick(std::uint64_t generation);
    void woken(std::uint64_t generation);
    void store(Sample sample);

    ReadFn read_;
    ClockFn clock_;
    std::chrono::nanoseconds interval_;
    std::shared_ptr<platform::Queue> queue_;
    core::Probe* probe_;
    std::unique_ptr<platform::PointerMotion> motion_;
    mutable std::mutex lock_;
    std::optional<Sample> latest_;
    std::map<const Tracker*, std::weak_ptr<Tracker>> trackers_;
    // On queue_ only.
    bool timerRunning_ = false;
    bool resting_ = false;
    double lastMotion_ = 0;
    std::uint64_t generation_ = 0;
    platform::CancelHandle nextTick_;
};

}  // namespace lumi::host
