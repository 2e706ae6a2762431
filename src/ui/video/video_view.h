#pragma once

#include <QWidget>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/crossing/crossing_hint.h"
#include "core/crossing/crossing_hint_policy.h"
#include "core/crossing/pointer_crossing.h"
#include "core/input/click_counter.h"
#include "core/input/input_state.h"
#include "core/wire/control_messages.h"
#include "platform/pointer/local_pointer.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"
#include "receiver/input/local_keyboard.h"
#include "receiver/render/cursor_overlay.h"

class QSocketNotifier;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace lumi::ui {

class VideoWindow;

// The host's picture and the way the local keyboard, mouse and wheel reach the host. Local events become
// input events for the host: positions mapped into the picture, keys by position with their modifier
// flags. With pointer crossing, the local pointer pushed past a screen edge drives the host by relative
// moves (read as raw motion from a pointer connection of our own) and comes back when the host's cursor
// returns onto the streamed display. Everything held on the host is released when focus leaves, the view
// hides or forwarding stops.
// Thread: the GUI thread.
class VideoView : public QWidget {
    Q_OBJECT
  public:
    struct Options {
        // The local pointer for crossing; none: crossing never takes the pointer (it stays local).
        std::unique_ptr<platform::LocalPointer> pointer;
        // Runs the crossing watchdog; the main queue when null.
        std::shared_ptr<platform::Queue> timers;
        // Clock of the crossing and of event times; the system's monotonic clock when null.
        const platform::Clock* clock = nullptr;
    };

    static constexpr double watchdogInterval = 0.25;
    static constexpr double focusAttemptInterval = 1.0;

    // `window` draws the picture; the view embeds it and takes its input events.
    VideoView(VideoWindow* window, Options options, QWidget* parent = nullptr);
    ~VideoView() override;

    // Events for the host.
    std::function<void(const core::InputEvent&)> onInput;
    // The stop chord, and Escape while not forwarding: the owner stops the session.
    std::function<void()> onKeyEscape;
    std::function<void(const core::CrossingHint&)> onCrossingHint;
    // Written by the owner before `announceCrossing`: chooses the hint for a host that offers no crossing.
    bool hostIsMac = true;

    void setForwarding(bool on);
    bool forwarding() const { return forwarding_; }
    // Draw the host's cursor over the picture (the host leaves it out of the stream).
    void setLocalCursor(bool on);
    // A host cursor report (or none: only place the overlay again).
    void applyCursor(const core::CursorMessage* message);
    // Forget what the host holds without sending anything (the session is gone).
    void clearHeld();
    // Release on the host everything it holds for us.
    void releaseHeld();
    const core::InputState& held() const { return held_; }

    // Crossing: a stream started (offered: the host accepts crossing), and back to nothing.
    void announceCrossing(bool offered);
    void resetCrossing();
    // A system condition that forbids taking the pointer ("sleep", "screens", "session", "lock").
    void setSystemHold(const std::string& name, bool on);
    // Replaces the computed focus; none: computed from the window and the application.
    void setMouseFocusOverride(std::optional<bool> focus);
    bool crossingFocus() const;
    const core::PointerCrossing& crossing() const { return crossing_; }
    // Takes what the pointer connection has (the socket notifier calls it).
    void pumpPointer();

    VideoWindow* videoWindow() const { return window_; }
    const receiver::CursorOverlay& cursorOverlay() const { return overlay_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    bool handleKey(QKeyEvent* event);
    void handleMouse(core::InputEvent::Kind kind, QMouseEvent* event);
    void handleWheel(QWheelEvent* event);
    // The absolute path: a position in the window's points into the picture.
    void sendAbsolute(core::InputEvent event, double px, double py);
    void send(const core::InputEvent& event);
    void sendKey(const core::InputEvent& event);

    void rawMotion(const platform::LocalPointer::RawMotion& motion);
    void heldButton(const platform::LocalPointer::Button& button);
    // A click or scroll that belongs to the host's side while crossed; false when it is a local one.
    bool captureForHost(core::InputEvent event, double timestamp);
    std::optional<core::PointerEdge::Side> pushedEdge(double dx, double dy);
    void edgeBlocked(const core::CrossingHint& hint, core::PointerEdge::Side side, double dx, double dy);
    void takeFocus();
    void offerHint(const core::CrossingHint& hint);
    void applyWarp(core::Point n);
    void crossingModeChanged(core::PointerCrossing::Mode mode, std::string_view reason);
    void reportPush(const core::PointerCrossing::PushReport& report);
    void updateCrossingFocus();
    void scheduleWatchdog();

    double now() const { return clock_->nowSeconds(); }
    // An X event time (32-bit milliseconds) on the crossing's clock.
    double eventSeconds(unsigned long xTime) const;
    double scale() const;
    core::Rect pictureInPoints() const;
    void placeCursor(const core::CursorMessage* message);

    VideoWindow* window_;
    QWidget* container_;
    std::unique_ptr<platform::LocalPointer> pointer_;
    std::shared_ptr<platform::Queue> timers_;
    const platform::Clock* clock_;
    QSocketNotifier* pointerNotifier_ = nullptr;

    bool forwarding_ = false;
    core::InputState held_;
    receiver::LocalKeyboard keyboard_;
    receiver::CursorOverlay overlay_;
    int lastClicks_ = 1;
    // Left presses within the platform's double-click interval and distance make 2, 3, … clicks.
    core::ClickCounter clickCounter_;

    core::PointerCrossing crossing_;
    core::CrossingHintPolicy hintPolicy_;
    bool streamRunning_ = false;
    bool crossingAnnounced_ = false;
    bool lastFocus_ = false;
    double lastFocusAttempt_ = -std::numeric_limits<double>::infinity();
    std::optional<bool> mouseFocusOverride_;
    std::set<std::string> systemHolds_;
    platform::CancelHandle watchdog_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumi::ui
