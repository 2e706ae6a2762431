#pragma once

// Codec test helpers: the shared moving pattern, and a picture comparison.

#include <cmath>
#include <cstdint>

#include "core/video/drift_pattern.h"
#include "platform/codec/pixel_buffer.h"

namespace lumi::test {

inline void fillMovingPattern(platform::PixelBuffer& buffer, int frameIndex) {
    core::DriftPattern::draw(buffer, frameIndex);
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
