#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/raster/bgra_painter.h"
#include "platform/x11/x_image_window.h"
#include "receiver/render/frame_drawer.h"

namespace lumi::ui {

// Draws NV12 frames on a native window from the CPU, for machines whose OpenGL is a software renderer
// (there the shader path costs more than a frame's time at 1080p): BT.709 video range to BGRA, black
// around the picture, the cursor sprite and the overlays blended over it, the whole image put on the
// window.
// Thread: one thread at a time (the render queue).
class CpuFramePainter {
  public:
    // Null when the window cannot take X images (logged).
    static std::unique_ptr<CpuFramePainter> make(
        std::uint64_t window,
        platform::XImageWindow::Transfer transfer = platform::XImageWindow::Transfer::sharedMemory);

    std::uint64_t window() const { return target_->window(); }
    platform::XImageWindow::Transfer transfer() const { return target_->transfer(); }

    static constexpr int kMaxOverlays = 2;

    // Draws the dw x dh picture and puts it on the window.
    receiver::FrameDrawer::Outcome paint(const platform::PixelBuffer& frame, int dw, int dh,
                                         const std::array<float, 4>& ndc,
                                         const receiver::CursorSprite* cursor,
                                         std::span<const receiver::CursorSprite> overlays);

  private:
    explicit CpuFramePainter(std::unique_ptr<platform::XImageWindow> target) : target_(std::move(target)) {}
    void blend(const platform::BgraImage& image, const receiver::CursorSprite& sprite);

    std::unique_ptr<platform::XImageWindow> target_;
    platform::BgraPainter painter_;
};

}  // namespace lumi::ui
