/*
 * Checks the generated test picture byte by byte, then the source that delivers it on a timer. The
 * picture is a template kept per size, with stripes, a ramp and chroma quadrants, over which a
 * white bar is drawn at a place that follows from the tick. The source tests run on a loop with a
 * manual clock and read the bar's position back from the delivered pixels to see which tick was
 * drawn.
 */
#include "host/capture/test_pattern.h"

#include <gtest/gtest.h>

#include "host/capture/test_pattern_source.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using namespace std::chrono_literals;

// Rows are found through the plane's stride, which may be larger than the picture's width.
std::uint8_t lumaAt(const platform::PixelBuffer& b, int x, int y) {
    return b.planeData(0)[static_cast<std::ptrdiff_t>(y) * b.planeStride(0) + x];
}
// Takes a byte offset, not a pixel: the plane holds two chroma bytes for each 2x2 block, so block
// n has its first value at 2 * n and its second at 2 * n + 1.
std::uint8_t chromaAt(const platform::PixelBuffer& b, int byte, int row) {
    return b.planeData(1)[static_cast<std::ptrdiff_t>(row) * b.planeStride(1) + byte];
}

TEST(TestPattern, PixelsOfA1080pPicture) {
    auto buffer = platform::PixelBufferPool::make(1920, 1080)->create();
    TestPattern::render(*buffer, 1);  // bar at x = 8..39
    // Stripes over the top quarter, starting white; the ramp below runs 16 → 235.
    EXPECT_EQ(lumaAt(*buffer, 0, 0), 235);
    EXPECT_EQ(lumaAt(*buffer, 1, 0), 16);
    EXPECT_EQ(lumaAt(*buffer, 41, 269), 16);
    EXPECT_EQ(lumaAt(*buffer, 0, 270), 16);
    EXPECT_EQ(lumaAt(*buffer, 1919, 270), 235);
    // Integer division: 1000 * 219 / 1919 is 114, so the expected luma is 130.
    EXPECT_EQ(lumaAt(*buffer, 1000, 1079), 16 + 1000 * 219 / 1919);
    // The bar.
    EXPECT_EQ(lumaAt(*buffer, 7, 600), 16 + 7 * 219 / 1919);
    EXPECT_EQ(lumaAt(*buffer, 8, 600), 235);
    // Column 39 would be a black stripe here; white shows that the bar is drawn over the stripes
    // too.
    EXPECT_EQ(lumaAt(*buffer, 39, 1), 235);
    EXPECT_EQ(lumaAt(*buffer, 40, 600), 16 + 40 * 219 / 1919);
    // Chroma quadrants: 1920 bytes x 540 rows.
    EXPECT_EQ(chromaAt(*buffer, 2 * 479, 0), 128);
    // The first byte of a pair changes from 128 to 200 at the middle column, the second from 128
    // to 90 at the middle row, so each quadrant has its own colour.
    EXPECT_EQ(chromaAt(*buffer, 2 * 480, 0), 200);
    EXPECT_EQ(chromaAt(*buffer, 2 * 479 + 1, 269), 128);
    EXPECT_EQ(chromaAt(*buffer, 2 * 479 + 1, 270), 90);
    EXPECT_EQ(chromaAt(*buffer, 1919, 539), 90);
    EXPECT_EQ(chromaAt(*buffer, 1918, 539), 200);
}

// The bar is 32 wide and its start wraps at width - 32. For 1920 that is 1888: tick 235 gives
// 1880, tick 236 gives 1888 and so 0. Tick 1 << 62 times 8 would overflow 64 bits, so the tick has
// to be reduced before it is multiplied. At width 1 nothing is left to wrap in, and the start is
// 0.
TEST(TestPattern, BarMovesEightPixelsAFrameAndWraps) {
    struct Case {
        int width;
        std::int64_t tick;
        int start;
    };
    for (auto c :
         {Case{1920, 0, 0}, Case{1920, 1, 8}, Case{1920, 235, 1880}, Case{1920, 236, 0},
          Case{1920, std::int64_t{1} << 62, static_cast<int>(((std::int64_t{1} << 62) % 1888) * 8 % 1888)},
          Case{34, 1, 0}, Case{33, 5, 0}, Case{1, 9, 0}})
        EXPECT_EQ(TestPattern::barStart(c.width, c.tick), c.start) << c.width << " " << c.tick;
}

TEST(TestPattern, NarrowPicturesClipTheBarToTheRow) {
    // Odd and narrow sizes: the bar would run past the row (caught by the sanitizer build as well).
    for (int w : {1, 2, 31, 33}) {
        auto buffer = platform::PixelBufferPool::make(w, 6)->create();
        ASSERT_TRUE(buffer);
        TestPattern::render(*buffer, 3);
        // For each of these widths the bar starts at 0, also for 33, where the start wraps at 1.
        // So the first 32 columns, or the whole row if it is shorter, are white.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < std::min(w, 32); ++x) EXPECT_EQ(lumaAt(*buffer, x, y), 235) << w << " " << x;
        const auto t = TestPattern::templateFor(w, 6);
        EXPECT_EQ(t->chromaRowBytes, w / 2 * 2);
        EXPECT_EQ(t->chromaHeight, 3);
    }
    // The ramp of tiny widths.
    EXPECT_EQ(TestPattern::templateFor(2, 4)->luma,
              (std::vector<std::uint8_t>{235, 16, 16, 235, 16, 235, 16, 235}));
    // A single column has no span to spread the ramp over (width - 1 is 0), so it stays at 16.
    EXPECT_EQ(TestPattern::templateFor(1, 4)->luma, (std::vector<std::uint8_t>{235, 16, 16, 16}));
}

TEST(TestPattern, SameSizeSharesOneTemplateAndANewSizeRebuildsIt) {
    auto a = TestPattern::templateFor(64, 32);
    EXPECT_EQ(TestPattern::templateFor(64, 32), a);
    auto b = TestPattern::templateFor(66, 32);
    // Holding a keeps its memory in use, so a rebuilt template cannot turn up at the same address
    // and pass for the old one.
    EXPECT_NE(b, a);
    EXPECT_EQ(b->width, 66);
    EXPECT_EQ(a->width, 64);  // still whole for whoever holds it
}

TEST(TestPatternSource, RefusesSizesAndRates) {
    auto loop = std::make_shared<platform::TestLoop>();
    for (auto [w, h, fps] : {std::tuple{0, 720, 60},
                             {1280, 719, 60},
                             {1280, 720, 0},
                             {1280, 720, -1},
                             std::tuple{1280, 720, 100000}})
        EXPECT_EQ(TestPatternSource::make(w, h, fps, loop).error(), CaptureError::invalidConfiguration);
}

TEST(TestPatternSource, FirstFrameAtOnceThenOnePerInterval) {
    auto loop = std::make_shared<platform::TestLoop>();
    auto made = TestPatternSource::make(64, 32, 60, loop, loop->clock());
    ASSERT_TRUE(made);
    auto source = *made;
    EXPECT_EQ(source->interval(), 16'666'666u);
    EXPECT_EQ(TestPatternSource::make(64, 32, 30, loop)->get()->interval(), 33'333'333u);

    std::vector<std::uint64_t> times;
    std::vector<int> barStarts;
    source->onFrame = [&](platform::PixelBufferRef b, std::uint64_t t) {
        times.push_back(t);
        // Row 20 lies below the stripes, which take the top 8 of 32 rows. The first white pixel
        // without a white left neighbour is the bar's start; the ramp reaches 235 only in the last
        // column, after the bar.
        for (int x = 0; x < 64; ++x)
            if (lumaAt(*b, x, 20) == 235 && (x == 0 || lumaAt(*b, x - 1, 20) != 235)) {
                barStarts.push_back(x);
                break;
            }
    };
    bool started = false;
    source->onStop = [](auto) { FAIL() << "the test pattern never stops by itself"; };
    const std::uint64_t t0 = loop->clock().nowNanos();
    source->start([&](std::optional<CaptureError> e) { started = !e; });
    // The completion runs inside start(), before the loop has turned; the first frame needs the
    // loop.
    EXPECT_TRUE(started);
    loop->runUntilIdle();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], t0);
    loop->advance(16'666'666ns);
    loop->advance(16'666'666ns);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[2] - t0, 33'333'332u);
    EXPECT_EQ(barStarts, (std::vector<int>{0, 8, 16}));

    source->stop();
    loop->advance(1s);
    EXPECT_EQ(times.size(), 3u);
    // A restart continues the bar.
    source->start(nullptr);
    loop->runUntilIdle();
    ASSERT_EQ(barStarts.size(), 4u);
    EXPECT_EQ(barStarts.back(), 24);
    source->stop();
}

}  // namespace
}  // namespace lumi::host
