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
#include <future>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "host/controller/host_controller.h"
#include "host/controller/session_changes.h"
#include "host/controller/system_host.h"
#include "peer_tool.h"
#include "platform/fs/defaults.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"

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

// Prints what the controller publishes, as it changes: each new state and statistics report of a
// receiver's session, the shared budget and, with --browse, the listed receivers. Main queue only.
class ControllerPrinter {
  public:
    void watch(const std::shared_ptr<HostController>& controller) {
        host::SessionChanges::Observer observer;
        observer.onState = [](const std::string& id, const HostSessionState& state) {
            PeerTool::print(fmt::format("receiver id={} state={}", id, stateText(state)));
        };
        observer.onStats = [](const std::string& id, const host::HostStats& s) {
            PeerTool::print(fmt::format("stats id={} fps={:.1f} rttMs={:.2f} bitrateMbps={:.2f}", id, s.fps,
                                        s.rttMs, s.bitrateMbps));
        };
        sessions_.emplace(controller, std::move(observer));
        // The starting budget, so that a script sees the split before any stream changes it.
        budget_ = controller->wifiBudget();
        printBudget();
        std::weak_ptr<HostController> weak = controller;
        subscription_ = controller->subscribe([this, weak](HostController::Property property) {
            if (auto c = weak.lock()) changed(*c, property);
        });
    }
    void stop() {
        subscription_.cancel();
        if (sessions_) sessions_->cancel();
    }

  private:
    void changed(const HostController& controller, HostController::Property property) {
        using Property = HostController::Property;
        if (property == Property::receivers) {
            for (const auto& r : controller.receivers()) {
                if (!listed_.insert(r.id).second) continue;
                PeerTool::print(fmt::format("listed id={} name={}", r.id, r.name));
            }
        } else if (property == Property::wifiBudget && controller.wifiBudget() != budget_) {
            budget_ = controller.wifiBudget();
            printBudget();
        }
    }
    void printBudget() {
        PeerTool::print(
            fmt::format("budget wifiStreams={} totalMbps={:.2f}", budget_.wifiStreams, budget_.totalMbps));
    }

    std::optional<host::SessionChanges> sessions_;
    platform::Subscription subscription_;
    std::set<std::string> listed_;
    host::WifiBudget::Share budget_;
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
        const auto work = flowFolder(options.dir);
        if (!work) return 1;
        const std::filesystem::path& folder = work->path;
        // The same files as the --session flow, so a receiver paired there is known here.
        auto identity = core::DeviceIdentity::loadOrCreate(folder, "identity.json");
        auto trust = std::make_shared<core::TrustStore>(folder, core::TrustStore::hostFileName);
        auto defaults = std::make_unique<platform::Defaults>(folder / "defaults.json");
        auto main = platform::SerialQueue::make("lumitravex.peer.main");
        const bool screen = source_ == "screen";

        std::unique_ptr<host::SystemHost> system;
        std::shared_ptr<HostController> controller;
        ControllerPrinter printer;
        main->sync([&] {
            host::SystemHost::Options o;
            o.mainQueue = main;
            o.folder = folder;
            // The same files as the --session flow, so a receiver paired there is known here.
            o.identity = identity;
            o.trust = trust;
            o.defaults = defaults.get();
            o.localName = options.name;
            o.screen = screen;
            o.browse = options.browse;
            o.watchUSB = options.browse;
            o.monitorPath = false;
            o.watchSession = false;
            system = host::SystemHost::make(std::move(o));
            controller = system->controller();
            printer.watch(controller);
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
                const std::string id = std::string(host::ReceiverList::manualPrefix) + address;
                for (const auto& r : controller->receivers())
                    if (r.id == id) controller->connect(r);
            }
        });

        while (sigwaitinfo(&stopSignals, nullptr) < 0) {
        }
        // Every session ends with its bye; the byes have left when the controller says so.
        std::promise<void> byesLeft;
        main->sync([&] {
            printer.stop();
            controller->terminate([&] { byesLeft.set_value(); });
        });
        byesLeft.get_future().wait();
        main->sync([&] {
            controller.reset();
            system.reset();
        });
        PeerTool::print("controller ended");
        work->forget();
        return 0;
    }

    std::string source_ = "pattern";
};

PeerToolExtensionRegistration hostControllerFlowRegistration{
    140, [] { return std::make_unique<HostControllerFlow>(); }};

}  // namespace

}  // namespace lumi::tools
