/*
 * Builds a display request from a stream plan and a receiver's description, and derives from it
 * the modes a virtual display starts with.
 */
#include "host/display/display_request.h"

#include <cmath>

namespace lumi::host {

DisplayRequest DisplayRequest::make(std::string name, std::uint32_t serialNumber,
                                    const core::StreamPlan& plan, const core::ReceiverInfo& receiver) {
    DisplayRequest r;
    r.name = std::move(name);
    r.serialNumber = serialNumber;
    r.pointWidth = plan.pointWidth;
    r.pointHeight = plan.pointHeight;
    r.pixelWidth = plan.pixelWidth;
    r.pixelHeight = plan.pixelHeight;
    r.hiDPI = plan.hiDPI;
    r.refreshRate = plan.refreshRate;
    r.physicalWidthMM = receiver.physicalWidthMM;
    r.physicalHeightMM = receiver.physicalHeightMM;
    r.allowsRotation = receiver.supportsRotation;
    return r;
}

std::vector<TQVirtualDisplayMode> DisplayRequest::virtualModes() const {
    if (!fitsDisplaySide(pointWidth) || !fitsDisplaySide(pointHeight)) return {};
    // Pixel sizes are checked only when they will be used. The range checks also keep the
    // narrowing casts below lossless.
    if (hiDPI && (!fitsDisplaySide(pixelWidth) || !fitsDisplaySide(pixelHeight))) return {};
    // NaN and infinity fall back to 60 too. A hiDPI request of 1512x982 pt and 3024x1964 px at
    // rate 0 gives 1512x982 and 3024x1964, both at 60.
    const double rate = std::isfinite(refreshRate) && refreshRate > 0 ? refreshRate : 60;
    std::vector<TQVirtualDisplayMode> modes{
        {static_cast<std::uint32_t>(pointWidth), static_cast<std::uint32_t>(pointHeight), rate}};
    if (hiDPI)
        modes.push_back(
            {static_cast<std::uint32_t>(pixelWidth), static_cast<std::uint32_t>(pixelHeight), rate});
    return modes;
}

}  // namespace lumi::host
