/*
 * Checks when a video renderer draws, what it draws and where the picture lands in the drawable.
 * Frames, sizes, cursors and overlays go into the renderer, which works on a test loop, so nothing
 * reaches the drawer until the test runs that loop; changes made between two runs are therefore
 * pending together. A recording drawer logs the draws it accepts, and probe counters tell new
 * pictures from skipped ones.
 */
#include "receiver/render/video_renderer.h"

#include <gtest/gtest.h>

#include "core/probe/probe.h"
#include "platform/queue/test_loop.h"

namespace lumi::receiver {
namespace {

// Adds up one metric over all ticks of the shared probe. That probe outlives a single test, so
// callers take a reading first and compare the difference; a key that was never recorded counts as
// 0.
double probeTotal(const std::string& key) {
    double total = 0;
    for (const auto& tick : core::Probe::shared().snapshot().ticks) {
        auto it = tick.m.find(key);
        if (it != tick.m.end()) total += it->second[1];
    }
    return total;
}

struct Drawn {
    int width, dw, dh;
    std::array<float, 4> ndc;
    bool cursor;
    std::vector<CursorSprite> overlays;
};

// Logs each accepted draw into the fixture's vector, which must outlive it. The two flags simulate
// a drawer that is not ready and a draw that finds no drawable.
class RecordingDrawer final : public FrameDrawer {
  public:
    explicit RecordingDrawer(std::vector<Drawn>& log) : log_(log) {}
    bool ready() override { return ready_; }
    Outcome draw(const platform::PixelBuffer& frame, int dw, int dh, const std::array<float, 4>& ndc,
                 const CursorSprite* cursor, std::span<const CursorSprite> overlays,
                 double& waitMs) override {
        waitMs = 0.5;
        // Returns before logging, so the log's size counts only the draws that succeeded.
        if (!hasDrawable) return Outcome::noDrawable;
        // The overlays are copied because the span only borrows the caller's storage, while the
        // tests read them after the draw has returned.
        log_.push_back({frame.width(), dw, dh, ndc, cursor != nullptr, {overlays.begin(), overlays.end()}});
        return Outcome::drawn;
    }
    bool ready_ = true;
    bool hasDrawable = true;

  private:
    std::vector<Drawn>& log_;
};

class VideoRendererTest : public ::testing::Test {
  protected:
    std::shared_ptr<platform::PixelBuffer> frame(int w, int h) {
        // The pool is kept in the fixture, so it lives on while the renderer may still hold its
        // frame.
        pools_.push_back(platform::PixelBufferPool::make(w, h));
        return pools_.back()->create();
    }
    // Builds a new renderer, replacing any earlier one. The renderer owns the drawer; drawer_ only
    // borrows it and goes stale once that renderer is gone, so it is set again on each call.
    void make() {
        auto drawer = std::make_unique<RecordingDrawer>(drawn_);
        drawer_ = drawer.get();
        renderer_ = VideoRenderer::make(std::move(drawer), loop_);
    }
    std::shared_ptr<platform::TestLoop> loop_ = std::make_shared<platform::TestLoop>("lumitravex.render");
    std::vector<std::shared_ptr<platform::PixelBufferPool>> pools_;
    std::vector<Drawn> drawn_;
    RecordingDrawer* drawer_ = nullptr;
    std::shared_ptr<VideoRenderer> renderer_;
};

TEST_F(VideoRendererTest, TheNewestFrameReplacesOneNotYetDrawn) {
    make();
    renderer_->resize(1280, 720, 1);
    const double skipped = probeTotal("r.draw.skip");
    const double drawnBefore = probeTotal("r.draw");
    renderer_->enqueue(frame(640, 360));
    renderer_->enqueue(frame(1280, 720));
    loop_->runUntilIdle();
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_[0].width, 1280);
    // Both frames were queued before the loop ran, so the 640-wide one was replaced unseen and
    // counts as the one skip.
    EXPECT_EQ(probeTotal("r.draw.skip") - skipped, 1);
    EXPECT_EQ(probeTotal("r.draw") - drawnBefore, 1);

    // Once drawn, the next frame starts a new drain.
    renderer_->enqueue(frame(320, 180));
    loop_->runUntilIdle();
    EXPECT_EQ(drawn_.size(), 2u);
}

TEST_F(VideoRendererTest, ContentRectangleAndItsCorners) {
    struct Case {
        int w, h, dw, dh;
        core::Rect rect;
        std::array<float, 4> ndc;
    };
    // The smaller of the two ratios sets the scale. For 1920x1080 in 2560x1600 that is 2560 / 1920
    // = 4/3, giving 2560x1440 with (1600 - 1440) / 2 = 80 rows above. The corners are left, top,
    // right, bottom with y pointing up, so the top is 1 - 2 × 80 / 1600 = 0.9.
    const Case cases[] = {
        {1920, 1080, 2560, 1600, {0, 80, 2560, 1440}, {-1, 0.9f, 1, -0.9f}},
        // Within 0.01 of scale 1: drawn unscaled, the half-pixel offset rounding up.
        {1280,
         720,
         1282,
         721,
         {1, 1, 1280, 720},
         {-1 + 2.0f / 1282, 1 - 2.0f / 721, 2.0f * 1281 / 1282 - 1, -1}},
        {1280, 720, 1920, 1200, {0, 60, 1920, 1080}, {-1, 0.9f, 1, -0.9f}},
    };
    for (const auto& c : cases) {
        // The log is shared by all cases, so it is emptied for the check on exactly one draw to
        // hold for each.
        drawn_.clear();
        make();
        renderer_->resize(c.dw, c.dh, 1);
        renderer_->enqueue(frame(c.w, c.h));
        loop_->runUntilIdle();
        EXPECT_EQ(renderer_->contentRect(), c.rect) << c.w << "x" << c.h << " in " << c.dw << "x" << c.dh;
        ASSERT_EQ(drawn_.size(), 1u);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(drawn_[0].ndc[i], c.ndc[i], 1e-5) << i;
    }
}

TEST_F(VideoRendererTest, ResizeRedrawsTheLastFrameOnlyWhenThereIsOne) {
    make();
    renderer_->resize(800, 600, 2);
    loop_->runUntilIdle();
    EXPECT_TRUE(drawn_.empty());
    EXPECT_EQ(renderer_->drawableSize(), std::make_pair(1600, 1200));
    // Before any frame the picture is empty, so every point is outside it.
    EXPECT_EQ(renderer_->contentRect(), core::Rect{});
    EXPECT_FALSE(renderer_->hostPoint(10, 10, 2, false));

    renderer_->enqueue(frame(1600, 900));
    loop_->runUntilIdle();
    renderer_->resize(1000, 600, 2);
    // The drawable is 2000x1200 and the scale min(2000 / 1600, 1200 / 900) = 1.25, so the picture
    // is 2000x1125 and its offset of 37.5 rounds up to 38.
    EXPECT_EQ(renderer_->contentRect(), (core::Rect{0, 38, 2000, 1125}))
        << "recomputed at once, before the redraw";
    loop_->runUntilIdle();
    ASSERT_EQ(drawn_.size(), 2u);
    EXPECT_EQ(drawn_[1].dw, 2000);
    // The pixel rectangle divided by the density of 2: 38 / 2 = 19 and 1125 / 2 = 562.5.
    EXPECT_EQ(renderer_->contentRectInPoints(2), (core::Rect{0, 19, 1000, 562.5}));
    // The point is relative to the whole view, so the 19-point band above the picture is added to
    // reach its middle.
    auto p = renderer_->hostPoint(500, 19 + 562.5 / 2, 2, false);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, 0.5, 1e-9);
    EXPECT_NEAR(p->y, 0.5, 1e-9);

    // A cleared last frame is not brought back by a later resize.
    renderer_->clearLastFrame();
    renderer_->resize(640, 480, 1);
    loop_->runUntilIdle();
    EXPECT_EQ(drawn_.size(), 2u);
}

TEST_F(VideoRendererTest, NothingIsDrawnWithoutSizePipelineOrDrawable) {
    make();
    // The frame cannot be drawn without a size, but it is remembered for the first resize.
    renderer_->enqueue(frame(64, 64));  // not laid out yet
    loop_->runUntilIdle();
    EXPECT_TRUE(drawn_.empty());

    renderer_->resize(64, 64, 1);
    loop_->runUntilIdle();  // the resize redraws the remembered frame
    EXPECT_EQ(drawn_.size(), 1u);

    drawer_->hasDrawable = false;
    const double before = probeTotal("r.draw.nodrawable");
    renderer_->enqueue(frame(64, 64));
    loop_->runUntilIdle();
    // The drawer was asked and had nothing to draw on: that is counted under its own key and
    // leaves the log at one draw.
    EXPECT_EQ(probeTotal("r.draw.nodrawable") - before, 1);

    drawer_->hasDrawable = true;
    drawer_->ready_ = false;
    renderer_->enqueue(frame(64, 64));
    loop_->runUntilIdle();
    EXPECT_EQ(drawn_.size(), 1u);
}

// Pointer moves redraw the last picture but show nothing new: 2 pictures and 11 cursor changes are 2
// drawn and none skipped, and a new picture replaces a redraw still waiting.
TEST_F(VideoRendererTest, RedrawsAreNeitherDrawnPicturesNorSkips) {
    make();
    renderer_->resize(100, 100, 1);
    const double skipped = probeTotal("r.draw.skip");
    const double drawnBefore = probeTotal("r.draw");
    renderer_->enqueue(frame(100, 100));
    loop_->runUntilIdle();
    for (int i = 0; i < 10; ++i) {
        renderer_->setCursor(CursorSprite{});
        // Running the loop after each change gives every redraw its own draw; left pending
        // together, they would not add up to ten.
        loop_->runUntilIdle();
    }
    renderer_->setCursor(std::nullopt);  // a redraw waiting…
    renderer_->enqueue(frame(50, 50));   // …gives its place to the new picture
    loop_->runUntilIdle();
    EXPECT_EQ(probeTotal("r.draw") - drawnBefore, 2);
    EXPECT_EQ(probeTotal("r.draw.skip") - skipped, 0);
    // One draw for the first picture, ten for the cursor changes and one for the second picture,
    // which also carries the eleventh change.
    ASSERT_EQ(drawn_.size(), 12u);
    EXPECT_EQ(drawn_.back().width, 50);
    EXPECT_FALSE(drawn_.back().cursor);
}

TEST_F(VideoRendererTest, ACursorChangeRedrawsTheLastPicture) {
    make();
    renderer_->resize(100, 100, 1);
    renderer_->setCursor(CursorSprite{});  // no picture yet: nothing to redraw
    loop_->runUntilIdle();
    EXPECT_TRUE(drawn_.empty());
    renderer_->enqueue(frame(100, 100));
    loop_->runUntilIdle();
    // Removing the cursor is a change too: the picture must be drawn again to take the pointer off
    // it.
    renderer_->setCursor(std::nullopt);
    loop_->runUntilIdle();
    ASSERT_EQ(drawn_.size(), 2u);
    EXPECT_FALSE(drawn_[1].cursor);
}

// A 4 x 4 image with four bytes per pixel. Its size on screen is given separately in points, so
// the expected sizes in the tests come from the points and the density, not from the image.
OverlayImage box(double widthPoints, double heightPoints, OverlayImage::Anchor anchor, double top,
                 double trailing) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(4 * 4 * 4, 0x80);
    return OverlayImage{4, 4, std::move(pixels), widthPoints, heightPoints, anchor, top, trailing};
}

TEST_F(VideoRendererTest, OverlaysAreRedrawnAboveTheCursorAtTheirAnchorsInPixels) {
    make();
    renderer_->resize(800, 500, 2);  // a 1600 x 1000 drawable
    renderer_->setOverlay(VideoRenderer::OverlaySlot::hint,
                          box(300, 60, OverlayImage::Anchor::topCentre, 28, 0));  // no picture yet
    loop_->runUntilIdle();
    EXPECT_TRUE(drawn_.empty());

    renderer_->enqueue(frame(160, 100));
    loop_->runUntilIdle();
    ASSERT_EQ(drawn_.size(), 1u);
    ASSERT_EQ(drawn_[0].overlays.size(), 1u);
    // At density 2 the 300 points are 600 pixels wide, so centring leaves 500 on each side; the
    // top margin of 28 points becomes 56 pixels.
    EXPECT_EQ(drawn_[0].overlays[0].x, (1600 - 600) / 2);
    EXPECT_EQ(drawn_[0].overlays[0].y, 56);

    // Statistics come first in the drawing order, whenever they were set; their right edge is 16 points
    // from the drawable's.
    renderer_->setOverlay(VideoRenderer::OverlaySlot::stats,
                          box(200, 50, OverlayImage::Anchor::topTrailing, 16, 16));
    loop_->runUntilIdle();
    ASSERT_EQ(drawn_.size(), 2u);
    ASSERT_EQ(drawn_[1].overlays.size(), 2u);
    const CursorSprite& stats = drawn_[1].overlays[0];
    // The trailing margin of 16 points is 32 pixels here, and the height of 50 points is 100.
    EXPECT_EQ(stats.x + stats.drawWidth, 1600 - 32);
    EXPECT_EQ(stats.y, 32);
    EXPECT_EQ(stats.drawHeight, 100);
    EXPECT_EQ(drawn_[1].overlays[1].drawWidth, 600);

    // A move to a screen of another density places them again in the new pixels.
    renderer_->resize(1600, 1000, 1);
    loop_->runUntilIdle();
    ASSERT_EQ(drawn_.size(), 3u);
    // The drawable is still 1600 x 1000 pixels; only the density fell to 1, so the 16-point margin
    // and the 200-point width now equal their pixel counts.
    EXPECT_EQ(drawn_[2].overlays[0].y, 16);
    EXPECT_EQ(drawn_[2].overlays[0].drawWidth, 200);

    renderer_->setOverlay(VideoRenderer::OverlaySlot::stats, std::nullopt);
    renderer_->setOverlay(VideoRenderer::OverlaySlot::hint, std::nullopt);
    loop_->runUntilIdle();
    // Clearing both slots still causes a redraw; without one, the last logged draw would still
    // hold the two overlays.
    EXPECT_TRUE(drawn_.back().overlays.empty());
}

}  // namespace
}  // namespace lumi::receiver
