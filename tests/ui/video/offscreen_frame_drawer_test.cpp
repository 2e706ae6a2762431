#include "ui/video/offscreen_frame_drawer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/queue/serial_queue.h"
#include "receiver/render/video_renderer.h"
#include "support/nv12_quadrants.h"
#include "ui/video/cursor_png.h"
#include "ui/x_server_suite.h"

namespace lumi::ui {
namespace {

using test::Rgb;

// Four flat quadrants: top-left, top-right, bottom-left, bottom-right.
platform::PixelBufferRef quadrants(platform::PixelBufferPool& pool, const Rgb (&colours)[4]) {
    auto frame = pool.create();
    test::fillQuadrants(*frame, colours);
    return frame;
}

class OffscreenDrawing : public test::XServerSuite<QGuiApplication> {
  protected:
    // The first picture drawn of `frame` at dw x dh, with what `prepare` sets on the renderer first (null
    // when none came within 5 s).
    QImage render(const platform::PixelBufferRef& frame, int dw, int dh,
                  const std::function<void(receiver::VideoRenderer&)>& prepare = {}) {
        auto drawer = std::make_unique<OffscreenFrameDrawer>();
        auto* target = drawer.get();
        auto queue = platform::SerialQueue::make("lumitravex.test.render");
        auto renderer = receiver::VideoRenderer::make(std::move(drawer), queue);
        renderer->resize(dw, dh, 1);
        if (prepare) prepare(*renderer);
        renderer->enqueue(frame);
        QImage image;
        for (int i = 0; i < 500 && image.isNull(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            image = target->lastImage();
        }
        release(renderer, queue);
        return image;
    }

    // The renderer and its drawer's GL context are gone, and its queue's thread joined, before the test
    // goes on: none of it may outlive the application and its GL driver at the suite's end.
    static void release(std::shared_ptr<receiver::VideoRenderer>& renderer,
                        std::shared_ptr<platform::SerialQueue>& queue) {
        renderer.reset();
        queue->sync([] {});  // a draw still queued held the renderer; it has let go now
        queue.reset();
    }
};

void expectColour(const QImage& image, int x, int y, Rgb want) {
    const QColor got = image.pixelColor(x, y);
    EXPECT_NEAR(got.red(), want.r, 3) << "at " << x << "," << y;
    EXPECT_NEAR(got.green(), want.g, 3) << "at " << x << "," << y;
    EXPECT_NEAR(got.blue(), want.b, 3) << "at " << x << "," << y;
}

TEST_F(OffscreenDrawing, QuadrantsKeepTheirColoursAndTheBarsAreBlack) {
    const Rgb colours[4] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 220}};
    auto pool = platform::PixelBufferPool::make(320, 180);
    // NV12 from the capture's pool, I420 as the software decoders give it.
    for (const auto& frame : {quadrants(*pool, colours), test::i420Quadrants(320, 180, colours)}) {
        const QImage image = render(frame, 480, 360);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.width(), 480);
        ASSERT_EQ(image.height(), 360);
        // The picture lies at (0,45)-(480,315).
        expectColour(image, 120, 45 + 67, colours[0]);
        expectColour(image, 360, 45 + 67, colours[1]);
        expectColour(image, 120, 45 + 202, colours[2]);
        expectColour(image, 360, 45 + 202, colours[3]);
        for (int y : {0, 20, 44, 315, 340, 359}) expectColour(image, 240, y, {0, 0, 0});
    }
}

TEST_F(OffscreenDrawing, OddSizesDraw) {
    const Rgb colours[4] = {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}};
    for (auto [w, h] : {std::pair{33, 17}, std::pair{1921, 1081}, std::pair{3, 3}}) {
        auto pool = platform::PixelBufferPool::make(w, h);
        for (const auto& frame : {quadrants(*pool, colours), test::i420Quadrants(w, h, colours)}) {
            const QImage image = render(frame, w, h);
            ASSERT_FALSE(image.isNull()) << w << "x" << h;
            expectColour(image, w / 2, h / 2, colours[0]);
        }
    }
}

TEST_F(OffscreenDrawing, TheCursorIsBlendedOverThePicture) {
    QImage arrow(4, 4, QImage::Format_ARGB32);
    arrow.fill(QColor(255, 255, 255, 255));
    arrow.setPixelColor(0, 0, QColor(0, 0, 0, 0));  // transparent corner
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(arrow.save(&buffer, "PNG"));
    auto image = decodeCursorPng(ByteView(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(image);
    EXPECT_FALSE(decodeCursorPng(asBytes("not a png")));

    const Rgb grey[4] = {{60, 60, 60}, {60, 60, 60}, {60, 60, 60}, {60, 60, 60}};
    auto pool = platform::PixelBufferPool::make(64, 64);
    const QImage drawn = render(quadrants(*pool, grey), 64, 64, [&](receiver::VideoRenderer& renderer) {
        renderer.setCursor(
            receiver::CursorSprite{image->width, image->height, image->pixels, 16, 16, 16, 16});
    });
    ASSERT_FALSE(drawn.isNull());
    expectColour(drawn, 8, 8, grey[0]);
    expectColour(drawn, 26, 26, {255, 255, 255});
    expectColour(drawn, 17, 17, grey[0]);  // under the transparent corner
}

TEST_F(OffscreenDrawing, AnOverlayDarkensThePictureUnderItsBoxOnly) {
    // A 20 x 10 point box of black at 55 % opacity, premultiplied: alpha 140, colour 0.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(20 * 10 * 4, 0);
    for (std::size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 140;
    const Rgb white[4] = {{235, 235, 235}, {235, 235, 235}, {235, 235, 235}, {235, 235, 235}};
    auto pool = platform::PixelBufferPool::make(64, 64);
    const QImage drawn = render(quadrants(*pool, white), 64, 64, [&](receiver::VideoRenderer& renderer) {
        renderer.setOverlay(receiver::VideoRenderer::OverlaySlot::stats,
                            receiver::OverlayImage{20, 10, pixels, 20, 10,
                                                   receiver::OverlayImage::Anchor::topTrailing, 4, 4});
    });
    ASSERT_FALSE(drawn.isNull());
    const int dark = static_cast<int>(std::lround(235 * (1 - 140 / 255.0)));
    expectColour(drawn, 64 - 4 - 10, 4 + 5, {dark, dark, dark});  // inside the box (40..60, 4..14)
    expectColour(drawn, 64 - 4 - 21, 4 + 5, white[0]);            // left of it
    expectColour(drawn, 64 - 4 - 10, 4 + 11, white[0]);           // below it
}

}  // namespace
}  // namespace lumi::ui
