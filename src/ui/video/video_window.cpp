#include "ui/video/video_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPlatformSurfaceEvent>
#include <QThread>

#include "platform/log/log.h"
#include "ui/video/cpu_frame_painter.h"
#include "ui/video/gl_context.h"
#include "ui/video/gl_frame_painter.h"

namespace lumi::ui {

namespace {

// Draws into the window's back buffer on the render queue and swaps there, or, on a software OpenGL
// renderer, paints on the CPU and puts the picture on the window. The window may go away while the
// renderer lives on: drawing holds the link's lock, and the window clears it as it dies.
class WindowFrameDrawer final : public receiver::FrameDrawer {
  public:
    explicit WindowFrameDrawer(std::shared_ptr<VideoWindow::Link> link) : link_(std::move(link)) {}

    ~WindowFrameDrawer() override {
        std::lock_guard lock(link_->mutex);
        cpu_.reset();  // its X connection is its own: nothing of Qt's goes with it
        const bool contextThread = context_ && context_->thread() == QThread::currentThread();
        if (!QCoreApplication::instance()) {
            // The application (and with it Qt's platform layer) went first, at process exit: a context
            // destroyed now would reach into what is gone. The process is ending; let the driver have them.
            (void)painter_.release();
            (void)context_.release();
        } else if (contextThread && link_->window && link_->surface && context_->makeCurrent(link_->window)) {
            painter_.reset();
            context_->doneCurrent();
            context_.reset();
        } else if (contextThread) {
            // The window is gone: nothing to make the context current on, so the GL objects go with it.
            if (painter_) painter_->abandon();
            painter_.reset();
            context_.reset();
        } else {
            // Releasing them from here would make Qt touch the context from the wrong thread.
            (void)painter_.release();
            (void)context_.release();
        }
    }

    bool ready() override {
        std::lock_guard lock(link_->mutex);
        if (failed_ || !link_->window || !link_->surface) return false;
        if (painter_ || cpu_) return true;
        context_ = std::make_unique<QOpenGLContext>();
        context_->setFormat(link_->window->requestedFormat());
        if (!context_->create() || !context_->makeCurrent(link_->window)) {
            platform::Log::video().error("OpenGL pipeline: no context for the video window");
            failed_ = true;
            return false;
        }
        const auto* name = context_->functions()->glGetString(GL_RENDERER);
        const std::string renderer = name ? reinterpret_cast<const char*>(name) : "";
        if (isSoftwareRenderer(renderer)) {
            cpu_ = CpuFramePainter::make(link_->native);
            if (cpu_) {
                platform::Log::video().info(
                    "Video drawing: on the CPU into {} X images (the OpenGL renderer \"{}\" is a software "
                    "one)",
                    cpu_->transfer() == platform::XImageWindow::Transfer::sharedMemory ? "shared-memory"
                                                                                       : "plain",
                    renderer);
                context_->doneCurrent();
                context_.reset();
                return true;
            }
            platform::Log::video().info(
                "Video drawing: OpenGL with the software renderer \"{}\" (the window takes no X images)",
                renderer);
        } else {
            platform::Log::video().info("Video drawing: OpenGL (renderer \"{}\")", renderer);
        }
        painter_ = GlFramePainter::make(*context_);
        failed_ = painter_ == nullptr;
        return !failed_;
    }

    Outcome draw(const platform::PixelBuffer& frame, int dw, int dh, const std::array<float, 4>& ndc,
                 const receiver::CursorSprite* cursor, std::span<const receiver::CursorSprite> overlays,
                 double& waitMs) override {
        QElapsedTimer timer;
        timer.start();
        std::lock_guard lock(link_->mutex);
        if (!link_->window || !link_->surface || !link_->exposed) return Outcome::noDrawable;
        if (cpu_) {
            if (cpu_->window() != link_->native) {
                // The native window was made again (a new parent): the images go to the new one.
                cpu_ = CpuFramePainter::make(link_->native);
                if (!cpu_) {
                    failed_ = true;
                    return Outcome::noDrawable;
                }
            }
            waitMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            return cpu_->paint(frame, dw, dh, ndc, cursor, overlays);
        }
        if (!context_->makeCurrent(link_->window)) return Outcome::noDrawable;
        waitMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        context_->functions()->glBindFramebuffer(GL_FRAMEBUFFER, context_->defaultFramebufferObject());
        if (!painter_->paint(frame, dw, dh, ndc, cursor, overlays)) return Outcome::dropped;
        context_->swapBuffers(link_->window);
        return Outcome::drawn;
    }

  private:
    std::shared_ptr<VideoWindow::Link> link_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<GlFramePainter> painter_;
    std::unique_ptr<CpuFramePainter> cpu_;
    bool failed_ = false;
};

}  // namespace

VideoWindow::VideoWindow(QWindow* parent) : QWindow(parent), link_(std::make_shared<Link>()) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(videoSurfaceFormat());
    create();
    link_->window = this;
    link_->surface = true;
    link_->native = winId();
    renderer_ = receiver::VideoRenderer::make(std::make_unique<WindowFrameDrawer>(link_));
}

VideoWindow::~VideoWindow() {
    std::lock_guard lock(link_->mutex);
    link_->window = nullptr;
}

void VideoWindow::exposeEvent(QExposeEvent*) {
    {
        std::lock_guard lock(link_->mutex);
        link_->exposed = isExposed();
    }
    updateSize();
}

bool VideoWindow::event(QEvent* event) {
    if (event->type() == QEvent::PlatformSurface) {
        // Destroying a container destroys our native surface before this window: stop drawing first
        // (taking the lock waits for a frame being drawn).
        const bool created = static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                             QPlatformSurfaceEvent::SurfaceCreated;
        const std::uint64_t native = created ? winId() : 0;
        std::lock_guard lock(link_->mutex);
        link_->surface = created;
        link_->native = native;
        if (!created) link_->exposed = false;
    }
    return QWindow::event(event);
}

void VideoWindow::resizeEvent(QResizeEvent*) {
    updateSize();
}

void VideoWindow::updateSize() {
    renderer_->resize(width(), height(), devicePixelRatio());
}

}  // namespace lumi::ui
