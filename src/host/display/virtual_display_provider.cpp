/*
 * Makes virtual displays on request and reports why one could not be made. makeDisplay checks the
 * sizes, creates the display, waits for it to come online, asks for the wanted mode and hands the
 * result over as a VirtualExtendedDisplay. The wait can be cancelled through modes_, whose cancel
 * mark is compared afterwards. Failures up to and including the wait remove the display again; a
 * mode that does not take is no failure.
 */
#include "host/display/virtual_display_provider.h"

#include <algorithm>
#include <cmath>

#include "host/display/virtual_extended_display.h"
#include "platform/log/log.h"

namespace lumi::host {

namespace {
// A reported size that is missing, not finite or beyond any screen gives way to a quarter-millimetre pitch.
double millimetres(double reported, std::int64_t pixels) {
    constexpr double largest = 10000;  // 10 m
    // With 2560 pixels, a reported 600 is kept, while 0, NaN or 20000 gives 2560 * 0.25 = 640 mm.
    if (std::isfinite(reported) && reported > 0 && reported <= largest) return reported;
    return static_cast<double>(pixels) * 0.25;
}
}  // namespace

VirtualDisplayProvider::VirtualDisplayProvider(std::shared_ptr<platform::VirtualDisplaySystem> system,
                                               DisplayModes modes)
    : system_(std::move(system)), modes_(std::move(modes)) {}

bool VirtualDisplayProvider::isSupported() {
    return TQVirtualDisplay::isSupported(*system_);
}

tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> VirtualDisplayProvider::makeDisplay(
    const DisplayRequest& request) {
    if (!TQVirtualDisplay::isSupported(*system_)) return tl::unexpected(DisplayProviderError::unsupported);
    // This check has to come before the casts to 32 bits below, which would silently cut an
    // oversized or negative side.
    if (!fitsDisplaySide(request.pointWidth) || !fitsDisplaySide(request.pointHeight) ||
        !fitsDisplaySide(request.pixelWidth) || !fitsDisplaySide(request.pixelHeight)) {
        platform::Log::display().error("virtual display refused: {}x{} pt, {}x{} px is out of range",
                                       request.pointWidth, request.pointHeight, request.pixelWidth,
                                       request.pixelHeight);
        // One side above maxDisplaySide is enough for tooLarge; any other misfit becomes
        // creationFailed.
        const bool beyond = request.pointWidth > maxDisplaySide || request.pointHeight > maxDisplaySide ||
                            request.pixelWidth > maxDisplaySide || request.pixelHeight > maxDisplaySide;
        return tl::unexpected(beyond ? DisplayProviderError::tooLarge : DisplayProviderError::creationFailed);
    }
    std::int64_t maxWidth = request.pixelWidth, maxHeight = request.pixelHeight;
    // The limits are fixed at creation, so a display that may rotate gets the longer side both
    // ways: 2560x1600 yields 2560x2560, and 1600x2560 still fits later.
    if (request.allowsRotation) maxWidth = maxHeight = std::max(request.pixelWidth, request.pixelHeight);
    const double widthMM = millimetres(request.physicalWidthMM, request.pixelWidth);
    const double heightMM = millimetres(request.physicalHeightMM, request.pixelHeight);

    // Taken before the display is made, so that a cancel arriving at any point up to the end of
    // the wait shows up in cancelledSince.
    const std::uint64_t mark = modes_.cancelMark();
    auto bridge = TQVirtualDisplay::create(system_, request.name, static_cast<std::uint32_t>(maxWidth),
                                           static_cast<std::uint32_t>(maxHeight), widthMM, heightMM,
                                           request.serialNumber, request.hiDPI, request.virtualModes());
    if (!bridge) {
        if (bridge.error() == platform::VirtualDisplayRefusal::tooLarge) {
            platform::Log::display().error("virtual display of {}x{} px refused: the screen cannot show it",
                                           request.pixelWidth, request.pixelHeight);
            return tl::unexpected(DisplayProviderError::tooLarge);
        }
        return tl::unexpected(DisplayProviderError::creationFailed);
    }

    const platform::DisplayId id = (*bridge)->displayID();
    const bool online = modes_.waitOnline(id, onlineTimeout);
    // Tested before the online result, so a cancelled request answers cancelled whether or not the
    // display came online.
    if (modes_.cancelledSince(mark)) {
        (*bridge)->invalidate();
        return tl::unexpected(DisplayProviderError::cancelled);
    }
    if (!online) {
        (*bridge)->invalidate();
        return tl::unexpected(DisplayProviderError::notOnline);
    }
    (void)modes_.apply(id, request.pixelWidth, request.pixelHeight, request.pointWidth, modeTimeout);
    // The size is read back and not copied from the request, because the mode change above may not
    // have taken.
    const platform::PixelSize size = modes_.currentPixelSize(id);
    // The wrapper moves into the new object here; after this line *bridge is null and only id may
    // be used.
    auto display = std::make_shared<VirtualExtendedDisplay>(std::move(*bridge), id, size, request, maxWidth,
                                                            maxHeight, modes_);
    platform::Log::display().info(
        "virtual display {} online, mode {}x{} px, requested mode: {}", id, size.width, size.height,
        modes_.isApplied(id, request.pixelWidth, request.pixelHeight, request.pointWidth));
    return display;
}

std::optional<platform::PixelSize> VirtualDisplayProvider::sizeLimit(platform::DisplayId replacing) {
    const platform::PixelSize limit = system_->sizeLimit(replacing);
    // No limit is reported only when both sides are zero or less; a pair with one positive side is
    // passed on unchanged.
    if (limit.width <= 0 && limit.height <= 0) return std::nullopt;
    return limit;
}

}  // namespace lumi::host
