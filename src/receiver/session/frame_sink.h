#pragma once

#include <atomic>
#include <cstdint>

#include "platform/codec/pixel_buffer.h"

namespace lumi::receiver {

// Where decoded pictures go, straight from the decoder's thread (never through the main queue): the
// renderer in the app. push() must return quickly and may be called from any thread.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual void push(const platform::PixelBufferRef& pixelBuffer) = 0;
};

// Counts the pictures and keeps none: for the command-line receiver and tests, until frames are drawn.
class CountingFrameSink final : public FrameSink {
  public:
    void push(const platform::PixelBufferRef& pixelBuffer) override {
        if (pixelBuffer) count_.fetch_add(1, std::memory_order_relaxed);
    }
    std::int64_t count() const { return count_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::int64_t> count_{0};
};

}  // namespace lumi::receiver
