#include "ui/video/cpu_frame_painter.h"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool) break gtest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/nv12_quadrants.h"
#include "support/x_server.h"

namespace lumi::ui {
namespace {

using Transfer = platform::XImageWindow::Transfer;

using test::Rgb;

constexpr Rgb kQuadrants[4] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 220}};

// Four flat quadrants: top-left, top-right, bottom-left, bottom-right.
platform::PixelBufferRef quadrants(int w, int h) {
    auto frame = platform::PixelBufferPool::make(w, h)->create();
    test::fillQuadrants(*frame, kQuadrants);
    return frame;
}

// A flat sprite of premultiplied B, G, R, A bytes.
receiver::CursorSprite sprite(int w, int h, Rgb premultiplied, int alpha, double x, double y, double dw,
                              double dh) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
        (*pixels)[i] = static_cast<std::uint8_t>(premultiplied.b);
        (*pixels)[i + 1] = static_cast<std::uint8_t>(premultiplied.g);
        (*pixels)[i + 2] = static_cast<std::uint8_t>(premultiplied.r);
        (*pixels)[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return {w, h, pixels, x, y, dw, dh};
}

std::array<float, 4> ndc(double l, double t, double r, double b, int w, int h) {
    return {static_cast<float>(2.0 * l / w - 1), static_cast<float>(1 - 2.0 * t / h),
            static_cast<float>(2.0 * r / w - 1), static_cast<float>(1 - 2.0 * b / h)};
}

class CpuDrawing : public ::testing::TestWithParam<Transfer> {
  protected:
    static constexpr int kW = 400, kH = 300;

    void SetUp() override {
        server_ = test::XServer::start();
        ASSERT_TRUE(server_);
        setenv("DISPLAY", server_->display().c_str(), 1);
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_TRUE(display_);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, kW, kH, 0, 0,
                                      WhitePixel(display_, DefaultScreen(display_)));
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    Rgb at(int x, int y) {
        XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {-1, -1, -1};
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                static_cast<int>(p & 0xFF)};
    }

    void expectNear(int x, int y, Rgb want, int tolerance = 6) {
        const Rgb got = at(x, y);
        EXPECT_NEAR(got.r, want.r, tolerance) << "red at " << x << "," << y;
        EXPECT_NEAR(got.g, want.g, tolerance) << "green at " << x << "," << y;
        EXPECT_NEAR(got.b, want.b, tolerance) << "blue at " << x << "," << y;
    }

    std::unique_ptr<test::XServer> server_;
    Display* display_ = nullptr;
    Window window_ = 0;
};

// The picture lands in its rectangle with black around it, whether drawn at its own size or scaled; the
// cursor is blended over it, an overlay over both and cut at the window's edge.
TEST_P(CpuDrawing, FrameCursorAndOverlaysLandWhereTheRendererPutsThem) {
    auto painter = CpuFramePainter::make(window_, GetParam());
    ASSERT_TRUE(painter);
    EXPECT_EQ(painter->transfer(), GetParam());

    // At its own size: 320 x 180 at (40, 60).
    const auto frame = quadrants(320, 180);
    const auto cursor =
        sprite(8, 8, {0, 0, 128}, 128, 60.4, 70.4, 16, 16);  // half-transparent blue, scaled 2x
    const auto overlay = sprite(16, 16, {255, 255, 0}, 255, 390, -4, 16, 16);  // yellow, over the corner
    ASSERT_EQ(painter->paint(*frame, kW, kH, ndc(40, 60, 360, 240, kW, kH), &cursor, {&overlay, 1}),
              receiver::FrameDrawer::Outcome::drawn);
    expectNear(20, 150, {0, 0, 0});   // band on the left
    expectNear(200, 280, {0, 0, 0});  // band below
    expectNear(100, 200, kQuadrants[2]);
    expectNear(300, 100, kQuadrants[1]);
    expectNear(300, 200, kQuadrants[3]);
    expectNear(120, 100, kQuadrants[0]);
    // Half of the red quadrant under half-transparent blue.
    expectNear(68, 78, {100, 20, 20 + 128}, 8);
    expectNear(398, 2, {255, 255, 0});
    expectNear(380, 2, {0, 0, 0});  // left of the overlay: still the band

    // Scaled: the same frame into the whole width, letterboxed (400 x 225 at y 38).
    ASSERT_EQ(painter->paint(*frame, kW, kH, ndc(0, 38, 400, 263, kW, kH), nullptr, {}),
              receiver::FrameDrawer::Outcome::drawn);
    expectNear(200, 20, {0, 0, 0});
    expectNear(200, 290, {0, 0, 0});
    expectNear(100, 90, kQuadrants[0]);
    expectNear(300, 90, kQuadrants[1]);
    expectNear(100, 220, kQuadrants[2]);
    expectNear(300, 220, kQuadrants[3]);
    expectNear(68, 78, kQuadrants[0]);  // no cursor this time
}

// A decoder's I420 planes (padded rows) draw in the same colours as NV12, at their size, enlarged and
// shrunk (which scale in different spaces); saturated blue and yellow catch a Cb gain that falls short.
TEST_P(CpuDrawing, AnI420PictureKeepsItsColours) {
    auto painter = CpuFramePainter::make(window_, GetParam());
    ASSERT_TRUE(painter);
    const Rgb colours[4] = {{16, 16, 235}, {235, 235, 16}, {40, 200, 40}, {200, 40, 40}};
    for (auto [w, h] : {std::pair{kW, kH}, std::pair{201, 151}, std::pair{1001, 751}}) {
        const auto frame = test::i420Quadrants(w, h, colours);
        ASSERT_EQ(painter->paint(*frame, kW, kH, {-1, 1, 1, -1}, nullptr, {}),
                  receiver::FrameDrawer::Outcome::drawn);
        expectNear(100, 75, colours[0]);
        expectNear(300, 75, colours[1]);
        expectNear(100, 225, colours[2]);
        expectNear(300, 225, colours[3]);
    }
}

TEST_P(CpuDrawing, AGoneWindowIsNoTarget) {
    auto painter = CpuFramePainter::make(window_, GetParam());
    ASSERT_TRUE(painter);
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    const auto frame = quadrants(64, 36);
    EXPECT_EQ(painter->paint(*frame, 64, 36, {-1, 1, 1, -1}, nullptr, {}),
              receiver::FrameDrawer::Outcome::noDrawable);
    EXPECT_FALSE(CpuFramePainter::make(window_, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Transfers, CpuDrawing, ::testing::Values(Transfer::sharedMemory, Transfer::plain),
                         [](const auto& info) {
                             return info.param == Transfer::sharedMemory ? "SharedMemory" : "Plain";
                         });

}  // namespace
}  // namespace lumi::ui
