#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "host/capture/capture_error.h"
#include "platform/codec/pixel_buffer.h"

namespace lumi::host {

// Where a host session gets its pictures: once started, one NV12 buffer at a time with the uptime in
// nanoseconds when it was handed on, and a notice when the source stops by itself.
class FrameSource {
  public:
    using FrameHandler = std::function<void(platform::PixelBufferRef, std::uint64_t)>;
    using StopHandler = std::function<void(std::optional<CaptureError>)>;
    using Completion = std::function<void(std::optional<CaptureError>)>;

    virtual ~FrameSource() = default;

    // Set by the owner before start; called on the source's queue.
    FrameHandler onFrame;
    // Not called for a stop the owner asked for.
    StopHandler onStop;

    // Begins delivering; the completion gets nothing on success, else the reason.
    virtual void start(Completion completion) = 0;
    // Stops delivering; no new picture is handed on once it has returned.
    virtual void stop() = 0;
};

}  // namespace lumi::host
