#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/codec/pixel_buffer.h"
#include "platform/raster/raster_geometry.h"

namespace lumi::platform {

// Pixels to paint into: B, G, R, A bytes, rows `stride` bytes apart.
struct BgraImage {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Paints video frames and sprites into BGRA images on the CPU (libyuv's vector code). Everything is
// clipped to the target.
// Thread: one thread at a time (it keeps scratch images between calls).
class BgraPainter {
  public:
    // Opaque black everywhere outside `keep`.
    void clearOutside(const BgraImage& target, const PixelRect& keep);
    // An NV12 or I420 frame (BT.709, video range) into `rect`, scaled bilinearly when the sizes differ. False
    // when the frame has no pixels.
    [[nodiscard]] bool drawFrame(const BgraImage& target, const PixelBuffer& frame, const PixelRect& rect);
    // A premultiplied BGRA sprite of width x height pixels over the target, scaled to `rect`. Ignored when
    // `pixels` holds fewer bytes than the size says.
    void blend(const BgraImage& target, std::span<const std::uint8_t> pixels, int width, int height,
               const PixelRect& rect);

  private:
    // A picture's three planes as the conversion reads them. `ownCb`: Cb when it lies in this painter's
    // scratch (corrected there in place), else null.
    struct I420Planes {
        const std::uint8_t* data[3];
        int stride[3];
        int width;
        int height;
        std::uint8_t* ownCb;
    };

    I420Planes planesOf(const PixelBuffer& frame);
    void correctCb(I420Planes& planes);

    // Kept between frames, so that a running stream allocates nothing.
    std::vector<std::uint8_t> chromaScratch_;
    std::vector<std::uint8_t> cbScratch_;
    std::vector<std::uint8_t> scaledScratch_;
    std::vector<std::uint8_t> frameScratch_;
    std::vector<std::uint8_t> spriteScratch_;
};

}  // namespace lumi::platform
