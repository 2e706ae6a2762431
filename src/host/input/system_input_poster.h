#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "host/input/input_poster.h"
#include "platform/input/event_poster.h"

namespace lumi::host {

// Turns the injector's events into X input. X events carry no modifier flags, no click count and no pixel
// scrolling: flags become presses and releases of the modifier keys (only those this poster pressed are ever
// released, so the local user's own held keys stay theirs; a modifier key sent as a plain key is tracked the
// same way, and Caps Lock is only ever toggled, its lock put back as it was by releaseOwn); clicks are plain
// button presses, which toolkits count by time and distance as for a real mouse; scroll pixels add up per
// axis into wheel clicks. Each key goes to the keycode the server's keymap gives it when it goes down, and
// its release to that same keycode, even if the keymap has changed in between.
// Thread: the injector's queue only.
class SystemInputPoster final : public InputPoster {
  public:
    // Pixels of scrolling per wheel click.
    static constexpr double pixelsPerWheelClick = 10;

    explicit SystemInputPoster(std::shared_ptr<platform::EventPoster> poster);
    // Lets go of what releaseOwn would.
    ~SystemInputPoster() override;
    SystemInputPoster(const SystemInputPoster&) = delete;
    SystemInputPoster& operator=(const SystemInputPoster&) = delete;

    bool postMouse(MouseEventType type, core::Point point, MouseButton button, std::int64_t clickState,
                   std::optional<std::uint64_t> flags) override;
    bool postKey(std::int64_t keyCode, bool down, bool flagsChange, std::uint64_t flags) override;
    bool postScroll(double dy, double dx, std::optional<std::int64_t> scrollPhase,
                    std::optional<std::int64_t> momentumPhase, std::optional<std::uint64_t> flags) override;
    void releaseOwn() override;

    // The wheel values the scroll amounts become: rounded, halves away from zero, clamped to ±100000; 0 when
    // not finite.
    static std::int32_t wheelValue(double pixels);

  private:
    bool pressKey(std::int64_t macKeyCode, bool down);
    void matchModifiers(std::uint64_t flags);
    bool scrollAxis(double& remainder, std::int32_t value, int positiveButton, int negativeButton);

    std::shared_ptr<platform::EventPoster> poster_;
    std::set<std::int64_t> pressedModifiers_;  // virtual key codes this poster holds down
    std::map<std::int64_t, int> keycodes_;     // the X keycode each key went down on
    std::set<std::int64_t> unmade_;            // keys the keymap could not make, logged once
    std::optional<bool> capsBefore_;           // the lock before this poster first toggled Caps Lock
    double remainderY_ = 0;
    double remainderX_ = 0;
};

}  // namespace lumi::host
