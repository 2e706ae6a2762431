/*
 * Draws the synthetic test picture. The part that does not change with time is built once per size
 * as a template; render() copies it into the buffer row by row and paints the moving bar over the
 * luma, so a frame costs little more than a copy. The bar position depends only on width and tick,
 * so the same tick gives the same picture.
 */
#include "host/capture/test_pattern.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lumi::host::TestPattern {

namespace {

constexpr std::uint8_t kBlack = 16, kWhite = 235, kNeutral = 128;
constexpr int kBarWidth = 32;
constexpr int kBarStep = 8;

std::shared_ptr<const Template> build(int w, int h) {
    auto t = std::make_shared<Template>();
    t->width = w;
    t->height = h;
    t->luma.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kBlack);
    std::vector<std::uint8_t> ramp(static_cast<std::size_t>(w)), stripes(static_cast<std::size_t>(w));
    // Dividing by w - 1 lets the ramp reach full white at the right edge: for w = 1920, x = 1919
    // gives 16 + 219 = 235. The fallback to 1 avoids a division by zero for a width of one.
    const int d = w >= 3 ? w - 1 : 1;
    for (int x = 0; x < w; ++x) {
        ramp[x] = static_cast<std::uint8_t>(16 + (x * 219) / d);
        stripes[x] = x % 2 == 0 ? kWhite : kBlack;
    }
    for (int y = 0; y < h; ++y) {
        const auto& row = y < h / 4 ? stripes : ramp;
        std::copy(row.begin(), row.end(), t->luma.begin() + static_cast<std::ptrdiff_t>(y) * w);
    }
    t->chromaRowBytes = w / 2 * 2;
    t->chromaHeight = h / 2;
    t->chroma.assign(static_cast<std::size_t>(t->chromaRowBytes) * static_cast<std::size_t>(t->chromaHeight),
                     kNeutral);
    for (int j = 0; j < t->chromaHeight; ++j) {
        std::uint8_t* row = t->chroma.data() + static_cast<std::ptrdiff_t>(j) * t->chromaRowBytes;
        // Cb changes halfway across and Cr halfway down, which makes the four quadrants. For
        // 1920x1080 there are 960 pairs by 540 rows, so the changes fall at pair 480 and row 270.
        for (int k = 0; k < w / 2; ++k) {
            row[2 * k] = k < w / 4 ? 128 : 200;
            row[2 * k + 1] = j < h / 4 ? 128 : 90;
        }
    }
    return t;
}

}  // namespace

std::shared_ptr<const Template> templateFor(int width, int height) {
    static std::mutex mutex;
    static std::shared_ptr<const Template> cached;
    std::lock_guard lock(mutex);
    // The build runs under the lock, so simultaneous callers wait and share one result.
    // Alternating between two sizes rebuilds the template on every switch.
    if (!cached || cached->width != width || cached->height != height) cached = build(width, height);
    return cached;
}

int barStart(int width, std::int64_t tick) {
    // The number of start positions that keep the bar inside the row. For width 1920 it is 1888,
    // so the bar is back at 0 after 236 ticks; below 34 pixels it is 1 and the bar stays at 0.
    const std::int64_t m = width >= kBarWidth + 2 ? width - kBarWidth : 1;
    // (tick × 8) mod m without overflowing for any tick.
    const std::int64_t t = ((tick % m) + m) % m;
    return static_cast<int>((t * kBarStep) % m);
}

void render(platform::PixelBuffer& buffer, std::int64_t tick) {
    const int w = buffer.width(), h = buffer.height();
    if (w <= 0 || h <= 0) return;
    const auto t = templateFor(w, h);
    const int x0 = barStart(w, tick);
    // Narrow pictures cannot hold the whole bar: it is clipped to the row.
    const int bar = std::min(kBarWidth, w - x0);
    std::uint8_t* luma = buffer.planeData(0);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = luma + static_cast<std::ptrdiff_t>(y) * buffer.planeStride(0);
        // Copied row by row because the buffer's stride may be larger than the width, while the
        // template rows are packed.
        std::memcpy(row, t->luma.data() + static_cast<std::ptrdiff_t>(y) * w, static_cast<std::size_t>(w));
        std::memset(row + x0, kWhite, static_cast<std::size_t>(bar));
    }
    if (t->chromaRowBytes == 0) return;  // one pixel wide: no whole chroma pair to draw
    std::uint8_t* chroma = buffer.planeData(1);
    for (int j = 0; j < t->chromaHeight; ++j)
        std::memcpy(chroma + static_cast<std::ptrdiff_t>(j) * buffer.planeStride(1),
                    t->chroma.data() + static_cast<std::ptrdiff_t>(j) * t->chromaRowBytes,
                    static_cast<std::size_t>(t->chromaRowBytes));
}

}  // namespace lumi::host::TestPattern
