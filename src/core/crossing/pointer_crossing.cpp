/*
 * Decides whether mouse motion stays on this computer or goes to the host. In absolute mode,
 * move() turns a push against an edge into numbered relative moves, and hostReport() uses the
 * host's acknowledgements to judge it: outside enters remote mode, inside ends the push as held,
 * and no answer in time ends it as unanswered. Remote mode lasts until the host reports the
 * pointer inside, reports stop coming, or focus or the feature is lost. Time comes from `now_`,
 * and optional effects are called directly from these methods.
 */
#include "core/crossing/pointer_crossing.h"

#include <algorithm>
#include <cmath>

namespace lumi::core {

std::string_view PointerCrossing::rawValue(Mode mode) {
    return mode == Mode::absolute ? "absolute" : "remote";
}

// leaveRemote() also passes this word to `modeChanged` as the reason for the switch.
std::string_view PointerCrossing::rawValue(Exit exit) {
    switch (exit) {
        case Exit::inside:
            return "inside";
        case Exit::disabled:
            return "disabled";
        case Exit::focus:
            return "focus";
        case Exit::watchdog:
            return "watchdog";
    }
    return "";
}

std::string_view PointerCrossing::rawValue(PushOutcome outcome) {
    switch (outcome) {
        case PushOutcome::crossed:
            return "crossed";
        case PushOutcome::held:
            return "held";
        case PushOutcome::unanswered:
            return "unanswered";
    }
    return "";
}

PointerCrossing::PointerCrossing(Effects effects, std::function<double()> now)
    : effects_(std::move(effects)), now_(std::move(now)) {}

double PointerCrossing::answerTimeout() const {
    if (!answerDelay_) return defaultAnswerTimeout;
    // Allows twice the smoothed delay plus 0.1 s: a delay of 0.1 gives 0.3 before the limits
    // apply.
    return std::clamp(2 * *answerDelay_ + 0.1, minimumAnswerTimeout, maximumAnswerTimeout);
}

// Clamped for callers only; returnIfInside() needs the raw value to tell whether the pointer is
// beyond an edge.
Point PointerCrossing::hostPosition() const {
    return {std::clamp(hostPosition_.x, 0.0, 1.0), std::clamp(hostPosition_.y, 0.0, 1.0)};
}

// Only motion towards the edge counts, with y growing downwards. On the left side, dx = -5 gives 5
// and dx = 3 gives 0, so pulling back never reduces a push's total.
double PointerCrossing::outwardDistance(PointerEdge::Side side, double dx, double dy) {
    switch (side) {
        case PointerEdge::Side::left:
            return std::max(-dx, 0.0);
        case PointerEdge::Side::right:
            return std::max(dx, 0.0);
        case PointerEdge::Side::top:
            return std::max(-dy, 0.0);
        case PointerEdge::Side::bottom:
            return std::max(dy, 0.0);
    }
    return 0;
}

// Applies the time limits. shouldCapture() and move() call it first, so they decide on a current
// state.
void PointerCrossing::tick() {
    const double t = now_();
    if (mode_ == Mode::absolute && pushDeadline_ && t > *pushDeadline_) endPush(PushOutcome::unanswered);
    if (lingering_ && t > lingering_->until) {
        lingering_.reset();
        push_.reset();
    }
    if (mode_ == Mode::remote && t - lastReport_ > watchdogTimeout) leaveRemote(Exit::watchdog, std::nullopt);
}

bool PointerCrossing::isStale(double ts) const {
    // True for an event stamped shortly before the return to absolute mode: it was queued under
    // remote mode and its position no longer holds. A timestamp of zero or less is never stale.
    return ts > 0 && ts < absoluteSince_ && absoluteSince_ - ts < staleWindow;
}

bool PointerCrossing::shouldCapture(double timestamp) {
    tick();
    if (!isEnabled_) return false;
    if (mode_ == Mode::remote || isPushPending()) return true;
    return isStale(timestamp);
}

PointerCrossing::Motion PointerCrossing::move(int k, double dx, double dy, double w, double h, double ts) {
    tick();
    // Written as !(w > 0) so that NaN is refused along with zero and negative sizes. The push is
    // dropped without a report.
    if (!isEnabled_ || !isFocused_ || !(w > 0) || !(h > 0)) {
        pushDeadline_.reset();
        lingering_.reset();
        push_.reset();
        return Absolute{};
    }
    if (mode_ == Mode::remote) return relativeMove(dx, dy, w, h);

    if (isStale(ts)) return None{};
    // Values below `pushingUnknownSide` index the sides, that value itself means an edge of
    // unknown side, and anything else is no push.
    const bool pushing = k >= 0 && k <= pushingUnknownSide;
    if (!pushing) {
        if (!isPushPending()) {
            lingering_.reset();
            push_.reset();
            return Absolute{};
        }
        // While an answer is awaited, motion away from the edge is still sent, so the host's
        // pointer keeps following.
        return relativeMove(dx, dy, w, h);
    }
    const std::optional<PointerEdge::Side> side =
        k < pushingUnknownSide ? std::optional(PointerEdge::allSides[static_cast<std::size_t>(k)])
                               : std::nullopt;
    if (!isPushPending()) {
        if (lingering_ && push_) {
            // A push resumed during the linger keeps its first number and totals, so a late answer
            // to its earlier moves still counts.
            pushFirstSeq_ = lingering_->firstSeq;
        } else {
            pushFirstSeq_ = nextSeq_;
            push_ = Push{now_(), side, 0, 0};
        }
        lingering_.reset();
    }
    // Each move against the edge renews the deadline, so the timeout runs from the latest one.
    pushDeadline_ = now_() + answerTimeout();
    if (side && push_) {
        push_->side = side;
        push_->distance += outwardDistance(*side, dx, dy);
    }
    return relativeMove(dx, dy, w, h);
}

PointerCrossing::Motion PointerCrossing::relativeMove(double dx, double dy, double w, double h) {
    // Empty or non-finite motion takes no sequence number, so there is nothing for the host to
    // acknowledge.
    if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return None{};
    const std::int64_t seq = nextSeq_++;
    lastSentSeq_ = seq;
    if (mode_ == Mode::absolute && push_) push_->moves += 1;
    // Stored as fractions of the view, the unit of the host's positions: 10 across a width of 200
    // is 0.05. The oldest entries are dropped beyond the limit.
    unacknowledged_.push_back({seq, dx / w, dy / h, now_()});
    while (unacknowledged_.size() > maxUnacknowledged) unacknowledged_.pop_front();
    return Relative{dx / w, dy / h, seq};
}

void PointerCrossing::endPush(PushOutcome outcome) {
    pushDeadline_.reset();
    const double t = now_();
    // Keeps `push_` for a while after the end, so a late "outside" can still cross and a new push
    // can continue this one.
    lingering_ = Lingering{pushFirstSeq_, t + lingerDuration};
    if (push_ && effects_.pushEnded)
        effects_.pushEnded({outcome, push_->side, push_->distance, push_->moves, t - push_->start, false});
}

void PointerCrossing::hostReport(double x, double y, bool inside, std::optional<std::int64_t> ack) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    hostPosition_ = {x, y};
    lastReport_ = now_();
    hostOutside_ = !inside;
    // Must come before the decisions below: returnIfInside() adds up what is left unacknowledged,
    // and moves already in the reported position would count twice.
    if (ack) acknowledge(*ack);
    if (!isEnabled_) return;
    if (mode_ == Mode::absolute) {
        considerReport(inside, ack);
    } else if (inside) {
        returnIfInside(ack.has_value());
    }
}

void PointerCrossing::acknowledge(std::int64_t ack) {
    // An acknowledgement covers all moves up to its number, and the newest of them gives the delay
    // sample. A repeated one finds nothing and adds no sample.
    auto newest = std::find_if(unacknowledged_.rbegin(), unacknowledged_.rend(),
                               [&](const Pending& p) { return p.seq <= ack; });
    if (newest == unacknowledged_.rend()) return;
    const double sample = std::max(now_() - newest->at, 0.0);
    // Smooths the delay: an old value of 0.1 and a sample of 0.2 give 0.12. The first sample is
    // taken as it is.
    answerDelay_ = answerDelay_ ? 0.2 * sample + 0.8 * *answerDelay_ : sample;
    std::erase_if(unacknowledged_, [&](const Pending& p) { return p.seq <= ack; });
}

void PointerCrossing::considerReport(bool inside, std::optional<std::int64_t> ack) {
    const bool pending = isPushPending();
    std::int64_t threshold = 0;
    if (pending) {
        threshold = pushFirstSeq_;
    } else if (lingering_ && now_() <= lingering_->until) {
        threshold = lingering_->firstSeq;
    } else {
        return;
    }
    // A report without an acknowledgement, or with one older than the push, says nothing about
    // this push.
    if (!isFocused_ || !ack || *ack < threshold) return;
    if (!inside) {
        if (push_ && effects_.pushEnded) {
            // The last field marks a crossing that was answered only during the linger.
            effects_.pushEnded({PushOutcome::crossed, push_->side, push_->distance, push_->moves,
                                now_() - push_->start, !pending});
        }
        push_.reset();
        enterRemote();
        return;
    }
    // An inside report settles the push only once the host has handled the last move sent; moves
    // still on their way might yet cross.
    if (pending && *ack >= lastSentSeq_) endPush(PushOutcome::held);
}

void PointerCrossing::returnIfInside(bool hadAck) {
    Point p = hostPosition_;
    // Adds the moves the host has not counted yet. A reported x of 0.98 with 0.05 still on its way
    // gives 1.03, so remote mode goes on.
    if (hadAck) {
        for (const auto& m : unacknowledged_) {
            p.x += m.dx;
            p.y += m.dy;
        }
    }
    if (p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1) leaveRemote(Exit::inside, p);
}

// Leaves `unacknowledged_` alone, since returnIfInside() needs those moves to predict the
// position.
void PointerCrossing::enterRemote() {
    mode_ = Mode::remote;
    pushDeadline_.reset();
    lingering_.reset();
    push_.reset();
    lastExit_.reset();
    if (effects_.associateMouse) effects_.associateMouse(false);
    if (!cursorHidden_) {
        cursorHidden_ = true;
        if (effects_.hideCursor) effects_.hideCursor(true);
    }
    if (effects_.modeChanged) effects_.modeChanged(Mode::remote, "outside");
}

// Also called in absolute mode, when focus or the feature is lost: it then gives the mouse back
// and clears pending moves, but neither warps nor reports a mode change.
void PointerCrossing::leaveRemote(Exit reason, std::optional<Point> warp) {
    const bool wasRemote = mode_ == Mode::remote;
    mode_ = Mode::absolute;
    pushDeadline_.reset();
    unacknowledged_.clear();
    if (wasRemote) {
        lingering_.reset();
        push_.reset();
        // Warps before the cursor is shown again, so it appears at the place where it came back.
        // The time is taken afterwards, which lets isStale() catch events queued earlier.
        if (warp && effects_.warp) effects_.warp(*warp);
        absoluteSince_ = now_();
    }
    if (effects_.associateMouse) effects_.associateMouse(true);
    if (cursorHidden_) {
        cursorHidden_ = false;
        if (effects_.hideCursor) effects_.hideCursor(false);
    }
    if (wasRemote) {
        lastExit_ = reason;
        if (effects_.modeChanged) effects_.modeChanged(Mode::absolute, rawValue(reason));
    }
}

// Turning on only sets the flag; turning off leaves remote mode and forgets the push and the last
// report.
void PointerCrossing::setEnabled(bool on) {
    if (on == isEnabled_) return;
    isEnabled_ = on;
    if (on) return;
    leaveRemote(Exit::disabled, std::nullopt);
    hostOutside_ = false;
    lastReport_ = -std::numeric_limits<double>::infinity();
    lingering_.reset();
    push_.reset();
}

void PointerCrossing::setFocused(bool focused) {
    isFocused_ = focused;
    // Gaining focus changes nothing else; losing it ends remote mode or an open push.
    if (isEnabled_ && !focused) {
        leaveRemote(Exit::focus, std::nullopt);
        lingering_.reset();
        push_.reset();
    }
}

void PointerCrossing::reset() {
    setEnabled(false);
    // setEnabled() returns early when already off, so the mouse is given back here as well.
    if (effects_.associateMouse) effects_.associateMouse(true);
}

}  // namespace lumi::core
