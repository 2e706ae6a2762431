#include "host/input/system_input_poster.h"

#include <algorithm>
#include <cmath>

#include "core/input/input_state.h"
#include "platform/input/key_map.h"
#include "platform/log/log.h"

namespace lumi::host {

namespace {

struct ModifierGroup {
    std::uint64_t generic;
    std::int64_t leftKey;
    std::int64_t rightKey;
    std::uint64_t rightBit;
};

// Fn has no X key and Caps Lock is a toggle, not a held modifier: neither is matched to flags.
constexpr ModifierGroup kGroups[] = {
    {0x20000, 56, 60, 0x4},     // Shift
    {0x40000, 59, 62, 0x2000},  // Control
    {0x80000, 58, 61, 0x40},    // Option → Alt
    {0x100000, 55, 54, 0x10},   // Command → Super
};

constexpr std::int64_t kCapsLock = 57;

}  // namespace

SystemInputPoster::SystemInputPoster(std::shared_ptr<platform::EventPoster> poster)
    : poster_(std::move(poster)) {}

SystemInputPoster::~SystemInputPoster() {
    // Whatever path ends the injector, no key it pressed outlives it on the X server.
    releaseOwn();
}

std::int32_t SystemInputPoster::wheelValue(double pixels) {
    if (!std::isfinite(pixels)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(pixels), -100000.0, 100000.0));
}

bool SystemInputPoster::pressKey(std::int64_t macKeyCode, bool down) {
    if (!down) {
        // Only what this poster pressed is released, on the keycode it went down on: the keymap may have
        // changed since, and looking the key up again could even bind a spare keycode for nothing.
        auto it = keycodes_.find(macKeyCode);
        if (it == keycodes_.end()) return false;
        const int keycode = it->second;
        keycodes_.erase(it);
        return poster_->key(keycode, false);
    }
    auto keycode = poster_->keycode(macKeyCode);
    if (!keycode) {
        if (!platform::KeyMap::find(macKeyCode))
            platform::Log::session().debug("input: key code {} has no X key, nothing posted", macKeyCode);
        else if (unmade_.insert(macKeyCode).second)
            platform::Log::session().warn("input: key code {} has no key in the X server's keymap, dropped",
                                          macKeyCode);
        return false;
    }
    if (!poster_->key(*keycode, down)) return false;
    if (down) keycodes_[macKeyCode] = *keycode;
    return true;
}

void SystemInputPoster::matchModifiers(std::uint64_t flags) {
    for (const auto& g : kGroups) {
        const bool wanted = (flags & g.generic) != 0;
        const bool holding = pressedModifiers_.contains(g.leftKey) || pressedModifiers_.contains(g.rightKey);
        if (wanted && !holding) {
            const std::int64_t key = (flags & g.rightBit) != 0 ? g.rightKey : g.leftKey;
            if (pressKey(key, true)) pressedModifiers_.insert(key);
        } else if (!wanted && holding) {
            for (auto key : {g.leftKey, g.rightKey}) {
                if (pressedModifiers_.erase(key) != 0) (void)pressKey(key, false);
            }
        }
    }
}

bool SystemInputPoster::postMouse(MouseEventType type, core::Point point, MouseButton, std::int64_t,
                                  std::optional<std::uint64_t> flags) {
    if (flags) matchModifiers(*flags);
    // The pointer goes to the point first, so the button acts where the receiver's user clicked.
    const bool moved = poster_->moveTo(point.x, point.y);
    switch (type) {
        case MouseEventType::mouseMoved:
        case MouseEventType::leftMouseDragged:
        case MouseEventType::rightMouseDragged:
            return moved;
        case MouseEventType::leftMouseDown:
            return poster_->button(platform::EventPoster::left, true);
        case MouseEventType::leftMouseUp:
            return poster_->button(platform::EventPoster::left, false);
        case MouseEventType::rightMouseDown:
            return poster_->button(platform::EventPoster::right, true);
        case MouseEventType::rightMouseUp:
            return poster_->button(platform::EventPoster::right, false);
    }
    return false;
}

bool SystemInputPoster::postKey(std::int64_t keyCode, bool down, bool flagsChange, std::uint64_t flags) {
    if (keyCode < 0 || keyCode > 0xFFFF) return false;
    if (keyCode == kCapsLock) {
        // Each change of Caps Lock on the sender is one toggle: a press and a release here. A peer that
        // sends it as a plain key toggles on the key going down; its key-up changes nothing. Either way
        // the key itself is never left held.
        if (!flagsChange && !down) return false;
        if (!capsBefore_) capsBefore_ = poster_->capsLocked();
        const bool pressed = pressKey(keyCode, true);
        return pressKey(keyCode, false) && pressed;
    }
    if (core::InputState::modifierKeys().contains(keyCode)) {
        // A modifier key sent as a plain key press (a tablet's keyboard may) is held exactly like one that
        // came as a modifier change: recorded, so that releaseOwn lets it go. An XTest press stays down on
        // the server until released, even after this process is gone.
        const bool isDown = flagsChange ? core::InputState::modifierIsDown(keyCode, flags) : down;
        if (isDown == pressedModifiers_.contains(keyCode)) return false;
        if (!pressKey(keyCode, isDown)) return false;
        if (isDown)
            pressedModifiers_.insert(keyCode);
        else
            pressedModifiers_.erase(keyCode);
        return true;
    }
    if (flagsChange) return false;
    matchModifiers(flags);
    return pressKey(keyCode, down);
}

bool SystemInputPoster::scrollAxis(double& remainder, std::int32_t value, int positiveButton,
                                   int negativeButton) {
    remainder += value;
    const double clicks = std::trunc(remainder / pixelsPerWheelClick);
    remainder -= clicks * pixelsPerWheelClick;
    const int button = clicks > 0 ? positiveButton : negativeButton;
    bool posted = false;
    for (int i = 0; i < static_cast<int>(std::fabs(clicks)); ++i) {
        if (!poster_->button(button, true)) break;
        posted = poster_->button(button, false) || posted;
    }
    return posted;
}

bool SystemInputPoster::postScroll(double dy, double dx, std::optional<std::int64_t>,
                                   std::optional<std::int64_t>, std::optional<std::uint64_t> flags) {
    // Phases only shape a gesture on the sender; the amounts alone decide the clicks here.
    if (flags) matchModifiers(*flags);
    const bool vertical = scrollAxis(remainderY_, wheelValue(dy), platform::EventPoster::wheelUp,
                                     platform::EventPoster::wheelDown);
    const bool horizontal = scrollAxis(remainderX_, wheelValue(dx), platform::EventPoster::wheelLeft,
                                       platform::EventPoster::wheelRight);
    return vertical || horizontal;
}

void SystemInputPoster::releaseOwn() {
    for (auto key : pressedModifiers_) (void)pressKey(key, false);
    pressedModifiers_.clear();
    // Caps Lock is a lock, not a held key: the end puts back the state the receiver's toggles changed.
    if (capsBefore_) {
        const auto now = poster_->capsLocked();
        if (now && *now != *capsBefore_ && !poster_->setCapsLocked(*capsBefore_))
            platform::Log::session().warn("input: could not put Caps Lock back");
        capsBefore_.reset();
    }
}

}  // namespace lumi::host
