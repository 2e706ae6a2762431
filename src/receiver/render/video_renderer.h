#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "core/input/display_mapping.h"
#include "core/video/latest_frame_slot.h"
#include "platform/codec/pixel_buffer.h"
#include "platform/queue/queue.h"
#include "receiver/render/frame_drawer.h"
#include "receiver/render/overlay_image.h"

namespace lumi::receiver {

// Draws the host's decoded frames letterboxed on black. A one-slot hand-off sits between the decoder
// and the render queue: the newest frame replaces one not drawn yet, so the picture never falls behind
// decoding. The content rectangle (where the picture lies, in drawable pixels) maps pointer positions
// and places the cursor. A new size, cursor or overlay redraws the last picture; only new pictures count as
// drawn ("r.draw") or skipped ("r.draw.skip"), and a new picture takes the place of a redraw not yet drawn.
// Threads: `enqueue` from any thread; `resize`, `setCursor`, `setOverlay` from the main thread; drawing on
// the render queue ("lumitravex.render"); the rest from any thread. Shared fields live under one lock.
class VideoRenderer : public std::enable_shared_from_this<VideoRenderer> {
  public:
    static std::shared_ptr<VideoRenderer> make(std::unique_ptr<FrameDrawer> drawer,
                                               std::shared_ptr<platform::Queue> renderQueue = nullptr);
    // The drawer is destroyed on the render queue, where its graphics context lives.
    ~VideoRenderer();

    void enqueue(platform::PixelBufferRef frame);
    // The view's size in points and its backing scale.
    void resize(double width, double height, double scale);
    void clearLastFrame();
    // The cursor drawn over the picture (none: hidden); redraws the last frame when it changes.
    void setCursor(std::optional<CursorSprite> cursor);
    // The boxes over the picture, drawn above the cursor in this order (none: not shown); redraws the last
    // frame when one changes.
    enum class OverlaySlot { stats, hint };
    static constexpr int kOverlaySlots = 2;
    void setOverlay(OverlaySlot slot, std::optional<OverlayImage> image);

    core::Rect contentRect() const;
    core::Rect contentRectInPoints(double scale) const;
    [[nodiscard]] std::optional<core::Point> hostPoint(double x, double y, double scale,
                                                       bool allowOutside) const;
    // The drawable size in pixels as last set by `resize`.
    std::pair<int, int> drawableSize() const;

  private:
    VideoRenderer(std::unique_ptr<FrameDrawer> drawer, std::shared_ptr<platform::Queue> queue);
    void scheduleLocked(std::unique_lock<std::mutex>& lock);
    void drain();
    void redrawLocked(std::unique_lock<std::mutex>& lock);
    bool hasOverlayLocked() const;
    void drawOne(const platform::PixelBuffer& frame, int dw, int dh, double scale,
                 const std::optional<CursorSprite>& cursor,
                 const std::array<std::optional<OverlayImage>, kOverlaySlots>& overlays, bool isNew);

    std::unique_ptr<FrameDrawer> drawer_;  // render queue only
    std::shared_ptr<platform::Queue> queue_;

    // What the render queue draws next: the newest decoded picture, or a redraw of the last one.
    struct Pending {
        platform::PixelBufferRef frame;
        bool isNew = false;  // a decoded picture, not a redraw of the last one
    };

    mutable std::mutex mutex_;
    core::LatestFrameSlot<Pending> pending_;
    bool rendering_ = false;
    int drawableWidth_ = 0;
    int drawableHeight_ = 0;
    double scale_ = 1;
    core::Rect contentRect_;
    platform::PixelBufferRef lastFrame_;
    std::optional<CursorSprite> cursor_;
    std::array<std::optional<OverlayImage>, kOverlaySlots> overlays_;
};

}  // namespace lumi::receiver
