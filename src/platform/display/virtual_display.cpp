#include "platform/display/virtual_display.h"

#include <mutex>

namespace lumi::platform {

namespace {
std::mutex gMutex;
std::shared_ptr<VirtualDisplaySystem>& installed() {
    static std::shared_ptr<VirtualDisplaySystem> system;
    return system;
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
