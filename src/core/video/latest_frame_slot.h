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
    bool put(T value) { return !exchange(std::move(value)).has_value(); }

    // Puts the value and hands back the one it replaced (none: the slot was empty), for a producer that
    // needs to know what was dropped.
    std::optional<T> exchange(T value) {
        std::lock_guard lock(mutex_);
        std::optional<T> replaced = std::move(value_);
        if (replaced) ++dropped_;
        value_ = std::move(value);
        return replaced;
    }

    // Puts the value only into an empty slot: for a value that must not displace one waiting. True when
    // it was put.
    bool putIfEmpty(T value) {
        std::lock_guard lock(mutex_);
        if (value_) return false;
        value_ = std::move(value);
        return true;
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
