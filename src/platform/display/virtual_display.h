#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/display/display_types.h"

namespace lumi::platform {

// One mode the virtual display is to offer: a size and a refresh rate.
struct VirtualDisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 0;
    bool operator==(const VirtualDisplayMode&) const = default;
};

// What a new virtual display looks like. On X11 the name and the ids are not shown anywhere; the serial
// number names the server-side modes, so nothing a peer sent ends up in a server-wide name.
struct VirtualDisplayDescriptor {
    std::string name;
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    double widthMM = 0;
    double heightMM = 0;
    std::uint32_t serialNumber = 0;
    std::uint32_t productID = 0;
    std::uint32_t vendorID = 0;
    bool operator==(const VirtualDisplayDescriptor&) const = default;
};

// Why a virtual display's modes were not shown.
enum class VirtualDisplayRefusal {
    refused,   // the system refused the list, or could not show it now
    tooLarge,  // the screen can never take a display of that size: asking again changes nothing
};

// A display that exists only in software and extends the desktop. It lives until the object is
// destroyed; destruction removes it from the system.
// Thread: the owner's (the host's main thread); not shared.
class VirtualDisplay {
  public:
    virtual ~VirtualDisplay() = default;
    // Non-zero while the display exists.
    virtual DisplayId displayID() const = 0;
    // Replaces the offered modes. For each size the display offers the 1x mode (points = pixels) and, with
    // hiDPI and when twice the size fits the descriptor's maximum, the 2x mode (w x h points over
    // 2w x 2h pixels). Sizes it cannot describe are left out; when that leaves none, or the screen cannot
    // grow to show the first, the list is refused as `tooLarge`.
    [[nodiscard]] virtual tl::expected<void, VirtualDisplayRefusal> applySettings(
        const std::vector<VirtualDisplayMode>& modes, bool hiDPI) = 0;
};

// Makes virtual displays.
// Thread: the owner's; the X11 implementation serialises its own calls.
class VirtualDisplaySystem {
  public:
    virtual ~VirtualDisplaySystem() = default;
    // Whether virtual displays can be made here now (on X11: RandR 1.5 and a spare output with a free
    // CRTC).
    virtual bool isSupported() = 0;
    // A new display, not yet given any mode: the caller applies its first modes with applySettings.
    // nullptr when the system refused it.
    [[nodiscard]] virtual std::unique_ptr<VirtualDisplay> create(
        const VirtualDisplayDescriptor& descriptor) = 0;
    // Removes what an earlier host that no longer runs left behind (its modes, and the outputs they
    // drive); another running host's displays stay. Returns how many modes went.
    virtual int removeLeftovers() = 0;
    // The largest display that can be shown beside the others now, in pixels: what the screen's maximum
    // size leaves beside every display but `replacing` (0: none). 0x0 when the system sets no limit.
    virtual PixelSize sizeLimit(DisplayId /*replacing*/) { return {}; }

    // The process-wide instance: the one installed, else the X11 one on $DISPLAY.
    static std::shared_ptr<VirtualDisplaySystem> shared();
    static void install(std::shared_ptr<VirtualDisplaySystem> system);
};

// The X11 implementation: a spare RandR output with a free CRTC, given modes of our own and placed right
// of the rightmost monitor. Never nullptr: without a server it answers isSupported() = false.
[[nodiscard]] std::shared_ptr<VirtualDisplaySystem> makeX11VirtualDisplaySystem(
    const std::string& displayName = {});

}  // namespace lumi::platform
