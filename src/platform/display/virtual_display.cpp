#include "platform/display/virtual_display.h"

#include <mutex>

namespace lumi::platform {

namespace {
std::mutex gSystemMutex;
// Never destroyed: the program's shutdown may still run from exit() (the X server went away), after the
// static destructors of anything made once it had started; it removes our displays through this.
std::shared_ptr<VirtualDisplaySystem>& installedSystem() {
    static auto* system = new std::shared_ptr<VirtualDisplaySystem>;
    return *system;
}
}  // namespace

std::shared_ptr<VirtualDisplaySystem> VirtualDisplaySystem::shared() {
    std::lock_guard lock(gSystemMutex);
    if (!installedSystem()) installedSystem() = makeX11VirtualDisplaySystem();
    return installedSystem();
}

void VirtualDisplaySystem::install(std::shared_ptr<VirtualDisplaySystem> system) {
    std::lock_guard lock(gSystemMutex);
    installedSystem() = std::move(system);
}

}  // namespace lumi::platform
