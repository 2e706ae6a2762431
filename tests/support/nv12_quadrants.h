#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/codec/pixel_buffer.h"

namespace lumi::test {

struct Rgb {
    int r, g, b;
};

// BT.709 video range, the inverse of what the drawers do.
inline void toYCbCr(Rgb c, std::uint8_t& y, std::uint8_t& cb, std::uint8_t& cr) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    y = static_cast<std::uint8_t>(std::lround(16 + 219 * luma));
    cb = static_cast<std::uint8_t>(std::lround(128 + 224 * (b - luma) / 1.8556));
    cr = static_cast<std::uint8_t>(std::lround(128 + 224 * (r - luma) / 1.5748));
}

// Paints four flat quadrants into an NV12 or I420 frame: top-left, top-right, bottom-left, bottom-right.
inline void fillQuadrants(platform::PixelBuffer& frame, const Rgb (&colours)[4]) {
    const int w = frame.width(), h = frame.height();
    const bool planar = frame.layout() == platform::PixelLayout::i420;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t luma, cb, cr;
            toYCbCr(colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)], luma, cb, cr);
            frame.planeData(0)[y * frame.planeStride(0) + x] = luma;
            if (y % 2 != 0 || x % 2 != 0) continue;
            if (planar) {
                frame.planeData(1)[(y / 2) * frame.planeStride(1) + x / 2] = cb;
                frame.planeData(2)[(y / 2) * frame.planeStride(2) + x / 2] = cr;
            } else {
                std::uint8_t* pair = frame.planeData(1) + (y / 2) * frame.planeStride(1) + x;
                pair[0] = cb;
                pair[1] = cr;
            }
        }
    }
}

// The quadrants as an I420 picture over memory of its own, rows padded past the pixels as a decoder's
// are (so that a drawer that ignores a stride shows it).
inline platform::PixelBufferRef i420Quadrants(int w, int h, const Rgb (&colours)[4]) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int strides[3] = {w + 40, cw + 24, cw + 8};
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(strides[0]) * h + static_cast<std::size_t>(strides[1] + strides[2]) * ch, 0);
    std::uint8_t* const planes[3] = {bytes->data(), bytes->data() + strides[0] * h,
                                     bytes->data() + strides[0] * h + strides[1] * ch};
    auto frame = platform::PixelBuffer::wrap(platform::PixelLayout::i420, w, h, planes, strides, bytes);
    fillQuadrants(*frame, colours);
    return frame;
}

}  // namespace lumi::test
