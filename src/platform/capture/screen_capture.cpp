/*
 * Picks the display to capture by falling through ever weaker criteria, and maps capture errors to
 * fixed log-style phrases; neither function keeps state.
 */
#include "platform/capture/screen_capture.h"

namespace lumi::platform {

// The result points into `displays`, so it dangles once that vector is destroyed or reallocated.
const CaptureDisplay* mainCaptureDisplay(const std::vector<CaptureDisplay>& displays) {
    for (const auto& d : displays)
        if (d.primary) return &d;
    // A second pass, so a primary display late in the list still beats an earlier one at the
    // origin.
    for (const auto& d : displays)
        if (d.x == 0 && d.y == 0) return &d;
    return displays.empty() ? nullptr : &displays.front();
}

// Each view refers to a string literal, so it stays valid for the whole run.
std::string_view describe(ScreenCaptureError error) {
    switch (error) {
        case ScreenCaptureError::unreachable:
            return "display server unreachable";
        case ScreenCaptureError::invalidConfiguration:
            return "invalid capture configuration";
        case ScreenCaptureError::startFailed:
            return "capture could not start";
        case ScreenCaptureError::displayLost:
            return "captured display disappeared";
        case ScreenCaptureError::connectionLost:
            return "display server connection lost";
        case ScreenCaptureError::displayResized:
            return "captured display changed size";
    }
    // Reached only by a value outside the enumerators; without a `default`, compilers can warn
    // when a new one lacks a case.
    return "unknown capture error";
}

}  // namespace lumi::platform
