#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <tl/expected.hpp>

#include "core/probe/probe.h"
#include "host/capture/frame_source.h"
#include "platform/capture/screen_capture.h"
#include "platform/queue/clock.h"
#include "platform/queue/queue.h"

namespace lumi::host {

// Captures one display: waits for it to show up among the shareable displays (a display created a moment
// ago may take a while), starts a capture stream at the given size and rate, and hands complete pictures
// on; idle ticks (nothing changed) and other statuses are only counted in the probe.
// Thread: start/stop from the owner's queue; the start work, the pictures and the stop notice run on
// `queue` (the session's capture queue), so the completion is called there too.
class ScreenCaptureSource final : public FrameSource,
                                  public std::enable_shared_from_this<ScreenCaptureSource> {
  public:
    static constexpr int kMaxLookups = 30;
    static constexpr std::chrono::milliseconds kLookupDelay{100};
    static constexpr int kQueueDepth = 5;
    static constexpr std::int64_t kMaxFps = 240;
    static constexpr std::int64_t kMaxSide = 8192;

    // Refuses sizes that are not even and positive and frame rates outside 1..240.
    [[nodiscard]] static tl::expected<std::shared_ptr<ScreenCaptureSource>, CaptureError> make(
        std::shared_ptr<platform::ScreenCapture> capture, std::uint32_t displayID, std::int64_t width,
        std::int64_t height, std::int64_t fps, std::shared_ptr<platform::Queue> queue,
        core::Probe& probe = core::Probe::shared(),
        const platform::Clock& clock = platform::SystemClock::shared());

    // Whether the pointer is drawn into the pictures; read at start.
    std::atomic<bool> showsCursor{true};

    void start(Completion completion) override;
    void stop() override;

    std::uint32_t displayID() const { return displayID_; }

  private:
    ScreenCaptureSource(std::shared_ptr<platform::ScreenCapture> capture, std::uint32_t displayID, int width,
                        int height, int fps, std::shared_ptr<platform::Queue> queue, core::Probe& probe,
                        const platform::Clock& clock);
    void lookUp(int lookups, Completion completion);
    void startStream(const platform::CaptureDisplay& display, Completion completion);
    void handleSample(platform::CaptureSample sample);
    void handleSystemStop(platform::ScreenCaptureError error);

    std::shared_ptr<platform::ScreenCapture> capture_;
    const std::uint32_t displayID_;
    const int width_;
    const int height_;
    const int fps_;
    std::shared_ptr<platform::Queue> queue_;
    core::Probe& probe_;
    const platform::Clock& clock_;

    // Set by stop() from the owner's queue; checked on `queue` before anything starts or is handed on.
    std::atomic<bool> stopped_{false};
    bool started_ = false;                             // on `queue`
    std::unique_ptr<platform::CaptureStream> stream_;  // on `queue`
};

}  // namespace lumi::host
