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
    // Told each state by update() instead.
    explicit VideoOverlays(std::shared_ptr<receiver::VideoRenderer> renderer);

    void update(const ReceiverState& state);
    // Pixels per point of the screen the picture is on.
    void setScale(double scale);

    // How many images were painted so far (statistics and hint together).
    int paints() const { return paints_; }

  private:
    void apply();

    std::shared_ptr<receiver::VideoRenderer> renderer_;
    platform::Subscription subscription_;
    double scale_ = 1;
    // What the state asks for, and what the renderer has (painted at which density).
    std::optional<StatsOverlay::Lines> stats_, statsShown_;
    std::optional<QString> hint_, hintShown_;
    double statsScale_ = 0, hintScale_ = 0;
    int paints_ = 0;
};

}  // namespace lumi::ui
