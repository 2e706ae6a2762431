/*
 * Reads the server's RandR state into owning pointers and the program's own types, works out
 * timings for new modes, and changes one CRTC together with the screen size. Lookups take an
 * XRRScreenResources fetched first with `resources`, and mode pointers point into it, so it must
 * outlive them. `monitors` and `toDisplayMode` return copies that stand on their own. `setCrtc`
 * joins the parts: it measures the other CRTCs, finds the new mode's size and resizes the screen
 * around the change.
 */
#include "platform/display/randr_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumi::platform::randr {

bool hasRandr15(Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &event, &error)) return false;
    if (!XRRQueryVersion(d, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

// Asks for the state the server already holds, without probing the outputs again, which can be
// slow. May hold null, so callers test it.
Resources resources(Display* d) {
    return Resources(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
}

OutputInfo output(Display* d, XRRScreenResources* res, RROutput id) {
    return OutputInfo(XRRGetOutputInfo(d, res, id));
}

CrtcInfo crtc(Display* d, XRRScreenResources* res, RRCrtc id) {
    return CrtcInfo(XRRGetCrtcInfo(d, res, id));
}

// The result points into `res` and dies with it; nullptr when the id is not listed.
const XRRModeInfo* findMode(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i)
        if (res->modes[i].id == id) return &res->modes[i];
    return nullptr;
}

// Names need not be unique among modes: the first match in the server's order wins.
const XRRModeInfo* findMode(const XRRScreenResources* res, const std::string& name) {
    for (int i = 0; i < res->nmode; ++i)
        if (modeName(res->modes[i]) == name) return &res->modes[i];
    return nullptr;
}

// The length comes from `nameLength`, so no terminator is relied on; a mode without a name gives
// an empty string.
std::string modeName(const XRRModeInfo& mode) {
    return mode.name ? std::string(mode.name, mode.nameLength) : std::string();
}

std::vector<Monitor> monitors(Display* d, bool activeOnly) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), activeOnly ? True : False, &count);
    std::vector<Monitor> result;
    for (int i = 0; list && i < count; ++i) {
        Monitor m;
        m.id = static_cast<DisplayId>(list[i].name);
        // Xlib allocates the text, so it is freed here. If the lookup fails the name stays empty,
        // but the monitor is still listed under its id.
        if (char* text = XGetAtomName(d, list[i].name)) {
            m.name = text;
            XFree(text);
        }
        m.primary = list[i].primary;
        m.bounds = {double(list[i].x), double(list[i].y), double(list[i].width), double(list[i].height)};
        // Copied, because the array goes away with XRRFreeMonitors below.
        m.outputs.assign(list[i].outputs, list[i].outputs + list[i].noutput);
        result.push_back(std::move(m));
    }
    if (list) XRRFreeMonitors(list);
    // X lists monitors in no useful order: the main one goes first.
    auto main = std::find_if(result.begin(), result.end(), [](const Monitor& m) { return m.primary; });
    // With no primary monitor, the one at the origin counts as main; with neither, the server's
    // order stands.
    if (main == result.end())
        main = std::find_if(result.begin(), result.end(),
                            [](const Monitor& m) { return m.bounds.x == 0 && m.bounds.y == 0; });
    // Moves the main one to the front and keeps the others in order: A, B, M, C becomes M, A, B,
    // C.
    if (main != result.end()) std::rotate(result.begin(), main, main + 1);
    return result;
}

// Dot clock divided by the dots in a frame: 148.5 MHz over 2200 x 1125 is 60 Hz. Interlaced modes
// count half the lines, so this is the field rate; double scan sends each line twice.
double refreshRate(const XRRModeInfo& mode) {
    if (mode.hTotal == 0 || mode.vTotal == 0) return 0;
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
    if (mode.modeFlags & RR_Interlace) lines /= 2;
    return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * lines);
}

DisplayMode toDisplayMode(const XRRModeInfo& mode) {
    DisplayMode m;
    m.handle = mode.id;
    m.name = modeName(mode);
    m.pixelWidth = mode.width;
    m.pixelHeight = mode.height;
    m.width = mode.width;
    m.height = mode.height;
    m.refreshRate = refreshRate(mode);
    const std::string suffix = doubleSuffix;
    // Prefix and suffix must both match, so another program's mode ending in "@2x" keeps points =
    // pixels. The points are half the pixels, not parsed from the name: 2560x1440 pixels give
    // 1280x720 points.
    if (m.name.rfind(namePrefix, 0) == 0 && m.name.size() > suffix.size() &&
        m.name.compare(m.name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        m.width = mode.width / 2;
        m.height = mode.height / 2;
    }
    return m;
}

XRRModeInfo cvtMode(int width, int height, double rate) {
    // The VESA CVT formula with normal blanking.
    constexpr double cell = 8, minVPorch = 3, minVBackPorch = 6, minVSyncBackPorchUs = 550, hSyncPercent = 8;
    constexpr double cPrime = 30, mPrime = 300;
    // The bounds keep the line period below positive: at 480 Hz a frame lasts 2083 us, well above
    // the 550 us taken off it.
    if (!std::isfinite(rate) || rate < 1) rate = 60;
    rate = std::min(rate, 480.0);
    const double ratio = static_cast<double>(width) / std::max(height, 1);
    // CVT encodes the aspect ratio in the vsync width. The tolerance lets near misses in: 1366x768
    // is 1.7786 and still counts as 16:9.
    auto near = [&](double r) { return std::fabs(ratio - r) < 0.01; };
    const int vSync = near(4.0 / 3)     ? 4
                      : near(16.0 / 9)  ? 5
                      : near(16.0 / 10) ? 6
                      : near(5.0 / 4)   ? 7
                      : near(15.0 / 9)  ? 7
                                        : 10;
    // Traced for 1920x1080 at 60 Hz: (16667 - 550) / 1083 gives 14.88 us a line, so sync and back
    // porch take 36 + 1 = 37 lines and vTotal is 1080 + 37 + 3 = 1120.
    const double hPeriodUs = (1e6 / rate - minVSyncBackPorchUs) / (height + minVPorch);
    int vSyncBackPorch = static_cast<int>(std::floor(minVSyncBackPorchUs / hPeriodUs)) + 1;
    vSyncBackPorch = std::max(vSyncBackPorch, vSync + static_cast<int>(minVBackPorch));
    const int vTotal = height + vSyncBackPorch + static_cast<int>(minVPorch);
    // Blanking share of a line in percent, at least 20. 1920x1080 at 60 Hz gets 25.5; 640x480
    // would get 19.99 and is raised.
    const double duty = std::max(cPrime - mPrime * hPeriodUs / 1000.0, 20.0);
    const double cells = std::floor(width / cell) * cell;
    // Rounded down to a multiple of 16, so each half is whole 8-pixel cells: 656 for 1920x1080 at
    // 60 Hz, hence hTotal 2576.
    const int hBlank = static_cast<int>(std::floor(cells * duty / (100 - duty) / (2 * cell)) * 2 * cell);
    const int hTotal = width + hBlank;
    const int hSync = static_cast<int>(std::floor(hSyncPercent / 100 * hTotal / cell) * cell);

    XRRModeInfo mode{};
    mode.width = width;
    mode.height = height;
    // The sync pulse ends halfway through the blanking: 1920 + 328 = 2248, and starts 200 earlier
    // at 2048.
    mode.hSyncEnd = width + hBlank / 2;
    mode.hSyncStart = mode.hSyncEnd - hSync;
    mode.hTotal = hTotal;
    mode.vSyncStart = height + static_cast<int>(minVPorch);
    mode.vSyncEnd = mode.vSyncStart + vSync;
    mode.vTotal = vTotal;
    // Not rounded to CVT's 0.25 MHz step: 2576 x 1120 x 60 = 173107200, which `refreshRate` turns
    // back into 60.
    mode.dotClock = static_cast<unsigned long>(std::llround(double(hTotal) * vTotal * rate));
    mode.modeFlags = RR_HSyncNegative | RR_VSyncPositive;
    return mode;
}

Box crtcUnion(Display* d, XRRScreenResources* res, RRCrtc skip) {
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    for (int i = 0; i < res->ncrtc; ++i) {
        if (res->crtcs[i] == skip) continue;
        auto info = crtc(d, res, res->crtcs[i]);
        if (!info || info->mode == None || info->noutput == 0) continue;
        const int x2 = info->x + static_cast<int>(info->width), y2 = info->y + static_cast<int>(info->height);
        if (!any) {
            // The first active CRTC seeds the box; starting from zeros would pull the origin into
            // the union. With none active the box is 0x0.
            minX = info->x, minY = info->y, maxX = x2, maxY = y2;
            any = true;
        } else {
            minX = std::min(minX, info->x), minY = std::min(minY, info->y);
            maxX = std::max(maxX, x2), maxY = std::max(maxY, y2);
        }
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

namespace {
// Assumes 96 DPI, so 1920 pixels give 508 mm; at least 1, as a single pixel would round to 0.
int millimetres(int pixels) {
    return std::max(1, static_cast<int>(std::lround(pixels * 25.4 / 96.0)));
}
}  // namespace

Box screenMaximum(Display* d) {
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    if (!XRRGetScreenSizeRange(d, DefaultRootWindow(d), &minW, &minH, &maxW, &maxH)) return {};
    return {0, 0, std::min(maxW, maxSize), std::min(maxH, maxSize)};
}

int setCrtc(XConnection& c, XRRScreenResources* res, RRCrtc crtcId, int x, int y, RRMode mode,
            RROutput* outputs, int noutputs) {
    if (c.dead()) return BadImplementation;
    Display* d = c.get();
    const Window root = DefaultRootWindow(d);
    // Leaves out this CRTC's old rectangle, which the change replaces.
    Box all = crtcUnion(d, res, crtcId);
    // The screen starts at 0,0, so the far edges decide its size, not the union's width and
    // height.
    int right = all.x + all.width, bottom = all.y + all.height;
    if (mode != None) {
        const XRRModeInfo* info = findMode(res, mode);
        if (!info) return BadMatch;
        right = std::max(right, x + static_cast<int>(info->width));
        bottom = std::max(bottom, y + static_cast<int>(info->height));
    }
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    XRRGetScreenSizeRange(d, root, &minW, &minH, &maxW, &maxH);
    // Switching off the last CRTC leaves 0x0, which is raised to the server's minimum.
    const int width = std::max(right, minW), height = std::max(bottom, minH);
    if (width > maxW || height > maxH) return screenRefused;

    Window rootReturn = 0;
    int gx = 0, gy = 0;
    unsigned int curW = 0, curH = 0, border = 0, depth = 0;
    // Asks the server for the root's size, since Xlib's cached screen size can be out of date.
    XGetGeometry(d, root, &rootReturn, &gx, &gy, &curW, &curH, &border, &depth);
    const int oldW = static_cast<int>(curW), oldH = static_cast<int>(curH);

    Status status = RRSetConfigSuccess;
    XGrabServer(d);
    const bool grow = width > oldW || height > oldH;
    // Grows each axis on its own, so old and new layouts both fit meanwhile: from 1920x1080 to
    // 1280x1440 the screen passes through 1920x1440.
    if (grow) {
        // Trapped alone: a screen the server will not grow to is a refusal of the size, not of the CRTC.
        const int w = std::max(width, oldW), h = std::max(height, oldH);
        const int refused = c.trap([&] { XRRSetScreenSize(d, root, w, h, millimetres(w), millimetres(h)); });
        if (refused != 0) {
            XUngrabServer(d);
            XFlush(d);
            return screenRefused;
        }
    }
    const int code = c.trap([&] {
        status = XRRSetCrtcConfig(d, res, crtcId, CurrentTime, x, y, mode, RR_Rotate_0, outputs, noutputs);
        if (status == RRSetConfigSuccess) {
            if (width != oldW || height != oldH || grow)
                XRRSetScreenSize(d, root, width, height, millimetres(width), millimetres(height));
        } else if (grow) {
            // The CRTC kept its old configuration, so the growth is undone.
            XRRSetScreenSize(d, root, oldW, oldH, millimetres(oldW), millimetres(oldH));
        }
    });
    // The ungrab only sits in Xlib's buffer until flushed, and other clients stay blocked until
    // the server gets it.
    XUngrabServer(d);
    XFlush(d);
    if (code != 0) return code;
    return status == RRSetConfigSuccess ? 0 : -1;
}

}  // namespace lumi::platform::randr
