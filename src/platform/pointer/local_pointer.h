#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumi::platform {

// The receiving machine's own pointer, seen and held from a connection of our own beside the toolkit's:
// raw motion deltas (they keep coming when the pointer is pinned against a screen edge or held, where
// ordinary motion stays clamped), holding the pointer in place, hiding its image and warping it.
// Times are the server's 32-bit milliseconds.
// Thread: one thread (the GUI thread); `fd` becomes readable when `readEvents` has something.
class LocalPointer {
  public:
    struct RawMotion {
        double dx = 0, dy = 0;
        std::uint32_t time = 0;
    };
    // A button pressed or released while the pointer is held (it then goes to us, not to the window).
    // Buttons as X numbers them: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right.
    struct Button {
        int button = 0;
        bool pressed = false;
        std::uint32_t time = 0;
    };
    using Event = std::variant<RawMotion, Button>;
    struct Position {
        int x = 0, y = 0;
        bool operator==(const Position&) const = default;
    };

    virtual ~LocalPointer() = default;

    // A file descriptor to watch for readability; -1 when there is none.
    virtual int fd() const = 0;
    // Everything that arrived since the last call, in order; never blocks.
    virtual std::vector<Event> readEvents() = 0;
    // Holds the pointer where it is (true) or lets it go (false); false when it could not be held.
    virtual bool hold(bool on) = 0;
    virtual bool held() const = 0;
    virtual void hideCursor(bool hide) = 0;
    virtual bool cursorHidden() const = 0;
    // Moves the pointer to a point of the root window.
    virtual void warp(int x, int y) = 0;
    virtual std::optional<Position> position() = 0;
};

// On the X display `display` (empty: $DISPLAY); nullptr when it does not answer or lacks XInput 2.2 and
// XFixes. Its destruction lets the pointer go and shows the cursor again.
std::unique_ptr<LocalPointer> openXLocalPointer(const std::string& display = {});

}  // namespace lumi::platform
