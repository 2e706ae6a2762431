#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/codec/pixel_buffer.h"
#include "platform/queue/queue.h"

namespace lumi::platform {

// A display that can be captured: its id and its rectangle in the desktop's coordinates.
struct CaptureDisplay {
    std::uint32_t displayID = 0;  // on X11 the RandR monitor's name atom
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    bool operator==(const CaptureDisplay&) const = default;
};

// The primary display, else the one at (0,0), else the first; null when there is none.
const CaptureDisplay* mainCaptureDisplay(const std::vector<CaptureDisplay>& displays);

struct ScreenCaptureConfiguration {
    CaptureDisplay display;
    int width = 0;            // output size; the picture is scaled to it when the display's size differs
    int height = 0;           // (both even and positive)
    int fps = 60;             // pictures are taken every 1/fps s
    int queueDepth = 5;       // output buffers; a picture is dropped while all are held downstream
    bool showsCursor = true;  // draw the pointer into the pictures
};

enum class CaptureFrameStatus { complete, idle, blank, suspended, started, stopped };

struct CaptureSample {
    CaptureFrameStatus status = CaptureFrameStatus::complete;
    PixelBufferRef image;         // complete samples only: NV12, BT.709 video range, at the configured size
    std::uint64_t workNanos = 0;  // time the tick took to read and convert the picture, for measurements
};

enum class ScreenCaptureError {
    unreachable,           // the display server cannot be reached or read
    invalidConfiguration,  // size, rate or depth out of range
    startFailed,           // the server refused what capture needs
    displayLost,           // the captured display went away
    connectionLost,        // the display server went away
    displayResized,        // the captured display changed size: its pictures would no longer fit the stream's
};
std::string_view describe(ScreenCaptureError error);

// A running capture. Samples and the stop notice arrive on the queue given at start.
// Thread: stop() from any thread; no sample or notice starts after it returns.
class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    virtual void stop() = 0;
};

// Captures displays as a stream of NV12 pictures, telling complete pictures from idle ticks (nothing
// drawn since the last picture) without copying anything for the latter.
// Thread: any; each call stands alone.
class ScreenCapture {
  public:
    using SampleHandler = std::function<void(CaptureSample)>;
    // The stream stopped on its own; it delivers nothing afterwards.
    using StopHandler = std::function<void(ScreenCaptureError)>;

    virtual ~ScreenCapture() = default;
    [[nodiscard]] virtual tl::expected<std::vector<CaptureDisplay>, ScreenCaptureError>
    shareableDisplays() = 0;
    // Whether this process may read the screen at all.
    virtual bool accessGranted() = 0;
    [[nodiscard]] virtual tl::expected<std::unique_ptr<CaptureStream>, ScreenCaptureError> startStream(
        const ScreenCaptureConfiguration& configuration, std::shared_ptr<Queue> queue, SampleHandler onSample,
        StopHandler onStop) = 0;
};

}  // namespace lumi::platform
