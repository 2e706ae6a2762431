/*
 * Registers with the pointer sampler and decides, sample by sample, whether the streamed display's
 * receiver needs a message. Each sample picks up the cached shape, the display's rectangle and the
 * time, and makeMessage compares them with the last message sent. That record, the shape and the
 * force flag live on the tracker's queue, so setSuspended and reset post their changes there.
 * start and stop bracket the work and balance the subscription to the shape cache.
 */
#include "host/cursor/cursor_tracker.h"

#include <algorithm>
#include <cmath>

#include "core/input/display_mapping.h"
#include "core/probe/probe.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"

namespace lumi::host {

// Cache and sampler are shared by the trackers built from this, while each call makes a queue of
// its own. The probe stays null, which the constructor turns into the shared one.
CursorTracker::Dependencies CursorTracker::systemDependencies(
    std::function<core::Rect(std::uint32_t)> bounds) {
    return {std::move(bounds), [] { return platform::SystemClock::shared().nowSeconds(); },
            CursorShapeCache::shared(), PointerSampler::shared(),
            platform::SerialQueue::make("lumitravex.cursor")};
}

std::shared_ptr<CursorTracker> CursorTracker::make(std::uint32_t displayID, bool sendsShape,
                                                   std::optional<double> heartbeat,
                                                   Dependencies dependencies) {
    return std::shared_ptr<CursorTracker>(
        new CursorTracker(displayID, sendsShape, heartbeat, std::move(dependencies)));
}

CursorTracker::CursorTracker(std::uint32_t displayID, bool sendsShape, std::optional<double> heartbeat,
                             Dependencies deps)
    : displayID_(displayID),
      sendsShape_(sendsShape),
      heartbeat_(heartbeat),
      deps_(std::move(deps)),
      probe_(deps_.probe ? deps_.probe : &core::Probe::shared()) {}

CursorTracker::~CursorTracker() {
    // A tracker dropped without stop still gives back what it took.
    if (deps_.sampler) deps_.sampler->remove(this);
    if (subscribed_ && deps_.shapeCache) deps_.shapeCache->unsubscribe();
}

void CursorTracker::start() {
    // Set before the sampler knows the tracker, because the first sample already reads it.
    shapeGraceUntil_ = deps_.clock() + shapeGrace;
    if (sendsShape_ && !subscribed_ && deps_.shapeCache) {
        subscribed_ = true;
        deps_.shapeCache->subscribe();
    }
    {
        std::lock_guard guard(activeLock_);
        active_ = true;
    }
    // Comes last: a sample arriving before active_ is set would be dropped. shared_from_this needs
    // the tracker to be owned by a shared_ptr, which make provides.
    deps_.sampler->add(shared_from_this());
}

void CursorTracker::stop() {
    {
        std::lock_guard guard(activeLock_);
        // Cleared first, so samples still waiting on the queue return without a message.
        active_ = false;
    }
    deps_.sampler->remove(this);
    // The flag pairs each unsubscribe with one subscribe, so a repeated stop, or the destructor
    // after it, does not take away another tracker's subscription.
    if (subscribed_) {
        subscribed_ = false;
        deps_.shapeCache->unsubscribe();
    }
}

void CursorTracker::setSuspended(bool suspended) {
    deps_.queue->async([weak = weak_from_this(), suspended] {
        if (auto self = weak.lock()) self->isSuspended = suspended;
    });
}

// With no last message nothing can be suppressed as a repeat, and the flag makes the next message
// with a shape carry its image again.
void CursorTracker::reset() {
    deps_.queue->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->forceShape_ = true;
            self->lastSent_.reset();
        }
    });
}

std::optional<std::int64_t> CursorTracker::acknowledgement(core::Point location) {
    if (!ackProvider) return std::nullopt;
    return ackProvider(location);
}

void CursorTracker::sample(std::optional<std::int64_t> ack, core::Point location) {
    {
        std::lock_guard guard(activeLock_);
        if (!active_) return;
    }
    if (sendsShape_ && deps_.shapeCache) shape_ = deps_.shapeCache->currentShape();
    const core::Rect rect = deps_.boundsProvider(displayID_);
    const double now = deps_.clock();
    if (auto message = makeMessage(ack, location, rect, now); message && onUpdate) onUpdate(*message);
}

std::optional<core::CursorMessage> CursorTracker::makeMessage(std::optional<std::int64_t> ack,
                                                              core::Point location, const core::Rect& rect,
                                                              double now) {
    const bool inside = rect.contains(location);
    // Suspension silences only a tracker with a heartbeat, and only off the display. lastSent_ is
    // left alone, so later samples are still compared with what was really sent.
    if (isSuspended && heartbeat_ && !inside) return std::nullopt;
    const core::Point n = core::DisplayMapping::normalizedPoint(location, rect);
    // With a heartbeat of 1.0 and a last message at 10.0, the next is due from 11.0.
    const bool heartbeatDue = heartbeat_ && !inside && now - lastSentTime_ >= *heartbeat_;
    // Off the display the position is ignored, so moves there send nothing. On it, the distance is
    // taken from the last message, not the last sample, so slow drift adds up: from x = 0.50000,
    // 0.50004 is held back and 0.50006 goes out.
    auto suppressed = [&] {
        return lastSent_ && lastSent_->visible == inside && lastSent_->ack == ack &&
               (!inside || (std::fabs(n.x - lastSent_->x) < movementThreshold &&
                            std::fabs(n.y - lastSent_->y) < movementThreshold));
    };

    // Without a shape yet, positions and acknowledgements still go out (shape 0) once the grace after start
    // is over, so crossing never waits for the first image; the image follows as soon as the cache has one.
    if (sendsShape_ && !shape_ && now < shapeGraceUntil_) return std::nullopt;
    const bool withShape = sendsShape_ && shape_.has_value();
    bool shapeMessage = false;
    // A new shape skips the suppression test. After a message sent with shape 0 a real identifier
    // normally differs, which brings the image along.
    if (withShape && (!lastSent_ || shape_->id != lastSent_->shapeID || forceShape_)) {
        shapeMessage = true;
    } else if (!heartbeatDue && suppressed()) {
        return std::nullopt;
    }

    core::CursorMessage message;
    message.x = n.x;
    message.y = n.y;
    message.visible = inside;
    message.shapeID = withShape ? shape_->id : 0;
    message.ack = ack;
    if (shapeMessage) {
        message.image = shape_->png ? *shape_->png : Bytes{};
        // Receivers get proportions, not pixels: a hot spot at 6 in a cursor 24 wide gives 0.25,
        // and that cursor on a display 1920 wide gives a relWidth of 0.0125. The lower bound of
        // 1.0 prevents division by zero.
        message.hotspotX = shape_->hotspot.x / std::max(shape_->width, 1.0);
        message.hotspotY = shape_->hotspot.y / std::max(shape_->height, 1.0);
        message.relWidth = shape_->width / std::max(rect.width, 1.0);
        message.relHeight = shape_->height / std::max(rect.height, 1.0);
        forceShape_ = false;
    }
    lastSent_ = Sent{n.x, n.y, inside, message.shapeID, ack};
    lastSentTime_ = now;

    probe_->count("cur.msg");
    if (shapeMessage) probe_->count("cur.shape");
    probe_->event("cursor", "host",
                  core::Probe::Values{{"x", n.x}, {"y", n.y}, {"visible", inside ? 1.0 : 0.0}}, std::nullopt,
                  0.25, "cursor.host");
    return message;
}

}  // namespace lumi::host
