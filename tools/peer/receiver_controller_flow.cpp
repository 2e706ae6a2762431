// The whole receiver role for lumitravex-peer:
//     --role receiver --controller [--listen PORT] [--pairing accept|refuse] [--window] [--dir DIR]
// runs the real ReceiverController (service, sessions, one host at a time, takeover, power) until SIGINT or
// SIGTERM. Without --window pictures are counted; with it the video view (renderer, cursor overlay, input
// capture and pointer crossing on $DISPLAY) fills a window covering the screen, shown when a stream starts
// and hidden when it ends; the screen lock is watched and keeps the pointer from crossing while it lasts.
// Lines: "listening port=<p>" when the service listens (again on another port), after
//        "fallback port=<p> reason=port <fixed> in use" when the fixed port was taken,
//        "phase <pairing|connecting|streaming|ready> [host=<name>] [code=<code>]" on every phase change,
//        "presentation on|off",
//        "ended reason=<text|none>" when a served host's session ends,
//        "stats fps=<f> mbps=<m> decodeMs=<d> resolution=<r> codec=<c> frames=<n>" each second while
//        statistics are published (frames: pictures handed to the surface so far),
//        with --window also "input moveBy dx=<f> dy=<f> seq=<n>", "input <kind> x=<nx> y=<ny>" and
//        "input <kind> code=<mac key code>" for every event sent to the host, and "hint <text>" when a
//        crossing hint is shown.
// --pairing accept|refuse answers a pairing request as the user would (default: accept).
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/wire/lumitravex_protocol.h"
#include "input_line.h"
#include "peer_tool.h"
#include "platform/fs/defaults.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"
#include "receiver/controller/receiver_controller.h"
#include "receiver/controller/system_receiver.h"
#include "receiver/render/renderer_surface.h"
#include "ui/queue/qt_main_queue.h"
#include "ui/video/cursor_png.h"
#include "ui/video/receiver_window.h"
#include "ui/video/video_view_surface.h"

namespace lumi::tools {

namespace {

using receiver::ReceiverController;

class ReceiverControllerFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        return {{"--window", false,
                 "receiver --controller or --session: draw the stream in a window covering the screen"},
                {"--pairing", true, "receiver: answer an untrusted host: accept, refuse or trusted-only"}};
    }
    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--window") window = true;
        if (flag == "--pairing") pairing = std::string(value);
        return std::nullopt;
    }
    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (window && !options.controller && !options.session)
            return "--window goes with --controller or --session";
        if (options.controller && pairing && *pairing != "accept" && *pairing != "refuse")
            return "--controller takes --pairing accept or refuse";
        return std::nullopt;
    }

    bool window = false;
    std::optional<std::string> pairing;
};

const PeerToolExtensionRegistration receiverControllerFlowRegistration{
    160, [] { return std::make_unique<ReceiverControllerFlow>(); }};

// Prints the controller's published state as lines, and answers pairing like the user would.
class Printer {
  public:
    Printer(ReceiverController& controller, bool accept, std::uint16_t fixedPort)
        : controller_(controller), accept_(accept), fixedPort_(fixedPort) {}

    void changed() {
        auto port = controller_.listeningPort();
        if (controller_.advertising() && port && port != printedPort_) {
            printedPort_ = port;
            if (controller_.fallbackPort() == port)
                PeerTool::print(fmt::format("fallback port={} reason=port {} in use", *port, fixedPort_));
            PeerTool::print(fmt::format("listening port={}", *port));
        }
        if (const auto& hint = controller_.crossingHint(); hint != printedHint_) {
            printedHint_ = hint;
            if (hint) PeerTool::print("hint " + *hint);
        }
        // A copy: answering a pairing below changes the controller's phase and calls back in here.
        const auto phase = controller_.phase();
        if (phase == printedPhase_) return;
        const bool wasServing = !std::holds_alternative<ReceiverController::Ready>(printedPhase_);
        printedPhase_ = phase;
        std::string line = fmt::format("phase {}", receiver::phaseName(phase));
        if (auto host = receiver::phaseHostName(phase); !host.empty()) line += " host=" + host;
        if (auto* pairing = std::get_if<ReceiverController::Pairing>(&phase))
            line += " code=" + pairing->code;
        PeerTool::print(line);
        if (auto* pairing = std::get_if<ReceiverController::Pairing>(&phase); pairing && !answered_) {
            answered_ = true;
            controller_.answerPairing(accept_);
        }
        if (!std::holds_alternative<ReceiverController::Pairing>(phase)) answered_ = false;
        if (std::holds_alternative<ReceiverController::Ready>(phase) && wasServing)
            PeerTool::print(fmt::format("ended reason={}", controller_.lastMessage().value_or("none")));
    }

    void stats(std::int64_t frames) {
        const auto& s = controller_.stats();
        if (!s) return;
        PeerTool::print(
            fmt::format("stats fps={:.1f} mbps={:.2f} decodeMs={:.2f} resolution={} codec={} frames={}",
                        s->fps, s->bitrateMbps, s->decodeMs, s->resolution.empty() ? "-" : s->resolution,
                        s->codec.empty() ? "-" : s->codec, frames));
    }

  private:
    ReceiverController& controller_;
    bool accept_;
    std::uint16_t fixedPort_;
    std::optional<std::uint16_t> printedPort_;
    ReceiverController::Phase printedPhase_ = ReceiverController::Ready{};
    bool answered_ = false;
    std::optional<std::string> printedHint_;
};

bool stopRequested(const sigset_t& stopSet, long waitNanos) {
    timespec wait{0, waitNanos};
    return sigtimedwait(&stopSet, nullptr, &wait) > 0;
}

}  // namespace

int runReceiverControllerFlow(const PeerToolOptions& options,
                              const std::vector<std::unique_ptr<PeerToolExtension>>& extensions, int argc,
                              char** argv) {
    const ReceiverControllerFlow* flags = nullptr;
    for (const auto& e : extensions)
        if (auto* f = dynamic_cast<const ReceiverControllerFlow*>(e.get())) flags = f;
    const bool window = flags && flags->window;
    const bool accept = !(flags && flags->pairing == "refuse");

    // Signals are taken by this thread only (polled below), never by the worker threads started later.
    const sigset_t stopSignals = blockStopSignals();

    const auto work = flowFolder(options.dir);
    if (!work) return 1;
    const std::filesystem::path& folder = work->path;
    // The tool's settings live with its identity, never in the user's own store.
    platform::Defaults defaults(folder / "defaults.json");

    std::unique_ptr<QApplication> app;
    std::unique_ptr<ui::ReceiverWindow> top;
    std::shared_ptr<platform::Queue> mainQueue;
    if (window) {
        app = std::make_unique<QApplication>(argc, argv);
        app->setQuitOnLastWindowClosed(false);
        top = std::make_unique<ui::ReceiverWindow>();
        mainQueue = ui::QtMainQueue::make();
    } else {
        mainQueue = platform::SerialQueue::make("lumitravex.main");
    }

    std::shared_ptr<ui::VideoViewSurface> viewSurface;
    std::shared_ptr<receiver::RendererSurface> countingSurface;
    std::shared_ptr<receiver::VideoSurface> surface;
    if (top) {
        viewSurface = std::make_shared<ui::VideoViewSurface>(top->view());
        surface = viewSurface;
    } else {
        countingSurface = std::make_shared<receiver::RendererSurface>(
            nullptr, [](ByteView png) { return ui::decodeCursorPng(png); }, platform::SystemClock::shared());
        surface = countingSurface;
    }
    auto framesPresented = [&] {
        return viewSurface ? viewSurface->framesPresented() : countingSurface->framesPresented();
    };

    std::shared_ptr<ReceiverController> controller;
    std::unique_ptr<Printer> printer;
    platform::Subscription changes;
    platform::CancelHandle statsTimer;
    std::function<void()> tick;
    auto run = [&](std::function<void()> task) {
        if (window) {
            task();
        } else {
            auto serial = std::static_pointer_cast<platform::SerialQueue>(mainQueue);
            serial->sync(std::move(task));
        }
    };

    run([&] {
        receiver::SystemReceiver::Options o;
        o.mainQueue = mainQueue;
        o.folder = folder;
        o.port = options.listenPort.value_or(core::LumitravexProtocol::defaultPort);
        o.surface = surface;
        // The screen's modes and the session's conditions only matter to the window.
        o.showsOnScreen = window;
        o.watchSession = window;
        o.defaults = &defaults;
        o.bindAddress = options.bindAddress;
        o.computerName = options.name;
        const std::uint16_t fixedPort = o.port;
        controller = receiver::SystemReceiver::make(std::move(o));
        printer = std::make_unique<Printer>(*controller, accept, fixedPort);
        if (window) {
            surface->onInput = [send = surface->onInput](const core::InputEvent& event) {
                PeerTool::print(inputLine(event));
                if (send) send(event);
            };
        }
        changes = controller->subscribe([&](ReceiverController::Property) { printer->changed(); });
        controller->onPresentationChange = [&](bool on) {
            PeerTool::print(on ? "presentation on" : "presentation off");
            if (top) top->present(on);
        };
        platform::Log::net().info("receiver controller {} (\"{}\") in {}", controller->deviceID(),
                                  controller->computerName(), folder.string());
        controller->setEnabled(true);
        tick = [&] {
            printer->stats(framesPresented());
            statsTimer = mainQueue->asyncAfter(std::chrono::seconds(1), tick);
        };
        statsTimer = mainQueue->asyncAfter(std::chrono::seconds(1), tick);
    });

    if (window) {
        QTimer signalPoll;
        QObject::connect(&signalPoll, &QTimer::timeout, [&] {
            if (stopRequested(stopSignals, 0)) app->quit();
        });
        signalPoll.start(100);
        app->exec();
    } else {
        while (!stopRequested(stopSignals, 100'000'000)) {
        }
    }

    // The served host hears why it ends; we go once its bye has left.
    std::atomic<bool> byeLeft{false};
    run([&] {
        statsTimer.cancel();
        tick = nullptr;
        controller->stop([&] { byeLeft = true; });
        // The screen is switched to its best mode only when the stream is shown on it; put it back.
        controller->display()->restore();
    });
    while (!byeLeft) {
        if (app)
            app->processEvents(QEventLoop::WaitForMoreEvents, 50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run([&] {
        controller->setEnabled(false);
        changes.cancel();
        controller->onPresentationChange = nullptr;
        controller.reset();
    });
    viewSurface.reset();
    top.reset();
    app.reset();
    work->forget();
    return 0;
}

}  // namespace lumi::tools
