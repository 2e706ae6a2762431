#include "receiver/session/receiver_session.h"

#include <chrono>

#include <fmt/format.h>

#include "core/link/close_cause_text.h"
#include "core/link/pairing_exchange.h"
#include "core/probe/frame_timeline.h"
#include "core/probe/probe_coding.h"
#include "core/wire/encoded_video_frame.h"
#include "core/wire/message_coding.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"

namespace lumi::receiver {

using core::MessageCoding;
using core::MessageType;
using core::Probe;
using platform::Log;

namespace {

constexpr std::uint64_t kStatsIntervalNanos = 1'000'000'000;

}  // namespace

struct ReceiverSession::DecodeState {
    DecodeState(std::shared_ptr<core::VideoDecoder> d, const platform::Clock* c, Probe* p)
        : decoder(std::move(d)), clock(c), probe(p) {}

    std::counting_semaphore<kDecodeSlots> slots{kDecodeSlots};
    const std::shared_ptr<core::VideoDecoder> decoder;  // decode queue only
    const platform::Clock* const clock;
    Probe* const probe;
    core::RateMeter frameMeter{1.0};

    std::mutex lock;
    double decodeMillisEMA = 0;         // lock
    bool hardwareDecoder = false;       // lock
    std::int64_t streamGeneration = 0;  // lock
    std::int64_t pendingDecodes = 0;    // lock

    // Decode queue only: the size the current frame must have, and whether its picture had another one.
    std::optional<std::pair<std::int64_t, std::int64_t>> expectedSize;
    bool sizeMismatch = false;
};

std::shared_ptr<ReceiverSession> ReceiverSession::make(std::shared_ptr<platform::Connection> connection,
                                                       std::shared_ptr<const core::DeviceIdentity> identity,
                                                       std::shared_ptr<core::TrustStore> trust,
                                                       std::string localName, InfoProvider infoProvider,
                                                       Environment environment) {
    auto factory = environment.decoderFactory;
    std::shared_ptr<ReceiverSession> session(
        new ReceiverSession(std::move(trust), std::move(infoProvider), std::move(environment)));
    session->queue_ = platform::SerialQueue::make("lumitravex.receiver.session");
    session->decodeQueue_ = platform::SerialQueue::make("lumitravex.receiver.decode");
    if (!session->timers_) session->timers_ = session->queue_;
    session->decodeState_ =
        std::make_shared<DecodeState>(core::VideoDecoder::make(factory), session->clock_, session->probe_);
    session->link_ = core::PeerLink::make(std::move(connection), core::DeviceRole::receiver,
                                          std::move(identity), std::move(localName), session->queue_);

    // Runs inside VideoDecoder::decode on the decode queue; the state outlives every decode call.
    std::weak_ptr<ReceiverSession> weak = session;
    DecodeState* state = session->decodeState_.get();
    state->decoder->onDecoded = [weak, state](const core::VideoDecoder::Decoded& decoded) {
        if (!decoded.pixelBuffer) return;
        if (state->expectedSize && (decoded.pixelBuffer->width() != state->expectedSize->first ||
                                    decoded.pixelBuffer->height() != state->expectedSize->second)) {
            state->sizeMismatch = true;
            return;
        }
        state->frameMeter.record(0, state->clock->nowSeconds());
        const double ms = decoded.decodeMicros / 1000.0;
        state->probe->count("r.dec.ok");
        state->probe->sample("r.dec.ms", ms);
        {
            std::lock_guard lock(state->lock);
            state->decodeMillisEMA =
                state->decodeMillisEMA == 0 ? ms : 0.1 * ms + 0.9 * state->decodeMillisEMA;
        }
        if (auto& timeline = core::FrameTimeline::shared(); timeline.enabled())
            timeline.decoded(decoded.pixelBuffer.get(),
                             {decoded.frameNumber, decoded.captureTimeNanos, decoded.encodeMicros,
                              decoded.receivedNanos, decoded.decodeMicros, platform::monotonicNanos()});
        if (auto self = weak.lock()) self->report(Frame{decoded.pixelBuffer});
    };
    return session;
}

std::shared_ptr<ReceiverSession> ReceiverSession::make(std::shared_ptr<platform::Connection> connection,
                                                       std::shared_ptr<const core::DeviceIdentity> identity,
                                                       std::shared_ptr<core::TrustStore> trust,
                                                       std::string localName, InfoProvider infoProvider) {
    return make(std::move(connection), std::move(identity), std::move(trust), std::move(localName),
                std::move(infoProvider), Environment{});
}

ReceiverSession::ReceiverSession(std::shared_ptr<core::TrustStore> trust, InfoProvider infoProvider,
                                 Environment environment)
    : clock_(environment.clock ? environment.clock : &platform::SystemClock::shared()),
      probe_(environment.probe ? environment.probe : &Probe::shared()),
      timers_(std::move(environment.timers)),
      trust_(std::move(trust)),
      infoProvider_(std::move(infoProvider)) {}

ReceiverSession::~ReceiverSession() {
    statsTimer_.cancel();
    // The link's callbacks hold the session weakly and find it gone; a link that was not ended goes now.
    if (link_ && !ended_) link_->channel()->cancel();
}

void ReceiverSession::start() {
    std::weak_ptr<ReceiverSession> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->link_->setOnEvent([weak](const core::PeerLink::Event& event) {
            if (auto s = weak.lock()) s->handleLinkEvent(event);
        });
        self->linkStarted_ = true;
        self->link_->start(kHandshakeTimeoutSeconds, self->timers_);
    });
}

void ReceiverSession::close(std::string reason, std::function<void()> byeSent) {
    queue_->async([weak = weak_from_this(), reason = std::move(reason), byeSent = std::move(byeSent)] {
        if (auto self = weak.lock())
            self->end(reason, true, byeSent);
        else if (byeSent)
            byeSent();
    });
}

void ReceiverSession::answerPairing(bool accept) {
    queue_->async([weak = weak_from_this(), accept] {
        if (auto self = weak.lock()) self->pairingAnswer(accept);
    });
}

void ReceiverSession::resendInfo() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->paired_ || self->ended_) return;
        self->link_->sendJSON(MessageType::receiverInfo, self->receiverInfo());
    });
}

void ReceiverSession::sendInput(const core::InputEvent& event) {
    if (!paired_.load() || !streaming_.load()) return;
    link_->sendJSON(MessageType::input, event);
}

core::LinkType ReceiverSession::linkType() const {
    return link_->link();
}

void ReceiverSession::report(const Event& event) {
    if (onEvent) onEvent(event);
}

// --- link, pairing and messages

void ReceiverSession::handleLinkEvent(const core::PeerLink::Event& event) {
    if (auto* a = std::get_if<core::PeerLink::Authenticated>(&event)) {
        authenticated(*a);
    } else if (auto* m = std::get_if<core::PeerLink::Message>(&event)) {
        if (paired_ && !ended_) handleMessage(m->type, m->payload);
    } else if (auto* closed = std::get_if<core::PeerLink::Closed>(&event)) {
        // A host that left in order needs no words; any failure tells the user what happened.
        const bool plain =
            closed->cause == core::CloseCause::localClose || closed->cause == core::CloseCause::peerEnded;
        end(plain ? std::nullopt : std::optional<std::string>(core::userText(closed->cause)), false);
    }
}

void ReceiverSession::authenticated(const core::PeerLink::Authenticated& a) {
    if (ended_) return;
    peer_ = a.peer;
    const bool trusted = trust_->isTrusted(a.peer.identityKey);
    probe_->event("r.session", "auth", std::nullopt,
                  Probe::Texts{{"host", a.peer.name},
                               {"link", std::string(core::rawValue(linkType()))},
                               {"trusted", trusted ? "1" : "0"}});
    report(Authenticated{a.peer});
    if (ended_) return;
    if (pairing_.begin(*link_, *trust_, core::PairingExchange::Policy::askUser, a.pairingCode) ==
        core::PairingExchange::State::trusted) {
        paired();
        return;
    }
    report(PairingRequest{a.peer.name, a.pairingCode});
}

void ReceiverSession::pairingAnswer(bool accept) {
    if (!peer_ || paired_ || ended_) return;
    switch (pairing_.decide(*link_, *trust_, accept)) {
        case core::PairingExchange::State::accepted:
            paired();
            return;
        case core::PairingExchange::State::refused:
            // The exchange drains the link so that the refusal reaches the host; nothing may cancel it.
            refusing_ = true;
            end(std::nullopt, false);
            return;
        default:
            return;
    }
}

void ReceiverSession::paired() {
    paired_ = true;
    link_->sendJSON(MessageType::receiverInfo, receiverInfo());
}

core::ReceiverInfo ReceiverSession::receiverInfo() {
    core::ReceiverInfo info = infoProvider_ ? infoProvider_() : core::ReceiverInfo{};
    info.link = std::string(core::rawValue(linkType()));
    return info;
}

void ReceiverSession::handleMessage(MessageType type, const Bytes& payload) {
    switch (type) {
        case MessageType::streamStart:
            streamStart(payload);
            return;
        case MessageType::videoFrame:
            frameIntake(payload);
            return;
        case MessageType::ping:
            link_->send(MessageType::pong, payload);
            return;
        case MessageType::bye: {
            auto bye = MessageCoding::decode<core::ByeMessage>(payload);
            end(bye ? std::optional<std::string>(bye->reason) : std::nullopt, false);
            return;
        }
        case MessageType::cursor: {
            probe_->count("r.cur.msg");
            auto cursor = MessageCoding::decode<core::CursorMessage>(payload);
            if (cursor) report(Cursor{std::move(*cursor)});
            return;
        }
        default:
            return;
    }
}

void ReceiverSession::streamStart(const Bytes& payload) {
    auto message = MessageCoding::decode<core::StreamStartMessage>(payload);
    if (!message) return;
    stream_ = *message;
    streaming_ = true;
    probe_->event("r.session", "stream",
                  Probe::Values{{"w", double(message->width)},
                                {"h", double(message->height)},
                                {"fps", double(message->fps)},
                                {"localCursor", message->localCursor ? 1.0 : 0.0}},
                  Probe::Texts{{"codec", std::string(core::displayName(message->codec))}});
    resetStream();
    startStatsTimer();
    report(StreamStarted{*message});
}

void ReceiverSession::end(std::optional<std::string> reason, bool sendBye, std::function<void()> byeSent) {
    if (ended_) {
        if (byeSent) byeSent();
        return;
    }
    ended_ = true;
    // The owner may drop the session once it hears `ended`; a bye or a refusal still draining keeps the
    // link and its queue a little longer (the task holds them; the queue may end from its own task).
    if (linkStarted_)
        queue_->linger(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::duration<double>(kLingerSeconds)),
                       link_);
    probe_->event("r.session", "end", std::nullopt,
                  Probe::Texts{{"reason", reason.value_or("")}, {"host", peer_ ? peer_->name : ""}});
    if (paired_) sendProbeBatch();
    statsTimer_.cancel();
    ++statsTimerID_;
    resetStream();
    streaming_ = false;
    if (!refusing_)
        link_->close(sendBye ? reason : std::nullopt, std::move(byeSent));
    else if (byeSent)
        byeSent();
    report(Ended{std::move(reason)});
}

// --- decoding

void ReceiverSession::frameIntake(const Bytes& payload) {
    byteMeter_.record(static_cast<std::int64_t>(payload.size()), now());
    probe_->count("r.frames");
    probe_->count("r.kb", static_cast<double>(payload.size()) / 1000.0);
    auto frame = core::EncodedVideoFrame::parse(payload);
    if (!frame) {
        // A lost frame breaks every frame that refers to it: ask for a fresh start.
        Log::video().warn("dropping a video frame that does not parse: {}", frame.error().description());
        ++dropped_;
        requestKeyframe();
        return;
    }
    enqueueFrame(std::move(*frame));
}

void ReceiverSession::enqueueFrame(core::EncodedVideoFrame frame) {
    const std::uint64_t receivedNanos = clock_->nowNanos();
    auto state = decodeState_;
    // Blocks this queue while three frames are in flight; the connection's buffers hold the rest.
    state->slots.acquire();
    std::int64_t generation = 0;
    {
        std::lock_guard lock(state->lock);
        ++state->pendingDecodes;
        generation = state->streamGeneration;
    }
    probe_->sample("r.dec.wait.ms", static_cast<double>(clock_->nowNanos() - receivedNanos) / 1e6);

    std::optional<core::VideoCodec> codec;
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
    if (stream_) {
        codec = stream_->codec;
        size = std::pair{stream_->width, stream_->height};
    }
    decodeQueue_->async(
        [weak = weak_from_this(), state, frame = std::move(frame), generation, receivedNanos, codec, size] {
            bool stale = false;
            {
                std::lock_guard lock(state->lock);
                stale = generation != state->streamGeneration;
            }
            if (!stale) {
                bool decoded = false;
                if (!codec || frame.codec == *codec) {
                    state->expectedSize = size;
                    state->sizeMismatch = false;
                    decoded = state->decoder->decode(frame, receivedNanos) && !state->sizeMismatch;
                    if (state->sizeMismatch)
                        Log::video().warn("decoded picture does not have the stream's size {}x{}",
                                          size->first, size->second);
                }
                {
                    std::lock_guard lock(state->lock);
                    state->hardwareDecoder = state->decoder->isHardwareAccelerated();
                }
                if (!decoded) {
                    if (auto self = weak.lock())
                        self->queue_->async([weak] {
                            if (auto s = weak.lock()) s->decodeFailed();
                        });
                }
            }
            {
                std::lock_guard lock(state->lock);
                --state->pendingDecodes;
            }
            state->slots.release();
        });
}

void ReceiverSession::decodeFailed() {
    ++dropped_;
    probe_->count("r.dec.fail");
    if (!ended_) requestKeyframe();
}

void ReceiverSession::resetStream() {
    {
        std::lock_guard lock(decodeState_->lock);
        ++decodeState_->streamGeneration;
    }
    decodeQueue_->async([state = decodeState_] { state->decoder->reset(); });
}

void ReceiverSession::requestKeyframe() {
    const double t = now();
    if (lastKeyframeRequest_ && t - *lastKeyframeRequest_ <= kKeyframeRequestInterval) return;
    lastKeyframeRequest_ = t;
    probe_->count("r.keyreq");
    link_->send(MessageType::requestKeyframe, {});
}

// --- statistics and probe batches

void ReceiverSession::startStatsTimer() {
    statsTimer_.cancel();
    const auto id = ++statsTimerID_;
    scheduleStatsTick(id, clock_->nowNanos() + kStatsIntervalNanos);
}

void ReceiverSession::scheduleStatsTick(std::uint64_t timerID, std::uint64_t dueNanos) {
    const std::uint64_t nowNanos = clock_->nowNanos();
    const auto delay = std::chrono::nanoseconds(dueNanos > nowNanos ? dueNanos - nowNanos : 0);
    // Timers of a test may run elsewhere; the tick itself always runs on the session queue.
    statsTimer_ = timers_->asyncAfter(delay, [weak = weak_from_this(), timerID, dueNanos] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak, timerID, dueNanos] {
            auto s = weak.lock();
            if (!s || s->ended_ || timerID != s->statsTimerID_) return;
            // Keeps a steady rhythm from the stream's start, whatever the tick costs.
            s->scheduleStatsTick(timerID, dueNanos + kStatsIntervalNanos);
            s->statsTick();
        });
    });
}

void ReceiverSession::statsTick() {
    if (!stream_) return;
    const double fps = decodeState_->frameMeter.rates(now()).first;
    double decodeMillis = 0;
    bool hardware = false;
    {
        std::lock_guard lock(decodeState_->lock);
        decodeMillis = decodeState_->decodeMillisEMA;
        hardware = decodeState_->hardwareDecoder;
    }
    const core::ReceiverStatsMessage sent{fps, decodeMillis, dropped_};
    link_->sendJSON(MessageType::receiverStats, sent);
    sendProbeBatch();
    const double bitsPerSecond = byteMeter_.rates(now()).second;
    report(Stats{ReceiverStats{fps, bitsPerSecond / 1'000'000.0, decodeMillis,
                               fmt::format("{}×{}", stream_->width, stream_->height),
                               std::string(core::displayName(stream_->codec)), hardware},
                 sent});
}

void ReceiverSession::sendProbeBatch() {
    auto batch = probe_->exportBatch(Probe::batchLimit);
    if (!batch) return;
    link_->send(MessageType::probe, core::ProbeCoding::encode(*batch));
}

}  // namespace lumi::receiver
