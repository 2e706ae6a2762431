#include "host/display/tq_virtual_display.h"

namespace lumi::host {

bool TQVirtualDisplay::isSupported(platform::VirtualDisplaySystem& system) {
    return system.isSupported();
}

std::unique_ptr<TQVirtualDisplay> TQVirtualDisplay::create(
    std::shared_ptr<platform::VirtualDisplaySystem> system, const std::string& name,
    std::uint32_t maxPixelsWide, std::uint32_t maxPixelsHigh, double widthMM, double heightMM,
    std::uint32_t serialNumber, bool hiDPI, const std::vector<TQVirtualDisplayMode>& modes) {
    if (!system || !system->isSupported()) return nullptr;
    platform::VirtualDisplayDescriptor descriptor;
    descriptor.name = name;
    descriptor.maxPixelsWide = maxPixelsWide;
    descriptor.maxPixelsHigh = maxPixelsHigh;
    descriptor.widthMM = widthMM;
    descriptor.heightMM = heightMM;
    descriptor.serialNumber = serialNumber;
    descriptor.productID = productID;
    descriptor.vendorID = vendorID;

    std::unique_ptr<TQVirtualDisplay> bridge(new TQVirtualDisplay(system));
    bridge->display_ = system->create(descriptor);
    if (!bridge->display_) return nullptr;
    if (bridge->display_->displayID() == 0) return nullptr;  // the display goes with the bridge
    if (!bridge->applyModes(modes, hiDPI)) {
        bridge->invalidate();
        return nullptr;
    }
    return bridge;
}

TQVirtualDisplay::TQVirtualDisplay(std::shared_ptr<platform::VirtualDisplaySystem> system)
    : system_(std::move(system)) {}

TQVirtualDisplay::~TQVirtualDisplay() {
    invalidate();
}

platform::DisplayId TQVirtualDisplay::displayID() const {
    return display_ ? display_->displayID() : 0;
}

bool TQVirtualDisplay::applyModes(const std::vector<TQVirtualDisplayMode>& modes, bool hiDPI) {
    if (!display_) return false;
    std::vector<platform::VirtualDisplayMode> list;
    list.reserve(modes.size());
    for (const auto& m : modes) list.push_back({m.width, m.height, m.refreshRate});
    return display_->applySettings(list, hiDPI);
}

void TQVirtualDisplay::invalidate() {
    display_.reset();
}

}  // namespace lumi::host
