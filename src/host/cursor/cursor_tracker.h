#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "core/input/geometry.h"
#include "core/wire/control_messages.h"
#include "host/cursor/cursor_shape_cache.h"
#include "host/input/pointer_sampler.h"
#include "platform/queue/queue.h"

namespace lumi::core {
class Probe;
}

namespace lumi::host {

// Turns the shared pointer samples into cursor messages for one streamed display: a shape change always,
// a change of position, visibility or move acknowledgement, and, while the pointer is off the display, a
// heartbeat; everything else is suppressed.
// Thread: start, stop and the setters from the owner's thread; samples, decisions and onUpdate on `queue`.
class CursorTracker : public PointerSampler::Tracker, public std::enable_shared_from_this<CursorTracker> {
  public:
    struct Dependencies {
        std::function<core::Rect(std::uint32_t)> boundsProvider;  // the display's rectangle
        std::function<double()> clock;                            // seconds, for the heartbeat
        std::shared_ptr<CursorShapeCache> shapeCache;
        std::shared_ptr<PointerSampler> sampler;
        std::shared_ptr<platform::Queue> queue;  // "lumitravex.cursor", one per tracker
        core::Probe* probe = nullptr;            // the shared probe when null
    };
    // The shared cache and sampler, system uptime and a new "lumitravex.cursor" queue; `bounds` comes from
    // the display layout.
    static Dependencies systemDependencies(std::function<core::Rect(std::uint32_t)> bounds);

    static constexpr double movementThreshold = 0.00005;
    // How long after start a tracker that sends shapes waits for the cache's first shape before it sends
    // positions without one: a few refreshes, so the first message normally carries the image.
    static constexpr double shapeGrace = 0.25;

    static std::shared_ptr<CursorTracker> make(std::uint32_t displayID, bool sendsShape,
                                               std::optional<double> heartbeat, Dependencies dependencies);
    ~CursorTracker() override;

    // Set before start.
    std::function<void(const core::CursorMessage&)> onUpdate;
    std::function<std::int64_t(core::Point)> ackProvider;
    bool isSuspended = false;

    void start();
    void stop();
    void setSuspended(bool suspended);
    void reset();

    // PointerSampler::Tracker
    std::optional<std::int64_t> acknowledgement(core::Point location) override;
    std::shared_ptr<platform::Queue> trackerQueue() override { return deps_.queue; }
    void sample(std::optional<std::int64_t> ack, core::Point location) override;

    // The decision for one sample, on `queue`.
    std::optional<core::CursorMessage> makeMessage(std::optional<std::int64_t> ack, core::Point location,
                                                   const core::Rect& rect, double now);

  private:
    CursorTracker(std::uint32_t displayID, bool sendsShape, std::optional<double> heartbeat,
                  Dependencies deps);

    struct Sent {
        double x = 0, y = 0;
        bool visible = false;
        std::int64_t shapeID = 0;
        std::optional<std::int64_t> ack;
    };

    std::uint32_t displayID_;
    bool sendsShape_;
    std::optional<double> heartbeat_;
    Dependencies deps_;
    core::Probe* probe_;
    std::mutex activeLock_;
    bool active_ = false;
    bool subscribed_ = false;
    // On queue only.
    std::optional<Sent> lastSent_;
    double lastSentTime_ = -std::numeric_limits<double>::infinity();
    std::optional<CursorShapeCache::Shape> shape_;
    bool forceShape_ = true;
    std::atomic<double> shapeGraceUntil_{-std::numeric_limits<double>::infinity()};
};

}  // namespace lumi::host
