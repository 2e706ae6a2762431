#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumi::platform {

class XConnection;

// What a window manager's decorations add around a top-level window, in pixels.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// Reads the decorations the window manager announces for a window (_NET_FRAME_EXTENTS), through an X
// connection of its own. Toolkits cache that figure when the window is configured and can miss the
// manager's announcement when it comes after the window's last configure, so a window placed by the
// cached figure ends up with its title bar off the screen.
// Thread: the thread that made it.
class XWindowFrame {
  public:
    // nullptr when the display does not answer (display empty: $DISPLAY).
    [[nodiscard]] static std::unique_ptr<XWindowFrame> open(const std::string& display = {});
    ~XWindowFrame();
    XWindowFrame(const XWindowFrame&) = delete;
    XWindowFrame& operator=(const XWindowFrame&) = delete;

    // The announced extents; nothing when the window is gone, unmanaged, or its manager announces none.
    [[nodiscard]] std::optional<FrameExtents> extentsOf(std::uint64_t window);

    // Whether `xcbEvent` (an event as an XCB connection delivers it, read by a toolkit) says the manager
    // changed the extents of `window`. Lets the owner of the window hear of it without a second reader.
    [[nodiscard]] bool announces(const void* xcbEvent, std::uint64_t window) const;

  private:
    explicit XWindowFrame(std::unique_ptr<XConnection> connection);
    std::unique_ptr<XConnection> connection_;
    unsigned long atom_ = 0;
};

}  // namespace lumi::platform
