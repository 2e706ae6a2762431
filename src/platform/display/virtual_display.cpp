#include "platform/display/virtual_display.h"

#include "platform/display/installed_service.h"

namespace lumi::platform {

namespace {
// Never destroyed: the program's shutdown may still run from exit() (the X server went away), after the
// static destructors of anything made once it had started; it removes our displays through this.
InstalledService<VirtualDisplaySystem>& installedSystem() {
    static auto* installed = new InstalledService<VirtualDisplaySystem>;
    return *installed;
}
}  // namespace

std::shared_ptr<VirtualDisplaySystem> VirtualDisplaySystem::shared() {
    return installedSystem().get([] { return makeX11VirtualDisplaySystem(); });
}

void VirtualDisplaySystem::install(std::shared_ptr<VirtualDisplaySystem> system) {
    installedSystem().install(std::move(system));
}

}  // namespace lumi::platform
