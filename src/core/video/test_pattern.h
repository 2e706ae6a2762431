#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/codec/pixel_buffer.h"

namespace lumi::core {

// A synthetic moving picture for the peer tool, tests and benchmarks: a textured gradient that drifts,
// with a bright square crossing it, so every frame differs from the last in a predictable way. NV12, video
// range. Header-only so that codec tests below core can draw it too.
struct TestPattern {
    static void draw(platform::PixelBuffer& buffer, std::int64_t frame) {
        const int w = buffer.width(), h = buffer.height();
        const int box = std::max(8, h / 6);
        const int boxX = static_cast<int>((frame * 7) % std::max(1, w - box));
        const int boxY = static_cast<int>((frame * 3) % std::max(1, h - box));
        // The drift wraps so that long runs stay within int.
        const int drift = static_cast<int>(frame % 100000);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = buffer.planeData(0) + static_cast<std::ptrdiff_t>(y) * buffer.planeStride(0);
            for (int x = 0; x < w; ++x) {
                const bool inBox = x >= boxX && x < boxX + box && y >= boxY && y < boxY + box;
                const int v = ((x + 2 * drift) * 3 + y * 2) % 200 + ((x / 8 + y / 8) % 2) * 12;
                row[x] = static_cast<std::uint8_t>(inBox ? 230 : 16 + v);
            }
        }
        for (int y = 0; y < buffer.planeHeight(1); ++y) {
            std::uint8_t* row = buffer.planeData(1) + static_cast<std::ptrdiff_t>(y) * buffer.planeStride(1);
            for (int x = 0; x < (w + 1) / 2; ++x) {
                row[2 * x] = static_cast<std::uint8_t>(64 + (x + drift) % 128);
                row[2 * x + 1] = static_cast<std::uint8_t>(64 + (y * 2 + drift) % 128);
            }
        }
    }
};

}  // namespace lumi::core
