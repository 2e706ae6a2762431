/*
 * Queues remote input events and posts them to the system as pointer, scroll and key events.
 * inject and releaseAll append to pending_ under pendingLock_ and schedule drain on the queue;
 * drain takes the whole batch and handles it in order. The held keys and buttons, the click
 * history, the posted points and the trust state are used without a lock from drain's calls, so
 * the queue must run one block at a time. The display id and the crossing permission have their
 * own lock and may change between events.
 */
#include "host/input/input_injector.h"

#include <cmath>

#include "core/input/display_mapping.h"
#include "core/probe/probe.h"
#include "host/input/pointer_sampler.h"
#include "host/input/system_input_poster.h"
#include "platform/input/event_poster.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"

namespace lumi::host {

using core::InputEvent;
using Kind = core::InputEvent::Kind;

namespace {

bool isKeyboard(Kind kind) {
    return kind == Kind::keyDown || kind == Kind::keyUp || kind == Kind::flagsChanged;
}

// Checks all four numbers whatever the kind, so a key event with a NaN position is dropped as
// well.
bool finiteEvent(const InputEvent& e) {
    return std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.dx) && std::isfinite(e.dy);
}

}  // namespace

// The object has to live in a shared_ptr, because scheduleDrain calls shared_from_this.
std::shared_ptr<InputInjector> InputInjector::make(std::uint32_t displayID,
                                                   std::shared_ptr<InputPoster> poster,
                                                   Environment environment,
                                                   std::shared_ptr<MoveAcknowledgement> moveAck,
                                                   std::shared_ptr<platform::Queue> queue,
                                                   const platform::Clock* clock, core::Probe* probe) {
    return std::shared_ptr<InputInjector>(new InputInjector(displayID, std::move(poster),
                                                            std::move(environment), std::move(moveAck),
                                                            std::move(queue), clock, probe));
}

// A null clock or probe selects the shared one. One that is passed in is not owned here and must
// outlive the injector and its queued drains.
InputInjector::InputInjector(std::uint32_t displayID, std::shared_ptr<InputPoster> poster,
                             Environment environment, std::shared_ptr<MoveAcknowledgement> moveAck,
                             std::shared_ptr<platform::Queue> queue, const platform::Clock* clock,
                             core::Probe* probe)
    : moveAck_(std::move(moveAck)),
      storedDisplayID_(displayID),
      queue_(std::move(queue)),
      poster_(std::move(poster)),
      environment_(std::move(environment)),
      clock_(clock ? clock : &platform::SystemClock::shared()),
      probe_(probe ? probe : &core::Probe::shared()) {}

std::shared_ptr<InputInjector> InputInjector::system(std::uint32_t displayID,
                                                     std::shared_ptr<InputDisplays> displays,
                                                     std::shared_ptr<MoveAcknowledgement> moveAck) {
    // Stands in when the display does not answer: posts nothing and reports input as unavailable.
    struct NoPoster final : platform::EventPoster {
        // With this answer isTrusted stays false, so post drops each event before it gets to the
        // other methods; releaseHeld does not ask and may still call them.
        bool available() const override { return false; }
        bool moveTo(double, double) override { return false; }
        bool button(int, bool) override { return false; }
        bool key(int, bool) override { return false; }
        std::optional<int> keycode(std::int64_t) override { return std::nullopt; }
        bool warp(double, double) override { return false; }
        Held releaseHeld() override { return {}; }
        std::optional<bool> capsLocked() const override { return std::nullopt; }
        bool setCapsLocked(bool) override { return false; }
    };
    std::shared_ptr<platform::EventPoster> events = platform::XEventPoster::open();
    if (!events) {
        platform::Log::session().warn("input: no X display answers; remote input is disabled");
        events = std::make_shared<NoPoster>();
    }
    // The callbacks hold events and displays by shared_ptr, so both live as long as the injector's
    // environment.
    Environment environment{
        .isTrusted = [events] { return events->available(); },
        .cursorLocation = [] { return PointerSampler::shared()->sample(0.05); },
        .displayBounds = [displays](std::uint32_t id) { return displays->bounds(id).value_or(core::Rect{}); },
        .activeDisplays = [displays] { return displays->active(); },
        .now = [] { return platform::SystemClock::shared().nowSeconds(); },
    };
    return make(displayID, std::make_shared<SystemInputPoster>(events), std::move(environment),
                std::move(moveAck), platform::SerialQueue::make("lumitravex.input"));
}

std::uint32_t InputInjector::displayID() const {
    std::lock_guard guard(lock_);
    return storedDisplayID_;
}

// The id is read when an event is posted, not when it is queued, so events already waiting land on
// the new display.
void InputInjector::setDisplayID(std::uint32_t id) {
    std::lock_guard guard(lock_);
    storedDisplayID_ = id;
}

bool InputInjector::allowsCrossing() const {
    std::lock_guard guard(lock_);
    return storedAllowsCrossing_;
}

void InputInjector::setAllowsCrossing(bool allowed) {
    std::lock_guard guard(lock_);
    storedAllowsCrossing_ = allowed;
}

// Stored without a lock, while drain reads it on the queue; set it before the first event is
// injected.
void InputInjector::setOnInjected(InjectedFn callback) {
    onInjected_ = std::move(callback);
}

void InputInjector::setMergesMoves(bool merges) {
    std::lock_guard guard(pendingLock_);
    mergesMoves_ = merges;
}

// Two relative moves add up: dx 0.01 and 0.02 become 0.03. Of two position moves with the same
// relative flag the later simply wins. Everything else, such as seq and flags, comes from the
// later event, and any other pair stays separate.
std::optional<InputEvent> InputInjector::merge(const InputEvent& earlier, const InputEvent& later) {
    if (earlier.kind == Kind::moveBy && later.kind == Kind::moveBy) {
        InputEvent merged = later;
        merged.dx = earlier.dx + later.dx;
        merged.dy = earlier.dy + later.dy;
        return merged;
    }
    if (earlier.kind == Kind::move && later.kind == Kind::move && earlier.relative == later.relative)
        return later;
    return std::nullopt;
}

void InputInjector::inject(const InputEvent& event) {
    // Read before taking the lock, so time spent waiting for it counts towards the measured delay.
    const std::uint64_t queuedAt = clock_->nowNanos();
    // A position or amount that is not a number would poison the sums and the cursor; it never gets queued.
    if (!finiteEvent(event)) {
        platform::Log::session().warn("input: dropped a {} event with a non-finite position or amount",
                                      core::rawValue(event.kind));
        return;
    }
    std::unique_lock guard(pendingLock_);
    // Only the newest entry may absorb a move. In move, down, move the second move stays behind
    // the press, and a ReleaseAll blocks merging across it in the same way.
    if (mergesMoves_ && !pending_.empty()) {
        if (auto* last = std::get_if<QueuedEvent>(&pending_.back())) {
            if (auto merged = merge(last->event, event)) {
                // queuedAt keeps the time of the first move, so the delay is that of the oldest
                // part; three moves in one entry leave merged at 2.
                last->event = *merged;
                last->merged += 1;
                scheduleDrain();
                guard.unlock();
                probe_->count("in.merge");
                return;
            }
        }
    }
    pending_.push_back(QueuedEvent{event, queuedAt, 0});
    scheduleDrain();
}

// Goes through the same list as the events, so presses injected earlier are posted first and then
// released with the rest.
void InputInjector::releaseAll() {
    std::lock_guard guard(pendingLock_);
    pending_.push_back(ReleaseAll{});
    scheduleDrain();
}

// The caller must hold pendingLock_, which guards drainScheduled_. One scheduled drain serves all
// entries added before it runs, and the captured self keeps the injector alive until then.
void InputInjector::scheduleDrain() {
    if (drainScheduled_) return;
    drainScheduled_ = true;
    queue_->async([self = shared_from_this()] { self->drain(); });
}

void InputInjector::drain() {
    std::vector<Pending> work;
    {
        // The batch is taken under the lock but posted outside it, so slow posts do not hold up
        // inject. Clearing the flag together with the swap means an entry added later schedules a
        // new drain and is not left behind.
        std::lock_guard guard(pendingLock_);
        work.swap(pending_);
        // Gives the emptied list the room of the last batch, so a similar burst does not have to
        // regrow it under the lock.
        pending_.reserve(work.capacity());
        drainScheduled_ = false;
    }
    for (auto& entry : work) {
        if (std::holds_alternative<ReleaseAll>(entry)) {
            releaseHeld();
            continue;
        }
        auto& queued = std::get<QueuedEvent>(entry);
        const std::uint64_t now = clock_->nowNanos();
        // The comparison keeps the unsigned difference from wrapping if the clock reads earlier
        // than queuedAt; 5,000,000 ns gives 5.0 ms.
        const double delayMs = now > queued.queuedAt ? static_cast<double>(now - queued.queuedAt) / 1e6 : 0.0;
        probe_->sample("in.q.ms", delayMs);
        post(queued.event);
        // Called for each event taken from the list, including those that post dropped for lack of
        // trust or permission.
        if (onInjected_) onInjected_(queued.event, queued.queuedAt, queued.merged);
    }
}

core::Rect InputInjector::streamedBounds() {
    return environment_.displayBounds(displayID());
}

// Handles one event in a fixed order: trust, crossing permission, target point, the post itself,
// then the bookkeeping. An event stopped by one of the first two checks leaves held_ and the
// posted points as they were.
void InputInjector::post(const InputEvent& event) {
    const double now = environment_.now();
    const double sinceCheck = now - trustCheckedAt_;
    // The trust answer is cached to avoid asking per event. A yes is kept for 1 s, a no for only
    // 0.25 s, so 0.5 s after a refusal the next event asks again and input resumes soon.
    if (sinceCheck > 1.0 || (sinceCheck > 0.25 && !trusted_)) {
        trusted_ = environment_.isTrusted();
        trustCheckedAt_ = now;
    }
    if (!trusted_) {
        probe_->count("in.untrusted");
        return;
    }

    // Without the crossing permission relative events are refused, except the release of a button
    // that is held. Otherwise withdrawing the permission in mid-drag would leave the button
    // pressed.
    if (event.isRelative() && !allowsCrossing()) {
        const bool letGo = (event.kind == Kind::up && held_.leftButton) ||
                           (event.kind == Kind::rightUp && held_.rightButton);
        if (!letGo) {
            probe_->count("in.rel.denied");
            return;
        }
    }

    const core::Point target = targetPoint(event);
    recordInjection(event, target);

    bool posted = false;
    bool pointer = true;
    const auto flags = event.flags;
    switch (event.kind) {
        case Kind::move:
        case Kind::moveBy: {
            // A move with a button held goes out as a drag; if both are held, the left one
            // decides.
            const auto type = held_.leftButton    ? MouseEventType::leftMouseDragged
                              : held_.rightButton ? MouseEventType::rightMouseDragged
                                                  : MouseEventType::mouseMoved;
            const auto button =
                type == MouseEventType::rightMouseDragged ? MouseButton::right : MouseButton::left;
            posted = poster_->postMouse(type, target, button, 1, flags);
            // A merged move carries the seq of its last part, and target already includes the
            // earlier parts.
            if (event.kind == Kind::moveBy && event.seq) moveAck_->noteMove(*event.seq, target);
            break;
        }
        case Kind::down:
            posted = poster_->postMouse(MouseEventType::leftMouseDown, target, MouseButton::left,
                                        clickCount(event, target), flags);
            break;
        case Kind::drag:
            posted = poster_->postMouse(
                held_.leftButton ? MouseEventType::leftMouseDragged : MouseEventType::mouseMoved, target,
                MouseButton::left, 1, flags);
            break;
        case Kind::up:
            // A release without a held left button posts nothing and must not add a point to the
            // history either.
            if (held_.leftButton) {
                // The release repeats the count of its press: after a double click's second press,
                // a relative release carries 2. An absolute event may bring its own count, raised
                // to at least 1.
                const std::int64_t state = (event.isRelative() || !event.clicks)
                                               ? lastClick_.count
                                               : std::max<std::int64_t>(*event.clicks, 1);
                posted =
                    poster_->postMouse(MouseEventType::leftMouseUp, target, MouseButton::left, state, flags);
            } else {
                pointer = false;
            }
            break;
        case Kind::rightClick: {
            // The release is sent even if the press was refused, and the pair counts once in in.ok
            // if either half got through.
            const bool down =
                poster_->postMouse(MouseEventType::rightMouseDown, target, MouseButton::right, 1, flags);
            const bool up =
                poster_->postMouse(MouseEventType::rightMouseUp, target, MouseButton::right, 1, flags);
            posted = down || up;
            break;
        }
        case Kind::rightDown:
            posted = poster_->postMouse(MouseEventType::rightMouseDown, target, MouseButton::right, 1, flags);
            break;
        case Kind::rightUp:
            posted = poster_->postMouse(MouseEventType::rightMouseUp, target, MouseButton::right, 1, flags);
            break;
        case Kind::scroll:
            pointer = false;
            posted = poster_->postScroll(event.dy, event.dx, event.scrollPhase, event.momentumPhase, flags);
            break;
        case Kind::keyDown:
        case Kind::keyUp:
        case Kind::flagsChanged:
            pointer = false;
            posted = postKeyboard(event);
            break;
    }
    // Scrolls, keys and ignored releases do not place the cursor, so they leave the point history
    // alone.
    if (pointer) addPosted(target);
    // Only what reached the system counts.
    if (posted) probe_->count("in.ok");
    // Comes after the switch, which needs the buttons as they were before this event: a release
    // has to find its button still held.
    held_.apply(event);
}

bool InputInjector::postKeyboard(const InputEvent& event) {
    if (!event.keyCode || *event.keyCode < 0 || *event.keyCode > 0xFFFF) {
        platform::Log::session().warn("input: refused a {} event without a key code in 0…0xFFFF",
                                      core::rawValue(event.kind));
        return false;
    }
    // A flagsChanged event is sent as a press with its flags, and missing flags count as 0.
    return poster_->postKey(*event.keyCode, event.kind != Kind::keyUp, event.kind == Kind::flagsChanged,
                            event.flags.value_or(0));
}

// Works out which click of a series a press is. A press close enough in time and distance to the
// previous press, not to the first of the series, continues it, so a third quick one gives 3;
// otherwise it starts again at 1. An absolute event's own clicks value overrides this, with 0
// raised to 1. The result is stored for the matching release and the next press.
std::int64_t InputInjector::clickCount(const InputEvent& event, core::Point target) {
    const double now = environment_.now();
    std::int64_t count = 1;
    if (now - lastClick_.time < doubleClickInterval &&
        std::hypot(target.x - lastClick_.point.x, target.y - lastClick_.point.y) < doubleClickDistance)
        count = lastClick_.count + 1;
    if (!event.isRelative() && event.clicks) count = std::max<std::int64_t>(*event.clicks, 1);
    lastClick_ = {now, target, count};
    return count;
}

// Relative moves are fractions of the streamed display: dx 0.1 on a width of 1920 is 192 to the
// right of the current point. Other relative events act where the cursor is, and absolute ones are
// mapped into the streamed bounds. Keys have no place and get a default point.
core::Point InputInjector::targetPoint(const InputEvent& event) {
    if (isKeyboard(event.kind)) return {};
    if (event.kind == Kind::moveBy) {
        const core::Rect bounds = streamedBounds();
        const core::Point start = currentPoint();
        const auto displays = environment_.activeDisplays();
        return core::DisplayMapping::moveRelative(displays, bounds, start,
                                                  {event.dx * bounds.width, event.dy * bounds.height});
    }
    if (event.isRelative()) return currentPoint();
    return core::DisplayMapping::absolutePoint(event.x, event.y, streamedBounds());
}

// The sampled cursor can lag behind what was just posted. If x was posted as 100, 110, 120 and the
// sample says 110, it matches a recent point within 1, so 120 is the answer and the next relative
// move loses nothing. A sample of 300 matches none: the cursor was moved by other means, and the
// sample wins.
core::Point InputInjector::currentPoint() {
    const auto sample = environment_.cursorLocation();
    if (!posted_.empty() && environment_.now() - postedAt_ < postedRecent) {
        // With no sample to compare, a recent post is the best knowledge of the cursor.
        if (!sample) return posted_.back();
        for (const auto& p : posted_) {
            if (std::fabs(p.x - sample->x) <= 1 && std::fabs(p.y - sample->y) <= 1) return posted_.back();
        }
    }
    const core::Point result =
        sample ? *sample : core::DisplayMapping::absolutePoint(0.5, 0.5, streamedBounds());
    // Restarting the history from this point keeps older points from matching a later sample by
    // chance.
    posted_.assign(1, result);
    return result;
}

void InputInjector::addPosted(core::Point target) {
    // An empty history first takes the sampled position, so that a later sample still showing that
    // place is recognised as lagging.
    if (posted_.empty()) {
        if (auto sample = environment_.cursorLocation()) posted_.push_back(*sample);
    }
    posted_.push_back(target);
    while (posted_.size() > postedHistory) posted_.pop_front();
    postedAt_ = environment_.now();
}

// Key events leave no record here. Relative events record their deltas and the resulting point;
// absolute ones also record the streamed bounds, so the mapping can be checked from the record.
void InputInjector::recordInjection(const InputEvent& event, core::Point target) {
    if (isKeyboard(event.kind)) return;
    const std::string kind(core::rawValue(event.kind));
    if (event.isRelative()) {
        probe_->count("in.rel");
        probe_->event(
            "input", "relative",
            core::Probe::Values{{"dx", event.dx}, {"dy", event.dy}, {"gx", target.x}, {"gy", target.y}},
            core::Probe::Texts{{"kind", kind}}, 0.1, "inject.rel");
        return;
    }
    const core::Rect b = streamedBounds();
    probe_->event("input", "inject",
                  core::Probe::Values{{"nx", event.x},
                                      {"ny", event.y},
                                      {"gx", target.x},
                                      {"gy", target.y},
                                      {"bx", b.x},
                                      {"by", b.y},
                                      {"bw", b.width},
                                      {"bh", b.height}},
                  core::Probe::Texts{{"kind", kind}}, 0.1, "inject");
}

// Lets go of everything held_ still lists. It bypasses the trust and crossing checks in post, so
// keys and buttons come up even when new input is refused.
void InputInjector::releaseHeld() {
    auto events = held_.releaseAll();
    if (!events.empty()) {
        probe_->event("input", "release", core::Probe::Values{{"count", static_cast<double>(events.size())}});
        for (const auto& e : events) {
            // A relative release happens at the current cursor; an absolute one is mapped with the
            // bounds of the display streamed now.
            const core::Point point = e.isRelative()
                                          ? currentPoint()
                                          : core::DisplayMapping::absolutePoint(e.x, e.y, streamedBounds());
            switch (e.kind) {
                // Here a flagsChanged event goes out as a release with flags 0, whereas
                // postKeyboard sends it as a press. Codes outside 0…0xFFFF are skipped, as they
                // are there.
                case Kind::keyUp:
                case Kind::flagsChanged:
                    if (e.keyCode && *e.keyCode >= 0 && *e.keyCode <= 0xFFFF)
                        (void)poster_->postKey(*e.keyCode, false, e.kind == Kind::flagsChanged, 0);
                    break;
                case Kind::up:
                    (void)poster_->postMouse(MouseEventType::leftMouseUp, point, MouseButton::left,
                                             lastClick_.count, std::nullopt);
                    // Recorded like any other pointer post, so the next currentPoint starts from
                    // this release.
                    addPosted(point);
                    break;
                case Kind::rightUp:
                    (void)poster_->postMouse(MouseEventType::rightMouseUp, point, MouseButton::right, 1,
                                             std::nullopt);
                    addPosted(point);
                    break;
                default:
                    break;
            }
        }
    }
    // Modifier keys the poster pressed to match flags are let go too; the local user's own stay held.
    poster_->releaseOwn();
}

}  // namespace lumi::host
