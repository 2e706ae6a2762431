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

VideoOverlays::VideoOverlays(std::shared_ptr<receiver::VideoRenderer> renderer,
                             const std::shared_ptr<receiver::ReceiverController>& controller)
    : renderer_(std::move(renderer)) {
    using P = receiver::ReceiverController::Property;
    std::weak_ptr<receiver::ReceiverController> weak = controller;
    auto follow = [this, weak] {
        auto c = weak.lock();
        if (!c) return;
        ReceiverState state;
        state.stats = c->stats();
        state.activeLink = c->activeLink();
        state.crossingHint = c->crossingHint();
        state.showStatsOverlay = c->showStatsOverlay();
        update(state);
    };
    subscription_ = controller->subscribe([follow](P property) {
        if (property == P::stats || property == P::activeLink || property == P::crossingHint ||
            property == P::showStatsOverlay)
            follow();
    });
    follow();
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
