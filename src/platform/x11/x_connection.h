#pragma once

#include <atomic>
#include <memory>
#include <string>

// Xlib's handle, named without pulling Xlib's macros into every file that holds one.
struct _XDisplay;

namespace lumi::platform {

// One Xlib connection, owned. Xlib's default handlers end the process on any protocol error or on the
// server's death; opening a connection installs handlers that never do: errors are recorded for the
// connection that caused them (read them with `trap`), and a server that goes away marks the connection
// dead, after which the owner must stop using it.
// Thread: one thread (or serial queue) at a time per connection; connections are not shared.
class XConnection {
  public:
    // nullptr when the display does not answer (name empty: $DISPLAY).
    [[nodiscard]] static std::unique_ptr<XConnection> open(const std::string& name = {});
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    _XDisplay* get() const { return display_; }
    bool dead() const { return dead_.load(std::memory_order_acquire); }

    // Runs `requests`, waits for the server to process them (XSync) and returns the first X error code
    // they caused, 0 when none. Errors outside a trap are logged and dropped.
    template <typename F>
    [[nodiscard]] int trap(F&& requests) {
        arm();
        requests();
        return disarm();
    }

  private:
    explicit XConnection(_XDisplay* display);
    void arm();
    int disarm();

    _XDisplay* display_;
    std::atomic<bool> dead_{false};

    friend struct XHandlers;
};

}  // namespace lumi::platform
