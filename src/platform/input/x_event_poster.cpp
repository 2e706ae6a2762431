/*
 * Posts synthetic mouse and keyboard input through XTest on one X connection. Each posting call
 * first checks that the connection lives and its arguments are in range, then queues a request and
 * flushes it; true means it was sent, not that the server has acted on it. Pointer moves and warps
 * share one conversion to pixels. Releasing held input first reads the XTest devices' state
 * through XInput, then posts the matching releases, while Caps Lock is read and set through XKB.
 */
#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/input/event_poster.h"
#include "platform/input/key_map.h"
#include "platform/input/x_server_keymap.h"
#include "platform/log/log.h"
#include "platform/x11/x_connection.h"
// Xlib after std headers: its macros break them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

namespace lumi::platform {

// Members are destroyed in reverse order, so the keymap must stay declared after the connection.
struct XEventPoster::State {
    std::unique_ptr<XConnection> connection;
    bool xtest = false;
    std::unique_ptr<XServerKeymap> keymap;  // goes before the connection it reads
};

std::unique_ptr<XEventPoster> XEventPoster::open(const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return nullptr;
    auto state = std::make_unique<State>();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // A server without XTest does not fail open: available() is then false and moveTo, button, key
    // and releaseHeld do nothing, while warp, keycode, screenSize and the Caps Lock calls need
    // just a live connection.
    state->xtest = XTestQueryExtension(connection->get(), &eventBase, &errorBase, &major, &minor) != 0;
    state->connection = std::move(connection);
    state->keymap = std::make_unique<XServerKeymap>(*state->connection);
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
    // Clamping cannot repair a NaN, and converting one to int is undefined.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    Window root = DefaultRootWindow(d);
    Window ignored = 0;
    int rx = 0, ry = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    // Asks the server on each call, so a changed screen size counts at once. Zero sizes must stop
    // here, because w - 1 is unsigned and would wrap.
    if (!XGetGeometry(d, root, &ignored, &rx, &ry, &w, &h, &border, &depth) || w == 0 || h == 0) return false;
    const double maxX = std::min<double>(w - 1, 32767), maxY = std::min<double>(h - 1, 32767);
    // On a screen 1920 wide maxX is 1919: -5 becomes 0, 12.6 becomes 13 and 2500 becomes 1919.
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
    // Checked again because the connection can die while the reply is awaited.
    if (state_->connection->dead()) return std::nullopt;
    return Size{static_cast<int>(w), static_cast<int>(h)};
}

bool XEventPoster::moveTo(double x, double y) {
    if (!available()) return false;
    Display* d = state_->connection->get();
    int px = 0, py = 0;
    if (!screenPoint(d, x, y, px, py)) return false;
    // Screen -1 means the one the pointer is on. The last argument is a delay in milliseconds;
    // CurrentTime is 0, so the event is not held back.
    XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
    XFlush(d);
    return true;
}

bool XEventPoster::button(int button, bool down) {
    // A wheel step is a press and a release of button 4 to 7, so the caller posts both.
    if (!available() || button < 1 || button > 7) return false;
    Display* d = state_->connection->get();
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XFlush(d);
    return true;
}

bool XEventPoster::key(int xKeycode, bool down) {
    // X keycodes run from 8 to 255. A key posted down stays down until its release is posted.
    if (!available() || xKeycode < 8 || xKeycode > 255) return false;
    Display* d = state_->connection->get();
    XTestFakeKeyEvent(d, static_cast<unsigned>(xKeycode), down ? True : False, CurrentTime);
    XFlush(d);
    return true;
}

std::optional<int> XEventPoster::keycode(std::int64_t macKeyCode) {
    const KeyMap::Key* key = KeyMap::find(macKeyCode);
    if (!key || state_->connection->dead()) return std::nullopt;
    return state_->keymap->keycode(*key);
}

namespace {

// The devices through which XTest posts for the core pointer and keyboard. Only synthetic input goes
// through them, so whatever they hold down was pressed by some XTest client.
constexpr const char* kXTestDevices[] = {"Virtual core XTEST keyboard", "Virtual core XTEST pointer"};

bool bitSet(const char* bits, int index) {
    // The lowest bit comes first: keycode 38 is bit 6 of byte 4.
    return (static_cast<unsigned char>(bits[index / 8]) >> (index % 8)) & 1;
}

// Keys and buttons down on one XTest device (XInput's device state; XInput 2 servers answer it too).
void readHeld(Display* d, XID id, EventPoster::Held& held) {
    XDevice* device = XOpenDevice(d, id);
    if (!device) return;
    if (XDeviceState* state = XQueryDeviceState(d, device)) {
        auto* cls = reinterpret_cast<char*>(state->data);
        for (int i = 0; i < state->num_classes; ++i) {
            // Class records differ in size but share a header with type and length; the length
            // leads to the next record.
            auto* info = reinterpret_cast<XInputClass*>(cls);
            if (info->c_class == KeyClass) {
                // A bit per keycode, whatever the server's lowest keycode.
                auto* keys = reinterpret_cast<XKeyState*>(info);
                for (int kc = 8; kc < 256; ++kc)
                    if (bitSet(keys->keys, kc)) held.keys.push_back(kc);
            } else if (info->c_class == ButtonClass) {
                auto* buttons = reinterpret_cast<XButtonState*>(info);
                // Button numbers start at 1; the limit of 255 stays within the 32-byte bitmap.
                for (int b = 1; b <= std::min<int>(buttons->num_buttons, 255); ++b)
                    if (bitSet(buttons->buttons, b)) held.buttons.push_back(b);
            }
            // A zero length would read the same record again.
            if (info->length <= 0) break;
            cls += info->length;
        }
        XFreeDeviceState(state);
    }
    XCloseDevice(d, device);
}

}  // namespace

EventPoster::Held XEventPoster::releaseHeld() {
    Held held;
    if (!available()) return held;
    Display* d = state_->connection->get();
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return held;
    // An X error here leads to a warning, and whatever was read before it is still released below.
    const int trapped = state_->connection->trap([&] {
        int count = 0;
        XDeviceInfo* devices = XListInputDevices(d, &count);
        for (int i = 0; i < count; ++i) {
            for (const char* name : kXTestDevices)
                if (devices[i].name && std::string_view(devices[i].name) == name)
                    readHeld(d, devices[i].id, held);
        }
        if (devices) XFreeDeviceList(devices);
    });
    if (trapped != 0)
        Log::session().warn("input: reading the XTest devices' state failed (X error {})", trapped);
    // A release of a key XTest does not hold is ignored by the server, so these touch nothing else.
    for (int kc : held.keys) XTestFakeKeyEvent(d, static_cast<unsigned>(kc), False, CurrentTime);
    for (int b : held.buttons) XTestFakeButtonEvent(d, static_cast<unsigned>(b), False, CurrentTime);
    // Waits until the server has handled the releases, where XFlush would just send them.
    XSync(d, False);
    return held;
}

std::optional<bool> XEventPoster::capsLocked() const {
    if (state_->connection->dead()) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(state_->connection->get(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
    // locked_mods holds the lock itself, apart from modifiers that are merely pressed.
    return (state.locked_mods & LockMask) != 0;
}

bool XEventPoster::setCapsLocked(bool locked) {
    if (state_->connection->dead()) return false;
    Display* d = state_->connection->get();
    // The first mask selects which locks change and the second gives their new state, so Num Lock
    // keeps its own.
    if (!XkbLockModifiers(d, XkbUseCoreKbd, LockMask, locked ? LockMask : 0)) return false;
    // Waits for the server: the session ends right after, and other clients read the lock next.
    XSync(d, False);
    return true;
}

bool XEventPoster::warp(double x, double y) {
    if (state_->connection->dead()) return false;
    Display* d = state_->connection->get();
    int px = 0, py = 0;
    if (!screenPoint(d, x, y, px, py)) return false;
    // With no source window the move is unconditional, and the target counts from the root
    // window's top left corner.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, px, py);
    XFlush(d);
    return true;
}

}  // namespace lumi::platform
