#pragma once

#include "host/display/display_modes.h"
#include "host/display/display_provider.h"

namespace lumi::host {

// Hands out an existing display (the main display, for mirroring, or where virtual displays are
// unsupported): a new MirroredDisplay per call, at the display's current pixel size. Never fails.
// Thread: the host's main thread.
class ExistingDisplayProvider final : public DisplayProvider {
  public:
    ExistingDisplayProvider(platform::DisplayId displayID, DisplayModes modes)
        : displayID_(displayID), modes_(std::move(modes)) {}

    bool isSupported() override { return true; }
    [[nodiscard]] tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> makeDisplay(
        const DisplayRequest& request) override;
    platform::DisplayId displayID() const { return displayID_; }

  private:
    platform::DisplayId displayID_;
    DisplayModes modes_;
};

}  // namespace lumi::host
