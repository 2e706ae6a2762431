#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace lumi::core {

// A one-slot handoff where the newest value wins: a producer (capture, a frame clock) puts frames at its
// own pace, the consumer (the encoder, when it is free) takes the latest one. A frame not taken in time is
// replaced, never queued, so a slow consumer costs dropped frames, not latency or memory. Any thread.
template <class T>
class LatestFrameSlot {
  public:
    // True when the slot was empty: the consumer may need a wake-up. A replaced value counts as dropped.
    bool put(T value) {
        std::lock_guard lock(mutex_);
        const bool wasEmpty = !value_.has_value();
        if (!wasEmpty) ++dropped_;
        value_ = std::move(value);
        return wasEmpty;
    }

    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        std::optional<T> out = std::move(value_);
        value_.reset();
        return out;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return !value_.has_value();
    }

    // Values replaced before anyone took them.
    std::uint64_t dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
    std::uint64_t dropped_ = 0;
};

}  // namespace lumi::core
