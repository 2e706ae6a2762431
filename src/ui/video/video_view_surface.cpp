/*
 * Joins a receiver controller to the video view, mostly by plain forwarding. Calls from the
 * controller go to the view, and the view's callbacks come back through the handlers held by this
 * surface, which may still be unset. Frames take a shorter path, straight to the renderer of the
 * view's window.
 */
#include "ui/video/video_view_surface.h"

#include "ui/video/video_view.h"
#include "ui/video/video_window.h"

namespace lumi::ui {

VideoViewSurface::VideoViewSurface(VideoView& view) : view_(view) {
    // The controller sets its handlers after wiring the surface: read them at each call.
    view_.onInput = [this](const core::InputEvent& event) {
        if (onInput) onInput(event);
    };
    view_.onKeyEscape = [this] {
        if (onKeyEscape) onKeyEscape();
    };
    // The view reports a hint object; the handler gets the message built from it.
    view_.onCrossingHint = [this](const core::CrossingHint& hint) {
        if (onCrossingHint) onCrossingHint(hint.message());
    };
}

void VideoViewSurface::presentFrame(const platform::PixelBufferRef& frame) {
    if (!frame) return;
    {
        // Null frames are not counted. The lock ends before enqueue, so a reader of the count
        // never waits for the renderer.
        std::lock_guard lock(countMutex_);
        ++frames_;
    }
    // The renderer is shared and takes frames from any thread; the view itself is not touched here.
    view_.videoWindow()->renderer()->enqueue(frame);
}

std::int64_t VideoViewSurface::framesPresented() const {
    std::lock_guard lock(countMutex_);
    return frames_;
}

void VideoViewSurface::clearLastFrame() {
    view_.videoWindow()->renderer()->clearLastFrame();
}

void VideoViewSurface::setForwardsInput(bool forwards) {
    view_.setForwarding(forwards);
}

void VideoViewSurface::setLocalCursor(bool local) {
    view_.setLocalCursor(local);
}

void VideoViewSurface::setHostIsMac(bool isMac) {
    view_.setHostIsMac(isMac);
}

void VideoViewSurface::announceCrossing(bool offered) {
    view_.announceCrossing(offered);
}

void VideoViewSurface::resetCrossing() {
    view_.resetCrossing();
}

void VideoViewSurface::clearHeld() {
    view_.clearHeld();
}

void VideoViewSurface::applyCursor(const core::CursorMessage* message) {
    view_.applyCursor(message);
}

void VideoViewSurface::setSystemHold(const std::string& name, bool on) {
    view_.setSystemHold(name, on);
}

}  // namespace lumi::ui
