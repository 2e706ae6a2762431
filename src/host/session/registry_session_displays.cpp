/*
 * Translates between the session's display types and the registry's, so that session code handles
 * neither the registry's requests nor its errors. A lease converts the request, asks the registry
 * under the caller's key and wraps the result in a thin forwarding object. The same conversion
 * serves a later reconfigure, so both paths pass on the same fields.
 */
#include "host/session/registry_session_displays.h"

namespace lumi::host {

namespace {

// A registry display as a session sees it; the registry keeps ownership and releases it.
class LeasedDisplay final : public SessionDisplay {
  public:
    explicit LeasedDisplay(std::shared_ptr<ExtendedDisplay> display) : display_(std::move(display)) {}
    std::uint32_t displayID() const override { return display_->displayID(); }
    bool extendsDesktop() const override { return display_->extendsDesktop(); }
    std::int64_t pixelWidth() const override { return display_->pixelWidth(); }
    std::int64_t pixelHeight() const override { return display_->pixelHeight(); }
    bool isModeApplied() const override { return display_->isModeApplied(); }
    bool reconfigure(const SessionDisplayRequest& to, double timeout) override {
        return display_->reconfigure(RegistrySessionDisplays::displayRequest(to), timeout);
    }

  private:
    // Shared, so the object stays valid for this wrapper even after the registry drops its own
    // reference.
    std::shared_ptr<ExtendedDisplay> display_;
};

}  // namespace

// The values are matched by position: their order must follow the fields of DisplayRequest. Widths
// and heights are plain numbers, so a swapped pair could compile unnoticed.
DisplayRequest RegistrySessionDisplays::displayRequest(const SessionDisplayRequest& r) {
    return DisplayRequest{
        r.name,  r.serialNumber, r.pointWidth,      r.pointHeight,      r.pixelWidth,    r.pixelHeight,
        r.hiDPI, r.refreshRate,  r.physicalWidthMM, r.physicalHeightMM, r.allowsRotation};
}

tl::expected<std::shared_ptr<SessionDisplay>, DisplayLeaseError> RegistrySessionDisplays::acquire(
    const std::string& key, const SessionDisplayRequest& request) {
    const DisplayRequest wanted = displayRequest(request);
    auto display = registry_->acquire(key, wanted);
    // The error text is built from the error and the converted request together.
    if (!display)
        return tl::unexpected(
            DisplayLeaseError{userText(display.error(), wanted), isPermanent(display.error())});
    return std::make_shared<LeasedDisplay>(*display);
}

std::optional<DisplaySizeLimit> RegistrySessionDisplays::sizeLimit(const std::string& key) {
    return registry_->sizeLimit(key);
}

}  // namespace lumi::host
