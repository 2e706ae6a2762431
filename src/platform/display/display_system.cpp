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

std::mutex gMutex;
std::shared_ptr<DisplaySystem>& installed() {
    static std::shared_ptr<DisplaySystem> system;
    return system;
}

}  // namespace

std::shared_ptr<DisplaySystem> DisplaySystem::shared() {
    std::lock_guard lock(gMutex);
    if (!installed()) {
        installed() = makeX11DisplaySystem();
        if (!installed()) installed() = std::make_shared<UnavailableDisplaySystem>();
    }
    return installed();
}

void DisplaySystem::install(std::shared_ptr<DisplaySystem> system) {
    std::lock_guard lock(gMutex);
    installed() = std::move(system);
}

}  // namespace lumi::platform
