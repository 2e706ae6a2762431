/*
 * Turns a name, size limits and a first mode list into one live platform display and ties that
 * display's lifetime to the wrapper. create has the platform make the display and then sends the
 * first modes through the same applyModes that later changes use. Everything hangs on display_:
 * once it is null, displayID answers 0 and applyModes refuses.
 */
#include "host/display/tq_virtual_display.h"

namespace lumi::host {

bool TQVirtualDisplay::isSupported(platform::VirtualDisplaySystem& system) {
    return system.isSupported();
}

tl::expected<std::unique_ptr<TQVirtualDisplay>, platform::VirtualDisplayRefusal> TQVirtualDisplay::create(
    std::shared_ptr<platform::VirtualDisplaySystem> system, const std::string& name,
    std::uint32_t maxPixelsWide, std::uint32_t maxPixelsHigh, double widthMM, double heightMM,
    std::uint32_t serialNumber, bool hiDPI, const std::vector<TQVirtualDisplayMode>& modes) {
    const auto refused = tl::unexpected(platform::VirtualDisplayRefusal::refused);
    if (!system || !system->isSupported()) return refused;
    platform::VirtualDisplayDescriptor descriptor;
    descriptor.name = name;
    descriptor.maxPixelsWide = maxPixelsWide;
    descriptor.maxPixelsHigh = maxPixelsHigh;
    descriptor.widthMM = widthMM;
    descriptor.heightMM = heightMM;
    descriptor.serialNumber = serialNumber;
    descriptor.productID = productID;
    descriptor.vendorID = vendorID;

    // From here the wrapper owns what the system makes, so each early return below also removes a
    // half-made display.
    std::unique_ptr<TQVirtualDisplay> bridge(new TQVirtualDisplay(system));
    bridge->display_ = system->create(descriptor);
    if (!bridge->display_) return refused;
    if (bridge->display_->displayID() == 0) return refused;  // the display goes with the bridge
    if (auto applied = bridge->applyModes(modes, hiDPI); !applied) {
        bridge->invalidate();
        return tl::unexpected(applied.error());
    }
    return bridge;
}

// The wrapper shares ownership of the system, so the system outlives the display; system_ is
// declared before display_ and is therefore destroyed after it.
TQVirtualDisplay::TQVirtualDisplay(std::shared_ptr<platform::VirtualDisplaySystem> system)
    : system_(std::move(system)) {}

TQVirtualDisplay::~TQVirtualDisplay() {
    invalidate();
}

platform::DisplayId TQVirtualDisplay::displayID() const {
    return display_ ? display_->displayID() : 0;
}

tl::expected<void, platform::VirtualDisplayRefusal> TQVirtualDisplay::applyModes(
    const std::vector<TQVirtualDisplayMode>& modes, bool hiDPI) {
    // An invalidated wrapper takes this path, so a late mode change ends in a refusal and not in a
    // null access.
    if (!display_) return tl::unexpected(platform::VirtualDisplayRefusal::refused);
    std::vector<platform::VirtualDisplayMode> list;
    list.reserve(modes.size());
    for (const auto& m : modes) list.push_back({m.width, m.height, m.refreshRate});
    return display_->applySettings(list, hiDPI);
}

void TQVirtualDisplay::invalidate() {
    display_.reset();
}

}  // namespace lumi::host
