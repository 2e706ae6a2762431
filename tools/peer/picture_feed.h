#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/codec/pixel_buffer.h"

namespace lumi::tools {

// Pictures for the host's video flow taken from a frame source (the test pattern, or the screen). The flow
// encodes the newest picture on its own frame clock, so a still screen (which delivers nothing new) is sent
// as repeats of its last picture.
// Thread: start/stop from the flow's queue; latest/failure from any thread.
class PictureFeed {
  public:
    virtual ~PictureFeed() = default;
    virtual void start(int width, int height, int fps) = 0;
    // Null until the first picture.
    virtual platform::PixelBufferRef latest() = 0;
    // Why the source could not start or stopped by itself; the flow then ends as failed.
    virtual std::optional<std::string> failure() = 0;
    virtual void stop() = 0;
};

// Set by the --source flow before the first link.
std::function<std::unique_ptr<PictureFeed>()>& pictureFeedFactory();

}  // namespace lumi::tools
