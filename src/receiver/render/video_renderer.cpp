/*
 * Moves frames from any thread to a drawer used on the render queue. New frames, sizes, cursors
 * and overlays are stored under mutex_ and leave at most one item in pending_; whoever finds no
 * drain active queues one, and it takes items until the slot is empty. Each item is drawn from a
 * snapshot of the shared fields, so the lock is free while the drawer works.
 */
#include "receiver/render/video_renderer.h"

#include <algorithm>
#include <cmath>

#include "core/probe/frame_timeline.h"
#include "core/probe/probe.h"
#include "platform/queue/clock.h"
#include "platform/queue/on_queue.h"
#include "platform/queue/serial_queue.h"

namespace lumi::receiver {

std::shared_ptr<VideoRenderer> VideoRenderer::make(std::unique_ptr<FrameDrawer> drawer,
                                                   std::shared_ptr<platform::Queue> renderQueue) {
    if (!renderQueue) renderQueue = platform::SerialQueue::make("lumitravex.render");
    return std::shared_ptr<VideoRenderer>(new VideoRenderer(std::move(drawer), std::move(renderQueue)));
}

VideoRenderer::VideoRenderer(std::unique_ptr<FrameDrawer> drawer, std::shared_ptr<platform::Queue> queue)
    : drawer_(std::move(drawer)), queue_(std::move(queue)) {}

VideoRenderer::~VideoRenderer() {
    // A queued drain may hold the last reference, so this can run on the render queue itself.
    // Waiting for that queue here would never end, and ordinary member destruction already ends
    // the drawer in the right place.
    if (!drawer_ || queue_->isCurrent()) return;
    if (auto serial = std::dynamic_pointer_cast<platform::SerialQueue>(queue_)) {
        serial->sync([this] { drawer_.reset(); });
        return;
    }
    // Reset inside the task, so that no copy of it ends the drawer on this thread.
    auto holder = std::make_shared<std::unique_ptr<FrameDrawer>>(std::move(drawer_));
    // Nothing waits for this task, so the drawer can outlive the renderer until the queue runs it.
    queue_->async([holder] { holder->reset(); });
}

void VideoRenderer::enqueue(platform::PixelBufferRef frame) {
    if (!frame) return;
    bool replaced = false;
    {
        std::unique_lock lock(mutex_);
        const auto displaced = pending_.exchange({frame, true});
        replaced = displaced && displaced->isNew;
        lastFrame_ = std::move(frame);
        scheduleLocked(lock);
    }
    if (replaced) core::Probe::shared().count("r.draw.skip");
}

// Takes and returns a held lock but lets go of it around async, so a queue that runs the task at
// once can still lock in drain. rendering_ is set before the release, so another caller in that
// gap queues no second drain. Shared fields may have changed on return.
void VideoRenderer::scheduleLocked(std::unique_lock<std::mutex>& lock) {
    if (rendering_) return;
    rendering_ = true;
    lock.unlock();
    // Queued work keeps the renderer alive until it has run.
    queue_->async([self = shared_from_this()] { self->drain(); });
    lock.lock();
}

void VideoRenderer::drain() {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    std::unique_lock lock(mutex_);
    while (auto next = pending_.take()) {
        const int dw = drawableWidth_;
        const int dh = drawableHeight_;
        const double scale = scale_;
        std::optional<CursorSprite> cursor = cursor_;
        auto overlays = overlays_;
        lock.unlock();
        drawOne(*next->frame, dw, dh, scale, cursor, overlays, next->isNew);
        lock.lock();
    }
    // The slot was found empty under the same hold of the lock. An item stored earlier was taken
    // by the loop, and one stored later finds rendering_ false and queues a new drain, so none is
    // stranded.
    rendering_ = false;
}

void VideoRenderer::drawOne(const platform::PixelBuffer& frame, int dw, int dh, double scale,
                            const std::optional<CursorSprite>& cursor,
                            const std::array<std::optional<OverlayImage>, kOverlaySlots>& overlays,
                            bool isNew) {
    // Until the first resize the size is 0 x 0 and frames end here; lastFrame_ still holds the
    // newest, which resize then redraws.
    if (!drawer_ || dw <= 0 || dh <= 0 || !drawer_->ready()) return;
    const core::Rect r = core::DisplayMapping::aspectFit(frame.width(), frame.height(), dw, dh);
    {
        std::lock_guard lock(mutex_);
        contentRect_ = r;
    }
    // Pixel rows grow downward and normalised ones upward, hence the flipped y. A picture from y
    // 50 to 950 in a target 1000 high gets top 1 - 0.1 = 0.9 and bottom 1 - 1.9 = -0.9.
    const std::array<float, 4> ndc = {
        static_cast<float>(2.0 * r.minX() / dw - 1), static_cast<float>(1 - 2.0 * r.minY() / dh),
        static_cast<float>(2.0 * r.maxX() / dw - 1), static_cast<float>(1 - 2.0 * r.maxY() / dh)};
    std::array<CursorSprite, kOverlaySlots> placed;
    std::size_t count = 0;
    for (const auto& overlay : overlays) {
        if (overlay && overlay->pixels) placed[count++] = overlay->place(dw, scale);
    }
    double waitMs = 0;
    switch (drawer_->draw(frame, dw, dh, ndc, cursor ? &*cursor : nullptr,
                          std::span<const CursorSprite>(placed.data(), count), waitMs)) {
        case FrameDrawer::Outcome::drawn:
            // A redraw shows no new picture: the displayed rate and the timeline count pictures.
            if (!isNew) break;
            core::Probe::shared().sample("r.draw.wait", waitMs);
            core::Probe::shared().count("r.draw");
            core::FrameTimeline::shared().drawn(&frame, platform::monotonicNanos());
            break;
        case FrameDrawer::Outcome::noDrawable:
            core::Probe::shared().count("r.draw.nodrawable");
            break;
        case FrameDrawer::Outcome::dropped:
            break;
    }
}

void VideoRenderer::resize(double width, double height, double scale) {
    auto toPixels = [](double v) {
        // A size that is not finite or not positive becomes 0, which stops drawing; the cap keeps
        // the cast within int.
        if (!std::isfinite(v) || v <= 0) return 0;
        return static_cast<int>(std::min(std::round(v), 32767.0));
    };
    const int dw = toPixels(width * scale);
    const int dh = toPixels(height * scale);
    std::unique_lock lock(mutex_);
    const bool changed = dw != drawableWidth_ || dh != drawableHeight_;
    drawableWidth_ = dw;
    drawableHeight_ = dh;
    const bool scaleChanged = std::isfinite(scale) && scale > 0 && scale != scale_;
    if (scaleChanged) scale_ = scale;
    // 800 points at scale 1 and 400 at scale 2 both give 800 pixels. Then only overlays need a
    // redraw, as they are placed from points at draw time, while the cursor sprite is already in
    // pixels.
    if (!changed && !(scaleChanged && hasOverlayLocked())) return;
    if (!lastFrame_) return;
    // Set now rather than at the redraw, so pointer positions mapped straight after a resize use
    // the new rectangle.
    contentRect_ = core::DisplayMapping::aspectFit(lastFrame_->width(), lastFrame_->height(), dw, dh);
    redrawLocked(lock);
}

void VideoRenderer::setCursor(std::optional<CursorSprite> cursor) {
    std::unique_lock lock(mutex_);
    cursor_ = std::move(cursor);
    redrawLocked(lock);
}

void VideoRenderer::setOverlay(OverlaySlot slot, std::optional<OverlayImage> image) {
    std::unique_lock lock(mutex_);
    overlays_[static_cast<std::size_t>(slot)] = std::move(image);
    redrawLocked(lock);
}

bool VideoRenderer::hasOverlayLocked() const {
    for (const auto& overlay : overlays_) {
        if (overlay) return true;
    }
    return false;
}

void VideoRenderer::redrawLocked(std::unique_lock<std::mutex>& lock) {
    // Anything already waiting picks the change up; otherwise draw the last picture again.
    if (!lastFrame_ || !pending_.putIfEmpty({lastFrame_, false})) return;
    scheduleLocked(lock);
}

// An item already in pending_ is still drawn, and contentRect_ keeps its value; later changes
// queue no redraw until another frame arrives.
void VideoRenderer::clearLastFrame() {
    std::lock_guard lock(mutex_);
    lastFrame_.reset();
}

core::Rect VideoRenderer::contentRect() const {
    std::lock_guard lock(mutex_);
    return contentRect_;
}

core::Rect VideoRenderer::contentRectInPoints(double scale) const {
    const double s = std::max(scale, 0.01);
    const core::Rect r = contentRect();
    return {r.x / s, r.y / s, r.width / s, r.height / s};
}

// The content rectangle is in pixels, so the point is scaled first; scale has to match the one
// given to resize.
std::optional<core::Point> VideoRenderer::hostPoint(double x, double y, double scale,
                                                    bool allowOutside) const {
    return core::DisplayMapping::normalizedInside(allowOutside, core::Point{x * scale, y * scale},
                                                  contentRect());
}

std::pair<int, int> VideoRenderer::drawableSize() const {
    std::lock_guard lock(mutex_);
    return {drawableWidth_, drawableHeight_};
}

}  // namespace lumi::receiver
