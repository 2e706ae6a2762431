/*
 * Keeps two lower bounds on the next capture, the last slot's end and the idle pause; the later
 * one wins.
 */
#include "platform/capture/capture_pacer.h"

#include <algorithm>

namespace lumi::platform {

std::uint64_t CapturePacer::dueAt(std::uint64_t now) const {
    const std::uint64_t due = std::max(now, nextLook_);
    return slot_ ? std::max(due, *slot_ + interval_) : due;
}

void CapturePacer::taken(std::uint64_t due, std::uint64_t now) {
    // With an interval of 100 and a due time of 200, a picture at 230 keeps slot 200 (next at
    // 300), while one at 310 takes slot 310 (next at 410).
    slot_ = now >= due + interval_ ? now : std::min(due, now);
}

void CapturePacer::idle(std::uint64_t now) {
    nextLook_ = now + interval_ / 4;
}

}  // namespace lumi::platform
