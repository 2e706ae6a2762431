/*
 * Turns ping and pong times into a smoothed round trip, a congestion level and a queueing delay,
 * and combines them with figures from other queues into one `HostStats`. Each ping and each
 * accepted pong re-evaluates the level, which reaches the pipeline through the shared
 * `CongestionState`.
 */
#include "host/session/link_figures.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/probe/probe.h"
#include "core/wire/message_coding.h"

namespace lumi::host {

using Level = core::CongestionMonitor::Level;

LinkFigures::LinkFigures(core::Probe& probe, std::shared_ptr<CongestionState> congestionState)
    : probe_(probe), congestionState_(std::move(congestionState)) {}

void LinkFigures::pingSent(std::uint64_t now) {
    congestion_.recordPing(now);
    newestPing_ = now;
    evaluateCongestion(now);
}

void LinkFigures::pongReceived(ByteView payload, std::uint64_t now) {
    auto pong = core::MessageCoding::decode<core::PingMessage>(payload);
    if (!pong) return;
    // A time we never sent would give an absurd round trip.
    if (!newestPing_ || pong->t > *newestPing_) return;
    // The check above also keeps this unsigned subtraction from wrapping on an invented later
    // time. Echoes of older pings are still accepted.
    const double roundTrip = static_cast<double>(now - pong->t) / 1'000'000.0;
    // The first measurement is taken whole, later ones count 5 %. From 10 ms, a round trip of 30
    // ms gives 1.5 + 9.5 = 11 ms.
    rttMillis_ = rttMillis_ == 0 ? roundTrip : 0.05 * roundTrip + 0.95 * rttMillis_;
    probe_.sample("net.rtt.raw", roundTrip);
    congestion_.recordPong(pong->t, now);
    evaluateCongestion(now);
}

void LinkFigures::evaluateCongestion(std::uint64_t now) {
    const Level old = congestion_.level;
    const Level level = congestion_.update(now);
    congestionState_->set(level);
    // The level is handed on every time, but an event is recorded only on entering or leaving
    // `saturated`.
    if (old == level || (old != Level::saturated && level != Level::saturated)) return;
    probe_.event("net", level == Level::saturated ? "saturated" : "unsaturated",
                 core::Probe::Values{{"qdelayMs", congestion_.excess(now)},
                                     {"baseMs", congestion_.baselineMs().value_or(0)},
                                     {"rttMs", congestion_.smoothedMs}});
}

double LinkFigures::networkTick() {
    const bool warm = congestion_.pongs > 4;
    const auto baseline = congestion_.baselineMs();
    double delay = 0;
    if (warm && baseline) {
        // Time above the baseline counts as queueing: 14 ms smoothed over a 9 ms baseline gives 5
        // ms.
        delay = congestion_.smoothedMs - *baseline;
        if (!(delay >= 0)) delay = 0;  // negative or not a number
    }
    if (warm) {
        probe_.sample("net.qdelay", delay);
        if (baseline) probe_.sample("net.rtt.base", *baseline);
        probe_.sample("net.level", static_cast<double>(core::rawValue(congestion_.level)));
    }
    return delay;
}

void LinkFigures::receiverStatsReceived(ByteView payload) {
    auto stats = core::MessageCoding::decode<core::ReceiverStatsMessage>(payload);
    if (stats)
        lastReceiverStats_ = *stats;
    else
        lastReceiverStats_.reset();
}

HostStats LinkFigures::stats(const StreamFacts& stream, const Readings& readings) const {
    HostStats s;
    s.fps = readings.fps;
    s.bitrateMbps = readings.bitsPerSecond / 1e6;
    s.targetMbps = static_cast<double>(readings.targetBitrate) / 1e6;
    s.rttMs = rttMillis_;
    s.encodeMs = readings.encodeMillis;
    s.decodeMs = lastReceiverStats_ ? lastReceiverStats_->decodeMillis : 0;
    s.receiverFPS = lastReceiverStats_ ? lastReceiverStats_->decodedFPS : 0;
    // The floor of 1 avoids a division by zero when the plan has no frame rate.
    const double framePeriod = 1000.0 / static_cast<double>(std::max<std::int64_t>(stream.plan.fps, 1));
    // At 50 fps, with a 10 ms round trip, 4 ms to encode and 6 ms to decode, this is 10 + 5 + 4 +
    // 6 = 25 ms.
    s.latencyMs = framePeriod * 0.5 + s.rttMs * 0.5 + s.encodeMs + s.decodeMs;
    s.skippedFrames = readings.skippedFrames;
    s.codec = stream.plan.codec == core::VideoCodec::hevc ? "HEVC" : "H.264";
    s.resolution = fmt::format("{}\u00D7{}", stream.width, stream.height);
    s.link = readings.link;
    s.hardwareEncoder = stream.hardwareEncoder;
    s.extendedDesktop = stream.extendsDesktop;
    s.receiverHasInput = readings.receiverInfo &&
                         (readings.receiverInfo->supportsInput || readings.receiverInfo->forwardsKeyboard);
    s.effectiveProfile = stream.plan.effectiveProfile;
    s.planLink = stream.planLink;
    return s;
}

}  // namespace lumi::host
