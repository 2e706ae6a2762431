#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/probe/probe.h"
#include "core/wire/control_messages.h"

namespace lumi::receiver {

// Coalesces the image-less cursor messages of one session on their way to the main queue: at most one
// delivery is pending at a time and it applies the newest message. A message with an image flushes the
// pending one first, so images keep their order relative to the moves.
// Thread: offer/flush on the session queue, take on the main queue; everything under one lock.
class LatestCursor {
  public:
    explicit LatestCursor(core::Probe* probe = nullptr) : probe_(probe) {}

    // Keeps `message` as the one to deliver; returns the epoch to schedule a delivery for, or none when a
    // delivery is already on its way.
    std::optional<std::int64_t> offer(const core::CursorMessage& message);
    // The message to apply for a delivery scheduled with `epoch`; none when it was flushed or taken.
    std::optional<core::CursorMessage> take(std::int64_t epoch);
    // Hands back the pending message (to be delivered before an image) and voids earlier deliveries.
    std::optional<core::CursorMessage> flush();

  private:
    core::Probe* probe_;
    std::mutex mutex_;
    std::optional<core::CursorMessage> pending_;
    std::int64_t pendingEpoch_ = 0;
    std::int64_t epoch_ = 0;
    std::int64_t scheduledEpoch_ = -1;
};

}  // namespace lumi::receiver
