/*
 * Watches and controls the X pointer over a connection of its own. The factory checks the needed
 * extensions, the constructor subscribes to raw motion on the root window, and readEvents() turns
 * what has arrived into RawMotion and Button values. Holding is a pointer grab confined to a 1×1
 * window that is created on the first hold and then reused. Flags remember whether the pointer is
 * held and the cursor hidden, so repeating a request sends nothing. Once the connection is dead,
 * the methods no longer use it.
 */
#include <cmath>

#include "platform/log/log.h"
#include "platform/pointer/local_pointer.h"
#include "platform/x11/x_connection.h"

// Xlib last: its macros clash with everything above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace lumi::platform {
namespace {

class XLocalPointer final : public LocalPointer {
  public:
    explicit XLocalPointer(std::unique_ptr<XConnection> connection, int xiOpcode)
        : connection_(std::move(connection)), xiOpcode_(xiOpcode) {
        Display* d = connection_->get();
        root_ = DefaultRootWindow(d);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        // Master devices only: with XIAllDevices one movement would be reported for the physical
        // device as well as for the master pointer it drives.
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(d, root_, &mask, 1);
        XFlush(d);
    }

    ~XLocalPointer() override {
        // On a dead connection there is nothing to undo: the server drops a client's grab, windows
        // and cursor hiding when the client goes.
        if (connection_->dead()) return;
        hold(false);
        hideCursor(false);
        if (window_) XDestroyWindow(connection_->get(), window_);
        XFlush(connection_->get());
    }

    int fd() const override { return connection_->dead() ? -1 : ConnectionNumber(connection_->get()); }

    std::vector<Event> readEvents() override {
        std::vector<Event> events;
        if (connection_->dead()) return events;
        Display* d = connection_->get();
        // XPending is checked first because XNextEvent blocks on an empty queue. The connection
        // can also die while it is being read, hence the second test.
        while (XPending(d) > 0 && !connection_->dead()) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ButtonPress || e.type == ButtonRelease) {
                events.push_back(Button{static_cast<int>(e.xbutton.button), e.type == ButtonPress,
                                        static_cast<std::uint32_t>(e.xbutton.time)});
                continue;
            }
            // This drops the ordinary motion events that the grab delivers. GenericEvent is shared
            // by several extensions, so the opcode must match too.
            if (e.type != GenericEvent || e.xcookie.extension != xiOpcode_) continue;
            if (!XGetEventData(d, &e.xcookie)) continue;
            if (e.xcookie.evtype == XI_RawMotion) {
                const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
                // Values come packed in the order of the mask's set bits: x is bit 0, y bit 1.
                double axis[2] = {0, 0};
                const double* value = raw->valuators.values;
                // If only bit 1 is set and the values are {5}, axis[0] stays 0 and axis[1] becomes
                // 5. Bits from 2 up, such as scroll axes, are ignored.
                for (int i = 0; i < raw->valuators.mask_len * 8 && i < 2; ++i) {
                    if (XIMaskIsSet(raw->valuators.mask, i)) axis[i] = *value++;
                }
                // An event that moved neither axis, such as pure scrolling, yields 0,0 and is not
                // reported.
                if (std::isfinite(axis[0]) && std::isfinite(axis[1]) && (axis[0] != 0 || axis[1] != 0))
                    events.push_back(RawMotion{axis[0], axis[1], static_cast<std::uint32_t>(raw->time)});
            }
            XFreeEventData(d, &e.xcookie);
        }
        return events;
    }

    bool hold(bool on) override {
        // With no change to make, or no connection to make it on, the result says whether the
        // current state already matches the request.
        if (connection_->dead() || on == held_) return on == held_;
        Display* d = connection_->get();
        if (!on) {
            XUngrabPointer(d, CurrentTime);
            if (window_) XUnmapWindow(d, window_);
            // Round trip: motion that follows, from any client, finds the pointer free.
            XSync(d, False);
            held_ = false;
            return true;
        }
        // The window goes exactly where the pointer is, because a grab moves a pointer that lies
        // outside its confining window.
        const auto at = position();
        if (!at) return false;
        if (!window_) {
            XSetWindowAttributes attributes{};
            // Keeps the window manager from placing or decorating the window.
            attributes.override_redirect = True;
            window_ = XCreateWindow(d, root_, at->x, at->y, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                    CWOverrideRedirect, &attributes);
        } else {
            XMoveWindow(d, window_, at->x, at->y);
        }
        // The window has to be mapped before the grab, or the server answers GrabNotViewable.
        XMapRaised(d, window_);
        XSync(d, False);
        // A 1×1 window confining the grab pins the pointer while raw motion keeps flowing.
        const int status =
            XGrabPointer(d, window_, False, PointerMotionMask | ButtonPressMask | ButtonReleaseMask,
                         GrabModeAsync, GrabModeAsync, window_, None, CurrentTime);
        if (status != GrabSuccess) {
            Log::display().warn("Local pointer: the pointer could not be held (grab status {})", status);
            // A window left mapped would keep catching clicks at that spot.
            XUnmapWindow(d, window_);
            XFlush(d);
            return false;
        }
        held_ = true;
        return true;
    }

    bool held() const override { return held_; }

    void hideCursor(bool hide) override {
        // XFixes counts hides per client, so each show must answer exactly one hide.
        if (connection_->dead() || hide == hidden_) return;
        if (hide)
            XFixesHideCursor(connection_->get(), root_);
        else
            XFixesShowCursor(connection_->get(), root_);
        XFlush(connection_->get());
        hidden_ = hide;
    }

    bool cursorHidden() const override { return hidden_; }

    void warp(int x, int y) override {
        if (connection_->dead()) return;
        XWarpPointer(connection_->get(), None, root_, 0, 0, 0, 0, x, y);
        // Round trip: whoever asks next where the pointer is sees it there.
        XSync(connection_->get(), False);
    }

    std::optional<Position> position() override {
        if (connection_->dead()) return std::nullopt;
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        // False means the pointer is on another screen than root_; no position is given then.
        if (!XQueryPointer(connection_->get(), root_, &root, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;
        return Position{rx, ry};
    }

  private:
    std::unique_ptr<XConnection> connection_;
    int xiOpcode_;
    Window root_ = 0;
    Window window_ = 0;
    bool held_ = false;
    bool hidden_ = false;
};

}  // namespace

std::unique_ptr<LocalPointer> openXLocalPointer(const std::string& display) {
    auto connection = XConnection::open(display);
    if (!connection) return nullptr;
    Display* d = connection->get();
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) {
        Log::display().warn("Local pointer: the X server has no XInput extension");
        return nullptr;
    }
    // The version we speak has to be announced before other XInput 2 requests. The opcode found
    // above goes to the object, which recognises its events by it.
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success) {
        Log::display().warn("Local pointer: the X server lacks XInput 2.2");
        return nullptr;
    }
    int fixesEvent = 0, fixesError = 0;
    if (!XFixesQueryExtension(d, &fixesEvent, &fixesError)) {
        Log::display().warn("Local pointer: the X server has no XFixes extension");
        return nullptr;
    }
    // XFixes also expects the client's version first; hiding the cursor came with version 4.
    int fixesMajor = 4, fixesMinor = 0;
    XFixesQueryVersion(d, &fixesMajor, &fixesMinor);
    return std::make_unique<XLocalPointer>(std::move(connection), opcode);
}

}  // namespace lumi::platform
