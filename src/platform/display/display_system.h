#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/display/display_types.h"

namespace lumi::platform {

enum class DisplaySystemError {
    unavailable,  // no display server, or its connection died
    refused,      // the server refused the change
    noSuchDisplay,
};

// The displays of the desktop, their modes and their reconfiguration events.
// Active displays are the ones drawn on (their picture is scanned out); online displays also include the
// ones that exist but show nothing. The main display comes first in both lists.
// Thread: any thread; calls are serialised inside. Observers run on the implementation's event thread.
class DisplaySystem {
  public:
    // A reconfiguration report: `beginning` is true for a report sent before the change takes effect (X11
    // sends none of those), false once it is done. `display` is 0 when the change concerns the screen.
    using ReconfigurationObserver = std::function<void(DisplayId display, bool beginning)>;

    virtual ~DisplaySystem() = default;

    [[nodiscard]] virtual tl::expected<std::vector<DisplayId>, DisplaySystemError> activeDisplays() = 0;
    [[nodiscard]] virtual tl::expected<std::vector<DisplayId>, DisplaySystemError> onlineDisplays() = 0;
    // The main display: the primary monitor, else the one at (0,0), else the first; 0 when none.
    virtual DisplayId mainDisplay() = 0;
    // The display's rectangle; an empty rectangle for an id that names no display.
    virtual DisplayRect bounds(DisplayId display) = 0;
    // Every mode the display offers, low-resolution duplicates included, in the system's order.
    virtual std::vector<DisplayMode> allModes(DisplayId display) = 0;
    // The mode in force; none for a display without one (switched off, or not backed by an output).
    virtual std::optional<DisplayMode> currentMode(DisplayId display) = 0;
    // The display's size in pixels whatever its mode (its rectangle's size); 0x0 for an unknown id.
    virtual PixelSize pixelSize(DisplayId display) = 0;
    // The display's physical size as its monitor reports it; 0x0 when unknown.
    virtual PhysicalSize physicalSize(DisplayId) { return {}; }
    // The font resolution the desktop asks for (the Xft.dpi resource); none when it sets none.
    virtual std::optional<double> desktopDpi() { return std::nullopt; }
    // Switches the display to `mode` for this login session only; the user's saved configuration is
    // never changed. `mode` must come from allModes of the same display.
    [[nodiscard]] virtual tl::expected<void, DisplaySystemError> configureMode(DisplayId display,
                                                                               const DisplayMode& mode) = 0;

    // Observers cannot be removed one by one; they live as long as the system object.
    virtual void addReconfigurationObserver(ReconfigurationObserver observer) = 0;

    // The process-wide instance: the one installed, else one on $DISPLAY made on first use (an
    // implementation that answers `unavailable` when no X server is reachable).
    static std::shared_ptr<DisplaySystem> shared();
    static void install(std::shared_ptr<DisplaySystem> system);
};

// The X11 implementation (RandR) on the named display ($DISPLAY when empty); nullptr when no X server
// answers or RandR 1.5 is missing.
[[nodiscard]] std::shared_ptr<DisplaySystem> makeX11DisplaySystem(const std::string& displayName = {});

}  // namespace lumi::platform
