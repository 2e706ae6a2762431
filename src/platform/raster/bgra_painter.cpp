#include "platform/raster/bgra_painter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace lumi::platform {

namespace {

std::uint8_t* at(const BgraImage& image, int x, int y) {
    return image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride + static_cast<std::ptrdiff_t>(x) * 4;
}

void fillBlack(const BgraImage& target, const PixelRect& r) {
    if (!r.empty()) libyuv::ARGBRect(target.pixels, target.stride, r.x, r.y, r.width, r.height, 0xFF000000u);
}

// Scales a w x h BGRA source to `rect`'s size and writes only the part `visible` of it, to `out` (where
// `visible`'s top-left pixel goes). libyuv takes the origin of the whole scaled image and adds the clip
// offset itself; that origin may lie outside any buffer, so it is formed as an address, never dereferenced.
void scaleVisible(const std::uint8_t* source, int sourceStride, int w, int h, const PixelRect& rect,
                  const PixelRect& visible, std::uint8_t* out, int outStride) {
    const int dx = visible.x - rect.x, dy = visible.y - rect.y;
    const auto origin = reinterpret_cast<std::uintptr_t>(out) - static_cast<std::uintptr_t>(dy) * outStride -
                        static_cast<std::uintptr_t>(dx) * 4;
    libyuv::ARGBScaleClip(source, sourceStride, w, h, reinterpret_cast<std::uint8_t*>(origin), outStride,
                          rect.width, rect.height, dx, dy, visible.width, visible.height,
                          libyuv::kFilterBilinear);
}

// libyuv's vector code keeps its BT.709 table in signed bytes and so caps the Cb → B gain at 2.0 where
// the true one is 2.112: saturated blues and yellows would come out about 12 levels off. The gain is
// measured once on a probe pixel; when short, Cb is stretched around 128 before the conversion by the
// missing factor (which moves G by at most about one level). Nothing when the library is exact.
const std::optional<std::array<std::uint8_t, 256>>& chromaStretch() {
    static const std::optional<std::array<std::uint8_t, 256>> table = [] {
        const std::uint8_t y[4] = {16, 16, 16, 16};
        const std::uint8_t uv[2] = {240, 128};
        std::uint8_t bgra[16] = {};
        libyuv::NV12ToARGBMatrix(y, 2, uv, 2, bgra, 8, &libyuv::kYuvH709Constants, 2, 2);
        const double wanted = 255.0 / 224 * 1.8556;
        const double got = bgra[0] / 112.0;
        std::optional<std::array<std::uint8_t, 256>> stretch;
        if (got <= 0 || std::abs(wanted / got - 1) < 0.01) return stretch;
        stretch.emplace();
        for (int c = 0; c < 256; ++c) {
            const double v = 128 + (c - 128) * wanted / got;
            (*stretch)[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
        return stretch;
    }();
    return table;
}

}  // namespace

void BgraPainter::clearOutside(const BgraImage& target, const PixelRect& keep) {
    const PixelRect k = clippedRect(keep, target.width, target.height);
    if (k.empty()) {
        fillBlack(target, {0, 0, target.width, target.height});
        return;
    }
    fillBlack(target, {0, 0, target.width, k.y});
    fillBlack(target, {0, k.bottom(), target.width, target.height - k.bottom()});
    fillBlack(target, {0, k.y, k.x, k.height});
    fillBlack(target, {k.right(), k.y, target.width - k.right(), k.height});
}

bool BgraPainter::drawFrame(const BgraImage& target, const PixelBuffer& frame, const PixelRect& rect) {
    const int w = frame.width(), h = frame.height();
    if (w <= 0 || h <= 0) return false;
    const PixelRect visible = clippedRect(rect, target.width, target.height);
    if (visible.empty()) return true;
    const std::uint8_t* chroma = frame.planeData(1);
    int chromaStride = frame.planeStride(1);
    const bool planar = frame.layout() == PixelLayout::i420;
    if (const auto& stretch = chromaStretch()) {
        // Cb only: every byte of an I420 Cb plane, every other byte of NV12's Cb/Cr pairs.
        const int rowBytes = frame.planeRowBytes(1), rows = frame.planeHeight(1);
        const int step = planar ? 1 : 2;
        chromaScratch_.resize(static_cast<std::size_t>(rowBytes) * rows);
        for (int row = 0; row < rows; ++row) {
            const std::uint8_t* in = chroma + static_cast<std::ptrdiff_t>(row) * chromaStride;
            std::uint8_t* out = chromaScratch_.data() + static_cast<std::ptrdiff_t>(row) * rowBytes;
            if (!planar) std::memcpy(out, in, static_cast<std::size_t>(rowBytes));
            for (int x = 0; x < rowBytes; x += step) out[x] = (*stretch)[in[x]];
        }
        chroma = chromaScratch_.data();
        chromaStride = rowBytes;
    }
    auto convert = [&](std::uint8_t* out, int stride) {
        if (planar)
            libyuv::I420ToARGBMatrix(frame.planeData(0), frame.planeStride(0), chroma, chromaStride,
                                     frame.planeData(2), frame.planeStride(2), out, stride,
                                     &libyuv::kYuvH709Constants, w, h);
        else
            libyuv::NV12ToARGBMatrix(frame.planeData(0), frame.planeStride(0), chroma, chromaStride, out,
                                     stride, &libyuv::kYuvH709Constants, w, h);
    };
    const bool scaled = rect.width != w || rect.height != h;
    if (!scaled && visible == rect) {
        // The common case: straight into place, no copy.
        convert(at(target, rect.x, rect.y), target.stride);
        return true;
    }
    frameScratch_.resize(static_cast<std::size_t>(w) * h * 4);
    convert(frameScratch_.data(), w * 4);
    if (!scaled) {
        libyuv::ARGBCopy(frameScratch_.data() + ((visible.y - rect.y) * w + (visible.x - rect.x)) * 4, w * 4,
                         at(target, visible.x, visible.y), target.stride, visible.width, visible.height);
        return true;
    }
    scaleVisible(frameScratch_.data(), w * 4, w, h, rect, visible, at(target, visible.x, visible.y),
                 target.stride);
    return true;
}

void BgraPainter::blend(const BgraImage& target, std::span<const std::uint8_t> pixels, int width, int height,
                        const PixelRect& rect) {
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4) return;
    const PixelRect visible = clippedRect(rect, target.width, target.height);
    if (visible.empty()) return;
    const std::uint8_t* first = nullptr;
    int sourceStride = width * 4;
    if (rect.width == width && rect.height == height) {
        first = pixels.data() + static_cast<std::ptrdiff_t>(visible.y - rect.y) * sourceStride +
                static_cast<std::ptrdiff_t>(visible.x - rect.x) * 4;
    } else {
        // Only the visible part is scaled: a sprite drawn far larger than the target costs no more.
        sourceStride = visible.width * 4;
        spriteScratch_.resize(static_cast<std::size_t>(visible.height) * sourceStride);
        scaleVisible(pixels.data(), width * 4, width, height, rect, visible, spriteScratch_.data(),
                     sourceStride);
        first = spriteScratch_.data();
    }
    std::uint8_t* under = at(target, visible.x, visible.y);
    libyuv::ARGBBlend(first, sourceStride, under, target.stride, under, target.stride, visible.width,
                      visible.height);
}

}  // namespace lumi::platform
