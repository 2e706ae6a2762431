/*
 * Hands frames to the renderer and turns cursor messages into sprites for it, placed over the
 * rectangle the renderer reports for the picture. Frames are counted under their own lock, since
 * they may arrive on another thread than the cursor calls.
 */
#include "receiver/render/renderer_surface.h"

namespace lumi::receiver {

RendererSurface::RendererSurface(std::shared_ptr<VideoRenderer> renderer, CursorImageDecoder decoder,
                                 const platform::Clock& clock)
    : renderer_(std::move(renderer)), overlay_(std::move(decoder), clock) {}

void RendererSurface::presentFrame(const platform::PixelBufferRef& frame) {
    if (!frame) return;
    {
        std::lock_guard lock(countMutex_);
        ++frames_;
    }
    if (renderer_) renderer_->enqueue(frame);
}

std::int64_t RendererSurface::framesPresented() const {
    std::lock_guard lock(countMutex_);
    return frames_;
}

void RendererSurface::clearLastFrame() {
    if (renderer_) renderer_->clearLastFrame();
}

void RendererSurface::setLocalCursor(bool local) {
    overlay_.enabled = local;
    if (!local) {
        overlay_.clearPrediction();
        // The renderer keeps drawing the last sprite it was given, so it has to be told to drop
        // it.
        if (renderer_) renderer_->setCursor(std::nullopt);
    }
}

// A null message still places the cursor again, so a new prediction, scale or picture rectangle
// takes effect.
void RendererSurface::applyCursor(const core::CursorMessage* message) {
    // Shapes are learnt even while the overlay is off, so turning it on shows the right image at once.
    const core::Rect picture = renderer_ ? renderer_->contentRectInPoints(scale_) : core::Rect{};
    overlay_.update(message, picture);
    if (renderer_) renderer_->setCursor(overlay_.enabled ? overlay_.sprite(scale_) : std::nullopt);
}

}  // namespace lumi::receiver
