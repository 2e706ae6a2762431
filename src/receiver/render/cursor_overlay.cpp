/*
 * Turns the host's cursor messages and local pointer predictions into one rectangle over the
 * picture, and that rectangle into a sprite for the renderer. A prediction takes effect only at
 * the next update, and sprite merely scales what the last update placed, so update has to run
 * first. Images and the current shape are kept while the cursor is hidden or the overlay is off.
 */
#include "receiver/render/cursor_overlay.h"

#include <cmath>

namespace lumi::receiver {

CursorOverlay::CursorOverlay(CursorImageDecoder decoder, const platform::Clock& clock)
    : decoder_(std::move(decoder)), clock_(clock) {}

void CursorOverlay::predict(core::Point position) {
    predicted = position;
    predictedUntil = uptime() + kPredictionSeconds;
}

void CursorOverlay::clearPrediction() {
    predicted.reset();
    predictedUntil = 0;
}

std::optional<CursorOverlay::Placement> CursorOverlay::update(const core::CursorMessage* message,
                                                              const core::Rect& picture) {
    if (message) {
        if (message->image && !images_.contains(message->shapeID) && decoder_) {
            if (auto image = decoder_(*message->image); image && image->pixels) {
                // A host sends each shape's image once, so the cache is only emptied when it is full.
                if (images_.size() >= kMaxImages) images_.clear();
                images_[message->shapeID] = std::move(*image);
            }
        }
        // The hot spot and size are taken together or not at all; a message lacking one of them
        // keeps the shape already held.
        if (message->hotspotX && message->hotspotY && message->relWidth && message->relHeight) {
            shape_ = Shape{*message->hotspotX, *message->hotspotY, *message->relWidth, *message->relHeight};
        }
        last_ = *message;
    }
    // Cleared first, so that every early return below leaves sprite with nothing to draw.
    shown_.reset();
    // A live prediction overrides both the host's position and its hidden flag, but a first
    // message, a cached image and a shape are still needed.
    const bool predicting = predicted && predictedUntil > uptime();
    if (!enabled || !last_ || !(predicting || last_->visible) || !images_.contains(last_->shapeID) ||
        !shape_ || !(picture.width > 0) || !(picture.height > 0)) {
        return std::nullopt;
    }
    const core::Point p = predicting ? *predicted : core::Point{last_->x, last_->y};
    const double width = shape_->relWidth * picture.width;
    const double height = shape_->relHeight * picture.height;
    // The hot spot is a fraction of the image. With a picture at x 100 and 800 wide, relWidth
    // 0.02, hotspotX 0.25 and p.x 0.5, the width is 16, hotX is 4 and the image starts at 100 +
    // 400 - 4 = 496.
    const double hotX = shape_->hotspotX * width;
    const double hotY = shape_->hotspotY * height;
    const double x = picture.minX() + picture.width * p.x - hotX;
    const double y = picture.minY() + picture.height * p.y - hotY;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        return std::nullopt;
    shown_ = Placement{p.x, p.y, x + hotX, y + hotY, predicting, x, y, width, height};
    return shown_;
}

std::optional<CursorSprite> CursorOverlay::sprite(double scale) const {
    if (!shown_ || !last_) return std::nullopt;
    auto it = images_.find(last_->shapeID);
    if (it == images_.end()) return std::nullopt;
    const double s = std::max(scale, 0.01);
    return CursorSprite{it->second.width, it->second.height, it->second.pixels, shown_->x * s,
                        shown_->y * s,    shown_->width * s, shown_->height * s};
}

core::Probe::Values CursorOverlay::probeValues(const Placement& p, const core::Rect& picture,
                                               double viewHeight) {
    return {{"nx", p.nx},
            {"ny", p.ny},
            {"exp", picture.minY() + picture.height * p.ny},
            {"got", p.gotY},
            {"expX", picture.minX() + picture.width * p.nx},
            {"gotX", p.gotX},
            {"vh", viewHeight},
            {"pred", p.predicted ? 1.0 : 0.0}};
}

}  // namespace lumi::receiver
