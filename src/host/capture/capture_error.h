#pragma once

#include <string_view>

#include "platform/capture/screen_capture.h"

namespace lumi::host {

// Why a frame source could not start, or stopped by itself.
enum class CaptureError {
    displayNotFound,       // the display never showed up among the shareable ones
    permissionDenied,      // the screen cannot be read from this session
    stoppedByUser,         // the user ended the share from the system's own controls
    cancelled,             // stop() came while start was still at work
    invalidConfiguration,  // size or frame rate out of range
    unavailable,           // the display server could not be read
    startFailed,           // the display server refused what capture needs
    displayLost,           // the captured display went away
    connectionLost,        // the display server went away
    displayResized,        // the captured display changed size
};

// The French text shown to the user.
std::string_view userText(CaptureError error);
// The English name used in log lines.
std::string_view logName(CaptureError error);
CaptureError captureErrorFrom(platform::ScreenCaptureError error);

}  // namespace lumi::host
