#pragma once

#include <memory>
#include <string>

#include "host/display/display_layout.h"
#include "host/display/display_registry.h"
#include "host/session/session_display.h"

namespace lumi::host {

// The sessions' leases over a display registry: virtual displays that extend the desktop, or the main
// display mirrored, depending on the registry's provider.
// Thread: the host's main thread (the registry's).
class RegistrySessionDisplays final : public SessionDisplays {
  public:
    RegistrySessionDisplays(std::shared_ptr<DisplayRegistry> registry, DisplayLayout& layout)
        : registry_(std::move(registry)), layout_(layout) {}

    [[nodiscard]] tl::expected<std::shared_ptr<SessionDisplay>, DisplayLeaseError> acquire(
        const std::string& key, const SessionDisplayRequest& request) override;
    void release(const std::string& key, double after) override { registry_->release(key, after); }
    void invalidateLayout() override { layout_.invalidate(); }
    std::optional<DisplaySizeLimit> sizeLimit(const std::string& key) override;

    // Every display at once (shutdown).
    void releaseAll() { registry_->releaseAll(); }
    const std::shared_ptr<DisplayRegistry>& registry() const { return registry_; }

    static DisplayRequest displayRequest(const SessionDisplayRequest& request);

  private:
    std::shared_ptr<DisplayRegistry> registry_;
    DisplayLayout& layout_;
};

}  // namespace lumi::host
