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
#include "platform/queue/on_queue.h"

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

    // Decode queue only: the size streamStart announced for the current frame's stream, and whether a
    // picture of another size was already logged in that stream.
    std::optional<std::pair<std::int64_t, std::int64_t>> announcedSize;
    std::int64_t announcedGeneration = -1;
    bool sizeDifferenceLogged = false;
};

std::shared_ptr<ReceiverSession> ReceiverSession::make(std::shared_ptr<platform::Connection> connection,
                                                       std::shared_ptr<const core::DeviceIdentity> identity,
                                                       std::shared_ptr<core::TrustStore> trust,
                                                       std::string localName, InfoProvider infoProvider,
                                                       Environment environment) {
    auto factory = environment.decoderFactory;
    auto handshakeQueue = environment.handshakeQueue;
    std::shared_ptr<ReceiverSession> session(
        new ReceiverSession(std::move(trust), std::move(infoProvider), std::move(environment)));
    session->queue_ = handshakeQueue ? std::move(handshakeQueue)
                                     : platform::SerialQueue::make("lumitravex.receiver.handshake");
    session->decodeState_ = std::make_shared<DecodeState>(core::VideoDecoder::make(factory, session->clock_),
                                                          session->clock_, session->probe_);
    session->link_ = core::PeerLink::make(std::move(connection), core::DeviceRole::receiver,
                                          std::move(identity), std::move(localName), session->queue_);
    session->link_->setMaxPendingBytes(kMaxUnsentBytes);
    // No timer of the session runs before its own queue exists (the statistics start with the stream).

    // Runs inside VideoDecoder::decode on the decode queue; the state outlives every decode call.
    std::weak_ptr<ReceiverSession> weak = session;
    DecodeState* state = session->decodeState_.get();
    state->decoder->onDecoded = [weak, state](const core::VideoDecoder::Decoded& decoded) {
        if (!decoded.pixelBuffer) return;
        // The parameter sets decide the picture's size and the renderer fits whatever it gets: a size
        // other than the announced one is drawn as it is, and noted once per stream.
        if (const auto& announced = state->announcedSize;
            announced && !state->sizeDifferenceLogged &&
            (decoded.pixelBuffer->width() != announced->first ||
             decoded.pixelBuffer->height() != announced->second)) {
            state->sizeDifferenceLogged = true;
            Log::video().warn("decoded picture is {}x{}, the stream announced {}x{}: drawn as it is",
                              decoded.pixelBuffer->width(), decoded.pixelBuffer->height(), announced->first,
                              announced->second);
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

std::shared_ptr<platform::SerialQueue> ReceiverSession::queue() const {
    std::lock_guard lock(queueMutex_);
    return queue_;
}

void ReceiverSession::post(std::function<void(ReceiverSession&)> task) {
    auto home = queue();
    home->async([weak = weak_from_this(), home, task = std::move(task)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // Posted to the handshake queue but run after the move: the session's work goes on its own queue.
        if (self->queue() != home) {
            self->post(std::move(task));
            return;
        }
        task(*self);
    });
}

void ReceiverSession::start(std::function<void()> firstTurn) {
    std::weak_ptr<ReceiverSession> weak = weak_from_this();
    post([weak, firstTurn = std::move(firstTurn)](ReceiverSession& self) mutable {
        self.link_->setOnEvent([weak, lingering = self.lingering_](const core::PeerLink::Event& event) {
            if (auto s = weak.lock()) s->handleLinkEvent(event);
            // The link has finished (its bye drained, or the host closed first): nothing needs it to linger,
            // and nothing holds the program's exit for it.
            if (std::holds_alternative<core::PeerLink::Closed>(event)) lingering->cancel();
        });
        self.link_->setOnHelloAnswered([weak] {
            if (auto s = weak.lock()) s->takeTurn();
        });
        // A peer that sent part of its hello (or nothing) and stops costs the queue nothing until it sends
        // more: its turn ends there. (Through post: a host quick with its proof may have moved on by then.)
        self.link_->setOnAwaitingPeer([weak] {
            if (auto s = weak.lock()) s->post([](ReceiverSession& session) { session.takeTurn(); });
        });
        self.link_->setHelloTimeout(kHelloTimeoutSeconds);
        self.firstTurn_ = std::move(firstTurn);
        // The queue has come to this connection: one whose peer has sent nothing yet costs it nothing more
        // until it does.
        const bool waiting = self.link_->hasWaitingInput();
        self.linkStarted_ = true;
        self.link_->start(kHandshakeTimeoutSeconds, self.timers_);
        if (!waiting) self.takeTurn();
    });
}

void ReceiverSession::takeTurn() {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    awaitingTurn_ = false;
    // Let go once called: what the owner tied to the turn goes with it.
    if (auto turn = std::exchange(firstTurn_, {})) turn();
}

void ReceiverSession::close(std::string reason, std::function<void()> byeSent) {
    // The waiter hears of the bye even when the session is gone before the task runs.
    struct ByeWaiter {
        std::function<void()> done;
        ~ByeWaiter() {
            if (done) done();
        }
    };
    auto waiter = std::make_shared<ByeWaiter>();
    waiter->done = std::move(byeSent);
    post([reason = std::move(reason), waiter](ReceiverSession& self) {
        self.end(reason, true, std::exchange(waiter->done, {}));
    });
}

void ReceiverSession::admit() {
    post([](ReceiverSession& self) { self.admitted(); });
}

void ReceiverSession::answerPairing(bool accept) {
    post([accept](ReceiverSession& self) { self.pairingAnswer(accept); });
}

void ReceiverSession::resendInfo() {
    post([](ReceiverSession& self) {
        if (!self.paired_ || self.ended_) return;
        self.link_->sendJSON(MessageType::receiverInfo, self.receiverInfo());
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
    LUMI_ASSERT_ON_QUEUE(queue().get());
    if (auto* a = std::get_if<core::PeerLink::Authenticated>(&event)) {
        moveToOwnQueue(*a);
    } else if (auto* m = std::get_if<core::PeerLink::Message>(&event)) {
        if (paired_ && !ended_) handleMessage(m->type, m->payload);
    } else if (auto* closed = std::get_if<core::PeerLink::Closed>(&event)) {
        linkClosed_ = true;
        // A host that left in order needs no words; any failure tells the user what happened.
        const bool plain =
            closed->cause == core::CloseCause::localClose || closed->cause == core::CloseCause::peerEnded;
        end(plain ? std::nullopt : std::optional<std::string>(core::userText(closed->cause)), false);
    }
}

// The host proved itself: the session leaves the shared handshake queue for a queue of its own, and
// carries on there. A queue that cannot be made (no descriptor or thread left) ends this session only.
void ReceiverSession::moveToOwnQueue(const core::PeerLink::Authenticated& a) {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    if (ended_) return;
    std::shared_ptr<platform::SerialQueue> own;
    try {
        own = platform::SerialQueue::make("lumitravex.receiver.session");
    } catch (const std::exception& e) {
        Log::session().error("cannot give host {} a queue of its own ({}); ending its link", a.peer.name,
                             e.what());
        end(std::nullopt, false);
        return;
    }
    std::weak_ptr<ReceiverSession> weak = weak_from_this();
    link_->moveTo(own, [weak, own, a] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->queueMutex_);
            self->queue_ = own;
        }
        own->async([weak, a] {
            if (auto s = weak.lock()) s->authenticated(a);
        });
    });
}

void ReceiverSession::authenticated(const core::PeerLink::Authenticated& a) {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    if (ended_) return;
    peer_ = a.peer;
    // Its link does not move again: the video stream's frames open on a thread of the link's own while it
    // reads.
    link_->openLargeFramesAside();
    const bool trusted = trust_->isTrusted(a.peer.identityKey);
    probe_->event("r.session", "auth", std::nullopt,
                  Probe::Texts{{"host", a.peer.name},
                               {"link", std::string(core::rawValue(linkType()))},
                               {"trusted", trusted ? "1" : "0"}});
    pairingCode_ = a.pairingCode;
    // The owner decides first whether it takes this host at all (admit() or close()).
    report(Authenticated{a.peer});
}

void ReceiverSession::admitted() {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    if (!peer_ || admitted_ || ended_) return;
    admitted_ = true;
    if (pairing_.begin(*link_, *trust_, core::PairingExchange::Policy::askUser, pairingCode_) ==
        core::PairingExchange::State::trusted) {
        paired();
        return;
    }
    report(PairingRequest{peer_->name, pairingCode_});
}

void ReceiverSession::pairingAnswer(bool accept) {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    if (!peer_ || !admitted_ || paired_ || ended_) return;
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
    LUMI_ASSERT_ON_QUEUE(queue().get());
    paired_ = true;
    link_->sendJSON(MessageType::receiverInfo, receiverInfo());
}

core::ReceiverInfo ReceiverSession::receiverInfo() {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    core::ReceiverInfo info = infoProvider_ ? infoProvider_() : core::ReceiverInfo{};
    info.link = std::string(core::rawValue(linkType()));
    return info;
}

void ReceiverSession::handleMessage(MessageType type, const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue().get());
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
    LUMI_ASSERT_ON_QUEUE(queue().get());
    auto message = MessageCoding::decode<core::StreamStartMessage>(payload);
    if (!message) return;
    if (!decodeQueue_) {
        try {
            decodeQueue_ = platform::SerialQueue::make("lumitravex.receiver.decode");
        } catch (const std::exception& e) {
            Log::video().error("cannot make the decode queue ({}); ending the session", e.what());
            end(std::nullopt, false);
            return;
        }
    }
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
    LUMI_ASSERT_ON_QUEUE(queue().get());
    if (ended_) {
        if (byeSent) byeSent();
        return;
    }
    ended_ = true;
    takeTurn();
    // The owner may drop the session once it hears `ended`; a bye or a refusal still draining keeps the
    // link and its queue a little longer (the task holds them; the queue may end from its own task). A
    // link that never authenticated, or has already closed, has nothing to drain. The lingering ends early
    // once the link reports its end.
    if (linkStarted_ && peer_ && !linkClosed_)
        *lingering_ = queue()->linger(platform::delayOf(kLingerSeconds), link_);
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
    LUMI_ASSERT_ON_QUEUE(queue().get());
    byteMeter_.record(static_cast<std::int64_t>(payload.size()), now());
    probe_->count("r.frames");
    probe_->count("r.kb", static_cast<double>(payload.size()) / 1000.0);
    auto frame = core::EncodedVideoFrame::parse(payload);
    if (!frame) {
        // A lost frame breaks every frame that refers to it: ask for a fresh start. A host sending nothing
        // else gets one log line a second, with the count.
        if (const auto count = unparsedLog_.admit(clock_->nowNanos()))
            Log::video().warn("dropping {} video frame(s) that do not parse: {}", *count,
                              frame.error().description());
        ++dropped_;
        requestKeyframe();
        return;
    }
    enqueueFrame(std::move(*frame));
}

void ReceiverSession::enqueueFrame(core::EncodedVideoFrame frame) {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    if (!decodeQueue_) {
        // A frame before any stream start has nothing to be decoded as.
        ++dropped_;
        return;
    }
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
                    if (generation != state->announcedGeneration) {
                        state->announcedGeneration = generation;
                        state->announcedSize = size;
                        state->sizeDifferenceLogged = false;
                    }
                    decoded = state->decoder->decode(frame, receivedNanos);
                }
                {
                    std::lock_guard lock(state->lock);
                    state->hardwareDecoder = state->decoder->isHardwareAccelerated();
                }
                if (!decoded) {
                    if (auto self = weak.lock()) self->post([](ReceiverSession& s) { s.decodeFailed(); });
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
    LUMI_ASSERT_ON_QUEUE(queue().get());
    ++dropped_;
    probe_->count("r.dec.fail");
    if (!ended_) requestKeyframe();
}

void ReceiverSession::resetStream() {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    {
        std::lock_guard lock(decodeState_->lock);
        ++decodeState_->streamGeneration;
    }
    if (decodeQueue_) decodeQueue_->async([state = decodeState_] { state->decoder->reset(); });
}

void ReceiverSession::requestKeyframe() {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    const double t = now();
    if (lastKeyframeRequest_ && t - *lastKeyframeRequest_ <= kKeyframeRequestInterval) return;
    lastKeyframeRequest_ = t;
    probe_->count("r.keyreq");
    link_->send(MessageType::requestKeyframe, {});
}

// --- statistics and probe batches

void ReceiverSession::startStatsTimer() {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    statsTimer_.cancel();
    const auto id = ++statsTimerID_;
    scheduleStatsTick(id, clock_->nowNanos() + kStatsIntervalNanos);
}

void ReceiverSession::scheduleStatsTick(std::uint64_t timerID, std::uint64_t dueNanos) {
    LUMI_ASSERT_ON_QUEUE(queue().get());
    const std::uint64_t nowNanos = clock_->nowNanos();
    const auto delay = std::chrono::nanoseconds(dueNanos > nowNanos ? dueNanos - nowNanos : 0);
    // Timers of a test may run elsewhere; the tick itself always runs on the session queue.
    auto timers = timers_ ? timers_ : std::shared_ptr<platform::Queue>(queue());
    statsTimer_ = timers->asyncAfter(delay, [weak = weak_from_this(), timerID, dueNanos] {
        auto self = weak.lock();
        if (!self) return;
        self->post([timerID, dueNanos](ReceiverSession& s) {
            if (s.ended_ || timerID != s.statsTimerID_) return;
            // Keeps a steady rhythm from the stream's start, whatever the tick costs.
            s.scheduleStatsTick(timerID, dueNanos + kStatsIntervalNanos);
            s.statsTick();
        });
    });
}

void ReceiverSession::statsTick() {
    LUMI_ASSERT_ON_QUEUE(queue().get());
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
    LUMI_ASSERT_ON_QUEUE(queue().get());
    auto batch = probe_->exportBatch(Probe::batchLimit);
    if (!batch) return;
    link_->send(MessageType::probe, core::ProbeCoding::encode(*batch));
}

}  // namespace lumi::receiver
