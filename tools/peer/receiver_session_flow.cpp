// The real receiver for lumitravex-peer: --role receiver --session --listen PORT [--pairing accept|refuse].
// Hosts are served by ReceiverService (the fixed-port policy, port 0 for any port) and one ReceiverSession
// each: pairing by code or at once for a trusted host (trust in --dir), display facts, pongs, decoding
// (pictures are counted, not drawn), keyframe requests, and every second the statistics and a probe batch.
// Lines: "listening port=<p>" when the service listens (again on another port), after
//        "fallback port=<p> reason=port <fixed> in use" when the fixed port was taken,
//        "session phase=pairing code=<code>", "session phase=streaming",
//        "stats decodedFPS=<f> droppedFrames=<n> decodeMs=<d>" as sent to the host,
//        "session phase=ended reason=<text|none>".
// With --once the run ends after the first session ended.
// A harness of the real service and sessions, not a second controller: it admits every host, answers
// pairing from the command line and decides nothing else (one host at a time, takeover, power and the
// display's mode are the controller's, which --controller runs).
// With --window the video view (renderer, cursor overlay, input capture, pointer crossing on $DISPLAY) fills
// a window covering the screen while a session streams; its input goes to the session that started
// streaming last, each event printed as "input ..." (see input_line.h), each crossing hint as
// "hint <text>"; the stop chord ends that session; the screen lock is watched and keeps the pointer from
// crossing while it lasts.
#include <signal.h>

#include <QApplication>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/video/codec_support.h"
#include "input_line.h"
#include "peer_tool.h"
#include "platform/log/log.h"
#include "platform/system/session_watcher.h"
#include "receiver/service/receiver_service.h"
#include "receiver/session/receiver_session.h"
#include "ui/queue/qt_main_queue.h"
#include "ui/video/receiver_window.h"
#include "ui/video/video_view.h"
#include "ui/video/video_window.h"

namespace lumi::tools {

namespace {

using receiver::ReceiverService;
using receiver::ReceiverSession;

// The display this command-line receiver pretends to have.
constexpr std::int64_t kPixelWidth = 1920;
constexpr std::int64_t kPixelHeight = 1080;
const char* kStopReason = "Arrêté sur l’écran récepteur";

// Everything the flow serves; shared with the sessions' callbacks, which may outlive the run by a moment.
class SessionServer : public std::enable_shared_from_this<SessionServer> {
  public:
    // `window`: the view shown while a session streams (GUI thread), or none to count pictures only.
    SessionServer(PeerTool& tool, bool refuse, ui::ReceiverWindow* window,
                  std::shared_ptr<platform::Queue> gui)
        : tool_(&tool), refuse_(refuse), window_(window), gui_(std::move(gui)) {}

    // Tool queue.
    void start() {
        if (!tool_->identity) tool_->identity = core::DeviceIdentity::makeEphemeral();
        identity_ = tool_->identity;
        trust_ = std::make_shared<core::TrustStore>(tool_->directory(), core::TrustStore::receiverFileName);
        const auto& options = tool_->options();
        ReceiverService::Environment environment;
        environment.mainQueue = tool_->queue();
        environment.bindAddress = options.bindAddress;
        service_ = ReceiverService::make(options.name, identity_->deviceID(),
                                         core::LumitravexProtocol::pixelsText(kPixelWidth, kPixelHeight),
                                         *options.listenPort, environment);
        std::weak_ptr<SessionServer> weak = weak_from_this();
        service_->onConnection = [weak](std::shared_ptr<platform::Connection> connection) {
            if (auto self = weak.lock())
                self->serve(std::move(connection));
            else
                connection->cancel();
        };
        service_->onStateChange = [weak](bool listening) {
            if (auto self = weak.lock()) self->listening(listening);
        };
        service_->start();
    }

    // Tool queue, once at the end of the run: no line is printed after this.
    void stop() {
        stopped_ = true;
        if (service_) service_->stop();
        for (auto& [id, session] : sessions_) session->close(tool_->options().bye.value_or(kStopReason));
        if (current_) leaveWindow();
    }

    // GUI thread: the stop chord (or Escape while not forwarding) ends the shown session.
    void stopShown() {
        tool_->queue()->async([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->current_) return;
            if (auto it = self->sessions_.find(*self->current_); it != self->sessions_.end())
                it->second->close(kStopReason);
        });
    }

    // GUI thread: an event of the view for the host of the current session.
    void sendInput(const core::InputEvent& event) {
        PeerTool::print(inputLine(event));
        tool_->queue()->async([weak = weak_from_this(), event] {
            auto self = weak.lock();
            if (!self || !self->current_) return;
            if (auto it = self->sessions_.find(*self->current_); it != self->sessions_.end())
                it->second->sendInput(event);
        });
    }

  private:
    void listening(bool isListening) {
        auto port = service_->listenerPort();
        if (stopped_ || !isListening || !port || port == printedPort_) return;
        printedPort_ = port;
        if (service_->fallbackPort() == port)
            PeerTool::print(fmt::format("fallback port={} reason=port {} in use", *port,
                                        tool_->options().listenPort.value_or(0)));
        PeerTool::print(fmt::format("listening port={}", *port));
    }

    void serve(std::shared_ptr<platform::Connection> connection) {
        if (stopped_ || (tool_->options().once && served_ > 0)) {
            connection->cancel();
            return;
        }
        if (tool_->options().once) service_->stop();  // later connections are refused
        const int id = ++served_;
        auto session = ReceiverSession::make(std::move(connection), identity_, trust_, tool_->options().name,
                                             [withView = window_ != nullptr] { return info(withView); });
        std::weak_ptr<SessionServer> weak = weak_from_this();
        auto queue = tool_->queue();
        auto decoded = decoded_;
        auto renderer = window_ ? window_->view().videoWindow()->renderer() : nullptr;
        session->onEvent = [weak, queue, decoded, renderer, id](const ReceiverSession::Event& event) {
            if (auto* frame = std::get_if<ReceiverSession::Frame>(&event)) {
                // Straight from the decoder's thread.
                if (frame->pixelBuffer) decoded->fetch_add(1, std::memory_order_relaxed);
                if (renderer) renderer->enqueue(frame->pixelBuffer);
                return;
            }
            queue->async([weak, id, event] {
                if (auto self = weak.lock()) self->handle(id, event);
            });
        };
        sessions_[id] = session;
        session->start();
    }

    void handle(int id, const ReceiverSession::Event& event) {
        auto it = sessions_.find(id);
        if (stopped_ || it == sessions_.end()) return;
        if (std::holds_alternative<ReceiverSession::Authenticated>(event)) {
            it->second->admit();  // every host is taken; one at a time is the controller's business
        } else if (auto* request = std::get_if<ReceiverSession::PairingRequest>(&event)) {
            PeerTool::print(fmt::format("session phase=pairing code={}", request->code));
            // The user's answer, given on the command line.
            it->second->answerPairing(!refuse_);
        } else if (auto* started = std::get_if<ReceiverSession::StreamStarted>(&event)) {
            PeerTool::print("session phase=streaming");
            if (window_) {
                // Another host's stream: nothing of the previous crossing carries over.
                const bool newHost = current_ != id;
                current_ = id;
                const auto stream = started->stream;
                onGui([stream, newHost](ui::ReceiverWindow& w) {
                    auto& view = w.view();
                    if (newHost) view.resetCrossing();
                    view.setLocalCursor(stream.localCursor);
                    view.setForwarding(true);
                    view.announceCrossing(stream.pointerCrossing);
                    w.present(true);
                });
            }
        } else if (auto* cursor = std::get_if<ReceiverSession::Cursor>(&event)) {
            if (window_ && current_ == id) {
                onGui([message = cursor->message](ui::ReceiverWindow& w) { w.view().applyCursor(&message); });
            }
        } else if (auto* stats = std::get_if<ReceiverSession::Stats>(&event)) {
            PeerTool::print(fmt::format("stats decodedFPS={:.1f} droppedFrames={} decodeMs={:.2f}",
                                        stats->sent.decodedFPS, stats->sent.droppedFrames,
                                        stats->sent.decodeMillis));
        } else if (auto* ended = std::get_if<ReceiverSession::Ended>(&event)) {
            PeerTool::print(fmt::format("session phase=ended reason={}", ended->reason.value_or("none")));
            platform::Log::session().info("session {} ended; {} pictures decoded in this run", id,
                                          decoded_->load(std::memory_order_relaxed));
            sessions_.erase(it);
            if (window_ && current_ == id) leaveWindow();
            if (tool_->options().once) {
                stopped_ = true;
                tool_->finish();
            }
        }
    }

    // With the view, input, the host's cursor and pointer crossing are taken, as the application does.
    static core::ReceiverInfo info(bool withView) {
        core::ReceiverInfo info;
        info.pixelWidth = kPixelWidth;
        info.pixelHeight = kPixelHeight;
        info.scale = 1;
        info.refreshRate = 60;
        info.hardwareDecodeH264 = core::CodecSupport::hardwareDecode(core::VideoCodec::h264);
        info.hardwareDecodeHEVC = core::CodecSupport::hardwareDecode(core::VideoCodec::hevc);
        info.supportsInput = info.supportsLocalCursor = info.forwardsKeyboard = info.supportsPointerCrossing =
            withView;
        return info;
    }

    // The host is gone: nothing it held is released on its side, nothing stays held or grabbed here.
    void leaveWindow() {
        current_.reset();
        onGui([](ui::ReceiverWindow& w) {
            w.view().resetCrossing();
            w.view().clearHeld();
            w.view().setLocalCursor(false);
            w.view().videoWindow()->renderer()->clearLastFrame();
            w.present(false);
        });
    }

    void onGui(std::function<void(ui::ReceiverWindow&)> task) {
        gui_->async([window = window_, task = std::move(task)] { task(*window); });
    }

    PeerTool* tool_;
    const bool refuse_;
    ui::ReceiverWindow* window_;
    std::shared_ptr<platform::Queue> gui_;
    std::optional<int> current_;  // the session whose stream the window shows
    bool stopped_ = false;
    int served_ = 0;
    std::optional<std::uint16_t> printedPort_;
    std::shared_ptr<const core::DeviceIdentity> identity_;
    std::shared_ptr<core::TrustStore> trust_;
    std::shared_ptr<ReceiverService> service_;
    // Pictures decoded in this run, counted on the decoders' threads.
    std::shared_ptr<std::atomic<std::int64_t>> decoded_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::map<int, std::shared_ptr<ReceiverSession>> sessions_;
};

class ReceiverSessionFlow final : public PeerToolExtension {
  public:
    // The trust flow lists --pairing too; the usage shows it once.
    std::vector<PeerToolFlag> flags() const override {
        return {{"--pairing", true, "receiver: answer an untrusted host: accept, refuse or trusted-only"},
                {"--window", false,
                 "receiver --controller or --session: draw the stream in a window covering the screen"}};
    }

    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--pairing") pairing_ = std::string(value);
        if (flag == "--window") window = true;
        return std::nullopt;
    }

    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (window && options.session && options.role != core::DeviceRole::receiver)
            return "--window needs --role receiver";
        if (options.session && pairing_ && *pairing_ != "accept" && *pairing_ != "refuse")
            return "--session takes --pairing accept or refuse";
        return std::nullopt;
    }

    void prepare(PeerTool& tool) override {
        if (!tool.options().session) return;
        server_ = std::make_shared<SessionServer>(tool, pairing_ == "refuse", windowView, guiQueue);
        if (windowView) {
            std::weak_ptr<SessionServer> weak = server_;
            auto& view = windowView->view();
            view.onInput = [weak](const core::InputEvent& e) {
                if (auto s = weak.lock()) s->sendInput(e);
            };
            view.onKeyEscape = [weak] {
                if (auto s = weak.lock()) s->stopShown();
            };
            view.onCrossingHint = [](const core::CrossingHint& hint) {
                PeerTool::print("hint " + hint.message());
            };
        }
        server_->start();
    }

    void atEnd(PeerTool&) override {
        if (server_) server_->stop();
    }

    bool window = false;
    // Set before the run when the window is on (GUI thread objects, used through `guiQueue`).
    ui::ReceiverWindow* windowView = nullptr;
    std::shared_ptr<platform::Queue> guiQueue;

  private:
    std::optional<std::string> pairing_;
    std::shared_ptr<SessionServer> server_;
};

// After the trust flow (100), which loads the identity from --dir.
const PeerToolExtensionRegistration receiverSessionFlowRegistration{
    150, [] { return std::make_unique<ReceiverSessionFlow>(); }};

}  // namespace

int runReceiverSessionWindow(const PeerToolOptions& options,
                             std::vector<std::unique_ptr<PeerToolExtension>> extensions, int argc,
                             char** argv) {
    ReceiverSessionFlow* flow = nullptr;
    for (auto& e : extensions)
        if (auto* f = dynamic_cast<ReceiverSessionFlow*>(e.get())) flow = f;
    if (!flow || !flow->window) {
        PeerTool tool(options, std::move(extensions));
        return tool.run();
    }
    // Blocked before any thread starts, so that every thread inherits it: the tool's run takes them.
    (void)blockStopSignals();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    auto gui = ui::QtMainQueue::make();
    auto window = std::make_unique<ui::ReceiverWindow>();
    flow->windowView = window.get();
    flow->guiQueue = gui;
    auto watcher = platform::makeDbusSessionWatcher();
    {
        auto* view = &window->view();
        platform::SessionWatcher::Handlers handlers;
        handlers.onLocked = [view](bool locked) { view->setSystemHold("lock", locked); };
        handlers.onActive = [view](bool active) { view->setSystemHold("session", !active); };
        handlers.onSleep = [view](bool sleeping) { view->setSystemHold("sleep", sleeping); };
        const auto state = watcher->start(gui, std::move(handlers));
        view->setSystemHold("lock", state.locked);
        view->setSystemHold("session", !state.active);
    }

    // The Qt event loop owns this thread; the tool runs beside it and ends the loop when it is done.
    PeerTool tool(options, std::move(extensions));
    int status = 0;
    std::thread run([&] {
        status = tool.run();
        QMetaObject::invokeMethod(
            &app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    run.join();
    watcher->stop();
    window->view().resetCrossing();
    window.reset();
    return status;
}

}  // namespace lumi::tools
