#include "host/session/host_session.h"
#include "core/link/network_parameters.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/link/close_cause_text.h"
#include "core/link/pairing_exchange.h"
#include "core/probe/probe.h"
#include "core/probe/probe_coding.h"
#include "core/stream/stream_planner.h"
#include "core/video/codec_support.h"
#include "core/wire/lumitravex_protocol.h"
#include "core/wire/message_coding.h"
#include "platform/log/log.h"
#include "platform/queue/main_queue.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

using core::MessageType;
using platform::Log;

namespace {

constexpr const char* kUnpluggedText = "iPad débranché";
constexpr const char* kRefusedText = "Connexion refusée sur l’autre Mac";
constexpr const char* kReceiverEndedText = "L’autre Mac a mis fin à la session";
constexpr const char* kSessionOverText = "Session terminée";
constexpr const char* kNoEncoderText = "Encodeur vidéo indisponible";
constexpr const char* kCaptureInterruptedText = "Capture interrompue";
// How long the link may take to hand its bye over after the end (its drain lasts a second).
constexpr auto kByeGrace = std::chrono::milliseconds(1200);

constexpr std::int64_t kRepairFastAttempts = 5;
constexpr std::int64_t kRepairAttempts = 20;
constexpr double kRepairTimeout = 0.5;

const char* flag(bool value) {
    return value ? "1" : "0";
}
double number(bool value) {
    return value ? 1 : 0;
}

// The receiver's name as a display name: no control characters, at most `limit` bytes, cut between
// UTF-8 sequences.
std::string boundedName(const std::string& name, std::size_t limit) {
    std::string out;
    for (unsigned char c : name)
        if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
    if (out.size() <= limit) return out;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out;
}

// A physical size from the network: a finite number of millimetres up to ten metres, else unknown (0).
double boundedMillimetres(double value) {
    return std::isfinite(value) && value > 0 && value <= 10'000 ? value : 0;
}

std::shared_ptr<platform::SerialQueue> makeQueue(const char* label) {
    return platform::SerialQueue::make(label);
}

}  // namespace

HostSession::HostSession(Receiver receiver, std::optional<platform::InterfaceType> requiredInterface,
                         std::shared_ptr<const core::DeviceIdentity> identity,
                         std::shared_ptr<core::TrustStore> trust, std::string localName,
                         core::QualityProfile profile, std::shared_ptr<SessionDisplays> displays,
                         SourceFactory sourceFactory, Environment environment)
    : receiver_(std::move(receiver)),
      requiredInterface_(requiredInterface),
      identity_(std::move(identity)),
      trust_(std::move(trust)),
      localName_(std::move(localName)),
      displays_(std::move(displays)),
      sourceFactory_(std::move(sourceFactory)),
      mainQueue_(environment.mainQueue ? environment.mainQueue : platform::MainQueue::get()),
      clock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      probe_(environment.probe ? *environment.probe : core::Probe::shared()),
      compressionFactory_(environment.compressionFactory),
      hardwareEncode_(environment.hardwareEncode
                          ? environment.hardwareEncode
                          : [](core::VideoCodec c) { return core::CodecSupport::hardwareEncode(c); }),
      queue_(makeQueue("lumitravex.host.session")),
      encodeQueue_(makeQueue("lumitravex.host.encode")),
      captureQueue_(makeQueue("lumitravex.host.capture")),
      profile_(profile),
      linkFigures_(probe_, congestionState_) {}

std::shared_ptr<HostSession> HostSession::make(Receiver receiver,
                                               std::optional<platform::InterfaceType> requiredInterface,
                                               std::shared_ptr<const core::DeviceIdentity> identity,
                                               std::shared_ptr<core::TrustStore> trust, std::string localName,
                                               core::QualityProfile profile,
                                               std::shared_ptr<SessionDisplays> displays,
                                               SourceFactory sourceFactory, Environment environment) {
    auto session = std::shared_ptr<HostSession>(new HostSession(
        std::move(receiver), requiredInterface, std::move(identity), std::move(trust), std::move(localName),
        profile, std::move(displays), std::move(sourceFactory), std::move(environment)));
    std::weak_ptr<HostSession> weak = session;
    FramePipeline::Outlet outlet{
        [weak]() -> std::optional<std::int64_t> {
            auto self = weak.lock();
            auto link = self ? self->currentLink() : nullptr;
            if (!link) return std::nullopt;
            return link->pending();
        },
        [weak](const Bytes& payload) {
            auto self = weak.lock();
            auto link = self ? self->currentLink() : nullptr;
            if (!link) return false;
            link->send(MessageType::videoFrame, payload);
            return true;
        },
    };
    session->pipeline_ =
        FramePipeline::make(session->encodeQueue_, session->clock_, session->probe_, std::move(outlet),
                            session->figures_, session->congestionState_, session->sentMeter_);
    return session;
}

HostSession::~HostSession() {
    // Timers hold the session weakly; cancelling keeps their queue from running empty handlers.
    for (auto& timer : timers_) timer->cancel();
}

// MARK: - Hopping

void HostSession::onMain(std::function<void(HostSession&)> task) {
    mainQueue_->async([weak = weak_from_this(), task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

void HostSession::onSession(std::function<void(HostSession&)> task) {
    queue_->async([weak = weak_from_this(), task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

std::shared_ptr<core::PeerLink> HostSession::currentLink() const {
    std::lock_guard lock(sharedLock_);
    return link_;
}

std::optional<core::HelloMessage> HostSession::currentPeer() const {
    std::lock_guard lock(sharedLock_);
    return peer_;
}

std::optional<std::string> HostSession::peerName() const {
    std::lock_guard lock(sharedLock_);
    return peerName_;
}

std::string HostSession::receiverLabel() const {
    auto hello = currentPeer();
    return hello ? hello->name : receiver_.name;
}

// MARK: - Connecting

void HostSession::start() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (receiver_.usbDeviceID && usbmux) {
        usbmux(*receiver_.usbDeviceID, core::LumitravexProtocol::defaultPort,
               [weak = weak_from_this()](
                   tl::expected<std::shared_ptr<platform::Connection>, std::string> result) {
                   auto self = weak.lock();
                   if (!self) return;
                   self->onSession([result = std::move(result)](HostSession& s) {
                       if (s.ended_) return;
                       if (!result) {
                           Log::net().info("USB tunnel unavailable ({}), using the network", result.error());
                           s.connectOverNetwork();
                           return;
                       }
                       s.usesUSB_ = true;
                       s.startLink(*result, handshakeTimeout);
                   });
               });
        return;
    }
    onSession([](HostSession& s) { s.connectOverNetwork(); });
}

void HostSession::connectOverNetwork() {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    if (receiver_.host == usbPlaceholderHost) {
        end(kUnpluggedText, true, false);
        return;
    }
    auto connection = platform::Connection::make(receiver_.host, receiver_.port,
                                                 core::NetworkParameters::make(requiredInterface_));
    startLink(std::move(connection), requiredInterface_ ? handshakeTimeoutOnInterface : handshakeTimeout);
}

void HostSession::startLink(std::shared_ptr<platform::Connection> connection, double timeout) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    auto link =
        core::PeerLink::make(std::move(connection), core::DeviceRole::host, identity_, localName_, queue_);
    if (usesUSB_) link->setLink(core::LinkType::usb);
    link->setOnEvent([weak = weak_from_this()](const core::PeerLink::Event& event) {
        if (auto self = weak.lock()) self->handleLinkEvent(event);
    });
    {
        std::lock_guard lock(sharedLock_);
        link_ = link;
    }
    link->start(timeout);
}

// MARK: - Link events and trust

std::optional<std::string> HostSession::trustProblem(const core::HelloMessage& hello,
                                                     const std::string& listedID,
                                                     const core::TrustStore& trust,
                                                     bool requiresTrustedPeer) {
    if (trust.isTrusted(hello.identityKey)) return std::nullopt;
    if (trust.peer(listedID) || trust.peer(hello.deviceID))
        return "«\u00a0" + hello.name +
               "\u00a0» ne présente plus la même identité. Si vous l’avez réinstallé, oubliez les appareils "
               "appairés dans Réglages, puis reconnectez-le.";
    if (requiresTrustedPeer)
        return "«\u00a0" + hello.name +
               "\u00a0» n’est pas appairé avec cet ordinateur : connectez-le une première fois vous-même.";
    return std::nullopt;
}

void HostSession::handleLinkEvent(const core::PeerLink::Event& event) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (auto* authenticated = std::get_if<core::PeerLink::Authenticated>(&event)) {
        if (ended_) return;
        const auto& hello = authenticated->peer;
        {
            std::lock_guard lock(sharedLock_);
            peer_ = hello;
        }
        pairingCode_ = authenticated->pairingCode;
        auto link = currentLink();
        // The host's link never moves: the video stream's frames are sealed on threads of the link's own.
        if (link) link->sealLargeFramesAside();
        const std::string linkText = link ? std::string(core::rawValue(link->link())) : "?";
        probe_.event(
            "session", "auth", std::nullopt,
            core::Probe::Texts{{"receiver", hello.name}, {"model", hello.model}, {"link", linkText}});
        Log::session().info("authenticated receiver {} via {}", hello.name, linkText);
        if (auto problem = trustProblem(hello, receiver_.id, *trust_, requiresTrustedPeer)) {
            probe_.event("session", "untrusted", std::nullopt,
                         core::Probe::Texts{{"receiver", hello.name}, {"reason", *problem}});
            Log::session().error("refusing receiver {}: {}", hello.name, *problem);
            wasRefused_ = true;
            end(*problem, true, true);
            return;
        }
        paired_ = trust_->isTrusted(hello.identityKey);
        return;
    }
    if (auto* message = std::get_if<core::PeerLink::Message>(&event)) {
        handleMessage(message->type, message->payload);
        return;
    }
    const auto& closed = std::get<core::PeerLink::Closed>(event);
    end(std::string(core::userText(closed.cause)), true, false);
}

// MARK: - Messages

// The receiver's side of pairing: a code to show, then its user's answer (or at once for a receiver that
// knows this computer).
void HostSession::pairingMessage(MessageType type, const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    auto link = currentLink();
    if (!link) return;
    using State = core::PairingExchange::State;
    const State before = pairing_.state();
    const State state = pairing_.hostReads(*link, *trust_, type, payload, pairingCode_);
    if (state == before) return;
    switch (state) {
        case State::codeShown:
            setState({HostSessionState::AwaitingApproval{pairingCode_}});
            return;
        case State::trusted:
        case State::accepted:
            if (auto hello = currentPeer()) {
                std::lock_guard lock(sharedLock_);
                peerName_ = hello->name;
            }
            paired_ = true;
            setState({HostSessionState::Starting{}});
            return;
        case State::refused:
            wasRefused_ = true;
            end(kRefusedText, true, false);
            return;
        case State::authenticated:
            return;
    }
}

void HostSession::handleMessage(MessageType type, const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    switch (type) {
        case MessageType::pairingRequired:
        case MessageType::pairingResult:
            pairingMessage(type, payload);
            return;
        case MessageType::receiverInfo:
            handleReceiverInfo(payload);
            return;
        case MessageType::requestKeyframe:
            encodeQueue_->async([pipeline = std::weak_ptr(pipeline_)] {
                if (auto p = pipeline.lock()) p->keyframeRequested();
            });
            return;
        case MessageType::pong:
            linkFigures_.pongReceived(payload, now());
            return;
        case MessageType::receiverStats:
            linkFigures_.receiverStatsReceived(payload);
            return;
        case MessageType::bye: {
            auto bye = core::MessageCoding::decode<core::ByeMessage>(payload);
            endedByReceiver_ = true;
            end(bye ? bye->reason : kReceiverEndedText, false, false);
            return;
        }
        case MessageType::input:
            handleInput(payload);
            return;
        case MessageType::probe: {
            auto batch = core::ProbeCoding::decode(payload);
            if (batch) probe_.ingest(*batch, receiverLabel());
            return;
        }
        default:
            return;  // what only the host sends
    }
}

void HostSession::handleReceiverInfo(const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (!paired_) {
        // A receiver that skipped pairing never gets the screen.
        Log::session().warn("receiverInfo from {} before pairing ignored", receiverLabel());
        return;
    }
    auto info = core::MessageCoding::decode<core::ReceiverInfo>(payload);
    if (!info) return;
    {
        std::lock_guard lock(sharedLock_);
        if (receiverInfo_ && *receiverInfo_ == *info) return;
        receiverInfo_ = *info;
    }
    probe_.event("receiver", "info",
                 core::Probe::Values{{"w", static_cast<double>(info->pixelWidth)},
                                     {"h", static_cast<double>(info->pixelHeight)},
                                     {"scale", info->scale},
                                     {"hz", info->refreshRate},
                                     {"hwH264", number(info->hardwareDecodeH264)},
                                     {"hwHEVC", number(info->hardwareDecodeHEVC)},
                                     {"input", number(info->supportsInput)},
                                     {"localCursor", number(info->supportsLocalCursor)}},
                 core::Probe::Texts{{"receiver", receiverLabel()}});
    onMain([info = *info](HostSession& s) { s.receiverInfoChanged(info); });
}

void HostSession::handleInput(const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    probe_.count("in.recv");
    if (!paired_) {
        if (!loggedUnpaired_) Log::session().warn("input from {} before pairing ignored", receiverLabel());
        loggedUnpaired_ = true;
        return;
    }
    if (!allowsInput()) {
        probe_.count("in.denied");
        if (injector_) injector_->releaseAll();
        return;
    }
    auto event = core::MessageCoding::decode<core::InputEvent>(payload);
    if (!event) return;
    if (onInputEvent) onInputEvent(*event);
    if (injector_) injector_->inject(*event);
}

// MARK: - The end

void HostSession::stop() {
    onSession([](HostSession& s) { s.end(std::nullopt, false, true); });
}

void HostSession::stopNow(std::function<void()> byeSent) {
    auto self = shared_from_this();
    queue_->sync([self, &byeSent] { self->end(std::nullopt, false, true, std::move(byeSent)); });
}

void HostSession::end(std::optional<std::string> reason, bool isError, bool sendBye,
                      std::function<void()> byeSent) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_.exchange(true)) {
        if (byeSent) byeSent();
        return;
    }
    probe_.event("session", "end", std::nullopt,
                 core::Probe::Texts{{"receiver", receiverLabel()},
                                    {"reason", reason.value_or("")},
                                    {"error", flag(isError)},
                                    {"byUser", flag(stoppedByUser_)},
                                    {"refused", flag(wasRefused_)},
                                    {"streamed", flag(didStream_)}});
    if (injector_) injector_->releaseAll();
    cancelTimers();
    encodeQueue_->sync([pipeline = pipeline_] { pipeline->teardown(); });
    bool byeOnItsWay = false;
    if (auto link = currentLink()) {
        if (sendBye) {
            byeOnItsWay = true;
            link->close(reason.value_or(kSessionOverText), std::move(byeSent));
            // The bye drains on this session's queue: an owner that drops the ended session at once must
            // not take the queue, and the bye with it, away before it left. Held from the main queue, not
            // our own: a session holding itself through its own queue would be a cycle at process exit.
            mainQueue_->asyncAfter(kByeGrace, [self = shared_from_this()] {});
        } else {
            link->close();
        }
    }
    if (!byeOnItsWay && byeSent) byeSent();
    onMain([isError](HostSession& s) {
        if (s.cursorTracker_) {
            s.cursorTracker_->stop();
            s.cursorTracker_.reset();
        }
        s.streamedDisplay_.reset();
        s.displays_->release(s.receiver_.id, isError ? errorReleaseDelay : 0);
    });
    setState({HostSessionState::Ended{std::move(reason), isError}});
}

// MARK: - State

void HostSession::setState(HostSessionState state) {
    onMain([state = std::move(state)](HostSession& s) { s.applyState(state); });
}

void HostSession::applyState(const HostSessionState& state) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (state == state_ || state_.isEnded()) return;
    state_ = state;
    if (onStateChange) onStateChange(state_);
}

void HostSession::setHostIsAway(bool away) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (away == hostIsAway_) return;
    hostIsAway_ = away;
    probe_.event("crossing", "hostAway", core::Probe::Values{{"away", number(away)}});
    if (cursorTracker_) cursorTracker_->setSuspended(away);
}

// MARK: - Stream start

std::uint32_t HostSession::fnv1a32(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

std::pair<std::int64_t, std::int64_t> HostSession::streamSize(const core::StreamPlan& plan,
                                                              bool extendsDesktop, std::int64_t displayWidth,
                                                              std::int64_t displayHeight) {
    if (extendsDesktop && displayWidth == plan.pixelWidth && displayHeight == plan.pixelHeight)
        return {plan.streamWidth, plan.streamHeight};
    const double w = static_cast<double>(displayWidth), h = static_cast<double>(displayHeight);
    double scale =
        std::min(static_cast<double>(plan.streamWidth) / w, static_cast<double>(plan.streamHeight) / h);
    if (!(scale > 0)) scale = 1;  // an empty display or plan: the smallest stream below
    scale = std::min(scale, 1.0);
    auto side = [scale](double pixels) {
        return core::StreamPlanner::evenSize(static_cast<std::int64_t>(std::max(0.0, pixels * scale)));
    };
    return {side(w), side(h)};
}

std::optional<HostSession::PlanResult> HostSession::makePlan(core::QualityProfile profile) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    std::optional<core::ReceiverInfo> facts = receiverInfoSnapshot_;
    std::shared_ptr<core::PeerLink> link;
    {
        std::lock_guard lock(sharedLock_);
        if (!facts) facts = receiverInfo_;
        link = link_;
        if (!peer_) return std::nullopt;
    }
    if (!facts || !link) return std::nullopt;
    const core::LinkType local = link->link();
    const core::LinkType planLink = core::effectiveLinkType(local, facts->link);
    const bool preferHEVC = hardwareEncode_(core::VideoCodec::hevc);
    // Within what the host's screen can take, so that the display is not refused for its size. A screen
    // with no room left at all plans the receiver's own size, whose refusal then says what was asked.
    auto limit = displays_->sizeLimit(receiver_.id);
    if (limit && (limit->width <= 0 || limit->height <= 0)) limit.reset();
    const std::int64_t maxWidth = limit ? limit->width : core::StreamPlanner::maxPlannedSide;
    const std::int64_t maxHeight = limit ? limit->height : core::StreamPlanner::maxPlannedSide;
    return PlanResult{core::StreamPlanner::plan(*facts, planLink, profile, preferHEVC, maxWidth, maxHeight),
                      planLink};
}

void HostSession::receiverInfoChanged(const core::ReceiverInfo& info) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (ended_) return;
    receiverInfoSnapshot_ = info;
    const std::uint64_t t = now();
    if (lastInfoRestart_ && t - *lastInfoRestart_ < infoRestartSpacingNanos) {
        // Facts that keep changing restart the stream once a second at most, with the newest facts.
        if (!infoRestartPending_) {
            infoRestartPending_ = true;
            Log::session().info("receiver facts changing quickly: stream restart deferred");
            mainQueue_->asyncAfter(std::chrono::nanoseconds(*lastInfoRestart_ + infoRestartSpacingNanos - t),
                                   [weak = weak_from_this()] {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       self->infoRestartPending_ = false;
                                       self->lastInfoRestart_ = self->now();
                                       self->startStream();
                                   });
        }
        return;
    }
    lastInfoRestart_ = t;
    startStream();
}

void HostSession::startStream() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (ended_) return;
    std::optional<core::ReceiverInfo> facts = receiverInfoSnapshot_;
    std::shared_ptr<core::PeerLink> link;
    std::optional<core::HelloMessage> hello;
    {
        std::lock_guard lock(sharedLock_);
        if (!facts) facts = receiverInfo_;
        link = link_;
        hello = peer_;
    }
    if (!facts || !link || !hello) return;
    auto planned = makePlan(profile_);
    if (!planned) return;
    StreamStart start;
    start.plan = planned->plan;
    start.planLink = planned->planLink;
    start.link = link;
    start.hello = *hello;
    start.facts = *facts;
    start.localCursor = facts->supportsLocalCursor && localCursorAllowed();
    start.pointerCrossing = facts->supportsPointerCrossing && pointerCrossingAllowed();
    start.display = leaseDisplay(start);
    if (!start.display) return;
    start.extended = start.display->extendsDesktop();
    std::tie(start.width, start.height) =
        streamSize(start.plan, start.extended, start.display->pixelWidth(), start.display->pixelHeight());
    auto encoder = makeEncoder(start);
    if (!encoder) return;
    wireAndAnnounce(start, std::move(encoder));
}

// The virtual display for the plan, leased under the receiver's id; the input injector and the mode
// repair follow it. Null when the session ended or the lease failed (the session then ends).
std::shared_ptr<SessionDisplay> HostSession::leaseDisplay(const StreamStart& start) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    const auto& plan = start.plan;
    const auto& facts = start.facts;
    SessionDisplayRequest request{boundedName(start.hello.name, maxDisplayNameBytes),
                                  fnv1a32(start.hello.deviceID),
                                  plan.pointWidth,
                                  plan.pointHeight,
                                  plan.pixelWidth,
                                  plan.pixelHeight,
                                  plan.hiDPI,
                                  plan.refreshRate,
                                  boundedMillimetres(facts.physicalWidthMM),
                                  boundedMillimetres(facts.physicalHeightMM),
                                  facts.supportsRotation};
    // Raised before the lease: making a display runs the loop, and a repair or a resize notice of the
    // stream being replaced must not act meanwhile.
    const std::int64_t generation = ++modeRepairGeneration_;
    auto leased = displays_->acquire(receiver_.id, request);
    if (!leased) {
        if (leased.error().permanent) endedForGood_ = true;
        onSession([error = leased.error()](HostSession& s) { s.end(error.description, true, true); });
        return nullptr;
    }
    // Making a display may take seconds; the session may have ended meanwhile.
    if (ended_) return nullptr;
    std::shared_ptr<SessionDisplay> display = *leased;
    const std::uint32_t displayID = display->displayID();
    streamedDisplayID_ = displayID;
    streamedDisplay_ = display;
    streamedRequest_ = request;
    displays_->invalidateLayout();
    onSession([displayID, pointerCrossing = start.pointerCrossing](HostSession& s) {
        s.installInjector(displayID, pointerCrossing);
    });

    if (display->extendsDesktop() && !display->isModeApplied())
        scheduleModeRepair(display, request, 1, generation);
    return display;
}

// The encoder for the stream's size, logged and recorded; null (and the session ends) when none can be
// made.
std::shared_ptr<core::VideoEncoder> HostSession::makeEncoder(const StreamStart& start) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    const auto& plan = start.plan;
    const auto width = start.width, height = start.height;
    const auto& display = start.display;
    const bool extended = start.extended;
    auto made = core::VideoEncoder::make(
        {plan.codec, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
         static_cast<std::int32_t>(plan.fps), plan.bitrate},
        compressionFactory_);
    if (!made) {
        onSession([](HostSession& s) { s.end(kNoEncoderText, true, true); });
        return nullptr;
    }
    std::shared_ptr<core::VideoEncoder> encoder = *made;
    Log::session().info("stream {} {}x{}@{} {} Mb/s hw={} lowLatency={} profile={} extended={}",
                        core::rawValue(plan.codec), width, height, plan.fps, plan.bitrate / 1'000'000,
                        encoder->isHardwareAccelerated(), encoder->usesLowLatencyRateControl(),
                        core::rawValue(plan.effectiveProfile), extended);
    probe_.event("stream", "plan",
                 core::Probe::Values{{"w", static_cast<double>(width)},
                                     {"h", static_cast<double>(height)},
                                     {"fps", static_cast<double>(plan.fps)},
                                     {"mbps", static_cast<double>(plan.bitrate) / 1e6},
                                     {"minMbps", static_cast<double>(plan.minBitrate) / 1e6},
                                     {"maxMbps", static_cast<double>(plan.maxBitrate) / 1e6},
                                     {"hw", number(encoder->isHardwareAccelerated())},
                                     {"lowLatency", number(encoder->usesLowLatencyRateControl())},
                                     {"extended", number(extended)},
                                     {"localCursor", number(start.localCursor)},
                                     {"pointerCrossing", number(start.pointerCrossing)},
                                     {"displayID", static_cast<double>(display->displayID())},
                                     {"displayW", static_cast<double>(display->pixelWidth())},
                                     {"displayH", static_cast<double>(display->pixelHeight())}},
                 core::Probe::Texts{{"codec", plan.codec == core::VideoCodec::hevc ? "HEVC" : "H.264"},
                                    {"profile", std::string(core::rawValue(plan.effectiveProfile))},
                                    {"chosen", std::string(core::rawValue(profile_))},
                                    {"link", std::string(core::rawValue(start.link->link()))},
                                    {"rlink", start.facts.link.value_or("")},
                                    {"plink", std::string(core::rawValue(start.planLink))},
                                    {"receiver", start.hello.name}});

    return encoder;
}

// The capture source wired through the frame pipeline to the encoder, the stream announced to the
// receiver, the cursor tracker for the display, then capture started on the encode queue.
void HostSession::wireAndAnnounce(const StreamStart& start, std::shared_ptr<core::VideoEncoder> encoder) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    const auto& plan = start.plan;
    const auto width = start.width, height = start.height;
    const auto& display = start.display;
    const bool localCursor = start.localCursor, pointerCrossing = start.pointerCrossing;
    const std::uint32_t displayID = display->displayID();
    auto source = sourceFactory_(display, width, height, plan.fps, captureQueue_, !localCursor);
    if (!source) {
        encoder->invalidate();
        onSession([error = source.error()](HostSession& s) { s.end(error.description, true, true); });
        return;
    }
    std::shared_ptr<SessionSource> frameSource = *source;
    std::weak_ptr<FramePipeline> pipeline = pipeline_;
    encoder->onEncoded = [pipeline](const core::EncodedVideoFrame& frame) {
        if (auto p = pipeline.lock()) p->frameEncoded(frame);
    };
    frameSource->setOnFrame([pipeline](platform::PixelBufferRef buffer, std::uint64_t captureNanos) {
        if (auto p = pipeline.lock()) p->frameArrived(std::move(buffer), captureNanos);
    });
    frameSource->setOnStop(
        [weak = weak_from_this(), generation = modeRepairGeneration_](std::optional<SourceError> error) {
            auto self = weak.lock();
            if (!self) return;
            if (error && error->displayResized) {
                self->onMain([generation](HostSession& s) { s.streamedDisplayResized(generation); });
                return;
            }
            self->probe_.event("stream", "capture-stopped", std::nullopt,
                               core::Probe::Texts{{"error", error ? error->description : ""}});
            self->onSession([error](HostSession& s) { s.captureEnded(error); });
        });
    encodeQueue_->sync([&] { pipeline_->install(encoder, frameSource, plan); });
    if (ended_) return;  // the teardown stopped what was just installed

    plan_ = plan;
    start.link->sendJSON(MessageType::streamStart,
                         core::StreamStartMessage{plan.codec, width, height, plan.fps, plan.effectiveProfile,
                                                  localCursor, pointerCrossing});
    announcedPointerCrossing_ = pointerCrossing;

    if (cursorTracker_) {
        cursorTracker_->stop();
        cursorTracker_.reset();
    }
    if ((localCursor || pointerCrossing) && cursorFactory) {
        CursorRequest cursor{displayID,
                             localCursor,
                             pointerCrossing ? std::optional<double>(0.5) : std::nullopt,
                             pointerCrossing,
                             hostIsAway_,
                             [weak = weak_from_this()](const core::CursorMessage& message) {
                                 if (auto self = weak.lock()) self->sendCursor(message);
                             }};
        cursorTracker_ = cursorFactory(std::move(cursor));
        if (cursorTracker_) cursorTracker_->start();
    }
    if (onPlan) onPlan(plan, start.planLink);

    const LinkFigures::StreamFacts streamFacts{plan,  start.planLink, start.extended,
                                               width, height,         encoder->isHardwareAccelerated()};
    // Started on the encode queue, where the teardown runs: an ended session never starts capturing.
    encodeQueue_->async([weak = weak_from_this(), frameSource, streamFacts] {
        auto self = weak.lock();
        if (!self || self->ended_ || !self->pipeline_->holds(frameSource)) return;
        frameSource->start([weak, streamFacts](std::optional<SourceError> error) {
            if (auto s = weak.lock())
                s->onSession([error, streamFacts](HostSession& h) { h.captureStarted(error, streamFacts); });
        });
    });
}

void HostSession::sendCursor(const core::CursorMessage& message) {
    if (auto link = currentLink()) link->sendJSON(MessageType::cursor, message);
}

void HostSession::installInjector(std::uint32_t displayID, bool crossing) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    if (!injector_ && injectorFactory) injector_ = injectorFactory(displayID);
    if (!injector_) return;
    injector_->setDisplayID(displayID);
    injector_->setAllowsCrossing(crossing);
}

void HostSession::captureStarted(std::optional<SourceError> error, const LinkFigures::StreamFacts& facts) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    if (error) {
        end(error->description, true, true);
        return;
    }
    didStream_ = true;
    setState({HostSessionState::Streaming{}});
    startTimers(facts);
}

void HostSession::captureEnded(std::optional<SourceError> error) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    if (error && error->stoppedByUser) {
        stoppedByUser_ = true;
        end(std::nullopt, false, true);
        return;
    }
    end(error ? error->description : kCaptureInterruptedText, true, true);
}

// MARK: - Restarts and mode repair

void HostSession::setProfile(core::QualityProfile profile) {
    onMain([profile](HostSession& s) {
        if (profile == s.profile_) return;
        s.profile_ = profile;
        s.replan("profil");
    });
}

void HostSession::replan(const std::string& origin) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (!state_.isStreaming()) return;
    if (plan_) {
        auto planned = makePlan(profile_);
        if (planned && planned->plan == *plan_) {
            probe_.event(
                "stream", "profile-unchanged", std::nullopt,
                core::Probe::Texts{{"profile", std::string(core::rawValue(profile_))},
                                   {"effective", std::string(core::rawValue(plan_->effectiveProfile))},
                                   {"origin", origin}});
            return;
        }
    }
    startStream();
}

void HostSession::restartStream() {
    onMain([](HostSession& s) {
        if (s.state_.isStreaming()) s.startStream();
    });
}

void HostSession::scheduleRestart() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    restartStream();
}

void HostSession::pointerCrossingSettingChanged() {
    onMain([](HostSession& s) {
        if (!s.state_.isStreaming() || !s.receiverInfoSnapshot_ ||
            !s.receiverInfoSnapshot_->supportsPointerCrossing)
            return;
        if (s.pointerCrossingAllowed() != s.announcedPointerCrossing_) s.startStream();
    });
}

// Another client changed the streamed display's mode: its pictures no longer have the stream's shape.
// The mode is put back when the display takes it at once; otherwise the stream restarts at the size the
// display has now (its shape kept) and the mode repair follows its schedule.
void HostSession::streamedDisplayResized(std::int64_t generation) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // A newer stream start took over: it reads the display afresh.
    if (ended_ || generation != modeRepairGeneration_ || !streamedDisplay_) return;
    const auto display = streamedDisplay_;
    const bool repaired = display->extendsDesktop() && display->reconfigure(streamedRequest_, kRepairTimeout);
    Log::display().info("streamed display {} changed size: mode {}, stream restarts at {}x{} px",
                        display->displayID(), repaired ? "put back" : "kept", display->pixelWidth(),
                        display->pixelHeight());
    probe_.event("display", "resized",
                 core::Probe::Values{{"w", static_cast<double>(display->pixelWidth())},
                                     {"h", static_cast<double>(display->pixelHeight())},
                                     {"repaired", number(repaired)}});
    // The reconfigure ran the loop: the session may have ended or restarted meanwhile.
    if (ended_ || generation != modeRepairGeneration_) return;
    startStream();
}

void HostSession::scheduleModeRepair(std::shared_ptr<SessionDisplay> display, SessionDisplayRequest request,
                                     int attempt, std::int64_t generation) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (attempt > kRepairAttempts) {
        probe_.event("display", "repairGaveUp",
                     core::Probe::Values{{"px", static_cast<double>(request.pixelWidth)},
                                         {"py", static_cast<double>(request.pixelHeight)},
                                         {"pt", static_cast<double>(request.pointWidth)}});
        return;
    }
    const auto delay = attempt <= kRepairFastAttempts ? std::chrono::seconds(2) : std::chrono::seconds(4);
    mainQueue_->asyncAfter(delay, [weak = weak_from_this(), display = std::move(display),
                                   request = std::move(request), attempt, generation] {
        if (auto self = weak.lock()) self->repairMode(display, request, attempt, generation);
    });
}

void HostSession::repairMode(const std::shared_ptr<SessionDisplay>& display,
                             const SessionDisplayRequest& request, int attempt, std::int64_t generation) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (ended_ || modeRepairGeneration_ != generation || streamedDisplayID_ != display->displayID()) return;
    if (display->reconfigure(request, kRepairTimeout)) {
        probe_.event("display", "repaired", core::Probe::Values{{"attempt", static_cast<double>(attempt)}});
        Log::display().info("display {} reached {}x{} px @ {} pt after {} repair(s)", display->displayID(),
                            request.pixelWidth, request.pixelHeight, request.pointWidth, attempt);
        scheduleRestart();
        return;
    }
    scheduleModeRepair(display, request, attempt + 1, generation);
}

// MARK: - Timers

void HostSession::startTimers(const LinkFigures::StreamFacts& facts) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    cancelTimers();
    auto on = [weak = weak_from_this()](auto handler) {
        return [weak, handler] {
            if (auto self = weak.lock()) handler(*self);
        };
    };
    using std::chrono::milliseconds;
    timers_.push_back(SessionTimer::start(queue_, milliseconds(0), milliseconds(20),
                                          on([](HostSession& s) { s.sendPing(); })));
    timers_.push_back(SessionTimer::start(queue_, milliseconds(250), milliseconds(250),
                                          on([](HostSession& s) { s.networkTick(); })));
    timers_.push_back(SessionTimer::start(queue_, milliseconds(1000), milliseconds(1000),
                                          on([facts](HostSession& s) { s.publishStats(facts); })));
}

void HostSession::cancelTimers() {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    for (auto& timer : timers_) timer->cancel();
    timers_.clear();
}

void HostSession::sendPing() {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    auto link = currentLink();
    if (!link || ended_) return;
    const std::uint64_t t = now();
    link->sendJSON(MessageType::ping, core::PingMessage{t});
    linkFigures_.pingSent(t);
}

void HostSession::networkTick() {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    auto link = currentLink();
    if (!link || ended_) return;
    const std::int64_t unsent = link->pending();
    const double delay = linkFigures_.networkTick();
    encodeQueue_->async([pipeline = std::weak_ptr(pipeline_), unsent, delay] {
        if (auto p = pipeline.lock()) p->adaptBitrate(unsent, delay);
    });
}

void HostSession::publishStats(const LinkFigures::StreamFacts& facts) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    auto link = currentLink();
    if (!link || ended_) return;
    const auto [fps, bits] = sentMeter_->rates(clock_.nowSeconds());
    LinkFigures::Readings readings{fps,
                                   bits,
                                   figures_->bitrate(),
                                   figures_->skippedFrames(),
                                   pipeline_->encodeMillisEMA(),
                                   link->link(),
                                   std::nullopt};
    {
        std::lock_guard lock(sharedLock_);
        readings.receiverInfo = receiverInfo_;
    }
    HostStats stats = linkFigures_.stats(facts, readings);
    probe_.sample("net.pend", static_cast<double>(link->pending()) / 1000.0);
    if (linkFigures_.rttMillis() > 0) probe_.sample("net.rtt", linkFigures_.rttMillis());
    probe_.sample("abr.mbps", stats.targetMbps);
    onMain([stats](HostSession& s) {
        if (s.onStats && !s.state_.isEnded()) s.onStats(stats);
    });
}

void HostSession::updateLimits(std::int64_t minimum, std::int64_t maximum) {
    encodeQueue_->async([pipeline = std::weak_ptr(pipeline_), minimum, maximum] {
        if (auto p = pipeline.lock()) p->updateLimits(minimum, maximum);
    });
}

}  // namespace lumi::host
