#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/crossing/crossing_hint.h"
#include "core/crossing/pointer_crossing.h"
#include "core/input/click_counter.h"
#include "core/input/input_state.h"
#include "core/wire/control_messages.h"
#include "platform/pointer/local_pointer.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"
#include "receiver/input/local_keyboard.h"
#include "receiver/render/cursor_overlay.h"
#include "ui/video/crossing_driver.h"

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
// returns onto the streamed display: the view feeds its `CrossingDriver` and carries out what the driver
// asks of the window. Everything held on the host is released when focus leaves, the view hides or
// forwarding stops.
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

    // `window` draws the picture; the view embeds it and takes its input events.
    VideoView(VideoWindow* window, Options options, QWidget* parent = nullptr);
    ~VideoView() override;

    // Events for the host.
    std::function<void(const core::InputEvent&)> onInput;
    // The stop chord, and Escape while not forwarding: the owner stops the session.
    std::function<void()> onKeyEscape;
    std::function<void(const core::CrossingHint&)> onCrossingHint;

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

    // Crossing (see `CrossingDriver`): a stream started (offered: the host accepts crossing), and back to
    // nothing.
    void announceCrossing(bool offered) { crossing_->announce(offered); }
    void resetCrossing() { crossing_->reset(); }
    // Set by the owner before `announceCrossing`: chooses the hint for a host that offers no crossing.
    void setHostIsMac(bool isMac) { crossing_->setHostIsMac(isMac); }
    // A system condition that forbids taking the pointer ("sleep", "screens", "session", "lock").
    void setSystemHold(const std::string& name, bool on) { crossing_->setSystemHold(name, on); }
    // Replaces the computed focus; none: computed from the window and the application.
    void setMouseFocusOverride(std::optional<bool> focus) { crossing_->setMouseFocusOverride(focus); }
    bool crossingFocus() const { return crossing_->focus(); }
    const core::PointerCrossing& crossing() const { return crossing_->crossing(); }
    // Takes what the pointer connection has (the socket notifier calls it).
    void pumpPointer() { crossing_->pumpPointer(); }

    VideoWindow* videoWindow() const { return window_; }
    const receiver::CursorOverlay& cursorOverlay() const { return overlay_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // The crossing driver's view of this one.
    class CrossingWindow;

    bool handleKey(QKeyEvent* event);
    void handleMouse(core::InputEvent::Kind kind, QMouseEvent* event);
    void handleWheel(QWheelEvent* event);
    // The absolute path: a position in the window's points into the picture.
    void sendAbsolute(core::InputEvent event, double px, double py);
    void send(const core::InputEvent& event);
    void sendKey(const core::InputEvent& event);

    double scale() const;
    core::Rect pictureInPoints() const;
    void placeCursor(const core::CursorMessage* message);

    VideoWindow* window_;
    QWidget* container_;
    const platform::Clock* clock_;
    QSocketNotifier* pointerNotifier_ = nullptr;

    bool forwarding_ = false;
    core::InputState held_;
    receiver::LocalKeyboard keyboard_;
    receiver::CursorOverlay overlay_;
    int lastClicks_ = 1;
    // Left presses within the platform's double-click interval and distance make 2, 3, … clicks.
    core::ClickCounter clickCounter_;

    std::unique_ptr<CrossingWindow> crossingWindow_;
    std::unique_ptr<CrossingDriver> crossing_;
};

}  // namespace lumi::ui
