#pragma once

#include <array>
#include <memory>
#include <span>

#include "receiver/render/frame_drawer.h"

class QOpenGLContext;

namespace lumi::ui {

// Draws an NV12 frame (two textures: luma, interleaved CbCr) into the current framebuffer with the
// BT.709 video-range conversion in the fragment shader, then the cursor sprite and the overlays blended
// over it.
// Thread: the thread on which its context is current; create, use and destroy it there.
class GlFramePainter {
  public:
    // Null when the shaders do not build (logged).
    static std::unique_ptr<GlFramePainter> make(QOpenGLContext& context);
    ~GlFramePainter();
    // Forgets the GL objects without deleting them, for a context that can no longer be made current:
    // they go when the context does.
    void abandon();

    static constexpr int kMaxOverlays = 2;

    // Clears the dw x dh viewport to black and draws. False when the frame could not be uploaded.
    [[nodiscard]] bool paint(const platform::PixelBuffer& frame, int dw, int dh,
                             const std::array<float, 4>& ndc, const receiver::CursorSprite* cursor,
                             std::span<const receiver::CursorSprite> overlays);

  private:
    void drawSprite(int index, const receiver::CursorSprite& sprite, int dw, int dh);
    struct Gl;
    explicit GlFramePainter(std::unique_ptr<Gl> gl);
    std::unique_ptr<Gl> gl_;
};

}  // namespace lumi::ui
