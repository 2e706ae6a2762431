#pragma once

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "receiver/controller/video_surface.h"

namespace lumi::test {

// Records what the receiver's controller asks of the surface its stream is drawn on. Frames may arrive
// from the decode queue; everything else comes from the main queue.
class FakeVideoSurface final : public receiver::VideoSurface {
  public:
    void presentFrame(const platform::PixelBufferRef& frame) override {
        presentedOn = std::this_thread::get_id();
        if (frame) ++frames;
    }
    void clearLastFrame() override { ++clears; }
    void setForwardsInput(bool f) override { forwards = f; }
    void setLocalCursor(bool l) override { localCursor = l; }
    void setHostIsMac(bool m) override { hostIsMac = m; }
    void announceCrossing(bool o) override { crossing = o; }
    void resetCrossing() override { ++crossingResets; }
    void clearHeld() override { ++heldClears; }
    void applyCursor(const core::CursorMessage* m) override {
        if (m) cursors.push_back(*m);
    }
    void setSystemHold(const std::string& name, bool on) override {
        holdChanges.push_back(name + (on ? "+" : "-"));
        if (on)
            holds.insert(name);
        else
            holds.erase(name);
    }

    std::atomic<int> frames{0};
    std::thread::id presentedOn;
    int clears = 0, crossingResets = 0, heldClears = 0;
    bool forwards = false, localCursor = false, hostIsMac = false, crossing = false;
    std::vector<core::CursorMessage> cursors;
    std::set<std::string> holds;
    std::vector<std::string> holdChanges;
};

}  // namespace lumi::test
