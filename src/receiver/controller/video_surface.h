#pragma once

#include <functional>
#include <string>

#include "core/wire/control_messages.h"
#include "platform/codec/pixel_buffer.h"

namespace lumi::receiver {

// The receiver's video view as its controller drives it: the picture, the host's cursor, and (once the
// view captures input) forwarding and pointer crossing.
// Thread: main, except `presentFrame`, which the decoder's thread calls and must return at once.
class VideoSurface {
  public:
    virtual ~VideoSurface() = default;

    virtual void presentFrame(const platform::PixelBufferRef& frame) = 0;
    // Forgets the last picture so a resize does not draw it again.
    virtual void clearLastFrame() = 0;

    // Whether local keyboard and mouse go to the host.
    virtual void setForwardsInput(bool forwards) = 0;
    // Whether the host leaves its cursor out of the picture for this side to draw.
    virtual void setLocalCursor(bool local) = 0;
    virtual void setHostIsMac(bool isMac) = 0;
    virtual void announceCrossing(bool offered) = 0;
    virtual void resetCrossing() = 0;
    // Forgets held keys and buttons without telling the host (it is gone).
    virtual void clearHeld() = 0;
    // A host cursor message, or none to place the cursor again.
    virtual void applyCursor(const core::CursorMessage* message) = 0;
    // A system condition that forbids taking the pointer for crossing ("lock": the screen is locked).
    virtual void setSystemHold(const std::string& name, bool on) = 0;

    // Set once by the controller.
    std::function<void(const core::InputEvent&)> onInput;
    std::function<void()> onKeyEscape;
    std::function<void(std::string text)> onCrossingHint;
};

}  // namespace lumi::receiver
