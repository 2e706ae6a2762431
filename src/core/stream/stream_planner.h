#pragma once

#include <cstdint>

#include "core/link/link_type.h"
#include "core/stream/stream_plan.h"
#include "core/wire/control_messages.h"
#include "core/wire/quality_profile.h"

namespace lumi::core {

// Turns the receiver's display facts, the link and the user's profile into a StreamPlan.
// Stateless; every input gives a plan.
class StreamPlanner {
  public:
    // The receiver's facts come from the network. Before planning, each side is clamped to this range
    // and a refresh rate or scale that is not a usable number is replaced, so no product can overflow.
    static constexpr std::int64_t minReceiverSide = 2;
    static constexpr std::int64_t maxReceiverSide = 16384;
    // The largest side planned: what screen capture and the test pattern take. A receiver reporting more
    // is planned at the largest size of its aspect within it.
    static constexpr std::int64_t maxPlannedSide = 8192;
    static constexpr double fallbackRefreshRate = 60;  // what a receiver that cannot tell reports
    static constexpr double fallbackScale = 1;

    // Reads pixelWidth, pixelHeight, scale, refreshRate and hardwareDecodeHEVC of the receiver. The
    // display is planned within maxWidth x maxHeight pixels as well (the largest display the host's screen
    // can take), at the largest size of the receiver's shape that fits.
    static StreamPlan plan(const ReceiverInfo& receiver, LinkType link, QualityProfile requested,
                           bool preferHEVC, std::int64_t maxWidth = maxPlannedSide,
                           std::int64_t maxHeight = maxPlannedSide);

    // 2 for any value below 3, otherwise the value rounded down to even.
    static std::int64_t evenSize(std::int64_t value);
};

}  // namespace lumi::core
