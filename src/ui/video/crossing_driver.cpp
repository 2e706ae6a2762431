/*
 * Connects the local pointer, the host's cursor reports and the view's focus to the state machine
 * in crossing_. Raw motion is tested against the screen edge and passed to crossing_.move, which
 * may return relative motion to send to the host; held buttons go through captureForHost. The
 * state machine acts back through the effects wired in the constructor, which hold, hide or warp
 * the pointer and start the watchdog. Blocked and finished pushes pass through hintPolicy_ before
 * a hint reaches the view. Crossing is enabled only while the host has announced it and forwarding
 * is on.
 */
#include "ui/video/crossing_driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/probe/probe.h"

namespace lumi::ui {

using Kind = core::InputEvent::Kind;

// The effects and the clock function capture this, so the driver has to stay at one address for
// its whole life. Each pointer effect tests pointer_, because the driver also runs without a local
// pointer.
CrossingDriver::CrossingDriver(View& view, std::unique_ptr<platform::LocalPointer> pointer,
                               std::shared_ptr<platform::Queue> timers, const platform::Clock& clock)
    : view_(view),
      pointer_(std::move(pointer)),
      timers_(std::move(timers)),
      clock_(clock),
      crossing_(core::PointerCrossing::Effects{
                    .associateMouse =
                        [this](bool on) {
                            // The effect says whether mouse and cursor move together, hold() says
                            // the opposite, hence the negation.
                            if (pointer_) pointer_->hold(!on);
                        },
                    .hideCursor =
                        [this](bool hide) {
                            if (pointer_) pointer_->hideCursor(hide);
                        },
                    .warp = [this](core::Point n) { applyWarp(n); },
                    .modeChanged = [this](core::PointerCrossing::Mode mode,
                                          std::string_view reason) { modeChanged(mode, reason); },
                    .pushEnded = [this](const core::PointerCrossing::PushReport& r) { reportPush(r); },
                },
                [this] { return now(); }) {}

// The flag falls first, so a watchdog callback that still runs returns before it touches the
// driver. crossing_ is reset while pointer_ still exists, because its effects may use it; the
// explicit release afterwards holds whatever state the crossing was in.
CrossingDriver::~CrossingDriver() {
    *alive_ = false;
    watchdog_.cancel();
    crossing_.reset();
    if (pointer_) {
        pointer_->hold(false);
        pointer_->hideCursor(false);
    }
}

// --- the owner's controls ---------------------------------------------------------------------------

void CrossingDriver::announce(bool offered) {
    announced_ = offered;
    // Set even when the host offers no crossing: rawMotion needs it to explain a blocked push with
    // the notOffered hint.
    streamRunning_ = true;
    core::Probe::shared().event("crossing", "announced",
                                core::Probe::Values{{"on", offered ? 1.0 : 0.0},
                                                    {"forwards", forwarding_ ? 1.0 : 0.0},
                                                    {"focus", focus() ? 1.0 : 0.0}});
    updateFocus();
}

// Forwarding, system holds and the focus override belong to the owner and survive a reset, so the
// next announce works with their current values.
void CrossingDriver::reset() {
    announced_ = false;
    streamRunning_ = false;
    hintPolicy_.reset();
    crossing_.reset();
}

void CrossingDriver::setForwarding(bool on) {
    forwarding_ = on;
    updateFocus();
}

void CrossingDriver::setSystemHold(const std::string& name, bool on) {
    // Holds are a set of names, not a count: setting "lock" twice is undone by clearing it once,
    // while "sleep" and "lock" together must both be cleared.
    if (on)
        systemHolds_.insert(name);
    else
        systemHolds_.erase(name);
    updateFocus();
}

void CrossingDriver::setMouseFocusOverride(std::optional<bool> focus) {
    mouseFocusOverride_ = focus;
    updateFocus();
}

bool CrossingDriver::focus() const {
    // The override wins over the system holds as well as over the window's own focus.
    if (mouseFocusOverride_) return *mouseFocusOverride_;
    return systemHolds_.empty() && view_.windowFocused();
}

void CrossingDriver::updateFocus() {
    // The old focus is read before the setters run, so that the event below is recorded only for a
    // real change, and only while crossing is enabled.
    const bool was = crossing_.isFocused();
    crossing_.setEnabled(announced_ && forwarding_);
    const bool focused = focus();
    crossing_.setFocused(focused);
    if (!crossing_.isEnabled() || focused == was) return;
    std::string names;
    for (const auto& h : systemHolds_) names += (names.empty() ? "" : ",") + h;
    core::Probe::shared().event("crossing", "focus",
                                core::Probe::Values{{"on", focused ? 1.0 : 0.0},
                                                    {"key", view_.windowIsKey() ? 1.0 : 0.0},
                                                    {"active", view_.applicationActive() ? 1.0 : 0.0},
                                                    {"holds", static_cast<double>(systemHolds_.size())}},
                                core::Probe::Texts{{"holds", names}});
}

void CrossingDriver::hostCursor(const core::CursorMessage& message) {
    crossing_.hostReport(message.x, message.y, message.visible, message.ack);
}

// --- local input ------------------------------------------------------------------------------------

int CrossingDriver::pointerFd() const {
    return pointer_ ? pointer_->fd() : -1;
}

void CrossingDriver::pumpPointer() {
    if (!pointer_) return;
    // Our own requests may have pulled events into the connection's buffer: drain until none remain.
    for (auto events = pointer_->readEvents(); !events.empty(); events = pointer_->readEvents()) {
        for (const auto& e : events) {
            if (const auto* motion = std::get_if<platform::LocalPointer::RawMotion>(&e))
                rawMotion(*motion);
            else
                heldButton(std::get<platform::LocalPointer::Button>(e));
        }
    }
}

bool CrossingDriver::swallowsMotion() const {
    return crossing_.isEnabled() &&
           (crossing_.mode() == core::PointerCrossing::Mode::remote || crossing_.isPushPending());
}

void CrossingDriver::rawMotion(const platform::LocalPointer::RawMotion& m) {
    if (!forwarding_) return;
    // Every raw event is a motion of its own: events of one millisecond with equal deltas are not
    // repeats (the device reports each once), so none is dropped as a duplicate.
    if (!crossing_.isEnabled()) {
        // Forwarding is on here, so crossing is off for want of an offer from the host. The push
        // is only reported and hinted at; nothing is sent.
        if (streamRunning_) {
            if (const auto side = pushedEdge(m.dx, m.dy))
                edgeBlocked(core::CrossingHint::notOffered(hostIsMac_), *side, m.dx, m.dy);
        }
        return;
    }
    // An edge is looked for only in absolute mode. In the other modes side stays empty and move()
    // receives notPushing along with the deltas.
    std::optional<core::PointerEdge::Side> side;
    if (crossing_.mode() == core::PointerCrossing::Mode::absolute) {
        side = pushedEdge(m.dx, m.dy);
        if (side) {
            core::Probe::shared().count("r.edge.push");
            // An unfocused push is reported and may raise the window, yet the motion still goes on
            // to move() below.
            if (!crossing_.isFocused()) edgeBlocked(core::CrossingHint::notFocused(), *side, m.dx, m.dy);
        }
    }
    const core::Rect picture = view_.picture();
    const int indicator = side ? static_cast<int>(*side) : core::PointerCrossing::notPushing;
    const auto motion =
        crossing_.move(indicator, m.dx, m.dy, picture.width, picture.height, eventSeconds(now(), m.time));
    if (const auto* r = std::get_if<core::PointerCrossing::Relative>(&motion)) {
        view_.send(core::InputEvent::relativeMove(r->dx, r->dy, view_.pointerFlags(), r->seq));
        core::Probe::shared().count("r.in.rel");
        view_.dropCursorPrediction(false);
    }
}

void CrossingDriver::heldButton(const platform::LocalPointer::Button& b) {
    if (!forwarding_) return;
    core::InputEvent event;
    switch (b.button) {
        case 1:
            event.kind = b.pressed ? Kind::down : Kind::up;
            break;
        case 3:
            event.kind = b.pressed ? Kind::rightDown : Kind::rightUp;
            break;
        case 4:
        case 5:
        case 6:
        case 7:
            // X reports a wheel notch as a press and a release; counting the press alone gives one
            // scroll per notch.
            if (!b.pressed) return;
            event.kind = Kind::scroll;
            // Same directions as the toolkit's wheel: 4 up, 5 down, 6 left, 7 right; 10 pixels a notch.
            event.dy = b.button == 4 ? 10 : b.button == 5 ? -10 : 0;
            event.dx = b.button == 6 ? 10 : b.button == 7 ? -10 : 0;
            break;
        default:
            return;
    }
    event.flags = view_.pointerFlags();
    // The result is dropped: a held button that the crossing does not claim has no local use here.
    captureForHost(event, b.time);
}

// The event's own position is replaced by the host's, its click count is cleared and it is marked
// relative. Nothing is sent on false, so the caller can still handle the event locally.
bool CrossingDriver::captureForHost(core::InputEvent event, unsigned long xTime) {
    if (!crossing_.isEnabled() || !crossing_.shouldCapture(eventSeconds(now(), xTime))) return false;
    const core::Point p = crossing_.hostPosition();
    event.x = p.x;
    event.y = p.y;
    event.clicks.reset();
    event.relative = true;
    view_.send(event);
    core::Probe::shared().count(event.kind == Kind::scroll ? "r.in.scroll" : "r.in.click");
    return true;
}

// --- edges, focus and hints ------------------------------------------------------------------------

std::optional<core::PointerEdge::Side> CrossingDriver::pushedEdge(double dx, double dy) {
    // Without a direction there is no edge to push against.
    if (dx == 0 && dy == 0) return std::nullopt;
    const auto screen = view_.screen();
    if (!screen) return std::nullopt;
    core::Point location;
    if (auto p = pointer_ ? pointer_->position() : std::nullopt) {
        // The X server counts device pixels; the toolkit's screens are in device-independent ones.
        const double dpr = std::max(screen->devicePixelRatio, 0.01);
        location = {p->x / dpr, p->y / dpr};
    } else {
        location = view_.toolkitPointer();
    }
    std::optional<core::Rect> limit;
    if (screen->coveredByWindow) {
        const core::Rect picture = view_.picture();
        if (picture.usable()) {
            // Only the origin needs mapping, since window points and global points have the same
            // size.
            const core::Point origin = view_.toGlobal({picture.x, picture.y});
            limit = core::Rect{origin.x, origin.y, picture.width, picture.height};
        }
    }
    // The displays are passed as a function, so the list is built only if blockedSide asks for it.
    return core::PointerEdge::blockedSide(
        limit, [this] { return view_.displays(); }, location, dx, dy, screen->bounds);
}

void CrossingDriver::edgeBlocked(const core::CrossingHint& hint, core::PointerEdge::Side side, double dx,
                                 double dy) {
    // The event is recorded before takeFocus runs, so its focus value is the one the push met.
    auto& probe = core::Probe::shared();
    probe.count("r.edge.blocked");
    probe.event(
        "crossing", "blocked",
        core::Probe::Values{{"focus", focus() ? 1.0 : 0.0}, {"announced", announced_ ? 1.0 : 0.0}},
        core::Probe::Texts{{"reason", hint.id()}, {"side", std::string(core::PointerEdge::rawValue(side))}},
        1.0, "crossing.blocked");
    if (std::holds_alternative<core::CrossingHint::NotFocused>(hint.value)) takeFocus();
    const double distance = core::PointerCrossing::outwardDistance(side, dx, dy);
    if (const auto offered = hintPolicy_.blockedPush(hint, distance, now())) offerHint(*offered);
}

void CrossingDriver::takeFocus() {
    // A locked screen or a sleeping machine keeps the focus where it is.
    if (mouseFocusOverride_ || !systemHolds_.empty()) return;
    // The last attempt starts at minus infinity, so the first push always gets past this. After a
    // success at 10.0 s, pushes up to and including 11.0 s are ignored; a failed attempt leaves
    // the time alone and the next push tries again.
    if (now() - lastFocusAttempt_ <= focusAttemptInterval) return;
    if (view_.takeFocus()) lastFocusAttempt_ = now();
}

void CrossingDriver::offerHint(const core::CrossingHint& hint) {
    core::Probe::shared().event("crossing", "hint", std::nullopt, core::Probe::Texts{{"reason", hint.id()}});
    view_.offerHint(hint);
}

// --- the crossing's effects ------------------------------------------------------------------------

void CrossingDriver::applyWarp(core::Point n) {
    const auto screen = view_.screen();
    const core::Rect picture = view_.picture();
    if (!screen || !picture.usable()) return;
    // n is a fraction of the picture: 0.5 in a picture at x 100, 800 wide, gives window x 500.
    // Values outside 0 to 1 land on the picture's edge.
    const core::Point global = view_.toGlobal({picture.x + picture.width * std::clamp(n.x, 0.0, 1.0),
                                               picture.y + picture.height * std::clamp(n.y, 0.0, 1.0)});
    // One point inside the screen's right and bottom edges at most.
    const core::Rect& bounds = screen->bounds;
    const int gx = static_cast<int>(std::clamp(std::round(global.x), bounds.x, bounds.x + bounds.width - 1));
    const int gy = static_cast<int>(std::clamp(std::round(global.y), bounds.y, bounds.y + bounds.height - 1));
    if (pointer_) {
        // A held pointer is confined to its hold point: a warp would stay there.
        pointer_->hold(false);
        // The clamp was done in points, the local pointer wants device pixels: point 1919 at a
        // ratio of 2 warps to 3838.
        const double dpr = screen->devicePixelRatio;
        pointer_->warp(static_cast<int>(std::lround(gx * dpr)), static_cast<int>(std::lround(gy * dpr)));
    } else {
        view_.movePointer(gx, gy);
    }
    core::Probe::shared().event("crossing", "warp",
                                core::Probe::Values{{"nx", n.x}, {"ny", n.y}, {"gx", gx}, {"gy", gy}});
}

void CrossingDriver::modeChanged(core::PointerCrossing::Mode mode, std::string_view reason) {
    const core::Point host = crossing_.hostPosition();
    core::Probe::shared().event("crossing", std::string(core::PointerCrossing::rawValue(mode)),
                                core::Probe::Values{{"x", host.x}, {"y", host.y}},
                                core::Probe::Texts{{"reason", std::string(reason)}});
    // Every mode change drops the pending watchdog, so entering remote mode again cannot leave two
    // of them running.
    watchdog_.cancel();
    watchdog_ = {};
    if (mode != core::PointerCrossing::Mode::remote) return;
    view_.dropCursorPrediction(true);
    scheduleWatchdog();
}

// The timer fires once and sets itself again while remote mode lasts. The callback holds only a
// weak reference to the alive flag and checks it before using this, since it may run after the
// driver is gone.
void CrossingDriver::scheduleWatchdog() {
    std::weak_ptr<bool> alive = alive_;
    const auto interval = std::chrono::duration<double>(watchdogInterval);
    watchdog_ =
        timers_->asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(interval), [this, alive] {
            if (auto a = alive.lock(); !a || !*a) return;
            // Ends an overdue push and leaves remote mode when the host stops
            // reporting.
            crossing_.tick();
            if (crossing_.mode() == core::PointerCrossing::Mode::remote) scheduleWatchdog();
        });
}

void CrossingDriver::reportPush(const core::PointerCrossing::PushReport& report) {
    const core::Point host = crossing_.hostPosition();
    core::Probe::shared().event(
        "crossing", "attempt",
        core::Probe::Values{{"distance", report.distance},
                            {"moves", static_cast<double>(report.moves)},
                            {"ms", report.duration * 1000},
                            {"late", report.late ? 1.0 : 0.0},
                            {"waitMs", crossing_.answerTimeout() * 1000},
                            {"hx", host.x},
                            {"hy", host.y}},
        core::Probe::Texts{
            {"result", std::string(core::PointerCrossing::rawValue(report.outcome))},
            {"side", report.side ? std::string(core::PointerEdge::rawValue(*report.side)) : ""}});
    // A finished push can earn a hint too, by the same policy that judges blocked ones.
    if (const auto hint = hintPolicy_.pushEnded(report, now())) offerHint(*hint);
}

double CrossingDriver::eventSeconds(double now, unsigned long xTime) {
    // X times are 32-bit milliseconds of the monotonic clock: unwrap them next to our reading of it.
    const auto nowMs = static_cast<std::int64_t>(now * 1000);
    // The 32-bit subtraction wraps, and the signed result is the event's age. With the clock at
    // 4294967.5 s its low 32 bits are 204; an event stamped 4294967290 gives an age of 210 ms, so
    // 4294967.29 s. A stamp slightly ahead of the clock gives a negative age.
    const auto back =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(nowMs) - static_cast<std::uint32_t>(xTime));
    const double stamped = static_cast<double>(nowMs - back) / 1000;
    // Events made up by a test, or a server on another clock: their handling time stands in.
    return std::fabs(stamped - now) > 5 ? now : stamped;
}

}  // namespace lumi::ui
