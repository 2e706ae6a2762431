#pragma once

#include <memory>
#include <string>

namespace lumi::platform {

// What this desktop session lets the host do: capture the screen and post input events. On X11 both
// follow from the display server's answers; on Wayland (or without a display) both are denied.
// Thread: one thread at a time (the host's main thread).
class Permissions {
  public:
    virtual ~Permissions() = default;
    // The screen can be read: the display answers and MIT-SHM or XGetImage works.
    virtual bool screenCapture() = 0;
    // Input can be posted: the display has the XTEST extension.
    virtual bool inputInjection() = 0;
};

// The X11 answers for `displayName` ($DISPLAY when empty). A Wayland session ("wayland" in
// XDG_SESSION_TYPE) is denied whatever an Xwayland server would answer: it would capture and drive
// only the X clients, not the desktop.
std::unique_ptr<Permissions> makeX11Permissions(std::string displayName = {});

}  // namespace lumi::platform
