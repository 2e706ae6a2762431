#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "receiver/controller/video_surface.h"

namespace lumi::ui {

class VideoView;

// The video view as the receiver controller drives it: frames to the view's renderer, the host's cursor,
// forwarding and crossing to the view, and the view's input, stop chord and hints back to the controller.
// The view stays owned by its widget parent (or the caller); it must outlive this surface.
// Thread: the GUI thread, except presentFrame and framesPresented (any thread).
class VideoViewSurface final : public receiver::VideoSurface {
  public:
    explicit VideoViewSurface(VideoView& view);

    void presentFrame(const platform::PixelBufferRef& frame) override;
    void clearLastFrame() override;
    void setForwardsInput(bool forwards) override;
    void setLocalCursor(bool local) override;
    void setHostIsMac(bool isMac) override;
    void announceCrossing(bool offered) override;
    void resetCrossing() override;
    void clearHeld() override;
    void applyCursor(const core::CursorMessage* message) override;
    void setSystemHold(const std::string& name, bool on) override;

    // Pictures handed to the renderer so far.
    std::int64_t framesPresented() const;
    VideoView& view() { return view_; }

  private:
    VideoView& view_;
    mutable std::mutex countMutex_;
    std::int64_t frames_ = 0;
};

}  // namespace lumi::ui
