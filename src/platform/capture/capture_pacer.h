#pragma once

#include <cstdint>
#include <optional>

namespace lumi::platform {

// When a screen change may be captured, given at most one picture per frame interval: at once when the
// last picture's slot is a whole interval old, else when that interval ends. A lone change thus waits at
// most the rest of one interval, a screen that keeps changing gets one picture per interval without
// drifting by the timers' lateness, and a still screen asks for nothing.
// Thread: none of its own; a plain value kept by one owner. Times are monotonic nanoseconds.
class CapturePacer {
  public:
    explicit CapturePacer(std::uint64_t intervalNanos) : interval_(intervalNanos) {}

    // The earliest moment (never before `now`) a picture of a change seen at `now` may be taken.
    std::uint64_t dueAt(std::uint64_t now) const;
    // A picture was taken at `now` for a change that `dueAt` had put at `due`. The picture holds the slot
    // it was due in; one taken a whole interval late holds its own moment instead, so that a late picture
    // is not followed by a second one at once.
    void taken(std::uint64_t due, std::uint64_t now);
    // A look at `now` found nothing to capture (drawing elsewhere on the screen, a pointer that did not
    // move): the next look waits a quarter interval, so that another monitor's busy drawing does not make
    // us look after every stroke.
    void idle(std::uint64_t now);

    std::uint64_t interval() const { return interval_; }

  private:
    std::uint64_t interval_;
    std::optional<std::uint64_t> slot_;  // when the last picture's interval began
    std::uint64_t nextLook_ = 0;
};

}  // namespace lumi::platform
