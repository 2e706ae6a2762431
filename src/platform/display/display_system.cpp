#include "platform/display/display_system.h"

#include <mutex>

namespace lumi::platform {

namespace {

// Stands in where no X server answers: every list is empty and every change fails.
class UnavailableDisplaySystem final : public DisplaySystem {
  public:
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
    void addReconfigurationObserver(ReconfigurationObserver) override {}
};

std::mutex gDisplaysMutex;
std::shared_ptr<DisplaySystem>& installedDisplays() {
    static std::shared_ptr<DisplaySystem> system;
    return system;
}

}  // namespace

std::shared_ptr<DisplaySystem> DisplaySystem::shared() {
    std::lock_guard lock(gDisplaysMutex);
    if (!installedDisplays()) {
        installedDisplays() = makeX11DisplaySystem();
        if (!installedDisplays()) installedDisplays() = std::make_shared<UnavailableDisplaySystem>();
    }
    return installedDisplays();
}

void DisplaySystem::install(std::shared_ptr<DisplaySystem> system) {
    std::lock_guard lock(gDisplaysMutex);
    installedDisplays() = std::move(system);
}

}  // namespace lumi::platform
