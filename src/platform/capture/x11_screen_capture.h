#pragma once

#include <string>

#include "platform/capture/screen_capture.h"
#include "platform/queue/clock.h"

namespace lumi::platform {

// Screen capture on an X server: displays are RandR monitors; each stream reads its monitor's rectangle
// of the root window with MIT-SHM (plain GetImage where the server has no shared memory for us) on a
// connection of its own when DAMAGE says something was drawn there (or the pointer moved), at most once
// per frame interval, and blends the XFixes cursor image in when asked (X never puts the pointer into
// screen contents). A still screen costs no picture and no wake-up beyond the pointer's look for warps.
// Thread: any; each stream works on the queue it was started with.
class X11ScreenCapture final : public ScreenCapture {
  public:
    // `displayName` empty: $DISPLAY. `clock` paces the pictures and times their work.
    explicit X11ScreenCapture(std::string displayName = {}, const Clock& clock = SystemClock::shared());

    tl::expected<std::vector<CaptureDisplay>, ScreenCaptureError> shareableDisplays() override;
    bool accessGranted() override;
    tl::expected<std::unique_ptr<CaptureStream>, ScreenCaptureError> startStream(
        const ScreenCaptureConfiguration& configuration, std::shared_ptr<Queue> queue, SampleHandler onSample,
        StopHandler onStop) override;

    // Bounds the configuration must keep.
    static constexpr int kMaxFps = 240;
    static constexpr int kMaxSide = 8192;
    static constexpr int kMaxQueueDepth = 16;

  private:
    std::string displayName_;
    const Clock& clock_;
};

}  // namespace lumi::platform
