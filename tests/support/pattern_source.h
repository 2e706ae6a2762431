#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "host/session/session_source.h"
#include "platform/codec/pixel_buffer.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"
#include "support/codec_pattern.h"

namespace lumi::test {

// A moving test pattern at a fixed frame rate on the capture queue, for loopback tests and benchmarks.
// Frames are due on a fixed clock from start; a late one goes out at once and the clock is not reset.
class PatternSource : public host::SessionSource, public std::enable_shared_from_this<PatternSource> {
  public:
    static std::shared_ptr<PatternSource> make(int width, int height, std::int64_t fps,
                                               std::shared_ptr<platform::Queue> queue) {
        return std::shared_ptr<PatternSource>(new PatternSource(width, height, fps, std::move(queue)));
    }

    void setOnFrame(FrameHandler handler) override {
        std::lock_guard lock(mutex_);
        onFrame_ = std::move(handler);
    }
    void setOnStop(StopHandler handler) override {
        std::lock_guard lock(mutex_);
        onStop_ = std::move(handler);
    }
    void start(Completion completion) override {
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        startNanos_ = platform::monotonicNanos();
        queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
        if (completion) completion(std::nullopt);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        running_ = false;
        timer_.cancel();
    }
    std::int64_t framesDrawn() const { return frame_.load(); }

  private:
    PatternSource(int width, int height, std::int64_t fps, std::shared_ptr<platform::Queue> queue)
        : pool_(platform::PixelBufferPool::make(width, height, 8)),
          interval_(1'000'000'000ull / static_cast<std::uint64_t>(fps)),
          queue_(std::move(queue)) {}

    void tick() {
        FrameHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (!running_) return;
            handler = onFrame_;
        }
        auto buffer = pool_->create();
        const std::int64_t n = frame_++;
        if (buffer) {
            fillMovingPattern(*buffer, static_cast<int>(n % 100000));
            if (handler) handler(buffer, platform::monotonicNanos());
        }
        const std::uint64_t due = startNanos_ + static_cast<std::uint64_t>(n + 1) * interval_;
        const std::uint64_t now = platform::monotonicNanos();
        std::lock_guard lock(mutex_);
        if (!running_) return;
        timer_ = queue_->asyncAfter(std::chrono::nanoseconds(due > now ? due - now : 0),
                                    [weak = weak_from_this()] {
                                        if (auto self = weak.lock()) self->tick();
                                    });
    }

    std::shared_ptr<platform::PixelBufferPool> pool_;
    const std::uint64_t interval_;
    std::shared_ptr<platform::Queue> queue_;
    std::mutex mutex_;
    FrameHandler onFrame_;
    StopHandler onStop_;
    bool running_ = false;
    platform::CancelHandle timer_;
    std::uint64_t startNanos_ = 0;
    std::atomic<std::int64_t> frame_{0};
};

}  // namespace lumi::test
