#pragma once

#include <QImage>
#include <memory>
#include <mutex>

#include "receiver/render/frame_drawer.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

namespace lumi::ui {

class GlFramePainter;

// Draws frames into an offscreen framebuffer and keeps the last picture as an image: the snapshot tool,
// the tests and the benchmark read what the renderer drew.
// Threads: construct and destroy on the GUI thread (the surface belongs to it); `draw` on the render
// queue, where the context is created and stays current; `lastImage` from any thread.
class OffscreenFrameDrawer final : public receiver::FrameDrawer {
  public:
    explicit OffscreenFrameDrawer(bool readBack = true);
    ~OffscreenFrameDrawer() override;

    [[nodiscard]] bool ready() override;
    Outcome draw(const platform::PixelBuffer& frame, int dw, int dh, const std::array<float, 4>& ndc,
                 const receiver::CursorSprite* cursor, std::span<const receiver::CursorSprite> overlays,
                 double& waitMs) override;

    QImage lastImage() const;

  private:
    bool readBack_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOpenGLFramebufferObject> target_;
    std::unique_ptr<GlFramePainter> painter_;
    bool failed_ = false;
    mutable std::mutex mutex_;
    QImage image_;
};

}  // namespace lumi::ui
