#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumi::platform {

// Posts synthetic input to the display server as if it came from real devices. Coordinates are screen
// points; non-finite ones post nothing, others are clamped onto the screen first. Each call returns whether
// something was posted.
// Thread: one thread (or serial queue) at a time.
class EventPoster {
  public:
    // X button numbers: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right.
    enum Button {
        left = 1,
        middle = 2,
        right = 3,
        wheelUp = 4,
        wheelDown = 5,
        wheelLeft = 6,
        wheelRight = 7
    };

    virtual ~EventPoster() = default;
    // Whether posting works at all (the input "permission").
    virtual bool available() const = 0;
    virtual bool moveTo(double x, double y) = 0;
    virtual bool button(int button, bool down) = 0;
    virtual bool key(int xKeycode, bool down) = 0;
    // The X keycode that makes a key of the KeyMap table (a macOS virtual key code) on the server's
    // current keymap; none for a code outside the table or a key the keymap cannot make.
    virtual std::optional<int> keycode(std::int64_t macKeyCode) = 0;
    // Moves the cursor without a device event.
    virtual bool warp(double x, double y) = 0;

    // What synthetic input holds down on the server, whoever posted it: X keycodes and button numbers.
    struct Held {
        std::vector<int> keys;
        std::vector<int> buttons;
        bool operator==(const Held&) const = default;
    };
    // Lets go of every key and button that synthetic input holds down on the server. Such presses outlive
    // the process that made them (a host killed while a key was down leaves it down); the local user's
    // own keyboard and mouse are not touched. Answers what was released.
    virtual Held releaseHeld() = 0;

    // Whether Caps Lock is locked on the server; none when that cannot be read.
    virtual std::optional<bool> capsLocked() const = 0;
    virtual bool setCapsLocked(bool locked) = 0;
};

// XTest on a connection of its own, flushed after every event so the cursor moves at once. Keys are found in
// the server's current keymap (XServerKeymap); held input is read from the XTest devices through XInput.
class XEventPoster final : public EventPoster {
  public:
    // nullptr when the display does not answer (name empty: $DISPLAY).
    [[nodiscard]] static std::unique_ptr<XEventPoster> open(const std::string& displayName = {});
    ~XEventPoster() override;

    bool available() const override;
    bool moveTo(double x, double y) override;
    bool button(int button, bool down) override;
    bool key(int xKeycode, bool down) override;
    std::optional<int> keycode(std::int64_t macKeyCode) override;
    bool warp(double x, double y) override;
    Held releaseHeld() override;
    std::optional<bool> capsLocked() const override;
    bool setCapsLocked(bool locked) override;

    // The root window's size (the whole screen, every monitor), or none when the server is gone.
    struct Size {
        int width = 0;
        int height = 0;
    };
    std::optional<Size> screenSize() const;

  private:
    struct State;
    explicit XEventPoster(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumi::platform
