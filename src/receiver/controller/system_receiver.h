#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/identity/device_identity.h"
#include "core/probe/probe.h"
#include "core/wire/lumitravex_protocol.h"
#include "platform/fs/defaults.h"
#include "platform/queue/queue.h"
#include "receiver/controller/receiver_controller.h"
#include "receiver/controller/video_surface.h"

namespace lumi::receiver {

// The receiver role composed from this machine's real parts: the service advertised through Avahi, the
// power inhibitors of the desktop, the main screen's facts and modes (when the receiver shows its
// stream on it), the network status and the user session's watch. The program, the diagnostic tool and the
// end-to-end tests build the role here, so the wiring they test is the one the program ships.
// Thread: the main queue given (the process's main queue when none).
struct SystemReceiver {
    struct Options {
        std::shared_ptr<platform::Queue> mainQueue;
        std::filesystem::path folder;                          // trusted hosts (and the identity when none)
        std::shared_ptr<const core::DeviceIdentity> identity;  // loaded or created in `folder` when null
        std::uint16_t port = core::LumitravexProtocol::defaultPort;
        std::shared_ptr<VideoSurface> surface;  // where the stream is drawn
        // The stream is shown full screen on this machine: the main screen's facts are announced and its
        // best mode is put in place while a stream is shown. Otherwise a 1080p screen is announced and
        // nothing is switched.
        bool showsOnScreen = true;
        // The screen lock, an inactive session and a coming sleep hold the pointer crossing while they last
        // (a window that crosses the pointer).
        bool watchSession = true;
        platform::Defaults* defaults = nullptr;  // the standard store when null
        core::Probe* probe = nullptr;            // the shared probe when null
        std::optional<std::string> computerName;
        std::string bindAddress = "0.0.0.0";
        std::function<void()> activate;  // brings the application to the front
    };

    static std::shared_ptr<ReceiverController> make(Options options);
};

}  // namespace lumi::receiver
