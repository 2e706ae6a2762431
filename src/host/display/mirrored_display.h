#pragma once

#include "host/display/extended_display.h"

namespace lumi::host {

// An existing display shown as it is (mirroring): never changes, and its release does nothing.
// Thread: any; it holds only constants.
class MirroredDisplay final : public ExtendedDisplay {
  public:
    MirroredDisplay(platform::DisplayId displayID, std::int64_t pixelWidth, std::int64_t pixelHeight)
        : displayID_(displayID), pixelWidth_(pixelWidth), pixelHeight_(pixelHeight) {}

    platform::DisplayId displayID() const override { return displayID_; }
    bool extendsDesktop() const override { return false; }
    std::int64_t pixelWidth() const override { return pixelWidth_; }
    std::int64_t pixelHeight() const override { return pixelHeight_; }
    bool isModeApplied() const override { return true; }
    bool reconfigure(const DisplayRequest&, double) override { return true; }
    using ExtendedDisplay::reconfigure;
    void release() override {}

  private:
    const platform::DisplayId displayID_;
    const std::int64_t pixelWidth_;
    const std::int64_t pixelHeight_;
};

}  // namespace lumi::host
