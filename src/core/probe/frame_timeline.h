#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace lumi::core {

// The life of each picture on a receiver, from the host's capture stamp to the moment it was drawn, for
// latency measurements. Host and receiver on one machine share the monotonic clock, so the times compare
// directly. Pictures are followed by their buffer from decode to draw; a picture replaced before it was
// drawn is simply forgotten. Off, and nearly free, until a sink is set.
// Thread: any.
class FrameTimeline {
  public:
    struct Times {
        std::uint64_t frameNumber = 0;
        std::uint64_t captureNanos = 0;   // the host's capture stamp
        std::uint32_t encodeMicros = 0;   // capture stamp to encoder output, as the host reports it
        std::uint64_t receivedNanos = 0;  // the frame's message read from the link
        std::uint32_t decodeMicros = 0;   // decoder submission to picture
        std::uint64_t decodedNanos = 0;   // the picture handed on
        std::uint64_t drawnNanos = 0;     // the picture presented
    };
    using Sink = std::function<void(const Times&)>;

    // The one instance of the process, never destroyed (the render thread may draw while it exits).
    static FrameTimeline& shared();

    // Every picture drawn from now on reaches `sink`, on the drawing thread; null turns the timeline off.
    void setSink(Sink sink);
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

    void decoded(const void* picture, const Times& times);
    // The first draw of a picture counts; redraws of the same picture (resize, cursor) do not.
    void drawn(const void* picture, std::uint64_t nowNanos);

  private:
    // Pictures come from small pools, so a handful of keys is live at once; more means leftovers.
    static constexpr std::size_t kMaxPending = 256;

    std::atomic<bool> enabled_{false};
    std::mutex mutex_;
    Sink sink_;
    std::unordered_map<const void*, Times> pending_;
};

}  // namespace lumi::core
