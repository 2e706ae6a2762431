#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumi::platform {

// An assertion taken by `PowerAssertions::create`; 0 names none (nothing was taken).
using PowerAssertionId = std::uint32_t;

enum class PowerAssertionKind : std::uint8_t {
    preventUserIdleSystemSleep,   // the machine does not suspend on idle
    preventUserIdleDisplaySleep,  // the screen does not blank or lock on idle
};

// Keeps the machine or its screen awake for a while, and tells the screen saver the user is active.
// Where the desktop offers no way to do so (no bus, no service), the calls log once and do nothing: an
// assertion then comes back as 0.
// Thread: any thread; calls are serialised inside and may block briefly on the bus.
class PowerAssertions {
  public:
    virtual ~PowerAssertions() = default;

    // `name` says why, for tools that list inhibitors.
    [[nodiscard]] virtual PowerAssertionId create(PowerAssertionKind kind, const std::string& name) = 0;
    // Releasing 0 or an unknown id does nothing.
    virtual void release(PowerAssertionId id) = 0;
    // The local user is active: restarts the idle timers of the screen saver.
    virtual void declareUserActivity(const std::string& name) = 0;
    // How many assertions are held now.
    virtual int heldCount() const = 0;
};

// Where the desktop's services live. Unset bus addresses mean the machine's system and session buses;
// an unset X display means $DISPLAY, and `useX` false leaves the X server alone.
struct PowerServices {
    std::optional<std::string> systemBusAddress{};
    std::optional<std::string> sessionBusAddress{};
    std::optional<std::string> xDisplay{};
    bool useX = true;
};

// System sleep: a logind "idle" inhibitor lock, held as a file descriptor (closing it releases).
// Display sleep: org.freedesktop.ScreenSaver Inhibit on the session bus, plus XScreenSaverSuspend.
// User activity: org.freedesktop.ScreenSaver SimulateUserActivity, plus XResetScreenSaver.
[[nodiscard]] std::shared_ptr<PowerAssertions> makeDesktopPowerAssertions(PowerServices services = {});

}  // namespace lumi::platform
