#include <algorithm>
#include <cmath>

#include "platform/input/event_poster.h"
#include "platform/x11/x_connection.h"
// Xlib after std headers: its macros break them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumi::platform {

struct XEventPoster::State {
    std::unique_ptr<XConnection> connection;
    bool xtest = false;
};

std::unique_ptr<XEventPoster> XEventPoster::open(const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return nullptr;
    auto state = std::make_unique<State>();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    state->xtest = XTestQueryExtension(connection->get(), &eventBase, &errorBase, &major, &minor) != 0;
    state->connection = std::move(connection);
    return std::unique_ptr<XEventPoster>(new XEventPoster(std::move(state)));
}

XEventPoster::XEventPoster(std::unique_ptr<State> state) : state_(std::move(state)) {}
XEventPoster::~XEventPoster() = default;

bool XEventPoster::available() const {
    return state_->xtest && !state_->connection->dead();
}

namespace {

// X coordinates are 16-bit: a larger value wraps (99999 lands at the origin), so every point is clamped
// onto the root window, whose size also fits.
bool screenPoint(Display* d, double x, double y, int& outX, int& outY) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    Window root = DefaultRootWindow(d);
    Window ignored = 0;
    int rx = 0, ry = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, root, &ignored, &rx, &ry, &w, &h, &border, &depth) || w == 0 || h == 0) return false;
    const double maxX = std::min<double>(w - 1, 32767), maxY = std::min<double>(h - 1, 32767);
    outX = static_cast<int>(std::clamp(std::round(x), 0.0, maxX));
    outY = static_cast<int>(std::clamp(std::round(y), 0.0, maxY));
    return true;
}

}  // namespace

std::optional<XEventPoster::Size> XEventPoster::screenSize() const {
    if (state_->connection->dead()) return std::nullopt;
    Display* d = state_->connection->get();
    Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &w, &h, &border, &depth)) return std::nullopt;
    if (state_->connection->dead()) return std::nullopt;
    return Size{static_cast<int>(w), static_cast<int>(h)};
}

bool XEventPoster::moveTo(double x, double y) {
    if (!available()) return false;
    Display* d = state_->connection->get();
    int px = 0, py = 0;
    if (!screenPoint(d, x, y, px, py)) return false;
    XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
    XFlush(d);
    return true;
}

bool XEventPoster::button(int button, bool down) {
    if (!available() || button < 1 || button > 7) return false;
    Display* d = state_->connection->get();
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XFlush(d);
    return true;
}

bool XEventPoster::key(int xKeycode, bool down) {
    if (!available() || xKeycode < 8 || xKeycode > 255) return false;
    Display* d = state_->connection->get();
    XTestFakeKeyEvent(d, static_cast<unsigned>(xKeycode), down ? True : False, CurrentTime);
    XFlush(d);
    return true;
}

bool XEventPoster::warp(double x, double y) {
    if (state_->connection->dead()) return false;
    Display* d = state_->connection->get();
    int px = 0, py = 0;
    if (!screenPoint(d, x, y, px, py)) return false;
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, px, py);
    XFlush(d);
    return true;
}

}  // namespace lumi::platform
