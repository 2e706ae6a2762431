/*
 * A test fills the queue and reads back the counters and warp list, while the code under test
 * drives the overridden calls. All state is plain and without a lock, so both sides must use one
 * thread.
 */
#pragma once

#include <deque>
#include <vector>

#include "platform/pointer/local_pointer.h"

namespace lumi::test {

// A local pointer that records holds, hides and warps; tests queue its raw events.
class FakeLocalPointer final : public platform::LocalPointer {
  public:
    std::vector<Event> queued;
    Position at{0, 0};
    bool isHeld = false;
    bool isHidden = false;
    std::vector<Position> warps;
    int holds = 0;
    int hides = 0;

    int fd() const override { return -1; }
    // Hands over the whole queue and leaves it empty, so each event is delivered once.
    std::vector<Event> readEvents() override { return std::exchange(queued, {}); }
    bool hold(bool on) override {
        // Counts changes from free to held, not calls: on, on, off, on gives 2.
        if (on && !isHeld) ++holds;
        isHeld = on;
        return true;
    }
    bool held() const override { return isHeld; }
    void hideCursor(bool hide) override {
        if (hide && !isHidden) ++hides;
        isHidden = hide;
    }
    bool cursorHidden() const override { return isHidden; }
    void warp(int x, int y) override {
        warps.push_back({x, y});
        at = {x, y};
    }
    std::optional<Position> position() override { return at; }
};

}  // namespace lumi::test
