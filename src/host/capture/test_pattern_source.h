#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <tl/expected.hpp>

#include "host/capture/frame_source.h"
#include "platform/codec/pixel_buffer.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"

namespace lumi::host {

// Stands in for screen capture where no display is needed: draws the test pattern into pooled buffers
// at the stream's frame rate, the first one at once after start. It never stops by itself.
// Thread: start/stop from the owner's queue; frames are drawn and handed on from `queue`.
class TestPatternSource final : public FrameSource, public std::enable_shared_from_this<TestPatternSource> {
  public:
    static constexpr std::int64_t kMaxFps = 240;
    static constexpr std::int64_t kMaxSide = 8192;

    // Refuses sizes that are not even and positive and frame rates outside 1..240.
    [[nodiscard]] static tl::expected<std::shared_ptr<TestPatternSource>, CaptureError> make(
        std::int64_t width, std::int64_t height, std::int64_t fps, std::shared_ptr<platform::Queue> queue,
        const platform::Clock& clock = platform::SystemClock::shared());

    void start(Completion completion) override;
    void stop() override;

    // Nanoseconds between two frames.
    std::uint64_t interval() const { return interval_; }
    // Frames drawn so far; never reset, so a restarted source continues the bar where it was.
    std::int64_t tick() const { return tick_.load(); }

  private:
    TestPatternSource(int width, int height, int fps, std::shared_ptr<platform::Queue> queue,
                      const platform::Clock& clock);
    void emitFrame(std::uint64_t run);
    void scheduleNext(std::uint64_t run);

    const int width_;
    const int height_;
    const std::uint64_t interval_;
    std::shared_ptr<platform::Queue> queue_;
    const platform::Clock& clock_;

    std::mutex mutex_;  // guards the timer and the run count, touched by start/stop and the timer
    platform::CancelHandle timer_;
    std::uint64_t run_ = 0;  // bumped by every start and stop, so a late tick of an old run does nothing
    bool running_ = false;

    // On `queue` only.
    std::shared_ptr<platform::PixelBufferPool> pool_;
    std::uint64_t runStart_ = 0;
    std::uint64_t framesInRun_ = 0;
    bool poolFailing_ = false;
    std::atomic<std::int64_t> tick_{0};
};

}  // namespace lumi::host
