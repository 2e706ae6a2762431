#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/codec/pixel_buffer.h"

namespace lumi::host {

// Why a session's frame source did not start or stopped by itself.
struct SourceError {
    bool stoppedByUser = false;  // the user ended the share with the system's own controls
    std::string description;     // French, shown to the user
    // The display changed size under the capture (another client set its mode): the stream restarts at
    // the new size, or after the mode is put back; nothing ends.
    bool displayResized = false;
    bool operator==(const SourceError&) const = default;
};

// What a host session needs of a frame source (screen capture or the test pattern): NV12 pictures with
// their capture uptime in ns, and a notice when it stops by itself.
// Thread: start and stop from the session's encode or main queue; onFrame on the source's queue.
class SessionSource {
  public:
    using FrameHandler = std::function<void(platform::PixelBufferRef, std::uint64_t)>;
    using StopHandler = std::function<void(std::optional<SourceError>)>;
    using Completion = std::function<void(std::optional<SourceError>)>;

    virtual ~SessionSource() = default;

    // Set before start. onStop is not called for a stop the owner asked for; the owner may also clear it.
    virtual void setOnFrame(FrameHandler handler) = 0;
    virtual void setOnStop(StopHandler handler) = 0;
    // The completion gets nothing on success, else the reason.
    virtual void start(Completion completion) = 0;
    // No picture is handed on once it has returned.
    virtual void stop() = 0;
};

}  // namespace lumi::host
