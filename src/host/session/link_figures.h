#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/link/link_type.h"
#include "core/stream/congestion_monitor.h"
#include "core/stream/stream_plan.h"
#include "core/wire/control_messages.h"
#include "host/session/frame_pipeline.h"
#include "host/session/host_stats.h"
#include "platform/bytes.h"

namespace lumi::core {
class Probe;
}

namespace lumi::host {

// The session's view of its link: round trips from pings and pongs, the congestion level handed to the
// frame pipeline, the queueing delay for the bitrate step, the receiver's own figures, and the statistics
// record built from all of them. Times are nanoseconds of monotonic uptime given by the caller.
// Thread: the session queue.
class LinkFigures {
  public:
    // What the statistics tick knows of the stream that started it.
    struct StreamFacts {
        core::StreamPlan plan;
        core::LinkType planLink = core::LinkType::other;
        bool extendsDesktop = true;
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool hardwareEncoder = false;
    };
    // The figures the other queues keep.
    struct Readings {
        double fps = 0;
        double bitsPerSecond = 0;
        std::int64_t targetBitrate = 0;
        std::int64_t skippedFrames = 0;
        double encodeMillis = 0;
        core::LinkType link = core::LinkType::other;
        std::optional<core::ReceiverInfo> receiverInfo;
    };

    LinkFigures(core::Probe& probe, std::shared_ptr<CongestionState> congestionState);

    // A ping left at `now`.
    void pingSent(std::uint64_t now);
    // A pong arrived at `now`; one that does not decode, or echoes a time we never sent, is ignored.
    void pongReceived(ByteView payload, std::uint64_t now);
    // Recomputes the level, hands it to the pipeline and records the saturation changes.
    void evaluateCongestion(std::uint64_t now);
    // The queueing delay in ms for the bitrate step (0 until the monitor is warm); records the link metrics.
    double networkTick();
    // A receiverStats payload; one that does not decode clears the last one.
    void receiverStatsReceived(ByteView payload);

    HostStats stats(const StreamFacts& stream, const Readings& readings) const;

    double rttMillis() const { return rttMillis_; }
    const std::optional<core::ReceiverStatsMessage>& lastReceiverStats() const { return lastReceiverStats_; }
    const core::CongestionMonitor& congestion() const { return congestion_; }

  private:
    core::Probe& probe_;
    std::shared_ptr<CongestionState> congestionState_;
    core::CongestionMonitor congestion_;
    double rttMillis_ = 0;
    std::optional<std::uint64_t> newestPing_;
    std::optional<core::ReceiverStatsMessage> lastReceiverStats_;
};

}  // namespace lumi::host
