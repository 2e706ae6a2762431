/*
 * Checks the moving test pattern at three levels: the geometry computed for a frame number, the
 * pixels painted from it, and the window that shows it. TestPattern takes the frame number as an
 * argument, so a picture can be checked without playing the ones before it; TestPatternWindow
 * keeps the count.
 */
#include "ui/selftest/test_pattern.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/offscreen_app.h"
#include "ui/selftest/self_test_window.h"

namespace lumi::ui {
namespace {

TEST(TestPattern, GridBarAndCaptionMoveWithTheFrame) {
    // Lines stand 40 apart and shift by 4 per frame: 4 × 21 = 84, and 84 mod 40 = 4. The bar is
    // 120 wide and moves by 12, starting just outside the left edge, so it wraps at 130 + 120 =
    // 250; at frame 5 it is at 60 − 120 = −60.
    struct Case {
        std::int64_t n;
        double width;
        std::vector<double> lines;
        double barX;
        const char* caption;
    } cases[] = {
        {0, 130, {0, 40, 80, 120}, -120, "Lumitravex \u00b7 auto-test \u00b7 image 0"},
        {5, 130, {20, 60, 100}, -60, "Lumitravex \u00b7 auto-test \u00b7 image 5"},
        {10, 130, {0, 40, 80, 120}, 0, "Lumitravex \u00b7 auto-test \u00b7 image 10"},
        // The bar wraps once it has left the right edge: (12·21) mod 250 = 2.
        {21, 130, {4, 44, 84, 124}, 2 - 120, "Lumitravex \u00b7 auto-test \u00b7 image 21"},
    };
    for (const auto& c : cases) {
        const auto f = TestPattern::frame(c.n, c.width, 90);
        EXPECT_EQ(f.lines, c.lines) << c.n;
        EXPECT_DOUBLE_EQ(f.barX, c.barX) << c.n;
        EXPECT_EQ(f.caption, c.caption) << c.n;
    }
}

class TestPatternPixels : public test::OffscreenWidgetTest {
  protected:
    static QImage render(std::int64_t n) {
        QImage image(400, 200, QImage::Format_RGB32);
        // A colour the pattern doesn't use, so an area left unpainted can't pass for black
        // background.
        image.fill(Qt::magenta);
        QPainter painter(&image);
        TestPattern::paint(painter, n, 400, 200);
        return image;
    }
};

TEST_F(TestPatternPixels, FramesZeroAndFiveOnTheTopRow) {
    const QColor grey = TestPattern::lineColour(), blue = TestPattern::barColour();
    // At frame 5 the bar spans −60 to 60, so x = 59 is its last column, and the two-pixel line at
    // 60 follows directly.
    struct Case {
        std::int64_t n;
        int x;
        QColor colour;
    } cases[] = {
        {0, 0, grey},       {0, 1, grey},        {0, 2, Qt::black}, {0, 40, grey},
        {0, 20, Qt::black}, {0, 399, Qt::black}, {5, 0, blue},      {5, 59, blue},
        {5, 60, grey},      {5, 61, grey},       {5, 100, grey},    {5, 80, Qt::black},
    };
    // Indexed by frame number; the empty images only fill the places between 0 and 5.
    const QImage frames[] = {render(0), QImage(), QImage(), QImage(), QImage(), render(5)};
    for (const auto& c : cases)
        EXPECT_EQ(frames[c.n].pixelColor(c.x, 3).rgb(), c.colour.rgb()) << "frame " << c.n << " x " << c.x;
    // The caption: white somewhere in the middle row, from x = 40 on.
    bool white = false;
    for (int x = 40; x < 400 && !white; ++x)
        for (int y = 80; y < 120 && !white; ++y) white = frames[0].pixelColor(x, y) == Qt::white;
    EXPECT_TRUE(white);
    // Column 39 must hold no white at any height, which fixes the caption's left edge at 40.
    for (int y = 0; y < 200; ++y) EXPECT_NE(frames[0].pixelColor(39, y), Qt::white) << y;
}

TEST_F(TestPatternPixels, WindowLetsTheMouseThroughAndNeverTakesTheFocus) {
    TestPatternWindow window;
    const Qt::WindowFlags flags = window.windowFlags();
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                Qt::WindowTransparentForInput, Qt::WindowDoesNotAcceptFocus})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(window.focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(window.accessibleName().isEmpty());
    // The counter starts at 0 and advances even though the window was never shown.
    window.nextFrame();
    window.nextFrame();
    EXPECT_EQ(window.frameNumber(), 2);
}

}  // namespace
}  // namespace lumi::ui
