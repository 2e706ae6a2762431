#pragma once

#include <cstdint>

#include "host/display/display_request.h"
#include "platform/display/display_types.h"

namespace lumi::host {

// The display a host session streams: a virtual display that extends the desktop, or an existing display
// that is mirrored. Shared as std::shared_ptr: the registry owns it, a session borrows it.
// Thread: the host's main thread.
class ExtendedDisplay {
  public:
    static constexpr double defaultReconfigureTimeout = 3.0;

    virtual ~ExtendedDisplay() = default;
    // The display to capture (its bounds come from DisplayLayout or DisplaySystem).
    virtual platform::DisplayId displayID() const = 0;
    virtual bool extendsDesktop() const = 0;
    // The current pixel size, as last read.
    virtual std::int64_t pixelWidth() const = 0;
    virtual std::int64_t pixelHeight() const = 0;
    // The display is in the mode that was asked of it.
    virtual bool isModeApplied() const = 0;
    // Brings the display to the request's mode, waiting up to `timeout` seconds (the run loop turns
    // meanwhile); true when that mode is in force.
    virtual bool reconfigure(const DisplayRequest& to, double timeout) = 0;
    bool reconfigure(const DisplayRequest& to) { return reconfigure(to, defaultReconfigureTimeout); }
    // Gives the display up; a second call does nothing.
    virtual void release() = 0;
    // The system still shows the display. Any client of the desktop (its display settings, xrandr) can
    // switch a virtual display off; such a display is dead and never comes back by itself.
    virtual bool isOnline() const { return true; }
};

}  // namespace lumi::host
