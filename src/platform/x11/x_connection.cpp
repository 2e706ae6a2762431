#include "platform/x11/x_connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/log/log.h"
#include "platform/system/sanitizer.h"

#ifdef LUMI_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace lumi::platform {

namespace {

struct TrapState {
    bool armed = false;
    int code = 0;
};

std::mutex gConnectionMutex;
// Never destroyed: connections owned by process-wide objects (the shared display system) close during
// static destruction, possibly after this map would have gone.
std::map<Display*, TrapState>& traps() {
    static auto* all = new std::map<Display*, TrapState>;
    return *all;
}

}  // namespace

struct XHandlers {
    static int onError(Display* display, XErrorEvent* event) {
        {
            std::lock_guard lock(gConnectionMutex);
            auto it = traps().find(display);
            if (it != traps().end() && it->second.armed) {
                if (it->second.code == 0) it->second.code = event->error_code;
                return 0;
            }
        }
        char text[128] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        Log::display().warn("X error outside a trap: {} (request {}.{})", text, event->request_code,
                            event->minor_code);
        return 0;
    }

    // The global handler runs first and must return for the per-connection exit handler to be called.
    static int onIoError(Display*) { return 0; }

    static void onIoExit(Display*, void* owner) {
        auto* connection = static_cast<XConnection*>(owner);
        if (!connection->dead_.exchange(true)) Log::display().error("X server connection lost");
    }

    // At every open, not once: the handlers are the process's, and another Xlib user (a Qt application
    // made after our first connection) may have put its own in place, which would hide errors from traps.
    static void install() {
        static std::once_flag once;
        std::call_once(once, [] { XInitThreads(); });
        XSetErrorHandler(&onError);
        XSetIOErrorHandler(&onIoError);
    }
};

std::unique_ptr<XConnection> XConnection::open(const std::string& name) {
    XHandlers::install();
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) return nullptr;
    std::unique_ptr<XConnection> connection(new XConnection(display));
    XSetIOErrorExitHandler(display, &XHandlers::onIoExit, connection.get());
    std::lock_guard lock(gConnectionMutex);
    traps()[display] = {};
    return connection;
}

XConnection::XConnection(_XDisplay* display) : display_(display) {}

XConnection::~XConnection() {
    {
        std::lock_guard lock(gConnectionMutex);
        traps().erase(display_);
    }
    // After the server died Xlib's state is junk and XCloseDisplay can block on its internal locks: close
    // the socket and leave the rest, once per lost server.
    if (dead()) {
#ifdef LUMI_ADDRESS_SANITIZER
        __lsan_ignore_object(display_);
#endif
        ::close(ConnectionNumber(display_));
        return;
    }
    XCloseDisplay(display_);
}

void XConnection::arm() {
    if (dead()) return;
    XSync(display_, False);  // errors of earlier requests belong to no trap
    std::lock_guard lock(gConnectionMutex);
    traps()[display_] = TrapState{true, 0};
}

int XConnection::disarm() {
    if (!dead()) XSync(display_, False);
    std::lock_guard lock(gConnectionMutex);
    TrapState& state = traps()[display_];
    const int code = dead() ? BadImplementation : state.code;
    state = {};
    return code;
}

}  // namespace lumi::platform
