/*
 * Assembles a working host: make() picks the parts, hands them to a session factory and a
 * controller, and keeps those it must stop or outlive. The displays come from the caller, from the
 * real screen or from the test pattern, in that order of preference. Parts given in the options
 * replace the system's own. For shutdown, terminate() ends the sessions and then cleans up
 * displays and held input; the destructor releases the parts in dependency order.
 */
#include "host/controller/system_host.h"

#include "core/crossing/pointer_edge.h"
#include "host/controller/host_session_factory.h"
#include "host/discovery/receiver_browser.h"
#include "host/session/capture_session_source.h"
#include "host/session/pattern_displays.h"
#include "host/session/system_host_pieces.h"
#include "host/session/usbmux_tunnel.h"
#include "platform/display/display_system.h"
#include "platform/display/virtual_display.h"
#include "platform/log/log.h"
#include "platform/net/network_path_monitor.h"
#include "platform/queue/main_queue.h"
#include "platform/system/session_watcher.h"

namespace lumi::host {

namespace {

// Where the pointer can leave a streamed display: the sides another display touches.
std::optional<std::string> describeOpenSides(std::uint32_t displayID) {
    auto system = platform::DisplaySystem::shared();
    auto active = system->activeDisplays();
    // None when the active displays cannot be read or the streamed one is not among them.
    if (!active) return std::nullopt;
    std::vector<core::Rect> others;
    std::optional<core::Rect> streamed;
    for (const auto id : *active) {
        const auto b = system->bounds(id);
        const core::Rect rect{b.x, b.y, b.width, b.height};
        if (id == displayID)
            streamed = rect;
        else
            others.push_back(rect);
    }
    if (!streamed) return std::nullopt;
    others.push_back(*streamed);
    return core::PointerEdge::describe(core::PointerEdge::openSides(others, *streamed));
}

}  // namespace

std::unique_ptr<SystemHost> SystemHost::make(Options options) {
    auto main = options.mainQueue ? options.mainQueue : platform::MainQueue::get();
    std::unique_ptr<SystemHost> host(new SystemHost());
    // Identity and trust store go to both the session factory and the controller, so the two work
    // on the same objects.
    auto identity = options.identity ? options.identity
                                     : core::DeviceIdentity::loadOrCreate(options.folder, "identity.json");
    auto trust = options.trust
                     ? options.trust
                     : std::make_shared<core::TrustStore>(options.folder, core::TrustStore::hostFileName);

    // Must be complete before it moves into the factory further down, which keeps it as const.
    HostSessionFactory::Options o;
    o.identity = identity;
    o.trust = trust;
    o.environment = options.sessionEnvironment;
    // Set after the copy, so sessions run on the same queue as the controller whatever the given
    // environment says. The probe is replaced only when the options carry one.
    o.environment.mainQueue = main;
    if (options.probe) o.environment.probe = options.probe;
    o.patternSource = options.patternSource ? options.patternSource : CaptureSessionSource::patternFactory();
    // The caller's displays serve both kinds of session. No release function is set, so the
    // factory's releaseAllDisplays() does nothing here.
    if (options.displays) {
        o.displays = options.displays;
        o.mirrorDisplays = options.displays;
        o.equip = options.equip;
    } else if (options.screen) {
        if (options.removeLeftoverDisplays) {
            host->removeLeftoverDisplays_ = true;
            // Runs before our own displays are created, so it finds only those of an earlier run.
            // The flag set above makes terminate() do it once more at the end.
            if (const int removed = platform::VirtualDisplaySystem::shared()->removeLeftovers(); removed > 0)
                platform::Log::display().info("removed {} virtual display(s) left by an earlier run",
                                              removed);
        }
        auto pieces = SystemHostPieces::make(main);
        host->virtualDisplays_ = pieces.virtualDisplays;
        o.displays = pieces.displays;
        o.mirrorDisplays = pieces.mirrorDisplays;
        o.screenSource = pieces.screenSource;
        // The closures hold their own copies of the pieces, as the local one ends with this block.
        o.releaseAllDisplays = [pieces] { pieces.releaseAll(); };
        host->releaseHeldInput_ = [pieces] { pieces.releaseHeldInput(); };
        if (options.equip)
            o.equip = options.equip;
        else
            o.equip = [pieces](HostSession& session) { pieces.equip(session); };
    } else {
        // The test pattern needs no display of ours, nor an X server.
        o.displays = std::make_shared<PatternDisplays>();
        o.mirrorDisplays = o.displays;
        o.equip = options.equip;
    }
    if (options.browse) {
        host->resolver_ = platform::makeAvahiServiceBrowser(main);
        // A plain pointer: the host owns the resolver and must keep it until the controller, and
        // with it the factory, has been released. The destructor follows that order.
        o.resolve = [resolver = host->resolver_.get()](
                        const platform::ServiceEndpoint& endpoint,
                        std::function<void(std::optional<HostSessionFactory::Address>)> done) {
            resolver->resolve(endpoint, [done = std::move(done)](auto address) {
                if (address)
                    done(HostSessionFactory::Address{address->host, address->port});
                else
                    done(std::nullopt);
            });
        };
    }
    if (options.watchUSB) {
        host->usbmux_ = UsbmuxClient::make(
            options.usbmuxSocket.empty() ? UsbmuxClient::defaultSocketPath() : options.usbmuxSocket, main);
        // The tunnel and the controller share this one client; without USB watching both stay
        // unset.
        o.usbmux = usbmuxTunnel(host->usbmux_);
    }

    HostController::Environment env;
    env.mainQueue = main;
    env.defaults = options.defaults;
    env.probe = options.probe;
    env.storageDirectory = options.folder;
    env.identity = identity;
    env.trust = trust;
    env.localName = options.localName;
    env.useTestPattern = !options.screen;
    // Within this function only the real screen branch sets this; injected displays and the
    // pattern leave it at its default.
    env.virtualDisplaySupported = host->virtualDisplays_;
    env.sessions = std::make_shared<HostSessionFactory>(std::move(o));
    env.permissions = options.permissions ? std::move(options.permissions) : platform::makeX11Permissions();
    if (options.browse)
        env.browser = std::make_shared<ReceiverBrowser>(
            main, [main] { return platform::makeAvahiServiceBrowser(main); });
    env.usbmux = host->usbmux_;
    if (options.monitorPath) env.pathMonitor = platform::makeNetlinkPathMonitor();
    if (options.watchSession) env.sessionWatcher = platform::makeDbusSessionWatcher();
    // Watching the login session alone does not start the services.
    env.startServices = options.browse || options.watchUSB || options.monitorPath;
    env.relaunch = std::move(options.relaunch);
    env.describeOpenSides = &describeOpenSides;
    host->controller_ = HostController::make(std::move(env));
    // The typed addresses are listed from the start (and remembered ones connect), not only once the
    // network browser first reports.
    host->controller_->rebuildReceivers();
    return host;
}

SystemHost::~SystemHost() {
    // The controller goes before the resolver, which its session factory reaches through a plain
    // pointer.
    if (usbmux_) usbmux_->stop();
    controller_.reset();
    resolver_.reset();
}

void SystemHost::terminate(std::function<void()> done) {
    // A repeated call runs its function at once, without waiting for the first call to finish.
    if (terminated_) {
        if (done) done();
        return;
    }
    // Set before the controller is called, so a call made from within the shutdown does not start
    // it again.
    terminated_ = true;
    // The callback uses this object, so it must stay alive until the callback has run.
    controller_->terminate([this, done = std::move(done)] {
        if (removeLeftoverDisplays_) (void)platform::VirtualDisplaySystem::shared()->removeLeftovers();
        // The sessions have let go of their own presses; anything still held now would outlive us.
        if (releaseHeldInput_) releaseHeldInput_();
        // Comes last, so the caller may end the process or destroy this object from here.
        if (done) done();
    });
}

}  // namespace lumi::host
