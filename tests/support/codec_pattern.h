#pragma once

// Codec test helpers: the shared moving pattern, and a picture comparison.

#include <cmath>
#include <cstdint>

#include "core/video/drift_pattern.h"
#include "nv12_pixel.h"
#include "platform/codec/pixel_buffer.h"

namespace lumi::test {

inline void fillMovingPattern(platform::PixelBuffer& buffer, int frameIndex) {
    core::DriftPattern::draw(buffer, frameIndex);
}

// Peak signal-to-noise ratio of two pictures of the same size (either layout), over all of their samples
// (luma, and Cb and Cr per 2x2 block), in dB.
inline double psnr(const platform::PixelBuffer& a, const platform::PixelBuffer& b) {
    double squaredError = 0;
    double samples = 0;
    auto add = [&](int u, int v) {
        const double d = static_cast<double>(u) - static_cast<double>(v);
        squaredError += d * d;
        samples += 1;
    };
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const Yuv p = yuvAt(a, x, y), q = yuvAt(b, x, y);
            add(p.y, q.y);
            if (x % 2 == 0 && y % 2 == 0) {
                add(p.cb, q.cb);
                add(p.cr, q.cr);
            }
        }
    }
    if (squaredError == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (squaredError / samples));
}

}  // namespace lumi::test
