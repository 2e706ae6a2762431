#pragma once

// Internal to this folder: include only from its .cpp files (Xlib's macros must not reach other code).

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/display_types.h"
#include "platform/x11/x_connection.h"

namespace lumi::platform::randr {

// Every server-side object we make is named with this prefix, so leftovers of a crashed process can be
// found and removed.
inline constexpr const char* namePrefix = "LUMITRAVEX-";
// The suffix of our 2x modes: their name carries the point size, their timings twice that in pixels.
inline constexpr const char* doubleSuffix = "@2x";
// X coordinates are 16-bit; we never make anything larger than this.
inline constexpr int maxSize = 16384;

struct FreeResources {
    void operator()(XRRScreenResources* p) const { XRRFreeScreenResources(p); }
};
struct FreeOutput {
    void operator()(XRROutputInfo* p) const { XRRFreeOutputInfo(p); }
};
struct FreeCrtc {
    void operator()(XRRCrtcInfo* p) const { XRRFreeCrtcInfo(p); }
};
struct FreeMonitors {
    void operator()(XRRMonitorInfo* p) const { XRRFreeMonitors(p); }
};
using Resources = std::unique_ptr<XRRScreenResources, FreeResources>;
using OutputInfo = std::unique_ptr<XRROutputInfo, FreeOutput>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, FreeCrtc>;

// RandR 1.5 or later (monitors).
bool hasRandr15(Display* d);
Resources resources(Display* d);
OutputInfo output(Display* d, XRRScreenResources* res, RROutput id);
CrtcInfo crtc(Display* d, XRRScreenResources* res, RRCrtc id);
const XRRModeInfo* findMode(const XRRScreenResources* res, RRMode id);
const XRRModeInfo* findMode(const XRRScreenResources* res, const std::string& name);
std::string modeName(const XRRModeInfo& mode);

struct Monitor {
    DisplayId id = 0;  // the name atom
    std::string name;
    bool primary = false;
    DisplayRect bounds;
    std::vector<RROutput> outputs;
};
// The server's monitors (only active ones when `activeOnly`), main display first.
std::vector<Monitor> monitors(Display* d, bool activeOnly);

// Refresh rate of a mode's timings; 0 when they do not say.
double refreshRate(const XRRModeInfo& mode);
// The mode as the rest of the program sees it: our 2x modes carry their point size in their name.
DisplayMode toDisplayMode(const XRRModeInfo& mode);
// A mode of w x h pixels at `rate` Hz with CVT blanking; the dot clock is exact, so the refresh reads
// back as asked. Name storage stays with the caller.
XRRModeInfo cvtMode(int width, int height, double rate);

// The union of the active CRTC rectangles, leaving out `skip`.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};
Box crtcUnion(Display* d, XRRScreenResources* res, RRCrtc skip = 0);

// The screen's largest size (RRGetScreenSizeRange), capped at maxSize.
Box screenMaximum(Display* d);

// What setCrtc answers when the screen cannot grow to hold the CRTC: beyond its maximum size, or a
// framebuffer the server cannot allocate (the dummy driver's video memory). Asking again changes nothing.
inline constexpr int screenRefused = -2;

// Sets one CRTC (mode None switches it off) and fits the screen to the union of all CRTCs, under a
// server grab: grown before, shrunk after, so no CRTC ever lies outside the screen. Returns the X error
// code, -1 when the server refused the configuration, screenRefused, or 0 on success.
int setCrtc(XConnection& c, XRRScreenResources* res, RRCrtc crtc, int x, int y, RRMode mode,
            RROutput* outputs, int noutputs);

}  // namespace lumi::platform::randr
