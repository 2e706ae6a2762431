#include "platform/display/virtual_display.h"

#include <mutex>

namespace lumi::platform {

namespace {
std::mutex gMutex;
// Never destroyed: the program's shutdown may still run from exit() (the X server went away), after the
// static destructors of anything made once it had started; it removes our displays through this.
std::shared_ptr<VirtualDisplaySystem>& installed() {
    static auto* system = new std::shared_ptr<VirtualDisplaySystem>;
    return *system;
}
}  // namespace

std::shared_ptr<VirtualDisplaySystem> VirtualDisplaySystem::shared() {
    std::lock_guard lock(gMutex);
    if (!installed()) installed() = makeX11VirtualDisplaySystem();
    return installed();
}

void VirtualDisplaySystem::install(std::shared_ptr<VirtualDisplaySystem> system) {
    std::lock_guard lock(gMutex);
    installed() = std::move(system);
}

}  // namespace lumi::platform
