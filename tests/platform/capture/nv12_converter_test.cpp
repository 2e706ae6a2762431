/*
 * Checks the conversion of four-byte BGRX pixels to NV12 against a floating-point reference, and
 * against itself with different numbers of threads. Each picture test fills a byte vector, takes
 * an output buffer from a pool of the wanted size, converts and reads pixels or rows back. The
 * output buffer's size decides whether the picture is scaled. The last test looks at no picture:
 * it pins a thread to some cores and asks a default converter how many threads it chose.
 */
#include "platform/capture/nv12_converter.h"
#include "support/nv12_pixel.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace lumi::platform {
namespace {

// The BT.709 video-range formula in floating point.
test::Yuv reference(int r, int g, int b) {
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // Luma covers 219 steps from 16, and chroma 224 steps centred on 128. The divisors are 2 * (1
    // - 0.0722) and 2 * (1 - 0.2126), which bring the colour differences into -0.5 to 0.5 of full
    // scale. For pure red y is 54.2, giving 63, 102 and 240.
    return {static_cast<int>(std::lround(16 + y * 219 / 255)),
            static_cast<int>(std::lround(128 + (b - y) / 1.8556 * 224 / 255)),
            static_cast<int>(std::lround(128 + (r - y) / 1.5748 * 224 / 255))};
}

// The bytes of a pixel lie in the order blue, green, red, unused. The width is widened before
// multiplying so the size is not computed in int.
std::vector<std::uint8_t> solid(int w, int h, int r, int g, int b) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<std::uint8_t>(b);
        pixels[i + 1] = static_cast<std::uint8_t>(g);
        pixels[i + 2] = static_cast<std::uint8_t>(r);
        pixels[i + 3] = 0;  // X leaves the fourth byte 0
    }
    return pixels;
}

TEST(Nv12Converter, ColoursFollowBt709VideoRange) {
    struct Case {
        int r, g, b;
        test::Yuv expected;  // from the formula, to ±2 (white and black exactly)
    };
    Nv12Converter converter(4);
    for (auto c : {Case{255, 255, 255, {235, 128, 128}}, Case{0, 0, 0, {16, 128, 128}},
                   Case{255, 0, 0, reference(255, 0, 0)}, Case{0, 255, 0, reference(0, 255, 0)},
                   Case{0, 0, 255, reference(0, 0, 255)}, Case{128, 64, 200, reference(128, 64, 200)},
                   Case{12, 250, 180, reference(12, 250, 180)}}) {
        auto pixels = solid(64, 48, c.r, c.g, c.b);
        auto out = PixelBufferPool::make(64, 48)->create();
        converter.convert({pixels.data(), 64 * 4, 64, 48}, *out);
        const bool exact = (c.r == c.g && c.g == c.b);
        const int tolerance = exact ? 0 : 2;
        // The first and last pixels are read as well as an inner one, so a picture left unfinished
        // at either end would show.
        for (auto [x, y] : {std::pair{0, 0}, {63, 47}, {31, 20}}) {
            test::Yuv got = test::yuvAt(*out, x, y);
            EXPECT_NEAR(got.y, c.expected.y, tolerance) << c.r << "," << c.g << "," << c.b;
            EXPECT_NEAR(got.cb, c.expected.cb, tolerance) << c.r << "," << c.g << "," << c.b;
            EXPECT_NEAR(got.cr, c.expected.cr, tolerance) << c.r << "," << c.g << "," << c.b;
        }
    }
    // Not BT.601: its red would be 82/90/240.
    EXPECT_EQ(reference(255, 0, 0).y, 63);
    EXPECT_EQ(reference(255, 0, 0).cb, 102);
}

TEST(Nv12Converter, ThreadsAndOddSizesGiveTheSamePictureAsOneThread) {
    // Besides a full HD picture these are odd sizes, whose chroma has no full 2 by 2 block at the
    // edge, and heights of 1 and 2, with fewer rows than the four threads.
    for (auto [w, h] : {std::pair{1920, 1080}, {33, 17}, {2, 2}, {1, 1}, {7, 40}}) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
        auto one = PixelBufferPool::make(w, h)->create();
        auto many = PixelBufferPool::make(w, h)->create();
        Nv12Converter single(1), split(4);
        single.convert({pixels.data(), w * 4, w, h}, *one);
        split.convert({pixels.data(), w * 4, w, h}, *many);
        // Compared row by row over planeRowBytes only, since a stride may be longer than its row
        // and the padding is not part of the picture.
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < one->planeHeight(p); ++y)
                ASSERT_EQ(std::memcmp(one->planeData(p) + y * one->planeStride(p),
                                      many->planeData(p) + y * many->planeStride(p), one->planeRowBytes(p)),
                          0)
                    << w << "x" << h << " plane " << p << " row " << y;
    }
}

TEST(Nv12Converter, ScalesToTheOutputSize) {
    // Left half white, right half red, at 2x the output size.
    const int w = 128, h = 64;
    auto pixels = solid(w, h, 255, 0, 0);
    // w * 2 bytes are w / 2 pixels of four bytes: 256 of the 512 bytes in each row turn white. The
    // samples below, at x 10 and 50, stay clear of the seam at 32, where scaling may mix both
    // colours.
    for (int y = 0; y < h; ++y) std::memset(pixels.data() + y * w * 4, 255, w * 2);
    auto out = PixelBufferPool::make(64, 32)->create();
    Nv12Converter converter;
    converter.convert({pixels.data(), w * 4, w, h}, *out);
    EXPECT_EQ(test::yuvAt(*out, 10, 10).y, 235);
    EXPECT_NEAR(test::yuvAt(*out, 50, 20).y, 63, 1);
    EXPECT_NEAR(test::yuvAt(*out, 50, 20).cr, 240, 1);
}

// The default pool is half the cores the process may use (taskset, a cpuset), not half the machine's:
// built on a thread pinned to n of the allowed cores, it gets n / 2 threads, at least 1 and at most 4.
TEST(Nv12Converter, DefaultThreadsFollowTheAffinity) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    for (auto [cores, expected] : {std::pair{1, 1}, {3, 1}, {4, 2}, {8, 4}}) {
        if (cores > static_cast<int>(cpus.size())) continue;
        // Stays 0 if pinning fails, which matches no expected count, so that failure is reported
        // too.
        int threads = 0;
        // Linux keeps affinity per thread, so pinning a separate one leaves the test's own thread
        // as it was. The join comes before threads is read.
        std::thread pinned([&, cores = cores] {
            cpu_set_t some;
            CPU_ZERO(&some);
            // Cores are picked from the allowed list, not counted from 0, because a cpuset may
            // leave out the low numbers.
            for (int i = 0; i < cores; ++i) CPU_SET(cpus[static_cast<std::size_t>(i)], &some);
            if (sched_setaffinity(0, sizeof some, &some) == 0) threads = Nv12Converter().threads();
        });
        pinned.join();
        EXPECT_EQ(threads, expected) << cores << " cores";
    }
}

}  // namespace
}  // namespace lumi::platform
