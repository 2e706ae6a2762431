/*
 * Checks the PNG header written for premultiplied ARGB pixels, the refusal of sizes that do not
 * fit the pixel count, and that the built-in arrow cursor can be encoded.
 */
#include "platform/cursor/png_encoder.h"

#include <gtest/gtest.h>

#include "platform/cursor/cursor_image_source.h"

namespace lumi::platform {
namespace {

// PNG stores its integers with the high byte first. The caller must make sure that at + 3 is
// inside the buffer.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
           b[at + 3];
}

TEST(PngEncoder, WritesAnRgbaPngOfTheGivenSize) {
    const std::vector<std::uint32_t> pixels = {0xFF102030, 0x80402010, 0x00000000,
                                               0xFFFFFFFF, 0x40404040, 0x01010101};
    auto png = PngEncoder::encodePremultipliedArgb(3, 2, pixels);
    ASSERT_TRUE(png);
    // The signature takes 8 bytes and the IHDR chunk 25, so the fixed offsets read below are in
    // range.
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(Bytes(png->begin(), png->begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_EQ(be32(*png, 16), 3u);
    EXPECT_EQ(be32(*png, 20), 2u);
    EXPECT_EQ((*png)[24], 8);  // bits per sample
    EXPECT_EQ((*png)[25], 6);  // RGBA
}

TEST(PngEncoder, RefusesSizesThatDoNotMatchThePixels) {
    // Five pixels fit neither 3 x 2 = 6 nor 0 x 5 = 0.
    const std::vector<std::uint32_t> pixels(5, 0xFF000000);
    EXPECT_FALSE(PngEncoder::encodePremultipliedArgb(3, 2, pixels));
    EXPECT_FALSE(PngEncoder::encodePremultipliedArgb(0, 5, pixels));
}

TEST(CursorImage, TheBuiltInArrowIsComplete) {
    const auto arrow = CursorImage::builtInArrow();
    EXPECT_EQ(arrow.argb.size(), static_cast<std::size_t>(arrow.width * arrow.height));
    EXPECT_EQ(arrow.argb[0], 0xFF000000u);  // the tip is the hot spot
    EXPECT_EQ(arrow.hotX, 0);
    EXPECT_TRUE(PngEncoder::encodePremultipliedArgb(arrow.width, arrow.height, arrow.argb));
}

}  // namespace
}  // namespace lumi::platform
