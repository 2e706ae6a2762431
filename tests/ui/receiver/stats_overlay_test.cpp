/*
 * Checks the two boxes laid over the video, the statistics and the crossing hint. The first half
 * tests the step from a ReceiverState to text, where std::nullopt means that nothing is to be
 * shown. The second half uses the offscreen fixture to measure and paint that text, then inspects
 * the resulting image, whose size is given both in points and in pixels.
 */
#include "ui/receiver/stats_overlay.h"

#include <gtest/gtest.h>

#include <clocale>

#include "ui/offscreen_app.h"
#include "ui/receiver/crossing_hint_overlay.h"

namespace lumi::ui {
namespace {

ReceiverState streaming(bool hardware, std::optional<core::LinkType> link) {
    ReceiverState state;
    state.showStatsOverlay = true;
    state.stats = receiver::ReceiverStats{59.6, 37.46, 3.24, "2560×1440", "HEVC", hardware};
    state.activeLink = link;
    return state;
}

TEST(StatsOverlayLines, FiguresRoundedWithAFullStopWhateverTheLocale) {
    // A French desktop's LC_NUMERIC must not turn "3.2" into "3,2".
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    const auto hardware = StatsOverlay::lines(streaming(true, core::LinkType::wifi));
    const auto software = StatsOverlay::lines(streaming(false, std::nullopt));
    // The locale is process-wide, so it is restored before the assertions: a failing ASSERT
    // returns from the test at once and would leave it changed for later tests.
    std::setlocale(LC_NUMERIC, before.c_str());
    ASSERT_TRUE(hardware && software);
    EXPECT_EQ((*hardware)[0], "60 i/s · 37 Mb/s");
    EXPECT_EQ((*hardware)[1], "Décodage 3.2 ms (matériel)");
    EXPECT_EQ((*hardware)[2], "HEVC · 2560×1440 · Wi-Fi");
    EXPECT_EQ((*software)[1], "Décodage 3.2 ms");
    // Without a link the last separator stays, with nothing after it.
    EXPECT_EQ((*software)[2], "HEVC · 2560×1440 · ");
}

// Each state lacks just one of the two conditions, so either alone must be enough to hide the box.
TEST(StatsOverlayLines, HiddenWithTheSettingOffOrWithoutFigures) {
    ReceiverState off = streaming(true, core::LinkType::ethernet);
    off.showStatsOverlay = false;
    ReceiverState noStream = streaming(true, core::LinkType::ethernet);
    noStream.stats.reset();
    EXPECT_EQ(StatsOverlay::lines(off), std::nullopt);
    EXPECT_EQ(StatsOverlay::lines(noStream), std::nullopt);
}

TEST(CrossingHintText, ShownOnlyWhileTheReceiverHoldsAHint) {
    ReceiverState state;
    EXPECT_EQ(CrossingHintOverlay::text(state), std::nullopt);
    state.crossingHint = "Poussez le pointeur";
    EXPECT_EQ(CrossingHintOverlay::text(state), "Poussez le pointeur");
}

class OverlayPainting : public test::OffscreenWidgetTest {};

TEST_F(OverlayPainting, TheStatisticsBoxIsDarkAndPlacedAtTheTopRight) {
    const auto lines = *StatsOverlay::lines(streaming(true, core::LinkType::wifi));
    const auto image = StatsOverlay::paint(lines, 2);
    EXPECT_EQ(image.anchor, receiver::OverlayImage::Anchor::topTrailing);
    EXPECT_EQ(image.top, 16);
    EXPECT_EQ(image.trailing, 16);
    // The image is painted at scale 2, so its pixel width is twice the width in points, give or
    // take one pixel of rounding.
    EXPECT_NEAR(image.width, 2 * image.widthPoints, 1);
    // Four bytes per pixel. This must hold before the buffer is indexed below, hence ASSERT.
    ASSERT_EQ(image.pixels->size(), static_cast<std::size_t>(image.width) * image.height * 4);
    // The middle of the left padding is the box's fill alone: black at 55 %.
    const std::size_t at = (static_cast<std::size_t>(image.height / 2) * image.width + 10) * 4;
    // The fourth byte is the alpha: 0.55 × 255 is about 140.
    EXPECT_NEAR((*image.pixels)[at + 3], 140, 2);
    EXPECT_EQ((*image.pixels)[at], 0);
}

TEST_F(OverlayPainting, ALongHintWrapsWithinTheBoxAndTheBoxGrowsDownwards) {
    const auto shortOne = CrossingHintOverlay::layout("Poussez le pointeur");
    const QString text =
        "Lumitravex ne peut pas emmener le pointeur vers l’autre machine tant que l’hôte n’a pas activé le "
        "passage du pointeur ; ouvrez les réglages de l’hôte et cochez « Passage du pointeur » puis "
        "réessayez.";
    const auto longOne = CrossingHintOverlay::layout(text);
    EXPECT_EQ(shortOne.lines, 1);
    EXPECT_GT(longOne.lines, 1);
    // The width is capped while the height is not, so extra text can only add lines. The short
    // hint's box stays narrower because it fits its own text.
    EXPECT_LE(longOne.box.width(), CrossingHintOverlay::kMaxWidth);
    EXPECT_LE(longOne.text.right(), CrossingHintOverlay::kMaxWidth - CrossingHintOverlay::kPadX);
    EXPECT_GT(longOne.box.height(), shortOne.box.height());
    EXPECT_LT(shortOne.box.width(), longOne.box.width());

    const auto image = CrossingHintOverlay::paint(text, 1);
    EXPECT_EQ(image.anchor, receiver::OverlayImage::Anchor::topCentre);
    // The box itself starts 28 points below the top edge; the image holds its shadow around it.
    EXPECT_LT(image.top, 28);
    EXPECT_GT(image.heightPoints, longOne.box.height());
}

}  // namespace
}  // namespace lumi::ui
