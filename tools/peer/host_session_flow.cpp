// The host role through the real host session.
//   host: --session [--source pattern|screen] [--profile auto|text|smooth|lowBandwidth] with --connect
//   HOST:PORT:
//         connects to a receiver, follows pairing, streams a moving test pattern at the receiver's size
//         (or, with --source screen, the leased display of the X server named by DISPLAY: a virtual one
//         where the server has a spare output, else the main display mirrored, with the receiver's input
//         injected and the cursor reported), answers its messages, and prints
//             session state=<state>                (awaitingApproval code=<code> included)
//             stats fps=<f> rttMs=<r> bitrateMbps=<b>   (each second while streaming)
//             session state=ended reason=<text|none> error=<yes|no>
//         SIGINT/SIGTERM stop the session with a bye. --dir keeps the identity and the trusted receivers.
//         Exit status 0 when the session streamed and ended without error, 1 otherwise.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/wire/quality_profile.h"
#include "host/session/capture_session_source.h"
#include "host/session/host_session.h"
#include "host/session/pattern_displays.h"
#include "host/session/system_host_pieces.h"
#include "peer_tool.h"
#include "platform/log/log.h"
#include "platform/queue/serial_queue.h"

namespace lumi::tools {

namespace {

using platform::Log;

std::string stateLine(const host::HostSessionState& state) {
    if (auto* a = std::get_if<host::HostSessionState::AwaitingApproval>(&state.value))
        return fmt::format("session state=awaitingApproval code={}", a->code);
    if (auto* e = std::get_if<host::HostSessionState::Ended>(&state.value))
        return fmt::format("session state=ended reason={} error={}", e->reason.value_or("none"),
                           e->isError ? "yes" : "no");
    return fmt::format("session state={}", state.name());
}

class HostSessionFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        // --session itself is a common flag: on the host it runs the real host session (--connect).
        return {{"--source", true, "with --session: the frame source, pattern (default)"},
                {"--profile", true, "with --session: auto (default), text, smooth or lowBandwidth"}};
    }
    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--source") {
            source_ = std::string(value);  // shared with the plain video flow, which also takes screen
        } else if (flag == "--profile") {
            auto profile = core::qualityProfileFromRaw(value);
            if (!profile) return "--profile must be auto, text, smooth or lowBandwidth";
            profile_ = *profile;
        }
        return std::nullopt;
    }
    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (!options.session || options.role != core::DeviceRole::host) return std::nullopt;
        if (!options.connectHost) return "--session needs --connect HOST:PORT";
        if (source_ != "pattern" && source_ != "screen")
            return "with --session, --source takes pattern or screen";
        return std::nullopt;
    }

    std::optional<int> runInstead(const PeerToolOptions& options) override {
        if (!options.session || options.role != core::DeviceRole::host) return std::nullopt;
        return run(options);
    }

  private:
    int run(const PeerToolOptions& options) {
        const sigset_t stopSignals = blockStopSignals();
        const auto work = flowFolder(options.dir);
        if (!work) return 1;
        const std::filesystem::path& folder = work->path;
        auto identity = options.dir ? core::DeviceIdentity::loadOrCreate(folder, "identity.json")
                                    : core::DeviceIdentity::makeEphemeral();
        auto trust = std::make_shared<core::TrustStore>(folder, core::TrustStore::hostFileName);
        auto main = platform::SerialQueue::make("lumitravex.peer.main");

        host::HostSession::Receiver receiver{"peer", *options.connectHost, *options.connectHost,
                                             options.connectPort, std::nullopt};
        host::HostSessionEnvironment environment;
        environment.mainQueue = main;
        std::optional<host::SystemHostPieces> pieces;
        std::shared_ptr<host::HostSession> session;
        if (source_ == "screen") {
            main->sync([&] { pieces = host::SystemHostPieces::make(main); });
            PeerTool::print(
                fmt::format("screen display={}", pieces->virtualDisplays ? "virtual" : "mirrored"));
            session = host::HostSession::make(receiver, std::nullopt, identity, trust, options.name, profile_,
                                              pieces->displays, pieces->screenSource, environment);
            pieces->equip(*session);
        } else {
            session = host::HostSession::make(receiver, std::nullopt, identity, trust, options.name, profile_,
                                              std::make_shared<host::PatternDisplays>(),
                                              host::CaptureSessionSource::patternFactory(), environment);
        }
        std::promise<host::HostSessionState::Ended> ended;
        auto finished = ended.get_future();
        bool streamed = false;
        session->onStateChange = [&](const host::HostSessionState& state) {
            PeerTool::print(stateLine(state));
            if (state.isStreaming()) streamed = true;
            if (auto* e = std::get_if<host::HostSessionState::Ended>(&state.value)) ended.set_value(*e);
        };
        session->onStats = [](const host::HostStats& s) {
            PeerTool::print(fmt::format("stats fps={:.1f} rttMs={:.2f} bitrateMbps={:.2f}", s.fps, s.rttMs,
                                        s.bitrateMbps));
        };
        main->sync([&] {
            Log::net().info("this peer is {} (host session, \"{}\")", identity->deviceID(), options.name);
            session->start();
        });
        while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            timespec tick{0, 100'000'000};
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) session->stop();
        }
        const auto end = finished.get();
        main->sync([&] {
            session->onStateChange = nullptr;
            session->onStats = nullptr;
        });
        session->stopNow();
        // Let the bye leave before the process goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        session.reset();
        if (pieces) main->sync([&] { pieces->releaseAll(); });
        work->forget();
        return streamed && !end.isError ? 0 : 1;
    }

    std::string source_ = "pattern";
    core::QualityProfile profile_ = core::QualityProfile::auto_;
};

PeerToolExtensionRegistration hostSessionFlowRegistration{150,
                                                          [] { return std::make_unique<HostSessionFlow>(); }};

}  // namespace

}  // namespace lumi::tools
