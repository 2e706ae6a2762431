/*
 * Reads a window's _NET_FRAME_EXTENTS over an X connection of its own and recognises the events
 * that report a change to it. The atom interned at construction serves both the query and the
 * event match; atoms belong to the server, so it also fits events received on another connection
 * to that server. Recognising an event sends no request: the new values come from calling
 * extentsOf again.
 */
#include "platform/x11/x_window_frame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include "platform/x11/x_connection.h"

namespace lumi::platform {

std::unique_ptr<XWindowFrame> XWindowFrame::open(const std::string& display) {
    auto connection = XConnection::open(display);
    if (!connection) return nullptr;
    return std::unique_ptr<XWindowFrame>(new XWindowFrame(std::move(connection)));
}

XWindowFrame::XWindowFrame(std::unique_ptr<XConnection> connection) : connection_(std::move(connection)) {
    atom_ = XInternAtom(connection_->get(), "_NET_FRAME_EXTENTS", False);
}

XWindowFrame::~XWindowFrame() = default;

std::optional<FrameExtents> XWindowFrame::extentsOf(std::uint64_t window) {
    if (connection_->dead() || window == 0) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = BadImplementation;
    const int error = connection_->trap([&] {
        status = XGetWindowProperty(connection_->get(), static_cast<Window>(window), atom_, 0, 4, False,
                                    XA_CARDINAL, &type, &format, &count, &after, &data);
    });
    // Owns the buffer before the checks, so each early return frees it; a null pointer skips
    // XFree.
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (error != 0 || status != Success || type != XA_CARDINAL || format != 32 || count != 4 || !data)
        return std::nullopt;
    // Format 32 properties come as longs, in the order left, right, top, bottom.
    const auto* values = reinterpret_cast<const long*>(data);
    // Checked while still long, so the narrowing to int below can't lose anything.
    for (int i = 0; i < 4; ++i)
        if (values[i] < 0 || values[i] > 4096) return std::nullopt;  // no decoration is that large
    return FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                        static_cast<int>(values[3])};
}

bool XWindowFrame::announces(const void* xcbEvent, std::uint64_t window) const {
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The top bit marks events sent by another client with SendEvent; masking it lets those match
    // too.
    if (!event || (event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notice = static_cast<const xcb_property_notify_event_t*>(xcbEvent);
    return notice->window == window && notice->atom == atom_;
}

}  // namespace lumi::platform
