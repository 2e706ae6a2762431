/*
 * Checks how a cursor image becomes an identified PNG shape, and how a cache samples the cursor
 * while someone subscribes. The static functions are tested on their own: the identifier covers
 * pixels, hot spot and size, and the rendering doubles the bitmap. The cache tests then drive a
 * timer through the test loop, replacing the cursor between advances and counting reads and
 * renders.
 */
#include "host/cursor/cursor_shape_cache.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/probe/probe.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using namespace std::chrono_literals;

platform::CursorImage solid(int w, int h, int hx = 0, int hy = 0, std::uint32_t colour = 0x80402010) {
    return {w, h, hx, hy, 0, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, colour)};
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const Bytes& png) {
    // PNG stores numbers with the high byte first. The 8-byte signature, then the header chunk's
    // 4-byte length and 4-byte type, put the width at 16 and the height at 20.
    auto be32 = [&](std::size_t at) {
        return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    return {be32(16), be32(20)};
}

TEST(CursorShapeCache, IdentifierIsFnv1aOfTheDoubledBitmapThenHotSpotAndSize) {
    // One transparent pixel: a 2×2 bitmap of zero bytes, then the doubles 0, 0, 1, 1.
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&](std::uint8_t b) {
        hash ^= b;
        hash *= 1099511628211ull;
    };
    // The 2×2 bitmap has 4 pixels of 4 bytes, hence 16 rounds. A zero byte leaves the XOR
    // unchanged but still multiplies the hash, so the number of zeros matters.
    for (int i = 0; i < 16; ++i) add(0);
    for (double v : {0.0, 0.0, 1.0, 1.0}) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // Feeds the low byte first: 1.0 is 0x3FF0000000000000, so it goes in as six zeros, then
        // F0, then 3F. The size hashed is the original 1×1, not the doubled one.
        for (int i = 0; i < 8; ++i) add(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    EXPECT_EQ(CursorShapeCache::shapeID(solid(1, 1, 0, 0, 0)), static_cast<std::int64_t>(hash));
    // The FNV-1a 64 vector for "a" holds for the byte loop: 0xaf63dc4c8601ec8c.
    std::uint64_t a = 14695981039346656037ull;
    a ^= 'a';
    a *= 1099511628211ull;
    EXPECT_EQ(a, 0xaf63dc4c8601ec8cull);
}

TEST(CursorShapeCache, IdentifiersAndRendering) {
    const auto base = CursorShapeCache::shapeID(solid(16, 16, 7, 7));
    ASSERT_TRUE(base);
    EXPECT_EQ(CursorShapeCache::shapeID(solid(16, 16, 7, 7)), base);  // the same shape again
    EXPECT_NE(CursorShapeCache::shapeID(solid(16, 16, 8, 7)), base);  // another hot spot
    EXPECT_NE(CursorShapeCache::shapeID(solid(16, 16, 7, 7, 0xFF000000)), base);
    EXPECT_TRUE(CursorShapeCache::shapeID(solid(512, 1)));
    EXPECT_FALSE(CursorShapeCache::shapeID(solid(513, 1)));  // doubled beyond 1024
    EXPECT_FALSE(CursorShapeCache::shapeID(solid(0, 4)));

    auto shape = CursorShapeCache::renderShape(solid(16, 16, 7, 7), *base);
    ASSERT_TRUE(shape && shape->png);
    // Only the bitmap is doubled, from 16 to 32; the hot spot and width stay in the cursor's own
    // units.
    EXPECT_EQ(pngSize(*shape->png), std::make_pair(32, 32));
    EXPECT_EQ(shape->hotspot, (core::Point{7, 7}));
    EXPECT_EQ(shape->width, 16);
}

TEST(CursorShapeCache, DoublingIsNearestNeighbour) {
    platform::CursorImage image{2, 1, 0, 0, 0, {1, 2}};
    // The 2×1 image becomes 4×2, row by row: each pixel is repeated across, then the whole row is
    // repeated.
    EXPECT_EQ(CursorShapeCache::doubled(image), (std::vector<std::uint32_t>{1, 1, 2, 2, 1, 1, 2, 2}));
}

// The cache reads the cursor through a callback into this fixture, so a test changes what is
// sampled by assigning cursor. The cache is declared last because it is built from loop and probe.
struct CacheTest : ::testing::Test {
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>("lumitravex.main");
    platform::ManualClock probeClock;
    core::Probe probe{&probeClock};
    std::optional<platform::CursorImage> cursor = solid(16, 16);
    int reads = 0;
    std::shared_ptr<CursorShapeCache> cache = CursorShapeCache::make(
        [this] {
            ++reads;
            return cursor;
        },
        loop, &probe);

    double renders() {
        double n = 0;
        for (const auto& tick : probe.snapshot().ticks)
            if (auto it = tick.m.find("cur.shape.render"); it != tick.m.end()) n += it->second[1];
        return n;
    }
};

TEST_F(CacheTest, SubscriptionsCountTheTimerInAndOut) {
    // If the count could fall to -1, the next subscribe would only bring it back to 0.
    cache->unsubscribe();  // none yet: stays at 0
    EXPECT_EQ(cache->subscribers(), 0);
    cache->subscribe();
    cache->subscribe();
    loop->runUntilIdle();
    EXPECT_TRUE(cache->sampling());
    cache->unsubscribe();
    loop->runUntilIdle();
    EXPECT_TRUE(cache->sampling());
    cache->unsubscribe();
    loop->runUntilIdle();
    EXPECT_FALSE(cache->sampling());
    const int before = reads;
    loop->advance(1s);
    EXPECT_EQ(reads, before);
    EXPECT_TRUE(cache->currentShape());  // the last shape stays

    // A quick unsubscribe and subscribe leaves one timer.
    cache->subscribe();
    loop->runUntilIdle();
    cache->unsubscribe();
    cache->subscribe();
    loop->runUntilIdle();
    EXPECT_TRUE(cache->sampling());
    const int at = reads;
    loop->advance(660ms);
    // Ten reads in 660 ms fit one timer firing every 66 ms; a second timer left running would
    // roughly double that.
    EXPECT_EQ(reads - at, 10);
}

TEST_F(CacheTest, AnUnchangedCursorIsRenderedOnce) {
    cache->subscribe();
    loop->runUntilIdle();
    loop->advance(200ms);
    EXPECT_EQ(renders(), 1);
    const auto first = cache->currentShape();
    // Doubled, 600 becomes 1200, beyond the limit of 1024, so this image gets no identifier.
    cursor = solid(600, 16);  // too large: never replaces the current shape
    loop->advance(200ms);
    EXPECT_EQ(cache->currentShape(), first);
    cursor = solid(16, 16, 3, 3);
    loop->advance(100ms);
    // The pixels match the first cursor and only the hot spot differs, which is enough for a new
    // identifier and a second render. The total of 2 also shows that the oversized image was not
    // counted as one.
    EXPECT_EQ(renders(), 2);
    EXPECT_NE(cache->currentShape()->id, first->id);
}

}  // namespace
}  // namespace lumi::host
