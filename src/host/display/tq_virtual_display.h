#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/display/display_types.h"
#include "platform/display/virtual_display.h"

namespace lumi::host {

// One mode the virtual display is to offer; points or pixels as the caller decides.
struct TQVirtualDisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 0;
    bool operator==(const TQVirtualDisplayMode&) const = default;
};

// Keeps every contact with the platform's virtual displays in one place: it owns at most one display and
// makes no decision beyond the fixed product and vendor numbers. Failures are the system's refusal
// (`tooLarge` when the screen can never show that size); nothing is logged here.
// Thread: the host's main thread.
class TQVirtualDisplay {
  public:
    static constexpr std::uint32_t productID = 0x5451;
    static constexpr std::uint32_t vendorID = 0x3E4D;

    static bool isSupported(platform::VirtualDisplaySystem& system);

    // A live display with the given modes applied, or the refusal (unsupported, refused, no id, or first
    // modes refused; in the last two cases the display made is removed again).
    [[nodiscard]] static tl::expected<std::unique_ptr<TQVirtualDisplay>, platform::VirtualDisplayRefusal>
    create(std::shared_ptr<platform::VirtualDisplaySystem> system, const std::string& name,
           std::uint32_t maxPixelsWide, std::uint32_t maxPixelsHigh, double widthMM, double heightMM,
           std::uint32_t serialNumber, bool hiDPI, const std::vector<TQVirtualDisplayMode>& modes);

    ~TQVirtualDisplay();
    TQVirtualDisplay(const TQVirtualDisplay&) = delete;
    TQVirtualDisplay& operator=(const TQVirtualDisplay&) = delete;

    // 0 once invalidated.
    platform::DisplayId displayID() const;
    // Replaces the mode list; refused without a display or when the system refused it.
    [[nodiscard]] tl::expected<void, platform::VirtualDisplayRefusal> applyModes(
        const std::vector<TQVirtualDisplayMode>& modes, bool hiDPI);
    // Removes the display; later calls do nothing.
    void invalidate();

  private:
    explicit TQVirtualDisplay(std::shared_ptr<platform::VirtualDisplaySystem> system);
    std::shared_ptr<platform::VirtualDisplaySystem> system_;
    std::unique_ptr<platform::VirtualDisplay> display_;
};

}  // namespace lumi::host
