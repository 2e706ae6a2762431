#include "ui/video/offscreen_frame_drawer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QThread>

#include "platform/log/log.h"
#include "ui/video/gl_context.h"
#include "ui/video/gl_frame_painter.h"

namespace lumi::ui {

OffscreenFrameDrawer::OffscreenFrameDrawer(bool readBack) : readBack_(readBack) {
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(videoSurfaceFormat());
    surface_->create();
}

OffscreenFrameDrawer::~OffscreenFrameDrawer() {
    // The renderer ends its drawer on the render queue, where the context lives. When that queue was
    // already gone, the GL objects go with the context instead of being released one by one.
    if (context_ && context_->thread() == QThread::currentThread() && context_->makeCurrent(surface_.get())) {
        painter_.reset();
        target_.reset();
        context_->doneCurrent();
        context_.reset();
    } else {
        // Releasing them from here would make Qt touch the context from the wrong thread.
        (void)painter_.release();
        (void)target_.release();
        (void)context_.release();
    }
    // The surface belongs to the GUI thread.
    surface_.release()->deleteLater();
}

bool OffscreenFrameDrawer::ready() {
    if (failed_) return false;
    if (painter_) return true;
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(videoSurfaceFormat());
    if (!context_->create() || !context_->makeCurrent(surface_.get())) {
        platform::Log::video().error("OpenGL pipeline: no context for the offscreen surface");
        failed_ = true;
        return false;
    }
    painter_ = GlFramePainter::make(*context_);
    failed_ = painter_ == nullptr;
    return !failed_;
}

receiver::FrameDrawer::Outcome OffscreenFrameDrawer::draw(const platform::PixelBuffer& frame, int dw, int dh,
                                                          const std::array<float, 4>& ndc,
                                                          const receiver::CursorSprite* cursor,
                                                          std::span<const receiver::CursorSprite> overlays,
                                                          double& waitMs) {
    waitMs = 0;
    if (!context_->makeCurrent(surface_.get())) return Outcome::noDrawable;
    if (!target_ || target_->width() != dw || target_->height() != dh) {
        target_ = std::make_unique<QOpenGLFramebufferObject>(dw, dh);
        if (!target_->isValid()) {
            target_.reset();
            return Outcome::noDrawable;
        }
    }
    target_->bind();
    if (!painter_->paint(frame, dw, dh, ndc, cursor, overlays)) return Outcome::dropped;
    if (readBack_) {
        QImage picture = target_->toImage();
        std::lock_guard lock(mutex_);
        image_ = std::move(picture);
    } else {
        context_->functions()->glFinish();
    }
    return Outcome::drawn;
}

QImage OffscreenFrameDrawer::lastImage() const {
    std::lock_guard lock(mutex_);
    return image_;
}

}  // namespace lumi::ui
