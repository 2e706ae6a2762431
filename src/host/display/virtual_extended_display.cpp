/*
 * Holds one virtual display for its user and moves it between modes. reconfigure offers a new mode
 * list if the request differs, switches to the mode and reads the real size back; isModeApplied
 * then compares the system's state with the stored request_. release empties display_, which the
 * other calls test first.
 */
#include "host/display/virtual_extended_display.h"

#include "platform/log/log.h"

namespace lumi::host {

VirtualExtendedDisplay::VirtualExtendedDisplay(std::unique_ptr<TQVirtualDisplay> display,
                                               platform::DisplayId displayID, platform::PixelSize pixelSize,
                                               DisplayRequest request, std::int64_t maxWidth,
                                               std::int64_t maxHeight, DisplayModes modes)
    : display_(std::move(display)),
      displayID_(displayID),
      pixelWidth_(pixelSize.width),
      pixelHeight_(pixelSize.height),
      request_(std::move(request)),
      maxWidth_(maxWidth),
      maxHeight_(maxHeight),
      modes_(std::move(modes)) {}

VirtualExtendedDisplay::~VirtualExtendedDisplay() {
    release();
}

bool VirtualExtendedDisplay::isModeApplied() const {
    if (!display_) return false;
    return modes_.isApplied(displayID_, request_.pixelWidth, request_.pixelHeight, request_.pointWidth);
}

bool VirtualExtendedDisplay::reconfigure(const DisplayRequest& to, double timeout) {
    if (!display_) return false;
    // The limits date from creation: at 2560x1600 without rotation, a request for 1600x2560 fails
    // because 2560 exceeds 1600.
    if (to.pixelWidth > maxWidth_ || to.pixelHeight > maxHeight_) return false;
    const bool sameModes = to.pointWidth == request_.pointWidth && to.pointHeight == request_.pointHeight &&
                           to.pixelWidth == request_.pixelWidth && to.pixelHeight == request_.pixelHeight &&
                           to.hiDPI == request_.hiDPI && to.refreshRate == request_.refreshRate;
    // An unchanged request skips the new mode list but still goes through apply below, so
    // repeating a request can bring back a mode that was lost. request_ changes only once the list
    // is accepted; after a refusal isModeApplied keeps judging by the old request.
    if (!sameModes) {
        const auto modes = to.virtualModes();
        if (modes.empty() || !display_->applyModes(modes, to.hiDPI).has_value()) return false;
        request_ = to;
    }
    (void)modes_.apply(displayID_, to.pixelWidth, to.pixelHeight, to.pointWidth, timeout);
    // The wait ran the loop: the display may have been released meanwhile.
    if (!display_) return false;
    // Read back even if the switch failed, so the stored size follows the real mode.
    const platform::PixelSize size = modes_.currentPixelSize(displayID_);
    pixelWidth_ = size.width;
    pixelHeight_ = size.height;
    const bool result = isModeApplied();
    platform::Log::display().info("virtual display {} reconfigured to {}x{} px, requested mode: {}",
                                  displayID_, pixelWidth_, pixelHeight_, result);
    return result;
}

bool VirtualExtendedDisplay::isOnline() const {
    return display_ && modes_.isOnline(displayID_);
}

void VirtualExtendedDisplay::release() {
    if (!display_) return;
    // Moving the pointer out first leaves display_ null before the display is removed, so a nested
    // call to release returns at the check above.
    auto display = std::move(display_);
    display->invalidate();
}

}  // namespace lumi::host
