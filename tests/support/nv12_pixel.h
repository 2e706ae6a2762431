#pragma once

#include "platform/codec/pixel_buffer.h"

namespace lumi::test {

struct Yuv {
    int y, cb, cr;
};

// The luma of one pixel of an NV12 or I420 frame and the chroma pair of its 2×2 block.
inline Yuv yuvAt(const platform::PixelBuffer& b, int x, int y) {
    const int luma = b.planeData(0)[y * b.planeStride(0) + x];
    if (b.layout() == platform::PixelLayout::i420) {
        return {luma, b.planeData(1)[(y / 2) * b.planeStride(1) + x / 2],
                b.planeData(2)[(y / 2) * b.planeStride(2) + x / 2]};
    }
    const std::uint8_t* c = b.planeData(1) + (y / 2) * b.planeStride(1) + 2 * (x / 2);
    return {luma, c[0], c[1]};
}

}  // namespace lumi::test
