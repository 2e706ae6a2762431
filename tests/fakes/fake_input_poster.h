/*
 * Captures the mouse, key and scroll events that the host's injector sends, without touching a
 * real input device. Each kind goes into its own list, so order is kept within a kind but not
 * between, say, a key and a click. Every post reports success.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/input/input_poster.h"

namespace lumi::test {

// Records the injector's posts.
class FakeInputPoster final : public host::InputPoster {
  public:
    struct Mouse {
        host::MouseEventType type;
        core::Point point;
        host::MouseButton button;
        std::int64_t clickState;
        std::optional<std::uint64_t> flags;
        // Compares every field, so a test can match a whole record; absent flags differ from flags
        // of zero.
        bool operator==(const Mouse&) const = default;
    };
    struct Key {
        std::int64_t keyCode;
        bool down;
        bool flagsChange;
        std::uint64_t flags;
        bool operator==(const Key&) const = default;
    };
    struct Scroll {
        // Vertical comes first, in the order of postScroll's arguments.
        double dy, dx;
        bool operator==(const Scroll&) const = default;
    };

    std::vector<Mouse> mouse;
    std::vector<Key> keys;
    std::vector<Scroll> scrolls;
    int ownReleases = 0;

    bool postMouse(host::MouseEventType type, core::Point point, host::MouseButton button,
                   std::int64_t clickState, std::optional<std::uint64_t> flags) override {
        mouse.push_back({type, point, button, clickState, flags});
        return true;
    }
    bool postKey(std::int64_t keyCode, bool down, bool flagsChange, std::uint64_t flags) override {
        keys.push_back({keyCode, down, flagsChange, flags});
        return true;
    }
    // The three optional arguments are dropped, so tests cannot check them through scrolls.
    bool postScroll(double dy, double dx, std::optional<std::int64_t>, std::optional<std::int64_t>,
                    std::optional<std::uint64_t>) override {
        scrolls.push_back({dy, dx});
        return true;
    }
    void releaseOwn() override { ++ownReleases; }
};

}  // namespace lumi::test
