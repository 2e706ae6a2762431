#include "platform/raster/bgra_painter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// missing factor (which moves G by at most about one level). The factor is returned in 1/128 steps (135
// for libyuv's 2.0); 128, nothing to do, when the library is exact.
int cbGain() {
    static const int gain = [] {
        const std::uint8_t y[4] = {16, 16, 16, 16};
        const std::uint8_t cb[1] = {240}, cr[1] = {128};
        std::uint8_t bgra[16] = {};
        libyuv::I420ToARGBMatrix(y, 2, cb, 1, cr, 1, bgra, 8, &libyuv::kYuvH709Constants, 2, 2);
        const double wanted = 255.0 / 224 * 1.8556;
        const double got = bgra[0] / 112.0;
        if (got <= 0 || std::abs(wanted / got - 1) < 0.01) return 128;
        return static_cast<int>(std::clamp(std::lround(128 * wanted / got), 0L, 255L));
    }();
    return gain;
}

// out = 128 + (in - 128) * gain / 128, rounded and clamped; `in` may be `out`. Sixteen bytes a step on
// SSE2 (every x86-64 has it): the products stay within 16 bits since the gain is below 256.
void stretchRow(const std::uint8_t* in, std::uint8_t* out, int n, int gain) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128),
                  factor = _mm_set1_epi16(static_cast<short>(gain)), half = _mm_set1_epi16(64);
    const auto stretch = [&](__m128i words) {
        const __m128i product = _mm_mullo_epi16(_mm_sub_epi16(words, centre), factor);
        return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(product, half), 7), centre);
    };
    for (; x + 16 <= n; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i low = stretch(_mm_unpacklo_epi8(bytes, zero));
        const __m128i high = stretch(_mm_unpackhi_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < n; ++x)
        out[x] = static_cast<std::uint8_t>(std::clamp(128 + (((in[x] - 128) * gain + 64) >> 7), 0, 255));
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

BgraPainter::I420Planes BgraPainter::planesOf(const PixelBuffer& frame) {
    const int w = frame.width(), h = frame.height();
    if (frame.layout() == PixelLayout::i420) {
        return {{frame.planeData(0), frame.planeData(1), frame.planeData(2)},
                {frame.planeStride(0), frame.planeStride(1), frame.planeStride(2)},
                w,
                h,
                nullptr};
    }
    // NV12's Cb/Cr pairs apart, so that one path converts, scales and corrects both layouts.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    chromaScratch_.resize(2 * static_cast<std::size_t>(cw) * ch);
    std::uint8_t* cb = chromaScratch_.data();
    std::uint8_t* cr = cb + static_cast<std::ptrdiff_t>(cw) * ch;
    libyuv::SplitUVPlane(frame.planeData(1), frame.planeStride(1), cb, cw, cr, cw, cw, ch);
    return {{frame.planeData(0), cb, cr}, {frame.planeStride(0), cw, cw}, w, h, cb};
}

void BgraPainter::correctCb(I420Planes& planes) {
    const int gain = cbGain();
    if (gain == 128) return;
    const int cw = (planes.width + 1) / 2, ch = (planes.height + 1) / 2;
    std::uint8_t* out = planes.ownCb;
    int outStride = planes.stride[1];
    if (!out) {
        outStride = cw;
        cbScratch_.resize(static_cast<std::size_t>(cw) * ch);
        out = cbScratch_.data();
    }
    for (int row = 0; row < ch; ++row) {
        stretchRow(planes.data[1] + static_cast<std::ptrdiff_t>(row) * planes.stride[1],
                   out + static_cast<std::ptrdiff_t>(row) * outStride, cw, gain);
    }
    planes.data[1] = out;
    planes.stride[1] = outStride;
}

bool BgraPainter::drawFrame(const BgraImage& target, const PixelBuffer& frame, const PixelRect& rect) {
    const int w = frame.width(), h = frame.height();
    if (w <= 0 || h <= 0) return false;
    const PixelRect visible = clippedRect(rect, target.width, target.height);
    if (visible.empty()) return true;
    I420Planes planes = planesOf(frame);
    const bool scaled = rect.width != w || rect.height != h;
    const bool shrunk =
        static_cast<std::int64_t>(rect.width) * rect.height < static_cast<std::int64_t>(w) * h;
    if (shrunk && visible == rect) {
        // Shrunk as YCbCr (1.5 bytes a pixel, not 4), then converted at the rectangle's size, straight into
        // place. Measured: at 2160p into 1080p a third to a quarter of the time of converting first; when
        // enlarging, the BGRA scaler below is the faster one (1280x720 into 1080p: 1.3-1.8 ms
        // against 2.1-2.7).
        const int sw = rect.width, sh = rect.height, cw = (sw + 1) / 2, ch = (sh + 1) / 2;
        const auto luma = static_cast<std::ptrdiff_t>(sw) * sh, chroma = static_cast<std::ptrdiff_t>(cw) * ch;
        scaledScratch_.resize(static_cast<std::size_t>(luma + 2 * chroma));
        std::uint8_t* const y = scaledScratch_.data();
        libyuv::I420Scale(planes.data[0], planes.stride[0], planes.data[1], planes.stride[1], planes.data[2],
                          planes.stride[2], w, h, y, sw, y + luma, cw, y + luma + chroma, cw, sw, sh,
                          libyuv::kFilterBilinear);
        planes = {{y, y + luma, y + luma + chroma}, {sw, cw, cw}, sw, sh, y + luma};
    }
    correctCb(planes);
    auto convert = [&](std::uint8_t* out, int stride) {
        libyuv::I420ToARGBMatrix(planes.data[0], planes.stride[0], planes.data[1], planes.stride[1],
                                 planes.data[2], planes.stride[2], out, stride, &libyuv::kYuvH709Constants,
                                 planes.width, planes.height);
    };
    if (visible == rect && planes.width == rect.width && planes.height == rect.height) {
        // The common case: straight into place, no copy.
        convert(at(target, rect.x, rect.y), target.stride);
        return true;
    }
    // Enlarged, or partly outside the target: converted at the picture's size, then only the visible part
    // copied or scaled (a picture drawn far larger than the target costs no more).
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
