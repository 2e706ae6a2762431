#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/wire/control_messages.h"
#include "core/wire/video_codec.h"
#include "platform/display/display_system.h"
#include "receiver/display/local_display.h"

namespace lumi::receiver {

// The local display over the desktop's display system.
//
// The native mode is the monitor's preferred one, else the mode in force. The best mode is a mode of
// exactly the native pixel size, a 2x one first, else one with as many points as pixels.
//
// Scale: X11 has no per-display density, every ordinary mode shows one point per pixel. A desktop that
// draws its interface larger says so through the Xft.dpi resource (96 is 1x), and a user through
// QT_SCALE_FACTOR for our own windows; the announced scale is their product, as Qt draws it, rounded to a
// quarter and kept within 1..4. Only a 2x mode (the kind this program makes on hosts) overrides it.
//
// Unlike a per-application display change, an XRandR mode stays after the process ends, so the switch is
// undone by restore(), by the destructor, and must be by whoever ends the process on a signal. The
// original mode is not written to disk: a mode id means nothing to the next server, and replaying an old
// record could undo a change the user made since. A crash therefore leaves the best mode in force.
//
// Thread: main.
class DesktopLocalDisplay final : public LocalDisplay {
  public:
    struct Environment {
        std::shared_ptr<platform::DisplaySystem> displays;  // DisplaySystem::shared() when null
        // Reads an environment variable; the process environment when empty.
        std::function<std::optional<std::string>(const char* name)> variable;
        // core::CodecSupport::hardwareDecode when empty.
        std::function<bool(core::VideoCodec)> hardwareDecode;
    };

    explicit DesktopLocalDisplay(Environment environment = {});
    ~DesktopLocalDisplay() override;
    DesktopLocalDisplay(const DesktopLocalDisplay&) = delete;
    DesktopLocalDisplay& operator=(const DesktopLocalDisplay&) = delete;

    [[nodiscard]] std::optional<core::ReceiverInfo> mainScreenInfo() override;
    [[nodiscard]] bool applyBestMode() override;
    void restore() override;

    platform::PixelSize nativePixelSize(platform::DisplayId display);
    [[nodiscard]] std::optional<platform::DisplayMode> bestMode(platform::DisplayId display);
    core::ReceiverInfo info(platform::DisplayId display);
    [[nodiscard]] bool applyBestMode(platform::DisplayId display);

    // The desktop's scale from QT_SCALE_FACTOR's text and the Xft.dpi value; 1 when neither says.
    static double desktopScale(const std::optional<std::string>& qtScaleFactor, std::optional<double> xftDpi);

  private:
    struct Switch {
        platform::DisplayMode original;
        platform::DisplayMode applied;
    };

    std::shared_ptr<platform::DisplaySystem> displays_;
    std::function<std::optional<std::string>(const char*)> variable_;
    std::function<bool(core::VideoCodec)> hardwareDecode_;
    // Displays this object switched, with the mode each had before the first switch.
    std::map<platform::DisplayId, Switch> switched_;
};

}  // namespace lumi::receiver
