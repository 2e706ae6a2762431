/*
 * Builds a session's stream, and rebuilds it when the receiver's facts change. The receiver's
 * facts become a plan, the plan a leased display, the display's real size an encoder, and a
 * capture source is then wired to that encoder and announced to the receiver. `StreamStart`
 * carries the results from step to step, and a step that returns null stops the chain. The steps
 * run on the main queue, capture is started from the encode queue, and the injector, the state
 * changes and the ending are handed to the session queue. The session can therefore end between
 * two steps, which is why `ended_` is tested more than once.
 */
#include "host/session/host_session.h"

#include <algorithm>
#include <cmath>

#include "core/probe/probe.h"
#include "core/stream/stream_planner.h"
#include "host/session/host_session_texts.h"
#include "host/session/probe_number.h"
#include "platform/log/log.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

using core::MessageType;
using platform::Log;

namespace {

// The receiver's name as a display name: no control characters, at most `limit` bytes, cut between
// UTF-8 sequences.
std::string boundedName(const std::string& name, std::size_t limit) {
    // Only bytes below 0x20 and 0x7F are dropped. Bytes from 0x80 up pass, so multi-byte
    // characters stay whole until the cut.
    std::string out;
    for (unsigned char c : name)
        if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
    if (out.size() <= limit) return out;
    // `out[cut]` is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back. With a limit of 4, "abcé" has 5 bytes and
    // `out[4]` is the second byte of "é", so the cut moves to 3 and "abc" remains.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out;
}

// A physical size from the network: a finite number of millimetres up to ten metres, else unknown (0).
double boundedMillimetres(double value) {
    // Exactly 10'000 still passes; zero, negative values, NaN and the infinities all become 0.
    return std::isfinite(value) && value > 0 && value <= 10'000 ? value : 0;
}

}  // namespace

// FNV-1a over the bytes, with the product wrapping modulo 2^32. The same text gives the same
// number in every run, which `leaseDisplay` uses to turn a device id into a stable number. Reading
// the text as `unsigned char` keeps bytes from 0x80 up from being sign-extended before the XOR. An
// empty text returns the starting value.
std::uint32_t HostSession::fnv1a32(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

// Fits the display's pixels into the plan's stream size, keeping the display's proportions and
// never enlarging. It takes the display's actual size because that may differ from the planned
// one, for instance when the display does not extend the desktop.
std::pair<std::int64_t, std::int64_t> HostSession::streamSize(const core::StreamPlan& plan,
                                                              bool extendsDesktop, std::int64_t displayWidth,
                                                              std::int64_t displayHeight) {
    // An extended display that got exactly the planned pixels needs no fitting, so the planned
    // stream size is used without another rounding.
    if (extendsDesktop && displayWidth == plan.pixelWidth && displayHeight == plan.pixelHeight)
        return {plan.streamWidth, plan.streamHeight};
    const double w = static_cast<double>(displayWidth), h = static_cast<double>(displayHeight);
    // The smaller ratio wins, so both sides fit. A 2560x1440 display with a planned stream of
    // 1600x1200 has the ratios 0.625 and 0.833; 0.625 gives 1600x900 before `evenSize`.
    double scale =
        std::min(static_cast<double>(plan.streamWidth) / w, static_cast<double>(plan.streamHeight) / h);
    // Written as a negated comparison so that NaN, the result of 0 / 0, is caught along with zero
    // and negative values.
    if (!(scale > 0)) scale = 1;  // an empty display or plan: the smallest stream below
    scale = std::min(scale, 1.0);
    auto side = [scale](double pixels) {
        return core::StreamPlanner::evenSize(static_cast<std::int64_t>(std::max(0.0, pixels * scale)));
    };
    return {side(w), side(h)};
}

// Computes the plan for a profile without changing the session, and returns none until the peer's
// hello, the receiver's facts and a link are all there. `startStream` relies on it, so a plan
// asked for here with the same inputs matches the one a restart would use.
std::optional<HostSession::PlanResult> HostSession::makePlan(core::QualityProfile profile) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    std::optional<core::ReceiverInfo> facts = receiverInfoSnapshot_;
    std::shared_ptr<core::PeerLink> link;
    {
        // These members are shared with other queues. They are copied under the lock and the
        // planning runs after it is released. The main queue's own snapshot of the facts goes
        // first; `receiverInfo_` only fills in when there is none.
        std::lock_guard lock(sharedLock_);
        if (!facts) facts = receiverInfo_;
        link = link_;
        if (!peer_) return std::nullopt;
    }
    if (!facts || !link) return std::nullopt;
    const core::LinkType local = link->link();
    // The plan's link type is worked out from both ends' views, and it is returned beside the plan
    // because it can differ from `link->link()`.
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
    // Stored before the spacing test, so a deferred restart picks up the latest facts even though
    // its timer carries none.
    receiverInfoSnapshot_ = info;
    const std::uint64_t t = now();
    if (lastInfoRestart_ && t - *lastInfoRestart_ < infoRestartSpacingNanos) {
        // Facts that keep changing restart the stream once a second at most, with the newest facts.
        if (!infoRestartPending_) {
            infoRestartPending_ = true;
            Log::session().info("receiver facts changing quickly: stream restart deferred");
            // Waits only for the rest of the spacing. With a spacing of 1 s, a change 0.3 s after
            // the last restart is served 0.7 s later, and further changes before then only replace
            // the snapshot.
            mainQueue_->asyncAfter(std::chrono::nanoseconds(*lastInfoRestart_ + infoRestartSpacingNanos - t),
                                   [weak = weak_from_this()] {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       self->infoRestartPending_ = false;
                                       // The spacing is counted from the moment this restart
                                       // really runs, which may be later than planned. The flag is
                                       // cleared first so that a change arriving afterwards can
                                       // schedule its own restart.
                                       self->lastInfoRestart_ = self->now();
                                       self->startStream();
                                   });
        }
        return;
    }
    lastInfoRestart_ = t;
    startStream();
}

// Runs the whole chain, for the first stream as well as for a restart. It returns quietly while
// something is missing, so it may be called before the session is ready. The display must come
// before the encoder, whose size depends on what was really leased.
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
    // `makePlan` takes the lock again and reads the shared members anew, so it can still find one
    // of them gone after the check above.
    auto planned = makePlan(profile_);
    if (!planned) return;
    StreamStart start;
    start.plan = planned->plan;
    start.planLink = planned->planLink;
    start.link = link;
    start.hello = *hello;
    start.facts = *facts;
    // A feature is used only when the receiver supports it and this side allows it. Both answers
    // are fixed here, so the injector, the source, the cursor tracker and the announcement agree
    // for the whole stream.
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
        // Marked here on the main queue, before the ending is posted to the session queue, so the
        // mark is already set when `end` runs.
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
    // The injector belongs to the session queue. The id and the flag are copied into the task,
    // which may run after this method has returned.
    onSession([displayID, pointerCrossing = start.pointerCrossing](HostSession& s) {
        s.installInjector(displayID, pointerCrossing);
    });

    // Only a display that extends the desktop gets a repair. It carries the generation taken
    // before the lease, so it can be told apart from the repairs of a later stream.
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
    // The encoder takes `start.width` and `start.height`, the size fitted to the leased display,
    // and not the plan's own stream size.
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
    // The profile and the link are recorded in several forms because they can differ: the
    // effective and the chosen profile, and the link as this side sees it, as the receiver reports
    // it and as the plan used it.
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
        // The encoder has not reached the pipeline yet, so nothing else here would shut it down.
        encoder->invalidate();
        onSession([error = source.error()](HostSession& s) { s.end(error.description, true, true); });
        return;
    }
    std::shared_ptr<SessionSource> frameSource = *source;
    std::weak_ptr<FramePipeline> pipeline = pipeline_;
    // The callbacks hold the pipeline weakly. The pipeline is handed both the encoder and the
    // source below, so a strong reference could form a cycle; a late frame simply finds no
    // pipeline and is dropped.
    encoder->onEncoded = [pipeline](const core::EncodedVideoFrame& frame) {
        if (auto p = pipeline.lock()) p->frameEncoded(frame);
    };
    frameSource->setOnFrame([pipeline](platform::PixelBufferRef buffer, std::uint64_t captureNanos) {
        if (auto p = pipeline.lock()) p->frameArrived(std::move(buffer), captureNanos);
    });
    // The generation is copied now, so a resize notice names the stream it came from even if a
    // newer one has replaced it. A resize goes to the main queue and does not end the session; any
    // other stop goes to `captureEnded`.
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
    // Synchronous, so the references captured by `[&]` stay valid and the pipeline is ready before
    // the stream is announced.
    encodeQueue_->sync([&] { pipeline_->install(encoder, frameSource, plan); });
    if (ended_) return;  // the teardown stopped what was just installed

    plan_ = plan;
    // Sent before capture is queued to start, so the codec and size are handed to the link ahead
    // of this source's first frame.
    start.link->sendJSON(MessageType::streamStart,
                         core::StreamStartMessage{plan.codec, width, height, plan.fps, plan.effectiveProfile,
                                                  localCursor, pointerCrossing});
    announcedPointerCrossing_ = pointerCrossing;

    // The old tracker is stopped even when the new stream needs none, since it was made for the
    // previous display and settings.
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

    // Copied by value, because the statistics timer keeps using these facts long after this call.
    const LinkFigures::StreamFacts streamFacts{plan,  start.planLink, start.extended,
                                               width, height,         encoder->isHardwareAccelerated()};
    // Started on the encode queue, where the teardown runs: an ended session never starts capturing.
    encodeQueue_->async([weak = weak_from_this(), frameSource, streamFacts] {
        auto self = weak.lock();
        // A restart may have installed another source while this task waited; `holds` then fails
        // and the replaced source is not started.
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
    // The injector is made once and kept across restarts. Its display and crossing flag are set on
    // every call, since a restart can change both. Without a factory the session goes on with no
    // injector.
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
    // Reached only once the source reports that it started without error, so "streaming" is not
    // shown for a capture that failed.
    didStream_ = true;
    setState({HostSessionState::Streaming{}});
    startTimers(facts);
}

void HostSession::captureEnded(std::optional<SourceError> error) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    // A stop by the user ends the session without a text and not as an error; a stop that brings
    // no error at all gets the general interruption text.
    if (error && error->stoppedByUser) {
        stoppedByUser_ = true;
        end(std::nullopt, false, true);
        return;
    }
    end(error ? error->description : kCaptureInterruptedText, true, true);
}

}  // namespace lumi::host
