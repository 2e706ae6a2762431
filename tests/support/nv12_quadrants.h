#pragma once

#include <cmath>
#include <cstdint>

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

// Paints four flat quadrants into an NV12 frame: top-left, top-right, bottom-left, bottom-right.
inline void fillQuadrants(platform::PixelBuffer& frame, const Rgb (&colours)[4]) {
    const int w = frame.width(), h = frame.height();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t luma, cb, cr;
            toYCbCr(colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)], luma, cb, cr);
            frame.planeData(0)[y * frame.planeStride(0) + x] = luma;
            if (y % 2 == 0 && x % 2 == 0) {
                std::uint8_t* pair = frame.planeData(1) + (y / 2) * frame.planeStride(1) + x;
                pair[0] = cb;
                pair[1] = cr;
            }
        }
    }
}

}  // namespace lumi::test
