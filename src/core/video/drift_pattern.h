#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codec/pixel_buffer.h"

namespace lumi::core {

// A synthetic moving picture for the peer tool, tests and benchmarks: a textured gradient that drifts, with
// a bright square crossing it, so every frame differs from the last in a predictable way (the host's own
// TestPattern, a bar moving over stripes, is another picture). NV12, video range. Header-only so that codec
// tests below core can draw it too.
struct DriftPattern {
    static void draw(platform::PixelBuffer& buffer, std::int64_t frame) {
        const int w = buffer.width(), h = buffer.height();
        const int box = std::max(8, h / 6);
        const int boxX = static_cast<int>((frame * 7) % std::max(1, w - box));
        const int boxY = static_cast<int>((frame * 3) % std::max(1, h - box));
        // The drift wraps so that long runs stay within int.
        const int drift = static_cast<int>(frame % 100000);
        // Luma: 16 + ((x + 2 drift) * 3 + 2 y) mod 200, plus 12 on every other 8-pixel cell. Drawn from
        // two precomputed rows so that a 1080p picture costs a small part of a frame time: 3 is invertible
        // mod 200 (3 * 67 = 201), so a row's ramp is the ramp 3i mod 200 read from a shifted start.
        std::vector<std::uint8_t> ramp(static_cast<std::size_t>(w) + 200);
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(16 + (3 * i) % 200);
        std::vector<std::uint8_t> cells[2];
        for (int parity = 0; parity < 2; ++parity) {
            cells[parity].resize(static_cast<std::size_t>(w));
            for (int x = 0; x < w; ++x)
                cells[parity][static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>((((x >> 3) + parity) & 1) * 12);
        }
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = buffer.planeData(0) + static_cast<std::ptrdiff_t>(y) * buffer.planeStride(0);
            const int shift = ((6 * drift + 2 * y) % 200) * 67 % 200;
            const std::uint8_t* r = ramp.data() + shift;
            const std::uint8_t* c = cells[(y >> 3) & 1].data();
            for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(r[x] + c[x]);
            if (y >= boxY && y < boxY + box)
                std::fill(row + std::min(boxX, w), row + std::min(boxX + box, w), std::uint8_t{230});
        }
        // Chroma: Cb drifts along x, Cr along y.
        const int chromaWidth = (w + 1) / 2;
        std::vector<std::uint8_t> cbRamp(static_cast<std::size_t>(chromaWidth) + 128);
        for (std::size_t i = 0; i < cbRamp.size(); ++i) cbRamp[i] = static_cast<std::uint8_t>(64 + i % 128);
        const std::uint8_t* cb = cbRamp.data() + drift % 128;
        struct Pair {
            std::uint8_t cb, cr;
        };
        std::vector<Pair> pairs(static_cast<std::size_t>(chromaWidth));
        for (int y = 0; y < buffer.planeHeight(1); ++y) {
            std::uint8_t* row = buffer.planeData(1) + static_cast<std::ptrdiff_t>(y) * buffer.planeStride(1);
            const auto cr = static_cast<std::uint8_t>(64 + (y * 2 + drift) % 128);
            for (int x = 0; x < chromaWidth; ++x) pairs[static_cast<std::size_t>(x)] = {cb[x], cr};
            std::memcpy(row, pairs.data(), 2 * static_cast<std::size_t>(chromaWidth));
        }
    }
};

}  // namespace lumi::core
