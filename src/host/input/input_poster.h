#pragma once

#include <cstdint>
#include <optional>

#include "core/input/geometry.h"

namespace lumi::host {

// The event types the injector chooses between; the values are the ones the wire's peers use for them.
enum class MouseEventType : int {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
};

enum class MouseButton : int { left = 0, right = 1 };

// The seam through which the injector posts system input; each operation answers whether anything reached
// the system, so that counters count only real posts.
// Thread: the injector's queue only.
class InputPoster {
  public:
    virtual ~InputPoster() = default;
    // Pointer and button events at a point in global display coordinates. Modifier flags, when given, become
    // the state of the modifier keys; absent, the modifiers stay as they are.
    virtual bool postMouse(MouseEventType type, core::Point point, MouseButton button,
                           std::int64_t clickState, std::optional<std::uint64_t> flags) = 0;
    // A key (virtual key code, 0…0xFFFF) going down or up, or a modifier change (down follows from flags).
    virtual bool postKey(std::int64_t keyCode, bool down, bool flagsChange, std::uint64_t flags) = 0;
    // Scroll amounts in pixels, positive dy up and positive dx left.
    virtual bool postScroll(double dy, double dx, std::optional<std::int64_t> scrollPhase,
                            std::optional<std::int64_t> momentumPhase,
                            std::optional<std::uint64_t> flags) = 0;
    // Lets go of anything the poster pressed on its own account (modifier keys it pressed to match flags).
    virtual void releaseOwn() {}
};

}  // namespace lumi::host
