#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "platform/queue/published.h"
#include "receiver/render/video_renderer.h"
#include "ui/model/receiver_model.h"
#include "ui/receiver/stats_overlay.h"

namespace lumi::ui {

// Keeps the renderer's overlays in step with the receiver's state: the statistics box and the crossing
// hint are painted again only when their text (or the pixel density) changes, so at most once a second
// for the statistics, and handed to the renderer, which blends them in its own pass off this thread.
// Thread: the GUI thread.
class VideoOverlays {
  public:
    // Following `model`, which outlives the overlays.
    VideoOverlays(std::shared_ptr<receiver::VideoRenderer> renderer, const ReceiverModel& model);
    // Pixels per point of the screen the picture is on.
    void setScale(double scale);

    // How many images were painted so far (statistics and hint together).
    int paints() const { return paints_; }

  private:
    void update(const ReceiverState& state);

    // One box: what the state asks for, and what the renderer has (painted at which density).
    template <class Content>
    struct Box {
        std::optional<Content> wanted, shown;
        double shownScale = 0;
    };

    void apply();
    template <class Content>
    void apply(Box<Content>& box, receiver::VideoRenderer::OverlaySlot slot,
               receiver::OverlayImage (*paint)(const Content&, double));

    std::shared_ptr<receiver::VideoRenderer> renderer_;
    platform::Subscription subscription_;
    double scale_ = 1;
    Box<StatsOverlay::Lines> stats_;
    Box<QString> hint_;
    int paints_ = 0;
};

}  // namespace lumi::ui
