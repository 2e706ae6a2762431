#pragma once

#include <memory>

#include "host/display/display_modes.h"
#include "host/display/extended_display.h"
#include "host/display/tq_virtual_display.h"

namespace lumi::host {

// A virtual display made for one receiver: extends the desktop, can change its modes, and disappears
// when released (or destroyed). Inert after release: reconfigure and isModeApplied answer false, the id
// and size keep their last values.
// Thread: the host's main thread.
class VirtualExtendedDisplay final : public ExtendedDisplay {
  public:
    VirtualExtendedDisplay(std::unique_ptr<TQVirtualDisplay> display, platform::DisplayId displayID,
                           platform::PixelSize pixelSize, DisplayRequest request, std::int64_t maxWidth,
                           std::int64_t maxHeight, DisplayModes modes);
    ~VirtualExtendedDisplay() override;

    platform::DisplayId displayID() const override { return displayID_; }
    bool extendsDesktop() const override { return true; }
    std::int64_t pixelWidth() const override { return pixelWidth_; }
    std::int64_t pixelHeight() const override { return pixelHeight_; }
    bool isModeApplied() const override;
    bool reconfigure(const DisplayRequest& to, double timeout) override;
    using ExtendedDisplay::reconfigure;
    void release() override;
    bool isOnline() const override;

    const DisplayRequest& request() const { return request_; }
    std::int64_t maxWidth() const { return maxWidth_; }
    std::int64_t maxHeight() const { return maxHeight_; }

  private:
    std::unique_ptr<TQVirtualDisplay> display_;
    platform::DisplayId displayID_;
    std::int64_t pixelWidth_;
    std::int64_t pixelHeight_;
    DisplayRequest request_;
    std::int64_t maxWidth_;
    std::int64_t maxHeight_;
    DisplayModes modes_;
};

}  // namespace lumi::host
