#pragma once

#include <memory>

#include "host/display/display_modes.h"
#include "host/display/display_provider.h"
#include "platform/display/virtual_display.h"

namespace lumi::host {

// Makes a new virtual display per request, waits until it is online (8 s) and puts it into the wanted
// mode (3 s; a mode that does not take is repaired later by the session).
// Thread: the host's main thread; makeDisplay blocks it while the run loop turns.
class VirtualDisplayProvider final : public DisplayProvider {
  public:
    static constexpr double onlineTimeout = 8.0;
    static constexpr double modeTimeout = 3.0;

    VirtualDisplayProvider(std::shared_ptr<platform::VirtualDisplaySystem> system, DisplayModes modes);

    bool isSupported() override;
    [[nodiscard]] tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> makeDisplay(
        const DisplayRequest& request) override;
    std::optional<platform::PixelSize> sizeLimit(platform::DisplayId replacing) override;
    void cancelWaits() override { modes_.cancelWaits(); }

  private:
    std::shared_ptr<platform::VirtualDisplaySystem> system_;
    DisplayModes modes_;
};

}  // namespace lumi::host
