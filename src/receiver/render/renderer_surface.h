#pragma once

#include <memory>
#include <mutex>

#include "platform/queue/clock.h"
#include "receiver/controller/video_surface.h"
#include "receiver/render/cursor_overlay.h"
#include "receiver/render/video_renderer.h"

namespace lumi::receiver {

// A video surface that draws: frames go to the renderer, the host's cursor through the overlay onto the
// renderer. It captures no input yet; held input and crossing have nothing to undo. Without a renderer
// (a receiver with no window) frames are only counted.
// Thread: main, except presentFrame (any thread).
class RendererSurface final : public VideoSurface {
  public:
    RendererSurface(std::shared_ptr<VideoRenderer> renderer, CursorImageDecoder decoder,
                    const platform::Clock& clock);

    void presentFrame(const platform::PixelBufferRef& frame) override;
    void clearLastFrame() override;
    void setForwardsInput(bool forwards) override { forwardsInput_ = forwards; }
    void setLocalCursor(bool local) override;
    void setHostIsMac(bool isMac) override { hostIsMac_ = isMac; }
    void announceCrossing(bool offered) override { crossingAnnounced_ = offered; }
    void resetCrossing() override { crossingAnnounced_ = false; }
    void clearHeld() override {}
    void applyCursor(const core::CursorMessage* message) override;
    void setSystemHold(const std::string&, bool) override {}

    // The backing scale of the window the renderer draws in (pixels per point).
    void setScale(double scale) { scale_ = scale; }
    std::int64_t framesPresented() const;
    bool forwardsInput() const { return forwardsInput_; }
    bool localCursor() const { return overlay_.enabled; }

  private:
    std::shared_ptr<VideoRenderer> renderer_;
    CursorOverlay overlay_;
    double scale_ = 1;
    bool forwardsInput_ = false;
    bool hostIsMac_ = true;
    bool crossingAnnounced_ = false;
    mutable std::mutex countMutex_;
    std::int64_t frames_ = 0;
};

}  // namespace lumi::receiver
