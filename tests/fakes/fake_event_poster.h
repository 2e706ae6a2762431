#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/input/event_poster.h"
#include "platform/input/key_map.h"

namespace lumi::test {

// Records every post as a line ("move 10 20", "button 1 down", "key 50 up", "warp 5 5", "caps on"). Its
// keymap is the evdev one unless a test moves keys (`keycodes`, by macOS code; -1: the keymap lacks it).
class FakeEventPoster final : public platform::EventPoster {
  public:
    bool isAvailable = true;
    std::vector<std::string> posts;
    std::map<std::int64_t, int> keycodes;
    Held held;  // what releaseHeld finds (and then clears)
    std::optional<bool> caps = false;

    bool available() const override { return isAvailable; }
    bool moveTo(double x, double y) override { return record("move " + num(x) + " " + num(y)); }
    bool button(int b, bool down) override {
        return record("button " + std::to_string(b) + (down ? " down" : " up"));
    }
    bool key(int k, bool down) override {
        // Like a server's keymap: the Caps Lock key (evdev 66) toggles the lock as it goes down.
        if (isAvailable && k == 66 && down && caps) caps = !*caps;
        return record("key " + std::to_string(k) + (down ? " down" : " up"));
    }
    std::optional<int> keycode(std::int64_t mac) override {
        if (auto it = keycodes.find(mac); it != keycodes.end())
            return it->second < 0 ? std::nullopt : std::optional<int>(it->second);
        return platform::KeyMap::xKeycode(mac);
    }
    bool warp(double x, double y) override { return record("warp " + num(x) + " " + num(y)); }
    Held releaseHeld() override { return std::exchange(held, {}); }
    std::optional<bool> capsLocked() const override { return caps; }
    bool setCapsLocked(bool locked) override {
        if (!caps) return false;
        caps = locked;
        return record(locked ? "caps on" : "caps off");
    }

  private:
    static std::string num(double v) {
        auto s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    }
    bool record(std::string line) {
        if (!isAvailable) return false;
        posts.push_back(std::move(line));
        return true;
    }
};

}  // namespace lumi::test
