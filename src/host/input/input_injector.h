#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/input/geometry.h"
#include "core/input/input_state.h"
#include "core/wire/control_messages.h"
#include "host/input/input_displays.h"
#include "host/input/input_poster.h"
#include "host/input/move_acknowledgement.h"
#include "platform/queue/queue.h"

namespace lumi::core {
class Probe;
}
namespace lumi::platform {
class Clock;
}

namespace lumi::host {

// The host end of remote control: queues the receiver's input events, folds pointer moves that have not
// been posted yet, and on its own queue posts each one at its point on the host's displays. It keeps what it
// pressed so a stream end lets go of everything, counts repeated clicks, moves the real cursor across all
// displays for relative (crossing) moves and remembers where it last sent the cursor.
// Thread: inject, releaseAll, displayID and allowsCrossing from any thread; everything else on `queue`.
class InputInjector : public std::enable_shared_from_this<InputInjector> {
  public:
    struct Environment {
        std::function<bool()> isTrusted;                             // may input be posted at all
        std::function<std::optional<core::Point>()> cursorLocation;  // recent pointer reading
        std::function<core::Rect(std::uint32_t)> displayBounds;      // bounds of one display
        std::function<std::vector<core::Rect>()> activeDisplays;     // ordered bounds of every display
        std::function<double()> now;                                 // seconds of uptime
    };

    // (event as handled, merged if it was; queued-at uptime in ns; how many later events were folded into it)
    using InjectedFn = std::function<void(const core::InputEvent&, std::uint64_t, std::int64_t)>;

    static constexpr double doubleClickInterval = 0.45;
    static constexpr double doubleClickDistance = 8;
    static constexpr std::size_t postedHistory = 64;
    static constexpr double postedRecent = 0.5;

    // `clock` gives the queued-at times (the system's uptime when null); the probe is the shared one when
    // null.
    static std::shared_ptr<InputInjector> make(std::uint32_t displayID, std::shared_ptr<InputPoster> poster,
                                               Environment environment,
                                               std::shared_ptr<MoveAcknowledgement> moveAck,
                                               std::shared_ptr<platform::Queue> queue,
                                               const platform::Clock* clock = nullptr,
                                               core::Probe* probe = nullptr);

    std::uint32_t displayID() const;
    void setDisplayID(std::uint32_t id);
    bool allowsCrossing() const;
    void setAllowsCrossing(bool allowed);

    void inject(const core::InputEvent& event);
    void releaseAll();

    // Set by the owner before input flows; runs on the input queue.
    void setOnInjected(InjectedFn callback);
    void setMergesMoves(bool merges);

    // Two consecutive events folded into one, or none.
    static std::optional<core::InputEvent> merge(const core::InputEvent& earlier,
                                                 const core::InputEvent& later);

    const std::shared_ptr<MoveAcknowledgement>& moveAck() const { return moveAck_; }

    // The production injector: XTest posting on $DISPLAY, the shared pointer sampler, `displays` for the
    // layout, and its own "lumitravex.input" queue. Without a display nothing is trusted and nothing posts.
    static std::shared_ptr<InputInjector> system(std::uint32_t displayID,
                                                 std::shared_ptr<InputDisplays> displays,
                                                 std::shared_ptr<MoveAcknowledgement> moveAck);

  private:
    InputInjector(std::uint32_t displayID, std::shared_ptr<InputPoster> poster, Environment environment,
                  std::shared_ptr<MoveAcknowledgement> moveAck, std::shared_ptr<platform::Queue> queue,
                  const platform::Clock* clock, core::Probe* probe);

    struct QueuedEvent {
        core::InputEvent event;
        std::uint64_t queuedAt = 0;
        std::int64_t merged = 0;
    };
    struct ReleaseAll {};
    using Pending = std::variant<QueuedEvent, ReleaseAll>;

    void scheduleDrain();  // under pendingLock_
    void drain();
    void post(const core::InputEvent& event);
    bool postKeyboard(const core::InputEvent& event);
    void releaseHeld();
    std::int64_t clickCount(const core::InputEvent& event, core::Point target);
    core::Point targetPoint(const core::InputEvent& event);
    core::Point currentPoint();
    core::Rect streamedBounds();
    void addPosted(core::Point target);
    void recordInjection(const core::InputEvent& event, core::Point target);

    std::shared_ptr<MoveAcknowledgement> moveAck_;
    mutable std::mutex lock_;
    std::uint32_t storedDisplayID_;
    bool storedAllowsCrossing_ = false;
    std::shared_ptr<platform::Queue> queue_;
    std::shared_ptr<InputPoster> poster_;
    Environment environment_;
    const platform::Clock* clock_;
    core::Probe* probe_;

    std::mutex pendingLock_;
    std::vector<Pending> pending_;
    bool drainScheduled_ = false;
    bool mergesMoves_ = true;

    // On queue_ only.
    InjectedFn onInjected_;
    core::InputState held_;
    struct LastClick {
        double time = 0;
        core::Point point;
        std::int64_t count = 0;
    } lastClick_;
    bool trusted_ = false;
    double trustCheckedAt_ = -std::numeric_limits<double>::infinity();
    std::deque<core::Point> posted_;
    double postedAt_ = -std::numeric_limits<double>::infinity();
};

}  // namespace lumi::host
