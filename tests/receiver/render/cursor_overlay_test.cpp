/*
 * Checks how a cursor overlay turns the host's cursor messages into a placed sprite. The tests
 * hand update() a message and the picture's rectangle, then read the placement it returns; a null
 * message asks again from what earlier calls left behind. A fake decoder and a hand-set clock keep
 * real image data and real time out of the results.
 */
#include "receiver/render/cursor_overlay.h"

#include <gtest/gtest.h>

#include "platform/queue/test_loop.h"

namespace lumi::receiver {
namespace {

// "PNG" data here is one byte naming the image's width; a zero byte does not decode.
std::optional<CursorImage> fakeDecode(ByteView data) {
    if (data.empty() || data[0] == 0) return std::nullopt;
    return CursorImage{data[0], 1, std::make_shared<std::vector<std::uint8_t>>(data[0] * 4u, 0xFF)};
}

core::CursorMessage message(std::int64_t shape, std::optional<std::uint8_t> image, bool visible = true) {
    core::CursorMessage m;
    m.x = 0.5;
    m.y = 0.5;
    m.visible = visible;
    m.shapeID = shape;
    if (image) m.image = Bytes{*image};
    m.hotspotX = 0.25;
    m.hotspotY = 0.1;
    m.relWidth = 0.02;
    m.relHeight = 0.03;
    return m;
}

class CursorOverlayTest : public ::testing::Test {
  protected:
    // Must stay above overlay_: members are built in declaration order, and the overlay is built
    // with this clock and measures its predictions on it.
    platform::ManualClock clock_;
    CursorOverlay overlay_{fakeDecode, clock_};
    const core::Rect picture_{0, 0, 1440, 900};
};

TEST_F(CursorOverlayTest, PlacesTheHotSpotAtTheHostPosition) {
    overlay_.enabled = true;
    auto m = message(7, 16);
    auto placed = overlay_.update(&m, picture_);
    ASSERT_TRUE(placed);
    // Sizes are shares of the picture: 0.02 × 1440 = 28.8 and 0.03 × 900 = 27. The corner then
    // lies up and left of (720, 450) by the hot spot's share of that size: 720 - 0.25 × 28.8 =
    // 712.8 and 450 - 0.1 × 27 = 447.3.
    EXPECT_NEAR(placed->width, 28.8, 1e-9);
    EXPECT_NEAR(placed->height, 27, 1e-9);
    EXPECT_NEAR(placed->x, 712.8, 1e-9);
    EXPECT_NEAR(placed->y, 447.3, 1e-9);
    EXPECT_NEAR(placed->gotX, 720, 1e-9);
    EXPECT_NEAR(placed->gotY, 450, 1e-9);
    EXPECT_FALSE(placed->predicted);
    // The probe's drawn-pointer check: where the hot spot was expected and where it ended up.
    const auto values = CursorOverlay::probeValues(*placed, picture_, 900);
    const core::Probe::Values expected = {{"nx", 0.5},     {"ny", 0.5},     {"exp", 450.0}, {"got", 450.0},
                                          {"expX", 720.0}, {"gotX", 720.0}, {"vh", 900.0},  {"pred", 0.0}};
    ASSERT_EQ(values.size(), expected.size());
    for (const auto& [key, value] : expected) EXPECT_NEAR(values.at(key), value, 1e-9) << key;
    auto sprite = overlay_.sprite(2);
    ASSERT_TRUE(sprite);
    // The scale of 2 applies to the position, 2 × 712.8, while the width stays the image's own 16
    // pixels.
    EXPECT_NEAR(sprite->x, 1425.6, 1e-9);
    EXPECT_EQ(sprite->width, 16);
}

TEST_F(CursorOverlayTest, HiddenUnlessEverythingIsKnown) {
    auto good = message(1, 8);
    auto noShape = message(2, 8);
    noShape.relWidth.reset();
    overlay_.enabled = true;
    // Before any complete geometry there is nothing to place.
    EXPECT_FALSE(overlay_.update(&noShape, picture_));
    overlay_.enabled = false;
    EXPECT_FALSE(overlay_.update(&good, picture_)) << "disabled";
    overlay_.enabled = true;
    // The message passed while disabled was still taken in, so it can be placed now without a new
    // one.
    EXPECT_TRUE(overlay_.update(nullptr, picture_));
    EXPECT_FALSE(overlay_.update(nullptr, core::Rect{0, 0, 0, 900})) << "empty picture";
    // A message without geometry keeps the previous shape.
    EXPECT_TRUE(overlay_.update(&noShape, picture_));
    auto unknown = message(3, std::nullopt);
    EXPECT_FALSE(overlay_.update(&unknown, picture_)) << "no image for shape 3";
    auto undecodable = message(4, 0);
    EXPECT_FALSE(overlay_.update(&undecodable, picture_));
    // Shape 3 came without data and shape 4's byte does not decode, which leaves shapes 1 and 2.
    EXPECT_EQ(overlay_.imageCount(), 2u);
}

TEST_F(CursorOverlayTest, PredictionShowsTheLocalPointerForAShortWhile) {
    overlay_.enabled = true;
    auto hidden = message(1, 8, false);
    EXPECT_FALSE(overlay_.update(&hidden, picture_));
    // The hidden message already supplied a size and an image, so a predicted position is enough
    // to show the pointer.
    overlay_.predict({0.1, 0.2});
    auto placed = overlay_.update(nullptr, picture_);
    ASSERT_TRUE(placed);
    EXPECT_TRUE(placed->predicted);
    EXPECT_DOUBLE_EQ(placed->nx, 0.1);
    clock_.set(clock_.nowNanos() + 300'000'000);  // exactly 0.3 s later the prediction has ended
    EXPECT_FALSE(overlay_.update(nullptr, picture_));
}

TEST_F(CursorOverlayTest, ImagesAreKeptByShapeAndTheCacheEmptiesWhenFull) {
    overlay_.enabled = true;
    auto first = message(1, 8);
    overlay_.update(&first, picture_);
    auto again = message(1, 20);  // new data for a known shape does not replace the image
    overlay_.update(&again, picture_);
    EXPECT_EQ(overlay_.sprite(1)->width, 8);
    for (int shape = 2; shape <= 33; ++shape) {
        auto m = message(shape, 4);
        overlay_.update(&m, picture_);
    }
    // Shape 1 and the 32 of the loop all fit; the next new shape empties the cache and is then
    // stored alone.
    EXPECT_EQ(overlay_.imageCount(), 33u);
    auto thirtyFourth = message(34, 4);
    overlay_.update(&thirtyFourth, picture_);
    EXPECT_EQ(overlay_.imageCount(), 1u);
}

}  // namespace
}  // namespace lumi::receiver
