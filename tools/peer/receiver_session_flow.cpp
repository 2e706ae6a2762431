// The real receiver for lumitravex-peer: --role receiver --session --listen PORT [--pairing accept|refuse].
// Hosts are served by ReceiverService (the fixed-port policy, port 0 for any port) and one ReceiverSession
// each: pairing by code or at once for a trusted host (trust in --dir), display facts, pongs, decoding
// (pictures are counted, not drawn), keyframe requests, and every second the statistics and a probe batch.
// Lines: "listening port=<p>" when the service listens (again on another port),
//        "session phase=pairing code=<code>", "session phase=streaming",
//        "stats decodedFPS=<f> droppedFrames=<n> decodeMs=<d>" as sent to the host,
//        "session phase=ended reason=<text|none>".
// With --once the run ends after the first session ended.
#include <map>
#include <memory>

#include <fmt/format.h>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/video/codec_support.h"
#include "peer_tool.h"
#include "platform/log/log.h"
#include "receiver/service/receiver_service.h"
#include "receiver/session/frame_sink.h"
#include "receiver/session/receiver_session.h"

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
    SessionServer(PeerTool& tool, bool refuse) : tool_(&tool), refuse_(refuse) {}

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
    }

  private:
    void listening(bool isListening) {
        auto port = service_->listenerPort();
        if (stopped_ || !isListening || !port || port == printedPort_) return;
        printedPort_ = port;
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
                                             [] { return info(); });
        std::weak_ptr<SessionServer> weak = weak_from_this();
        auto queue = tool_->queue();
        auto sink = sink_;
        session->onEvent = [weak, queue, sink, id](const ReceiverSession::Event& event) {
            if (auto* frame = std::get_if<ReceiverSession::Frame>(&event)) {
                sink->push(frame->pixelBuffer);  // straight from the decoder's thread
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
        if (auto* request = std::get_if<ReceiverSession::PairingRequest>(&event)) {
            PeerTool::print(fmt::format("session phase=pairing code={}", request->code));
            // The user's answer, given on the command line.
            it->second->answerPairing(!refuse_);
        } else if (std::holds_alternative<ReceiverSession::StreamStarted>(event)) {
            PeerTool::print("session phase=streaming");
        } else if (auto* stats = std::get_if<ReceiverSession::Stats>(&event)) {
            PeerTool::print(fmt::format("stats decodedFPS={:.1f} droppedFrames={} decodeMs={:.2f}",
                                        stats->sent.decodedFPS, stats->sent.droppedFrames,
                                        stats->sent.decodeMillis));
        } else if (auto* ended = std::get_if<ReceiverSession::Ended>(&event)) {
            PeerTool::print(fmt::format("session phase=ended reason={}", ended->reason.value_or("none")));
            platform::Log::session().info("session {} ended; {} pictures decoded in this run", id,
                                          sink_->count());
            sessions_.erase(it);
            if (tool_->options().once) {
                stopped_ = true;
                tool_->finish();
            }
        }
    }

    static core::ReceiverInfo info() {
        core::ReceiverInfo info;
        info.pixelWidth = kPixelWidth;
        info.pixelHeight = kPixelHeight;
        info.scale = 1;
        info.refreshRate = 60;
        info.hardwareDecodeH264 = core::CodecSupport::hardwareDecode(core::VideoCodec::h264);
        info.hardwareDecodeHEVC = core::CodecSupport::hardwareDecode(core::VideoCodec::hevc);
        return info;
    }

    PeerTool* tool_;
    const bool refuse_;
    bool stopped_ = false;
    int served_ = 0;
    std::optional<std::uint16_t> printedPort_;
    std::shared_ptr<const core::DeviceIdentity> identity_;
    std::shared_ptr<core::TrustStore> trust_;
    std::shared_ptr<ReceiverService> service_;
    std::shared_ptr<receiver::CountingFrameSink> sink_ = std::make_shared<receiver::CountingFrameSink>();
    std::map<int, std::shared_ptr<ReceiverSession>> sessions_;
};

class ReceiverSessionFlow final : public PeerToolExtension {
  public:
    // The trust flow lists --pairing too; the usage shows it once.
    std::vector<PeerToolFlag> flags() const override {
        return {{"--pairing", true, "receiver: answer an untrusted host: accept, refuse or trusted-only"}};
    }

    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--pairing") pairing_ = std::string(value);
        return std::nullopt;
    }

    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (options.session && pairing_ && *pairing_ != "accept" && *pairing_ != "refuse")
            return "--session takes --pairing accept or refuse";
        return std::nullopt;
    }

    void prepare(PeerTool& tool) override {
        if (!tool.options().session) return;
        server_ = std::make_shared<SessionServer>(tool, pairing_ == "refuse");
        server_->start();
    }

    void atEnd(PeerTool&) override {
        if (server_) server_->stop();
    }

  private:
    std::optional<std::string> pairing_;
    std::shared_ptr<SessionServer> server_;
};

// After the trust flow (100), which loads the identity from --dir.
const PeerToolExtensionRegistration registration{150, [] { return std::make_unique<ReceiverSessionFlow>(); }};

}  // namespace

}  // namespace lumi::tools
