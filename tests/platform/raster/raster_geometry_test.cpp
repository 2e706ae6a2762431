#include "platform/raster/raster_geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumi::platform {
namespace {

// The renderer's rectangles come back as the whole pixels they were made from.
TEST(RasterGeometry, NdcRectanglesBecomeWholePixels) {
    auto ndc = [](double l, double t, double r, double b, int w, int h) {
        return std::array<float, 4>{static_cast<float>(2.0 * l / w - 1), static_cast<float>(1 - 2.0 * t / h),
                                    static_cast<float>(2.0 * r / w - 1), static_cast<float>(1 - 2.0 * b / h)};
    };
    struct Case {
        std::array<float, 4> ndc;
        int w, h;
        PixelRect expected;
    } cases[] = {
        {{-1, 1, 1, -1}, 1920, 1080, {0, 0, 1920, 1080}},
        {ndc(0, 80, 2560, 1440, 2560, 1600), 2560, 1600, {0, 80, 2560, 1360}},    // letterbox bands
        {ndc(1, 1, 1281, 721, 1282, 721), 1282, 721, {1, 1, 1280, 720}},          // unscaled, odd margins
        {ndc(437, 0, 3403, 2160, 3840, 2160), 3840, 2160, {437, 0, 2966, 2160}},  // pillarbox at 4K
        {{-1, 1, -1, 1}, 800, 600, {0, 0, 0, 0}},                                 // nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixelRectFromNdc(c.ndc, c.w, c.h), c.expected) << c.w << "x" << c.h;
    }
}

TEST(RasterGeometry, SpritesRoundByEdgesAndClipToTheTarget) {
    struct Case {
        PixelRect rect;
        PixelRect clipped;  // in a 100 x 50 target
    } cases[] = {
        {roundedRect(10.4, 10.6, 32, 32), {10, 11, 32, 32}},
        {roundedRect(10.5, 0.5, 31.9, 16.2), {11, 1, 31, 16}},  // edges round apart: 10.5→11, 42.4→42
        {roundedRect(-8, -4, 16, 16), {0, 0, 8, 12}},           // over the top-left corner
        {roundedRect(90, 40, 32, 32), {90, 40, 10, 10}},        // over the bottom-right corner
        {roundedRect(100, 10, 8, 8), {}},                       // just beyond the right edge
        {roundedRect(-20, 10, 20, 8), {}},                      // just before the left edge
        {roundedRect(0, 0, 0, 8), {}},                          // no width
        {roundedRect(std::numeric_limits<double>::quiet_NaN(), 0, 8, 8), {}},  // no place
        {roundedRect(-1e300, -1e300, 2e300, 2e300), {0, 0, 100, 50}},          // huge, no overflow
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clippedRect(c.rect, 100, 50), c.clipped)
            << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height;
    }
}

}  // namespace
}  // namespace lumi::platform
