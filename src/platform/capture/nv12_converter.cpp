#include "platform/capture/nv12_converter.h"

#include <libyuv/scale_argb.h>

#include "platform/system/system_info.h"

#include <algorithm>
#include <cstring>

namespace lumi::platform {

namespace {

// BT.709 from full-range RGB to video range, in 16-bit fixed point: Y spans 219 steps, Cb/Cr 224.
constexpr double kY = 219.0 / 255.0, kC = 224.0 / 255.0;
constexpr int fixed(double v) {
    return static_cast<int>(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
}
constexpr int kYR = fixed(0.2126 * kY), kYG = fixed(0.7152 * kY), kYB = fixed(0.0722 * kY);
constexpr int kCbR = fixed(-0.2126 / 1.8556 * kC), kCbG = fixed(-0.7152 / 1.8556 * kC),
              kCbB = fixed(0.5 * kC);
constexpr int kCrR = fixed(0.5 * kC), kCrG = fixed(-0.7152 / 1.5748 * kC),
              kCrB = fixed(-0.0722 / 1.5748 * kC);

// The kernels are plain loops over 32-bit pixels written for the vectoriser, built once more for AVX2 and
// picked at load time; -O2 alone would leave them scalar. Only g++ builds the program; clang builds the
// sanitizer tests, where plain loops do.
#if defined(__clang__)
#define LUMI_VECTOR_KERNEL
#elif defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define LUMI_VECTOR_KERNEL __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define LUMI_VECTOR_KERNEL __attribute__((optimize("O3")))
#endif

inline std::uint32_t pixelAt(const std::uint8_t* row, int x) {
    std::uint32_t p;
    std::memcpy(&p, row + 4 * static_cast<std::ptrdiff_t>(x), sizeof p);
    return p;
}

LUMI_VECTOR_KERNEL void lumaRow(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = pixelAt(src, x);
        const int b = static_cast<int>(p & 0xff), g = static_cast<int>((p >> 8) & 0xff),
                  r = static_cast<int>((p >> 16) & 0xff);
        dst[x] = static_cast<std::uint8_t>(((kYR * r + kYG * g + kYB * b + 32768) >> 16) + 16);
    }
}

// Cb/Cr from the sums of 4 pixels (each sum up to 1020); the bias keeps the shift on positive numbers.
inline void chromaPair(int sb, int sg, int sr, std::uint8_t* dst) {
    constexpr int kBias = (128 << 18) + (1 << 17);
    dst[0] = static_cast<std::uint8_t>((kCbR * sr + kCbG * sg + kCbB * sb + kBias) >> 18);
    dst[1] = static_cast<std::uint8_t>((kCrR * sr + kCrG * sg + kCrB * sb + kBias) >> 18);
}

// Chroma of `pairs` 2x2 blocks from two rows.
LUMI_VECTOR_KERNEL void chromaRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                  std::uint8_t* __restrict dst, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        const std::uint32_t p0 = pixelAt(a, 2 * i), p1 = pixelAt(a, 2 * i + 1);
        const std::uint32_t p2 = pixelAt(b, 2 * i), p3 = pixelAt(b, 2 * i + 1);
        // Blue and red side by side in 16-bit halves: four bytes never carry into the next half.
        const std::uint32_t br = (p0 & 0xff00ffu) + (p1 & 0xff00ffu) + (p2 & 0xff00ffu) + (p3 & 0xff00ffu);
        const int sg = static_cast<int>(((p0 >> 8) & 0xff) + ((p1 >> 8) & 0xff) + ((p2 >> 8) & 0xff) +
                                        ((p3 >> 8) & 0xff));
        const int sb = static_cast<int>(br & 0xffff), sr = static_cast<int>(br >> 16);
        constexpr int kBias = (128 << 18) + (1 << 17);
        dst[2 * i] = static_cast<std::uint8_t>((kCbR * sr + kCbG * sg + kCbB * sb + kBias) >> 18);
        dst[2 * i + 1] = static_cast<std::uint8_t>((kCrR * sr + kCrG * sg + kCrB * sb + kBias) >> 18);
    }
}

// The last column of an odd width: its two (or one) pixels, counted twice.
void chromaEdge(const std::uint8_t* a, const std::uint8_t* b, int x, std::uint8_t* dst) {
    const std::uint32_t p0 = pixelAt(a, x), p1 = pixelAt(b, x);
    auto ch = [&](int shift) {
        return 2 * static_cast<int>(((p0 >> shift) & 0xff) + ((p1 >> shift) & 0xff));
    };
    chromaPair(ch(0), ch(8), ch(16), dst);
}

// Half the cores this process may run on (taskset, a cpuset), not the machine's: the encoder needs the rest.
int defaultThreads() {
    const unsigned cores = SystemInfo::usableCores();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

}  // namespace

Nv12Converter::Nv12Converter(int threads) {
    const int count = threads > 0 ? std::min(threads, 16) : defaultThreads();
    for (int i = 0; i + 1 < count; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

Nv12Converter::~Nv12Converter() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

void Nv12Converter::convertRows(const BgraImage& src, PixelBuffer& dst, int rowBegin, int rowEnd) {
    const int width = dst.width();
    std::uint8_t* luma = dst.planeData(0);
    std::uint8_t* chroma = dst.planeData(1);
    const int lumaStride = dst.planeStride(0), chromaStride = dst.planeStride(1);
    for (int y = rowBegin; y < rowEnd; y += 2) {
        const std::uint8_t* a = src.data + static_cast<std::ptrdiff_t>(y) * src.stride;
        // An odd last row pairs with itself.
        const std::uint8_t* b = y + 1 < rowEnd ? a + src.stride : a;
        lumaRow(a, luma + static_cast<std::ptrdiff_t>(y) * lumaStride, width);
        if (y + 1 < rowEnd) lumaRow(b, luma + static_cast<std::ptrdiff_t>(y + 1) * lumaStride, width);
        std::uint8_t* c = chroma + static_cast<std::ptrdiff_t>(y / 2) * chromaStride;
        chromaRow(a, b, c, width / 2);
        if (width % 2) chromaEdge(a, b, width - 1, c + 2 * (width / 2));
    }
}

void Nv12Converter::convert(const BgraImage& src, PixelBuffer& dst) {
    BgraImage input = src;
    if (src.width != dst.width() || src.height != dst.height()) {
        const int stride = 4 * dst.width();
        scaled_.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(dst.height()));
        libyuv::ARGBScale(src.data, src.stride, src.width, src.height, scaled_.data(), stride, dst.width(),
                          dst.height(), libyuv::kFilterBilinear);
        input = BgraImage{scaled_.data(), stride, dst.width(), dst.height()};
    }
    const int height = dst.height();
    const int slices = std::min(threads(), std::max(1, height / 16));
    // Slices start on even rows so that each owns whole chroma rows.
    const int pairs = (height + 1) / 2;
    const std::function<void(int)> slice = [&](int i) {
        const int begin = 2 * (pairs * i / slices);
        const int end = std::min(height, 2 * (pairs * (i + 1) / slices));
        if (begin < end) convertRows(input, dst, begin, end);
    };
    runSlices(slices, slice);
}

void Nv12Converter::runSlices(int count, const std::function<void(int)>& slice) {
    if (count <= 1 || workers_.empty()) {
        for (int i = 0; i < count; ++i) slice(i);
        return;
    }
    // Slices beyond the workers' number run on the caller as well.
    {
        std::lock_guard lock(mutex_);
        job_ = &slice;
        remaining_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    const int workers = static_cast<int>(workers_.size());
    slice(0);
    for (int i = workers + 1; i < count; ++i) slice(i);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return remaining_ == 0; });
    job_ = nullptr;
    (void)count;
}

void Nv12Converter::workerLoop(int index) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        const auto* job = job_;
        lock.unlock();
        (*job)(index + 1);
        lock.lock();
        if (--remaining_ == 0) done_.notify_one();
    }
}

}  // namespace lumi::platform
