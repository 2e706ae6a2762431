// The host role as the application runs it: the real host controller.
//   host: --controller [--connect HOST:PORT]... [--source pattern|screen] [--browse] [--dir DIR]
//         connects every typed address (and, with --browse, lists the receivers found on the network and
//         the tablets attached by USB, through usbmuxd at USBMUXD_SOCKET_ADDRESS or its usual socket),
//         reconnects lost sessions with back-off, and prints
//             receiver id=<id> state=<state>            on each change of a receiver's session
//                 (state=awaitingApproval code=<code>, state=ended reason=<text|none> error=<yes|no>)
//             stats id=<id> fps=<f> rttMs=<r> bitrateMbps=<b>   each second while it streams
//             budget wifiStreams=<n> totalMbps=<m>      at start and when the shared Wi-Fi budget changes
//             listed id=<id> name=<name>                with --browse, when a receiver joins the list
//         until SIGINT/SIGTERM, then ends every session as the application does at quit and exits 0.
//         --source screen streams the X display named by DISPLAY (a virtual display per receiver where
//         the server has a spare output, else the main display mirrored) with input and cursor; the
//         default is the test pattern. --dir keeps the identity, the trusted receivers and the settings.
#include <csignal>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "host/controller/host_controller.h"
#include "host/controller/host_session_factory.h"
#include "host/controller/observed_session_factory.h"
#include "host/session/capture_session_source.h"
#include "host/session/system_host_pieces.h"
#include "host/session/usbmux_tunnel.h"
#include "pattern_displays.h"
#include "peer_tool.h"
#include "platform/discovery/service_browser.h"
#include "platform/fs/defaults.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"
#include "platform/system/permissions.h"

namespace lumi::tools {

namespace {

using host::HostController;
using host::HostSessionState;
using platform::Log;

std::string stateText(const HostSessionState& state) {
    if (auto* a = std::get_if<HostSessionState::AwaitingApproval>(&state.value))
        return fmt::format("awaitingApproval code={}", a->code);
    if (auto* e = std::get_if<HostSessionState::Ended>(&state.value))
        return fmt::format("ended reason={} error={}", e->reason.value_or("none"), e->isError ? "yes" : "no");
    return std::string(state.name());
}

// Prints the shared budget and, with --browse, the listed receivers when the controller publishes a
// change, on the main queue. Session states and statistics come through the observed session factory.
class ControllerPrinter : public std::enable_shared_from_this<ControllerPrinter> {
  public:
    explicit ControllerPrinter(std::shared_ptr<platform::SerialQueue> main) : main_(std::move(main)) {}

    void watch(const std::shared_ptr<HostController>& controller) {
        controller_ = controller;
        // The starting budget, so that a script sees the split before any stream changes it.
        budget_ = controller->wifiBudget();
        printBudget();
        // Observers hear of a change before it is made: look once the current task is over.
        controller->onWillChange = [weak = weak_from_this()](HostController::Property) {
            auto self = weak.lock();
            if (!self || self->diffPending_) return;
            self->diffPending_ = true;
            self->main_->async([weak] {
                if (auto s = weak.lock()) s->diff();
            });
        };
    }
    void stop() { stopped_ = true; }

  private:
    void diff() {
        diffPending_ = false;
        auto controller = controller_.lock();
        if (!controller || stopped_) return;
        for (const auto& r : controller->receivers()) {
            if (!listed_.insert(r.id).second) continue;
            PeerTool::print(fmt::format("listed id={} name={}", r.id, r.name));
        }
        if (controller->wifiBudget() != budget_) {
            budget_ = controller->wifiBudget();
            printBudget();
        }
    }
    void printBudget() {
        PeerTool::print(
            fmt::format("budget wifiStreams={} totalMbps={:.2f}", budget_.wifiStreams, budget_.totalMbps));
    }

    std::shared_ptr<platform::SerialQueue> main_;
    std::weak_ptr<HostController> controller_;
    std::set<std::string> listed_;
    HostController::WifiBudget budget_;
    bool diffPending_ = false;
    bool stopped_ = false;
};

class HostControllerFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        return {{"--source", true, "host: the frame source, screen or pattern"}};
    }
    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--source") source_ = std::string(value);
        return std::nullopt;
    }
    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (!options.controller || options.role != core::DeviceRole::host) return std::nullopt;
        if (source_ != "pattern" && source_ != "screen")
            return "with --controller, --source takes pattern or screen";
        return std::nullopt;
    }
    std::optional<int> runInstead(const PeerToolOptions& options) override {
        if (!options.controller || options.role != core::DeviceRole::host) return std::nullopt;
        return run(options);
    }

  private:
    int run(const PeerToolOptions& options) {
        const sigset_t stopSignals = blockStopSignals();
        const bool ownsFolder = !options.dir;
        const std::filesystem::path folder = options.dir ? *options.dir : makeTemporaryFolder();
        if (folder.empty()) {
            Log::net().error("cannot create a temporary folder");
            return 1;
        }
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // The same files as the --session flow, so a receiver paired there is known here.
        auto identity = core::DeviceIdentity::loadOrCreate(folder, "identity.json");
        auto trust = std::make_shared<core::TrustStore>(folder, core::TrustStore::hostFileName);
        auto defaults = std::make_unique<platform::Defaults>(folder / "defaults.json");
        auto main = platform::SerialQueue::make("lumitravex.peer.main");
        const bool screen = source_ == "screen";

        std::shared_ptr<HostController> controller;
        std::optional<host::SystemHostPieces> pieces;
        std::unique_ptr<platform::ServiceBrowser> resolver;
        std::shared_ptr<host::UsbmuxClient> usbmux;  // with --browse: tablets attached by USB
        auto printer = std::make_shared<ControllerPrinter>(main);
        main->sync([&] {
            host::HostSessionFactory::Options o;
            o.identity = identity;
            o.trust = trust;
            o.environment.mainQueue = main;
            o.patternSource = host::CaptureSessionSource::patternFactory();
            if (screen) {
                pieces = host::SystemHostPieces::make(main);
                o.displays = pieces->displays;
                o.mirrorDisplays = pieces->mirrorDisplays;
                o.screenSource = pieces->screenSource;
                o.releaseAllDisplays = [p = *pieces] { p.releaseAll(); };
                o.equip = [p = *pieces](host::HostSession& session) { p.equip(session); };
            } else {
                o.displays = std::make_shared<PatternDisplays>();
                o.mirrorDisplays = o.displays;
            }
            if (options.browse) {
                resolver = platform::makeAvahiServiceBrowser(main);
                o.resolve = [r = resolver.get()](
                                const platform::ServiceEndpoint& endpoint,
                                std::function<void(std::optional<host::HostSessionFactory::Address>)> done) {
                    r->resolve(endpoint, [done = std::move(done)](auto address) {
                        if (address)
                            done(host::HostSessionFactory::Address{address->host, address->port});
                        else
                            done(std::nullopt);
                    });
                };
                usbmux = host::UsbmuxClient::make(host::UsbmuxClient::defaultSocketPath(), main);
                o.usbmux = host::usbmuxTunnel(usbmux);
            }

            HostController::Environment env;
            env.mainQueue = main;
            env.defaults = defaults.get();
            env.storageDirectory = folder;
            env.identity = identity;
            env.trust = trust;
            env.localName = options.name;
            env.useTestPattern = !screen;
            env.virtualDisplaySupported = pieces && pieces->virtualDisplays;
            host::ObservedSessionFactory::Observer observer;
            observer.onState = [](const std::string& id, const HostSessionState& state) {
                PeerTool::print(fmt::format("receiver id={} state={}", id, stateText(state)));
            };
            observer.onStats = [](const std::string& id, const host::HostStats& s) {
                PeerTool::print(fmt::format("stats id={} fps={:.1f} rttMs={:.2f} bitrateMbps={:.2f}", id,
                                            s.fps, s.rttMs, s.bitrateMbps));
            };
            env.sessions = std::make_shared<host::ObservedSessionFactory>(
                std::make_shared<host::HostSessionFactory>(std::move(o)), std::move(observer));
            env.permissions = platform::makeX11Permissions();
            if (options.browse)
                env.browser = std::make_shared<host::ReceiverBrowser>(
                    main, [main] { return platform::makeAvahiServiceBrowser(main); });
            env.startServices = options.browse;
            env.usbmux = usbmux;
            controller = HostController::make(std::move(env));
            printer->watch(controller);
            Log::net().info("this peer is {} (host controller, \"{}\", source {})", identity->deviceID(),
                            options.name, source_);
            for (const auto& [hostName, port] : options.connectAddresses) {
                const std::string address = hostName.find(':') != std::string::npos
                                                ? fmt::format("[{}]:{}", hostName, port)
                                                : fmt::format("{}:{}", hostName, port);
                if (auto error = controller->addManualAddress(address)) {
                    PeerTool::print(fmt::format("refused address={} reason={}", address, *error));
                    continue;
                }
                const std::string id = std::string(HostController::manualPrefix) + address;
                for (const auto& r : controller->receivers())
                    if (r.id == id) controller->connect(r);
            }
        });

        while (sigwaitinfo(&stopSignals, nullptr) < 0) {
        }
        main->sync([&] {
            printer->stop();
            controller->terminate();
        });
        // Let the byes leave before the process goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        main->sync([&] {
            controller->onWillChange = nullptr;
            controller.reset();
            resolver.reset();
        });
        if (usbmux) usbmux->stop();
        usbmux.reset();
        PeerTool::print("controller ended");
        if (ownsFolder) std::filesystem::remove_all(folder, ec);
        return 0;
    }

    std::string source_ = "pattern";
};

PeerToolExtensionRegistration registration{140, [] { return std::make_unique<HostControllerFlow>(); }};

}  // namespace

}  // namespace lumi::tools
