#include "platform/display/display_system.h"

#include "platform/display/installed_service.h"

namespace lumi::platform {

namespace {

// Stands in where no X server answers: every list is empty and every change fails.
class UnavailableDisplaySystem final : public DisplaySystem {
  public:
    // An error rather than an empty list lets callers tell a missing server from a server without
    // displays.
    tl::expected<std::vector<DisplayId>, DisplaySystemError> activeDisplays() override {
        return tl::unexpected(DisplaySystemError::unavailable);
    }
    tl::expected<std::vector<DisplayId>, DisplaySystemError> onlineDisplays() override {
        return tl::unexpected(DisplaySystemError::unavailable);
    }
    DisplayId mainDisplay() override { return 0; }
    DisplayRect bounds(DisplayId) override { return {}; }
    std::vector<DisplayMode> allModes(DisplayId) override { return {}; }
    std::optional<DisplayMode> currentMode(DisplayId) override { return std::nullopt; }
    PixelSize pixelSize(DisplayId) override { return {}; }
    tl::expected<void, DisplaySystemError> configureMode(DisplayId, const DisplayMode&) override {
        return tl::unexpected(DisplaySystemError::unavailable);
    }
    // The observer is dropped, so it never gets called.
    void addReconfigurationObserver(ReconfigurationObserver) override {}
};

InstalledService<DisplaySystem>& installedDisplays() {
    // Built on the first call, so it is ready even when used during another file's static
    // initialisation.
    static InstalledService<DisplaySystem> installed;
    return installed;
}

}  // namespace

std::shared_ptr<DisplaySystem> DisplaySystem::shared() {
    return installedDisplays().get([]() -> std::shared_ptr<DisplaySystem> {
        if (auto system = makeX11DisplaySystem()) return system;
        return std::make_shared<UnavailableDisplaySystem>();
    });
}

void DisplaySystem::install(std::shared_ptr<DisplaySystem> system) {
    installedDisplays().install(std::move(system));
}

}  // namespace lumi::platform
