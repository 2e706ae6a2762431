#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stream/stream_plan.h"
#include "core/wire/control_messages.h"
#include "host/display/tq_virtual_display.h"

namespace lumi::host {

// X coordinates are 16-bit: no side of a display may be larger, nor zero.
inline constexpr std::int64_t maxDisplaySide = 16384;
constexpr bool fitsDisplaySide(std::int64_t v) {
    return v >= 1 && v <= maxDisplaySide;
}

// The display a stream needs. Equality compares every field: the registry reuses a display only for an
// equal request.
struct DisplayRequest {
    std::string name;  // the receiver's name; shown nowhere on X11 and never put into a server-side name
    std::uint32_t serialNumber = 0;  // FNV-1a of the receiver's device id; names the display's modes
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    bool hiDPI = false;
    double refreshRate = 0;       // <= 0 means 60
    double physicalWidthMM = 0;   // <= 0 when the receiver did not report it
    double physicalHeightMM = 0;  // <= 0 when the receiver did not report it
    bool allowsRotation = false;

    // From the stream plan (sizes, hiDPI, refresh rate) and the receiver's description (physical size,
    // rotation).
    static DisplayRequest make(std::string name, std::uint32_t serialNumber, const core::StreamPlan& plan,
                               const core::ReceiverInfo& receiver);

    // The first modes of a new virtual display: the point size, then (hiDPI) the pixel size, at the
    // refresh rate (60 when unset). Empty when a size is not in 1...16384: such a request is refused
    // before it reaches the display system.
    std::vector<TQVirtualDisplayMode> virtualModes() const;

    bool operator==(const DisplayRequest&) const = default;
};

}  // namespace lumi::host
