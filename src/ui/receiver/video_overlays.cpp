/*
 * Compares what each overlay should show with what was last handed over, and paints only on a
 * difference. State changes and scale changes both end in the same apply().
 */
#include "ui/receiver/video_overlays.h"

#include <cmath>

#include "ui/receiver/crossing_hint_overlay.h"

namespace lumi::ui {

VideoOverlays::VideoOverlays(std::shared_ptr<receiver::VideoRenderer> renderer, const ReceiverModel& model)
    : renderer_(std::move(renderer)) {
    subscription_ = model.state().subscribe([this](const ReceiverState& state) { update(state); });
}

void VideoOverlays::update(const ReceiverState& state) {
    stats_.wanted = StatsOverlay::lines(state);
    hint_.wanted = CrossingHintOverlay::text(state);
    apply();
}

void VideoOverlays::setScale(double scale) {
    // An unusable scale is ignored and the previous one stays.
    if (!std::isfinite(scale) || scale <= 0) return;
    scale_ = scale;
    apply();
}

void VideoOverlays::apply() {
    apply(stats_, receiver::VideoRenderer::OverlaySlot::stats, &StatsOverlay::paint);
    apply(hint_, receiver::VideoRenderer::OverlaySlot::hint, &CrossingHintOverlay::paint);
}

template <class Content>
void VideoOverlays::apply(Box<Content>& box, receiver::VideoRenderer::OverlaySlot slot,
                          receiver::OverlayImage (*paint)(const Content&, double)) {
    // A new scale counts only for a box that is wanted: going from 1 to 2 repaints a visible box
    // but leaves a hidden one alone.
    if (box.wanted == box.shown && !(box.wanted && box.shownScale != scale_)) return;
    std::optional<receiver::OverlayImage> image;
    if (box.wanted) {
        image = paint(*box.wanted, scale_);
        ++paints_;
    }
    // The image is empty when the box is no longer wanted.
    if (renderer_) renderer_->setOverlay(slot, std::move(image));
    box.shown = box.wanted;
    box.shownScale = scale_;
}

}  // namespace lumi::ui
