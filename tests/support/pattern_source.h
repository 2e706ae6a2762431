#pragma once

#include <algorithm>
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
// With a noisy share, that fraction of the rows (from the bottom) gets fresh luma noise every frame: a
// picture that needs as many bits as the encoder is allowed, for benchmarks of a narrow link.
class PatternSource : public host::SessionSource, public std::enable_shared_from_this<PatternSource> {
  public:
    static std::shared_ptr<PatternSource> make(int width, int height, std::int64_t fps,
                                               std::shared_ptr<platform::Queue> queue,
                                               double noisyShare = 0) {
        return std::shared_ptr<PatternSource>(
            new PatternSource(width, height, fps, std::move(queue), noisyShare));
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
    PatternSource(int width, int height, std::int64_t fps, std::shared_ptr<platform::Queue> queue,
                  double noisyShare)
        : pool_(platform::PixelBufferPool::make(width, height, 8)),
          interval_(1'000'000'000ull / static_cast<std::uint64_t>(fps)),
          queue_(std::move(queue)),
          noisyRows_(static_cast<int>(std::clamp(noisyShare, 0.0, 1.0) * height)) {}

    void addNoise(platform::PixelBuffer& buffer) {
        for (int y = buffer.height() - noisyRows_; y < buffer.height(); ++y) {
            std::uint8_t* row = buffer.planeData(0) + static_cast<std::ptrdiff_t>(y) * buffer.planeStride(0);
            for (int x = 0; x + 8 <= buffer.width(); x += 8) {
                noise_ ^= noise_ << 13;  // xorshift64
                noise_ ^= noise_ >> 7;
                noise_ ^= noise_ << 17;
                for (int k = 0; k < 8; ++k)
                    row[x + k] = static_cast<std::uint8_t>(16 + ((noise_ >> (8 * k)) & 0xFF) * 219 / 255);
            }
        }
    }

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
            if (noisyRows_ > 0) addNoise(*buffer);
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
    const int noisyRows_;
    std::uint64_t noise_ = 0x9E3779B97F4A7C15ull;  // capture queue only
};

}  // namespace lumi::test
