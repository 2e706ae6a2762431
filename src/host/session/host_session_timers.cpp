/*
 * Runs the periodic work of a streaming session on the session queue: pings, bitrate adaptation
 * and statistics. `captureStarted` starts the timers. Pings feed `linkFigures_`, whose queueing
 * delay goes to the pipeline on the encode queue and whose statistics go to the main queue for
 * display.
 */
#include "host/session/host_session.h"

#include "core/probe/probe.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

using core::MessageType;

void HostSession::startTimers(const LinkFigures::StreamFacts& facts) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    // A restarted stream comes through here again; without this, the old timers would go on beside
    // the new ones and publish the old stream's facts.
    cancelTimers();
    // Wraps a handler so that a timer does not keep the session alive; a tick after its
    // destruction does nothing.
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
    // The same `t` is sent and recorded, because `pongReceived` checks the echo against it. Pongs
    // are handled on this queue, so none can get in before `pingSent`.
    link->sendJSON(MessageType::ping, core::PingMessage{t});
    linkFigures_.pingSent(t);
}

void HostSession::networkTick() {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    auto link = currentLink();
    if (!link || ended_) return;
    const std::int64_t unsent = link->pending();
    const double delay = linkFigures_.networkTick();
    // Both figures are read here and passed as plain numbers, since `linkFigures_` must not be
    // touched from the encode queue.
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
    // Zero means that no pong has been measured yet, so it is not recorded as a round trip.
    if (linkFigures_.rttMillis() > 0) probe_.sample("net.rtt", linkFigures_.rttMillis());
    probe_.sample("abr.mbps", stats.targetMbps);
    onMain([stats](HostSession& s) {
        // The session may have ended while this task waited, so the state is tested again before
        // the figures are shown.
        if (s.onStats && !s.state_.isEnded()) s.onStats(stats);
    });
}

void HostSession::updateLimits(std::int64_t minimum, std::int64_t maximum) {
    encodeQueue_->async([pipeline = std::weak_ptr(pipeline_), minimum, maximum] {
        if (auto p = pipeline.lock()) p->updateLimits(minimum, maximum);
    });
}

}  // namespace lumi::host
