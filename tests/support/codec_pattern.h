#pragma once

// Synthetic pictures for codec tests and benchmarks: a textured gradient that drifts, with a bright
// square that moves across it, so every frame differs from the last one in a predictable way.

#include <cmath>
#include <cstdint>

#include "platform/codec/pixel_buffer.h"

namespace lumi::test {

inline void fillMovingPattern(platform::PixelBuffer& buffer, int frameIndex) {
    const int w = buffer.width();
    const int h = buffer.height();
    std::uint8_t* luma = buffer.planeData(0);
    const int lumaStride = buffer.planeStride(0);
    const int box = std::max(8, h / 6);
    const int boxX = (frameIndex * 7) % std::max(1, w - box);
    const int boxY = (frameIndex * 3) % std::max(1, h - box);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = luma + y * lumaStride;
        for (int x = 0; x < w; ++x) {
            int v = ((x + 2 * frameIndex) * 3 + y * 2) % 200 + ((x / 8 + y / 8) % 2) * 12;
            bool inBox = x >= boxX && x < boxX + box && y >= boxY && y < boxY + box;
            row[x] = static_cast<std::uint8_t>(inBox ? 230 : 16 + v);
        }
    }
    std::uint8_t* chroma = buffer.planeData(1);
    const int chromaStride = buffer.planeStride(1);
    for (int y = 0; y < buffer.planeHeight(1); ++y) {
        std::uint8_t* row = chroma + y * chromaStride;
        for (int x = 0; x < (w + 1) / 2; ++x) {
            row[2 * x] = static_cast<std::uint8_t>(64 + (x + frameIndex) % 128);
            row[2 * x + 1] = static_cast<std::uint8_t>(64 + (y * 2 + frameIndex) % 128);
        }
    }
}

// Peak signal-to-noise ratio of two pictures of the same size, over all of their samples, in dB.
inline double psnr(const platform::PixelBuffer& a, const platform::PixelBuffer& b) {
    double squaredError = 0;
    double samples = 0;
    for (int p = 0; p < platform::PixelBuffer::kPlaneCount; ++p) {
        for (int y = 0; y < a.planeHeight(p); ++y) {
            const std::uint8_t* ra = a.planeData(p) + y * a.planeStride(p);
            const std::uint8_t* rb = b.planeData(p) + y * b.planeStride(p);
            for (int x = 0; x < a.planeRowBytes(p); ++x) {
                double d = static_cast<double>(ra[x]) - static_cast<double>(rb[x]);
                squaredError += d * d;
                samples += 1;
            }
        }
    }
    if (squaredError == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (squaredError / samples));
}

}  // namespace lumi::test
