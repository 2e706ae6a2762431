#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/probe/probe.h"
#include "host/controller/host_controller.h"
#include "host/discovery/usbmux_client.h"
#include "host/session/host_session.h"
#include "platform/discovery/service_browser.h"
#include "platform/fs/defaults.h"
#include "platform/queue/queue.h"
#include "platform/system/permissions.h"

namespace lumi::host {

// The host role composed from this machine's real parts: the identity and trusted receivers in the
// app's folder, the settings, the displays of $DISPLAY (a virtual display per receiver where the X
// server has a spare output, else the main display mirrored), screen capture or the test pattern, XTest
// input and the cursor trackers, receivers browsed through Avahi, tablets watched through usbmuxd, the
// network path, the session's lock and wake-ups, and the controller over real host sessions. The
// program, the diagnostic tool, the end-to-end tests and the benchmarks build the role here; tests
// replace the few parts named below.
// Thread: made, used and destroyed on the main queue given (the process's main queue when none).
class SystemHost {
  public:
    struct Options {
        std::shared_ptr<platform::Queue> mainQueue;
        std::filesystem::path folder;                          // the identity and the trusted receivers
        std::shared_ptr<const core::DeviceIdentity> identity;  // "identity.json" in `folder` when null
        std::shared_ptr<core::TrustStore> trust;               // "host-trusted.json" in `folder` when null
        platform::Defaults* defaults = nullptr;                // the standard store when null
        core::Probe* probe = nullptr;                          // the shared probe when null
        std::string localName;                                 // the computer's name when empty
        bool screen = true;        // stream the screen of $DISPLAY; false: the test pattern
        bool browse = true;        // receivers announced on the network (Avahi)
        bool watchUSB = true;      // tablets attached by USB (usbmuxd)
        std::string usbmuxSocket;  // UsbmuxClient::defaultSocketPath() when empty
        bool monitorPath = true;   // the network path (re-arms automatic connections)
        bool watchSession = true;  // the screen lock, the session's activity and wake-ups
        // Virtual displays left behind by a crashed run are removed at start and ours at the end (the
        // program; tools and tests that share an X server with it leave them alone).
        bool removeLeftoverDisplays = false;

        // What tests replace; every empty one is the machine's own.
        std::shared_ptr<SessionDisplays> displays;  // stands for both the virtual and the mirrored ones
        std::function<void(HostSession&)> equip;    // a session's input injector and cursor tracker
        HostSession::SourceFactory patternSource;
        std::unique_ptr<platform::Permissions> permissions;
        HostSessionEnvironment sessionEnvironment;  // its main queue and probe are filled in
        std::function<void()> relaunch;
    };

    static std::unique_ptr<SystemHost> make(Options options);
    ~SystemHost();
    SystemHost(const SystemHost&) = delete;
    SystemHost& operator=(const SystemHost&) = delete;

    const std::shared_ptr<HostController>& controller() const { return controller_; }
    const std::shared_ptr<const core::DeviceIdentity>& identity() const { return controller_->identity(); }
    bool virtualDisplays() const { return virtualDisplays_; }

    // The end: every session ends with its bye and every display is released; `done` runs on the main
    // queue once the byes have been written (HostController::terminate). Idempotent.
    void terminate(std::function<void()> done = {});

  private:
    SystemHost() = default;

    std::shared_ptr<HostController> controller_;
    std::unique_ptr<platform::ServiceBrowser> resolver_;
    std::shared_ptr<UsbmuxClient> usbmux_;
    bool virtualDisplays_ = false;
    bool removeLeftoverDisplays_ = false;
    std::function<void()> releaseHeldInput_;  // the screen's host only
    bool terminated_ = false;
};

}  // namespace lumi::host
