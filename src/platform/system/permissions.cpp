#include "platform/system/permissions.h"

#include <cstdlib>
#include <string_view>

#include "platform/log/log.h"
#include "platform/x11/x_connection.h"

// Xlib after everything else: its macros break other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace lumi::platform {

namespace {

bool waylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && std::string_view(type) == "wayland";
}

class X11Permissions final : public Permissions {
  public:
    explicit X11Permissions(std::string displayName) : displayName_(std::move(displayName)) {}

    bool screenCapture() override {
        XConnection* x = connection();
        if (!x) return false;
        Display* display = x->get();
        if (XShmQueryExtension(display)) return true;
        XImage* image = nullptr;
        const int error = x->trap(
            [&] { image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap); });
        const bool readable = image != nullptr && error == 0;
        if (image) XDestroyImage(image);
        return readable;
    }

    bool inputInjection() override {
        XConnection* x = connection();
        if (!x) return false;
        int opcode = 0, event = 0, error = 0;
        return XQueryExtension(x->get(), "XTEST", &opcode, &event, &error) != 0;
    }

  private:
    // The connection is kept between polls and opened again after the server went away.
    XConnection* connection() {
        if (waylandSession()) {
            logOnce("permissions denied: Wayland session");
            return nullptr;
        }
        // A round trip first: extension answers are cached and would not notice a server that went away.
        // A server that went away answers "denied" once; the next poll opens the display again.
        if (connection_) (void)connection_->trap([] {});
        if (connection_ && connection_->dead()) {
            connection_.reset();
            logOnce("permissions denied: the X display went away");
            return nullptr;
        }
        if (!connection_) connection_ = XConnection::open(displayName_);
        if (!connection_) logOnce("permissions denied: no X display answers");
        return connection_.get();
    }

    void logOnce(const char* text) {
        if (logged_ == text) return;
        logged_ = text;
        Log::display().info("{}", text);
    }

    std::string displayName_;
    std::unique_ptr<XConnection> connection_;
    std::string logged_;
};

}  // namespace

std::unique_ptr<Permissions> makeX11Permissions(std::string displayName) {
    return std::make_unique<X11Permissions>(std::move(displayName));
}

}  // namespace lumi::platform
