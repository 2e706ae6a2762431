#include "ui/receiver/video_overlays.h"

#include <cmath>

#include "ui/receiver/crossing_hint_overlay.h"

namespace lumi::ui {

VideoOverlays::VideoOverlays(std::shared_ptr<receiver::VideoRenderer> renderer)
    : renderer_(std::move(renderer)) {}

VideoOverlays::VideoOverlays(std::shared_ptr<receiver::VideoRenderer> renderer, const ReceiverModel& model)
    : renderer_(std::move(renderer)) {
    subscription_ = model.state().subscribe([this](const ReceiverState& state) { update(state); });
}

void VideoOverlays::update(const ReceiverState& state) {
    stats_ = StatsOverlay::lines(state);
    hint_ = CrossingHintOverlay::text(state);
    apply();
}

void VideoOverlays::setScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0) return;
    scale_ = scale;
    apply();
}

void VideoOverlays::apply() {
    using Slot = receiver::VideoRenderer::OverlaySlot;
    if (stats_ != statsShown_ || (stats_ && statsScale_ != scale_)) {
        std::optional<receiver::OverlayImage> image;
        if (stats_) {
            image = StatsOverlay::paint(*stats_, scale_);
            ++paints_;
        }
        if (renderer_) renderer_->setOverlay(Slot::stats, std::move(image));
        statsShown_ = stats_;
        statsScale_ = scale_;
    }
    if (hint_ != hintShown_ || (hint_ && hintScale_ != scale_)) {
        std::optional<receiver::OverlayImage> image;
        if (hint_) {
            image = CrossingHintOverlay::paint(*hint_, scale_);
            ++paints_;
        }
        if (renderer_) renderer_->setOverlay(Slot::hint, std::move(image));
        hintShown_ = hint_;
        hintScale_ = scale_;
    }
}

}  // namespace lumi::ui
