/*
 * Paints one video frame per call into an image taken from the window target: borders first, then
 * the picture, the cursor, the overlays, and last the transfer to the window.
 */
#include "ui/video/cpu_frame_painter.h"

namespace lumi::ui {

std::unique_ptr<CpuFramePainter> CpuFramePainter::make(std::uint64_t window,
                                                       platform::XImageWindow::Transfer transfer) {
    auto target = platform::XImageWindow::open(window, transfer);
    if (!target) return nullptr;
    return std::unique_ptr<CpuFramePainter>(new CpuFramePainter(std::move(target)));
}

void CpuFramePainter::blend(const platform::BgraImage& image, const receiver::CursorSprite& sprite) {
    // A sprite may come without pixels; it is skipped, since the call below dereferences them.
    if (!sprite.pixels) return;
    painter_.blend(image, *sprite.pixels, sprite.width, sprite.height,
                   platform::roundedRect(sprite.x, sprite.y, sprite.drawWidth, sprite.drawHeight));
}

receiver::FrameDrawer::Outcome CpuFramePainter::paint(const platform::PixelBuffer& frame, int dw, int dh,
                                                      const std::array<float, 4>& ndc,
                                                      const receiver::CursorSprite* cursor,
                                                      std::span<const receiver::CursorSprite> overlays) {
    using Outcome = receiver::FrameDrawer::Outcome;
    const auto image = target_->image(dw, dh);
    if (!image) return Outcome::noDrawable;
    const platform::PixelRect rect = platform::pixelRectFromNdc(ndc, dw, dh);
    painter_.clearOutside(*image, rect);
    // Leaving before put() means a frame that cannot be drawn is never sent to the window,
    // although the image's borders are already cleared.
    if (!painter_.drawFrame(*image, frame, rect)) return Outcome::dropped;
    if (cursor) blend(*image, *cursor);
    // Later overlays lie over earlier ones and over the cursor; with three given, the third is
    // ignored.
    for (std::size_t i = 0; i < overlays.size() && i < kMaxOverlays; ++i) blend(*image, overlays[i]);
    return target_->put() ? Outcome::drawn : Outcome::noDrawable;
}

}  // namespace lumi::ui
