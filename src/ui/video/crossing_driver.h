#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crossing/crossing_hint.h"
#include "core/crossing/crossing_hint_policy.h"
#include "core/crossing/pointer_crossing.h"
#include "core/input/geometry.h"
#include "core/wire/control_messages.h"
#include "platform/pointer/local_pointer.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"

namespace lumi::ui {

// The receiver's side of pointer crossing, without a window: it reads the local pointer (raw motion and
// the buttons of a held pointer), finds pushes against the screen's edges, feeds them and the host's cursor
// reports into `core::PointerCrossing`, carries out its effects (hold, hide, warp, the watchdog), decides
// whether the view has the focus crossing needs, and offers hints through `core::CrossingHintPolicy`.
// The video view feeds it and answers its questions through `View`; all geometry is in the toolkit's
// global points, y downwards, except the local pointer's own device pixels.
// Thread: the GUI thread; the watchdog runs on `timers`, which must be that thread's queue.
class CrossingDriver {
  public:
    static constexpr double watchdogInterval = 0.25;
    static constexpr double focusAttemptInterval = 1.0;

    // The screen the view's window is on.
    struct Screen {
        core::Rect bounds;
        // Device pixels per point: the X server, and so the local pointer, counts device pixels.
        double devicePixelRatio = 1;
        // The window covers the whole screen: the picture's edges then stand for the screen's.
        bool coveredByWindow = false;
    };

    // The view's window as the driver reads and moves it.
    class View {
      public:
        virtual ~View() = default;

        // None without a native window or without a screen for it.
        virtual std::optional<Screen> screen() const = 0;
        // Every screen's bounds.
        virtual std::vector<core::Rect> displays() const = 0;
        // The picture in the window's points.
        virtual core::Rect picture() const = 0;
        // A point of the window in global points.
        virtual core::Point toGlobal(core::Point local) const = 0;
        // The pointer as the toolkit sees it; asked only when the local pointer has no position.
        virtual core::Point toolkitPointer() const = 0;
        // The window exists, is shown and holds the focus of the active application.
        virtual bool windowFocused() const = 0;
        // Key window and active application, as recorded with focus changes.
        virtual bool windowIsKey() const = 0;
        virtual bool applicationActive() const = 0;
        // The modifier flags that travel with pointer events.
        virtual std::uint64_t pointerFlags() const = 0;

        // An event for the host (it counts in what the host holds for us).
        virtual void send(const core::InputEvent& event) = 0;
        // Raises and activates the window; false when there is no shown window to raise.
        virtual bool takeFocus() = 0;
        virtual void offerHint(const core::CrossingHint& hint) = 0;
        // Moves the toolkit's pointer; used without a local pointer of our own.
        virtual void movePointer(int x, int y) = 0;
        // Relative motion moves the host's cursor: the overlay's predicted position is void; `replace`: draw
        // the overlay again at once.
        virtual void dropCursorPrediction(bool replace) = 0;
    };

    // `pointer`: none, crossing never takes the pointer. `view` and `clock` outlive the driver.
    CrossingDriver(View& view, std::unique_ptr<platform::LocalPointer> pointer,
                   std::shared_ptr<platform::Queue> timers, const platform::Clock& clock);
    // Ends any crossing: the pointer is let go and shown.
    ~CrossingDriver();
    CrossingDriver(const CrossingDriver&) = delete;
    CrossingDriver& operator=(const CrossingDriver&) = delete;

    // The owner's controls. A stream started (offered: the host accepts crossing), and back to nothing.
    void announce(bool offered);
    void reset();
    // Chooses the hint for a host that offers no crossing.
    void setHostIsMac(bool isMac) { hostIsMac_ = isMac; }
    void setForwarding(bool on);
    // A system condition that forbids taking the pointer ("sleep", "screens", "session", "lock").
    void setSystemHold(const std::string& name, bool on);
    // Replaces the computed focus; none: computed from the window.
    void setMouseFocusOverride(std::optional<bool> focus);
    // Something the focus depends on changed (window activation, application state, visibility).
    void updateFocus();
    bool focus() const;

    // A cursor report of the host.
    void hostCursor(const core::CursorMessage& message);

    // -1 without a local pointer; readable when `pumpPointer` has something to take.
    int pointerFd() const;
    void pumpPointer();
    // A toolkit move or drag that the raw motion stands for (crossed, or a push waits for its answer).
    bool swallowsMotion() const;
    // A click or scroll that belongs to the host's side: sent at the host's position, true; false when it
    // is a local one. `xTime`: the event's X time.
    bool captureForHost(core::InputEvent event, unsigned long xTime);

    const core::PointerCrossing& crossing() const { return crossing_; }

    // An X event time (32-bit milliseconds of the monotonic clock) in seconds of that clock, unwrapped next
    // to `now`; `now` itself when the two lie more than 5 s apart (a made-up event, another clock).
    static double eventSeconds(double now, unsigned long xTime);

  private:
    void rawMotion(const platform::LocalPointer::RawMotion& motion);
    void heldButton(const platform::LocalPointer::Button& button);
    std::optional<core::PointerEdge::Side> pushedEdge(double dx, double dy);
    void edgeBlocked(const core::CrossingHint& hint, core::PointerEdge::Side side, double dx, double dy);
    void takeFocus();
    void offerHint(const core::CrossingHint& hint);
    void applyWarp(core::Point n);
    void modeChanged(core::PointerCrossing::Mode mode, std::string_view reason);
    void reportPush(const core::PointerCrossing::PushReport& report);
    void scheduleWatchdog();
    double now() const { return clock_.nowSeconds(); }

    View& view_;
    std::unique_ptr<platform::LocalPointer> pointer_;
    std::shared_ptr<platform::Queue> timers_;
    const platform::Clock& clock_;

    core::PointerCrossing crossing_;
    core::CrossingHintPolicy hintPolicy_;
    bool forwarding_ = false;
    bool hostIsMac_ = true;
    bool streamRunning_ = false;
    bool announced_ = false;
    double lastFocusAttempt_ = -std::numeric_limits<double>::infinity();
    std::optional<bool> mouseFocusOverride_;
    std::set<std::string> systemHolds_;
    platform::CancelHandle watchdog_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumi::ui
