/*
 * Follows the overlay boxes from a published ReceiverState to the renderer's draw call.
 * VideoOverlays listens to the model, paints a box when needed and gives it to the renderer, which
 * passes it to the Recording drawer. Painting is counted right after publish(), whereas drawing
 * happens on the test loop and shows only after runUntilIdle().
 */
#include "ui/receiver/video_overlays.h"

#include <gtest/gtest.h>

#include "platform/queue/test_loop.h"
#include "ui/model/preview_models.h"
#include "ui/offscreen_app.h"

namespace lumi::ui {
namespace {

// Records what the renderer is asked to draw over the picture.
class Recording final : public receiver::FrameDrawer {
  public:
    bool ready() override { return true; }
    Outcome draw(const platform::PixelBuffer&, int, int, const std::array<float, 4>&,
                 const receiver::CursorSprite*, std::span<const receiver::CursorSprite> overlays,
                 double&) override {
        drawn.push_back(overlays.size());
        return Outcome::drawn;
    }
    std::vector<std::size_t> drawn;
};

class VideoOverlaysTest : public test::OffscreenWidgetTest {};

TEST_F(VideoOverlaysTest, BoxesArePaintedOnlyWhenTheirTextChanges) {
    auto loop = std::make_shared<platform::TestLoop>("lumitravex.render");
    auto drawer = std::make_unique<Recording>();
    // Taken before the move, since the renderer owns the drawer from then on. It is usable as long
    // as the renderer lives.
    auto* recording = drawer.get();
    auto renderer = receiver::VideoRenderer::make(std::move(drawer), loop);
    renderer->resize(1280, 720, 1);
    auto pool = platform::PixelBufferPool::make(64, 36);
    renderer->enqueue(pool->create());
    loop->runUntilIdle();

    PreviewReceiverModel model;
    VideoOverlays overlays(renderer, model);
    ReceiverState state;
    state.showStatsOverlay = true;
    model.publish(state);  // no figures yet: nothing to paint
    EXPECT_EQ(overlays.paints(), 0);

    state.stats = receiver::ReceiverStats{60, 20, 2, "1920×1080", "H.264", true};
    model.publish(state);
    model.publish(state);  // the same figures again
    state.crossingHint = "Poussez le pointeur";
    model.publish(state);
    // One paint for the figures and one for the hint. Neither the repeated state nor the hint's
    // arrival repaints the statistics.
    EXPECT_EQ(overlays.paints(), 2);
    loop->runUntilIdle();
    EXPECT_EQ(recording->drawn.back(), 2u);

    state.stats->fps = 30;
    model.publish(state);
    overlays.setScale(2);  // another density paints both again
    // The new frame rate repaints the statistics only, making 3, and the new scale repaints both
    // boxes, making 5.
    EXPECT_EQ(overlays.paints(), 5);

    state.showStatsOverlay = false;
    state.crossingHint.reset();
    model.publish(state);
    loop->runUntilIdle();
    // Hiding both boxes reaches the renderer as an empty list and costs no paint.
    EXPECT_EQ(recording->drawn.back(), 0u);
    EXPECT_EQ(overlays.paints(), 5);
}

}  // namespace
}  // namespace lumi::ui
