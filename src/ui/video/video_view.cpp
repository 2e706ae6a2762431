#include "ui/video/video_view.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "core/probe/probe.h"
#include "platform/log/log.h"
#include "ui/video/cursor_png.h"
#include "ui/video/video_window.h"

namespace lumi::ui {
namespace {

using Kind = core::InputEvent::Kind;

// Delayed tasks on the GUI event loop, for a view whose owner gives it no queue.
class GuiTimers final : public platform::Queue {
  public:
    explicit GuiTimers(QObject* context) : context_(context) {}
    void async(platform::Task task) override {
        QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
    }
    platform::CancelHandle asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override {
        auto cancelled = std::make_shared<bool>(false);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        QTimer::singleShot(static_cast<int>(ms), context_, [cancelled, task = std::move(task)] {
            if (!*cancelled) task();
        });
        return platform::CancelHandle(
            std::make_shared<std::function<void()>>([cancelled] { *cancelled = true; }));
    }
    bool isCurrent() const override { return QThread::currentThread() == context_->thread(); }
    const std::string& label() const override { return label_; }

  private:
    QObject* context_;
    std::string label_ = "lumitravex.main";
};

std::uint64_t qtFlags(Qt::KeyboardModifiers mods) {
    std::uint64_t flags = 0;
    if (mods & Qt::ShiftModifier) flags |= receiver::LocalKeyboard::shiftFlag;
    if (mods & Qt::ControlModifier) flags |= receiver::LocalKeyboard::controlFlag;
    if (mods & Qt::AltModifier) flags |= receiver::LocalKeyboard::optionFlag;
    if (mods & Qt::MetaModifier) flags |= receiver::LocalKeyboard::commandFlag;
    return flags;
}

std::string_view kindName(Kind kind) {
    switch (kind) {
        case Kind::move:
            return "move";
        case Kind::down:
            return "down";
        case Kind::drag:
            return "drag";
        case Kind::up:
            return "up";
        case Kind::rightClick:
            return "rightClick";
        case Kind::rightDown:
            return "rightDown";
        case Kind::rightUp:
            return "rightUp";
        case Kind::scroll:
            return "scroll";
        case Kind::keyDown:
            return "keyDown";
        case Kind::keyUp:
            return "keyUp";
        case Kind::flagsChanged:
            return "flagsChanged";
        case Kind::moveBy:
            return "moveBy";
    }
    return "";
}

void countSent(Kind kind) {
    auto& probe = core::Probe::shared();
    if (kind == Kind::move || kind == Kind::drag)
        probe.count("r.in.move");
    else if (kind == Kind::scroll)
        probe.count("r.in.scroll");
    else
        probe.count("r.in.click");
}

core::Rect toRect(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

}  // namespace

VideoView::VideoView(VideoWindow* window, Options options, QWidget* parent)
    : QWidget(parent),
      window_(window),
      pointer_(std::move(options.pointer)),
      timers_(options.timers ? options.timers : std::make_shared<GuiTimers>(this)),
      clock_(options.clock ? options.clock : &platform::SystemClock::shared()),
      overlay_(decodeCursorPng, *clock_),
      clickCounter_(QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0,
                    QGuiApplication::styleHints()->mouseDoubleClickDistance()),
      crossing_(core::PointerCrossing::Effects{
                    .associateMouse =
                        [this](bool on) {
                            if (pointer_) pointer_->hold(!on);
                        },
                    .hideCursor =
                        [this](bool hide) {
                            if (pointer_) pointer_->hideCursor(hide);
                        },
                    .warp = [this](core::Point n) { applyWarp(n); },
                    .modeChanged = [this](core::PointerCrossing::Mode mode,
                                          std::string_view reason) { crossingModeChanged(mode, reason); },
                    .pushEnded = [this](const core::PointerCrossing::PushReport& r) { reportPush(r); },
                },
                [this] { return now(); }) {
    container_ = QWidget::createWindowContainer(window_, this);
    container_->setFocusPolicy(Qt::StrongFocus);
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(container_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    window_->installEventFilter(this);

    if (pointer_ && pointer_->fd() >= 0) {
        pointerNotifier_ = new QSocketNotifier(pointer_->fd(), QSocketNotifier::Read, this);
        connect(pointerNotifier_, &QSocketNotifier::activated, this, [this] { pumpPointer(); });
    }
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        QWindow* top = this->window()->windowHandle();
        if (focus != window_ && (focus == nullptr || focus != top)) releaseHeld();
        updateCrossingFocus();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { updateCrossingFocus(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { resetCrossing(); });
}

VideoView::~VideoView() {
    *alive_ = false;
    watchdog_.cancel();
    crossing_.reset();
    if (pointer_) {
        pointer_->hold(false);
        pointer_->hideCursor(false);
    }
    window_->removeEventFilter(this);
}

// --- owner's controls -------------------------------------------------------------------------------

void VideoView::setForwarding(bool on) {
    forwarding_ = on;
    if (!on) releaseHeld();
    // The host's cursor is drawn over the picture: the local one would hide it.
    window_->setCursor(forwarding_ && overlay_.enabled ? Qt::BlankCursor : Qt::ArrowCursor);
    updateCrossingFocus();
}

void VideoView::setLocalCursor(bool on) {
    overlay_.enabled = on;
    window_->setCursor(forwarding_ && overlay_.enabled ? Qt::BlankCursor : Qt::ArrowCursor);
    if (!on) {
        window_->renderer()->setCursor(std::nullopt);
        return;
    }
    const core::Rect picture = pictureInPoints();
    core::Probe::shared().event("cursor", "geometry",
                                core::Probe::Values{{"viewW", window_->width()},
                                                    {"viewH", window_->height()},
                                                    {"scale", scale()},
                                                    {"flipped", 1},
                                                    {"contentX", picture.x},
                                                    {"contentY", picture.y},
                                                    {"contentW", picture.width},
                                                    {"contentH", picture.height}},
                                core::Probe::Texts{{"os", QSysInfo::prettyProductName().toStdString()}});
}

void VideoView::applyCursor(const core::CursorMessage* message) {
    if (message) crossing_.hostReport(message->x, message->y, message->visible, message->ack);
    placeCursor(message);
}

void VideoView::placeCursor(const core::CursorMessage* message) {
    const core::Rect picture = pictureInPoints();
    if (auto placed = overlay_.update(message, picture))
        core::Probe::shared().event(
            "cursor", "draw",
            receiver::CursorOverlay::probeValues(*placed, picture, static_cast<double>(window_->height())),
            std::nullopt, receiver::CursorOverlay::kProbeInterval, "cursor.draw");
    window_->renderer()->setCursor(overlay_.sprite(scale()));
}

void VideoView::clearHeld() {
    held_ = core::InputState{};
    keyboard_.reset();
}

void VideoView::releaseHeld() {
    keyboard_.reset();
    const auto events = held_.releaseAll();
    if (events.empty()) return;
    core::Probe::shared().event("input", "release",
                                core::Probe::Values{{"count", static_cast<double>(events.size())}});
    for (const auto& e : events)
        if (onInput) onInput(e);
}

// --- Qt events --------------------------------------------------------------------------------------

bool VideoView::eventFilter(QObject* watched, QEvent* e) {
    if (watched != window_) return QWidget::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return handleKey(static_cast<QKeyEvent*>(e));
        case QEvent::ShortcutOverride:
            // While forwarding, no local shortcut takes a key meant for the host.
            if (forwarding_) {
                e->accept();
                return true;
            }
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton) {
                const QPointF at = m->globalPosition();
                lastClicks_ =
                    clickCounter_.press(static_cast<double>(m->timestamp()) / 1000.0, {at.x(), at.y()});
                handleMouse(Kind::down, m);
            } else if (m->button() == Qt::RightButton) {
                handleMouse(Kind::rightDown, m);
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton)
                handleMouse(Kind::up, m);
            else if (m->button() == Qt::RightButton)
                handleMouse(Kind::rightUp, m);
            return true;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            // A right-button drag travels as moves.
            handleMouse((m->buttons() & Qt::LeftButton) ? Kind::drag : Kind::move, m);
            return true;
        }
        case QEvent::Wheel:
            handleWheel(static_cast<QWheelEvent*>(e));
            return true;
        case QEvent::FocusOut:
            releaseHeld();
            updateCrossingFocus();
            return false;
        case QEvent::FocusIn:
            updateCrossingFocus();
            return false;
        default:
            return false;
    }
}

bool VideoView::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (handleKey(static_cast<QKeyEvent*>(e))) return true;
            break;
        case QEvent::ShortcutOverride:
            if (forwarding_) {
                e->accept();
                return true;
            }
            break;
        case QEvent::WindowDeactivate:
            releaseHeld();
            updateCrossingFocus();
            break;
        case QEvent::WindowActivate:
            updateCrossingFocus();
            break;
        default:
            break;
    }
    return QWidget::event(e);
}

void VideoView::hideEvent(QHideEvent* e) {
    releaseHeld();
    QWidget::hideEvent(e);
    updateCrossingFocus();
}

bool VideoView::handleKey(QKeyEvent* e) {
    const bool press = e->type() == QEvent::KeyPress;
    // A held key repeats as presses only; it stays down on the host until its real release.
    if (!press && e->isAutoRepeat()) return forwarding_;
    const auto event = keyboard_.key(static_cast<int>(e->nativeScanCode()), press, e->nativeModifiers());
    if (!event) return forwarding_;
    if (receiver::LocalKeyboard::isStopChord(*event)) {
        if (onKeyEscape) onKeyEscape();
        return true;
    }
    if (forwarding_) {
        sendKey(*event);
        return true;
    }
    if (event->kind == Kind::keyDown && event->keyCode == receiver::LocalKeyboard::escapeKey) {
        if (onKeyEscape) onKeyEscape();
        return true;
    }
    return false;
}

void VideoView::sendKey(const core::InputEvent& event) {
    core::Probe::shared().count("r.in.key");
    send(event);
}

void VideoView::send(const core::InputEvent& event) {
    held_.apply(event);
    if (onInput) onInput(event);
}

void VideoView::handleMouse(Kind kind, QMouseEvent* e) {
    if (!forwarding_) return;
    core::InputEvent event;
    event.kind = kind;
    event.flags = (qtFlags(e->modifiers()) | keyboard_.pointerFlags()) & receiver::LocalKeyboard::genericMask;
    if (kind == Kind::down || kind == Kind::up) event.clicks = lastClicks_;
    if (crossing_.isEnabled()) {
        if (kind == Kind::move || kind == Kind::drag) {
            // The raw motion drives the host while crossed or while a push waits for its answer.
            if (crossing_.mode() == core::PointerCrossing::Mode::remote || crossing_.isPushPending()) return;
        } else if (captureForHost(event, eventSeconds(e->timestamp()))) {
            return;
        }
    }
    sendAbsolute(event, e->position().x(), e->position().y());
}

void VideoView::handleWheel(QWheelEvent* e) {
    if (!forwarding_) return;
    core::InputEvent event;
    event.kind = Kind::scroll;
    event.flags = (qtFlags(e->modifiers()) | keyboard_.pointerFlags()) & receiver::LocalKeyboard::genericMask;
    if (!e->pixelDelta().isNull()) {
        // Precise scrolling (a touchpad): pixels as they are, with the gesture's phases.
        event.dx = e->pixelDelta().x();
        event.dy = e->pixelDelta().y();
        std::int64_t phase = 0, momentum = 0;
        switch (e->phase()) {
            case Qt::ScrollBegin:
                phase = 1;
                break;
            case Qt::ScrollUpdate:
                phase = 2;
                break;
            case Qt::ScrollEnd:
                phase = 4;
                break;
            case Qt::ScrollMomentum:
                momentum = 2;
                break;
            case Qt::NoScrollPhase:
                break;
        }
        event.scrollPhase = phase;
        event.momentumPhase = momentum;
    } else {
        // Wheel notches: 120 units a line, 10 pixels a line.
        event.dx = e->angleDelta().x() / 120.0 * 10.0;
        event.dy = e->angleDelta().y() / 120.0 * 10.0;
    }
    if (crossing_.isEnabled() && captureForHost(event, eventSeconds(e->timestamp()))) return;
    sendAbsolute(event, e->position().x(), e->position().y());
}

void VideoView::sendAbsolute(core::InputEvent event, double px, double py) {
    auto& probe = core::Probe::shared();
    // A drag may leave the picture; a lone pointer beside it sends nothing.
    const bool allowOutside = held_.leftButton || held_.rightButton;
    const auto n = window_->renderer()->hostPoint(px, py, scale(), allowOutside);
    if (!n) {
        probe.count("r.in.outside");
        return;
    }
    event.x = n->x;
    event.y = n->y;
    send(event);
    countSent(event.kind);
    probe.event("input", "sample",
                core::Probe::Values{{"vx", px},
                                    {"vy", py},
                                    {"vh", static_cast<double>(window_->height())},
                                    {"nx", n->x},
                                    {"ny", n->y},
                                    {"wy", py},
                                    {"wh", static_cast<double>(this->window()->height())}},
                core::Probe::Texts{{"kind", std::string(kindName(event.kind))}}, 0.05, "input.sample");
    if (event.kind != Kind::scroll && overlay_.enabled) {
        overlay_.predict(*n);
        placeCursor(nullptr);
    }
}

// --- crossing ---------------------------------------------------------------------------------------

void VideoView::announceCrossing(bool offered) {
    crossingAnnounced_ = offered;
    streamRunning_ = true;
    core::Probe::shared().event("crossing", "announced",
                                core::Probe::Values{{"on", offered ? 1.0 : 0.0},
                                                    {"forwards", forwarding_ ? 1.0 : 0.0},
                                                    {"focus", crossingFocus() ? 1.0 : 0.0}});
    updateCrossingFocus();
}

void VideoView::resetCrossing() {
    crossingAnnounced_ = false;
    streamRunning_ = false;
    hintPolicy_.reset();
    crossing_.reset();
}

void VideoView::setSystemHold(const std::string& name, bool on) {
    if (on)
        systemHolds_.insert(name);
    else
        systemHolds_.erase(name);
    updateCrossingFocus();
}

void VideoView::setMouseFocusOverride(std::optional<bool> focus) {
    mouseFocusOverride_ = focus;
    updateCrossingFocus();
}

bool VideoView::crossingFocus() const {
    if (mouseFocusOverride_) return *mouseFocusOverride_;
    QWindow* top = window()->windowHandle();
    if (!top || !systemHolds_.empty() || !isVisible()) return false;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    QWindow* focus = QGuiApplication::focusWindow();
    return focus != nullptr && (focus == top || focus == window_);
}

void VideoView::updateCrossingFocus() {
    const bool was = crossing_.isFocused();
    crossing_.setEnabled(crossingAnnounced_ && forwarding_);
    const bool focus = crossingFocus();
    crossing_.setFocused(focus);
    if (!crossing_.isEnabled() || focus == was) return;
    std::string names;
    for (const auto& h : systemHolds_) names += (names.empty() ? "" : ",") + h;
    const bool key = window()->isActiveWindow();
    core::Probe::shared().event(
        "crossing", "focus",
        core::Probe::Values{
            {"on", focus ? 1.0 : 0.0},
            {"key", key ? 1.0 : 0.0},
            {"active", QGuiApplication::applicationState() == Qt::ApplicationActive ? 1.0 : 0.0},
            {"holds", static_cast<double>(systemHolds_.size())}},
        core::Probe::Texts{{"holds", names}});
}

void VideoView::pumpPointer() {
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

void VideoView::rawMotion(const platform::LocalPointer::RawMotion& m) {
    if (!forwarding_) return;
    // Every raw event is a motion of its own: events of one millisecond with equal deltas are not
    // repeats (the device reports each once), so none is dropped as a duplicate.
    if (!crossing_.isEnabled()) {
        if (streamRunning_) {
            if (const auto side = pushedEdge(m.dx, m.dy))
                edgeBlocked(core::CrossingHint::notOffered(hostIsMac), *side, m.dx, m.dy);
        }
        return;
    }
    std::optional<core::PointerEdge::Side> side;
    if (crossing_.mode() == core::PointerCrossing::Mode::absolute) {
        side = pushedEdge(m.dx, m.dy);
        if (side) {
            core::Probe::shared().count("r.edge.push");
            if (!crossing_.isFocused()) edgeBlocked(core::CrossingHint::notFocused(), *side, m.dx, m.dy);
        }
    }
    const core::Rect picture = pictureInPoints();
    const int indicator = side ? static_cast<int>(*side) : core::PointerCrossing::notPushing;
    const auto motion =
        crossing_.move(indicator, m.dx, m.dy, picture.width, picture.height, eventSeconds(m.time));
    if (const auto* r = std::get_if<core::PointerCrossing::Relative>(&motion)) {
        send(core::InputEvent::relativeMove(r->dx, r->dy, keyboard_.pointerFlags(), r->seq));
        core::Probe::shared().count("r.in.rel");
        overlay_.clearPrediction();
    }
}

void VideoView::heldButton(const platform::LocalPointer::Button& b) {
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
            if (!b.pressed) return;
            event.kind = Kind::scroll;
            // Same directions as the toolkit's wheel: 4 up, 5 down, 6 left, 7 right; 10 pixels a notch.
            event.dy = b.button == 4 ? 10 : b.button == 5 ? -10 : 0;
            event.dx = b.button == 6 ? 10 : b.button == 7 ? -10 : 0;
            break;
        default:
            return;
    }
    event.flags = keyboard_.pointerFlags();
    captureForHost(event, eventSeconds(b.time));
}

bool VideoView::captureForHost(core::InputEvent event, double timestamp) {
    if (!crossing_.isEnabled() || !crossing_.shouldCapture(timestamp)) return false;
    const core::Point p = crossing_.hostPosition();
    event.x = p.x;
    event.y = p.y;
    event.clicks.reset();
    event.relative = true;
    send(event);
    core::Probe::shared().count(event.kind == Kind::scroll ? "r.in.scroll" : "r.in.click");
    return true;
}

std::optional<core::PointerEdge::Side> VideoView::pushedEdge(double dx, double dy) {
    if (dx == 0 && dy == 0) return std::nullopt;
    QWindow* top = window()->windowHandle();
    if (!top || !top->screen()) return std::nullopt;
    const QRect screen = top->screen()->geometry();
    core::Point location;
    if (auto p = pointer_ ? pointer_->position() : std::nullopt) {
        // The X server counts device pixels; Qt's screens are in device-independent ones.
        const double dpr = std::max(top->devicePixelRatio(), 0.01);
        location = {p->x / dpr, p->y / dpr};
    } else {
        const QPoint q = QCursor::pos();
        location = {static_cast<double>(q.x()), static_cast<double>(q.y())};
    }
    // A window over the whole screen: the picture's edges stand for the screen's.
    std::optional<core::Rect> limit;
    if (window()->frameGeometry().adjusted(-1, -1, 1, 1).contains(screen)) {
        const core::Rect picture = pictureInPoints();
        if (picture.usable()) {
            const QPointF origin = window_->mapToGlobal(QPointF(picture.x, picture.y));
            limit = core::Rect{origin.x(), origin.y(), picture.width, picture.height};
        }
    }
    const auto displays = [] {
        std::vector<core::Rect> all;
        for (const QScreen* s : QGuiApplication::screens()) all.push_back(toRect(s->geometry()));
        return all;
    };
    return core::PointerEdge::blockedSide(limit, displays, location, dx, dy, toRect(screen));
}

void VideoView::edgeBlocked(const core::CrossingHint& hint, core::PointerEdge::Side side, double dx,
                            double dy) {
    auto& probe = core::Probe::shared();
    probe.count("r.edge.blocked");
    probe.event(
        "crossing", "blocked",
        core::Probe::Values{{"focus", crossingFocus() ? 1.0 : 0.0},
                            {"announced", crossingAnnounced_ ? 1.0 : 0.0}},
        core::Probe::Texts{{"reason", hint.id()}, {"side", std::string(core::PointerEdge::rawValue(side))}},
        1.0, "crossing.blocked");
    if (std::holds_alternative<core::CrossingHint::NotFocused>(hint.value)) takeFocus();
    const double distance = core::PointerCrossing::outwardDistance(side, dx, dy);
    if (const auto offered = hintPolicy_.blockedPush(hint, distance, now())) offerHint(*offered);
}

void VideoView::takeFocus() {
    if (mouseFocusOverride_ || !systemHolds_.empty() || !window()->windowHandle() || !window()->isVisible())
        return;
    if (now() - lastFocusAttempt_ <= focusAttemptInterval) return;
    lastFocusAttempt_ = now();
    core::Probe::shared().event(
        "crossing", "takeFocus",
        core::Probe::Values{
            {"key", window()->isActiveWindow() ? 1.0 : 0.0},
            {"active", QGuiApplication::applicationState() == Qt::ApplicationActive ? 1.0 : 0.0}});
    window()->raise();
    window()->activateWindow();
    container_->setFocus(Qt::OtherFocusReason);
    window_->requestActivate();
}

void VideoView::offerHint(const core::CrossingHint& hint) {
    core::Probe::shared().event("crossing", "hint", std::nullopt, core::Probe::Texts{{"reason", hint.id()}});
    if (onCrossingHint) onCrossingHint(hint);
}

void VideoView::applyWarp(core::Point n) {
    QWindow* top = window()->windowHandle();
    const core::Rect picture = pictureInPoints();
    if (!top || !top->screen() || !picture.usable()) return;
    const QPointF local(picture.x + picture.width * std::clamp(n.x, 0.0, 1.0),
                        picture.y + picture.height * std::clamp(n.y, 0.0, 1.0));
    const QPointF global = window_->mapToGlobal(local);
    const QRect screen = top->screen()->geometry();
    const int gx = static_cast<int>(
        std::clamp<double>(std::round(global.x()), screen.left(), screen.left() + screen.width() - 1));
    const int gy = static_cast<int>(
        std::clamp<double>(std::round(global.y()), screen.top(), screen.top() + screen.height() - 1));
    if (pointer_) {
        // A held pointer is confined to its hold point: a warp would stay there.
        pointer_->hold(false);
        const double dpr = top->devicePixelRatio();
        pointer_->warp(static_cast<int>(std::lround(gx * dpr)), static_cast<int>(std::lround(gy * dpr)));
    } else {
        QCursor::setPos(gx, gy);
    }
    core::Probe::shared().event("crossing", "warp",
                                core::Probe::Values{{"nx", n.x}, {"ny", n.y}, {"gx", gx}, {"gy", gy}});
}

void VideoView::crossingModeChanged(core::PointerCrossing::Mode mode, std::string_view reason) {
    const core::Point host = crossing_.hostPosition();
    core::Probe::shared().event("crossing", std::string(core::PointerCrossing::rawValue(mode)),
                                core::Probe::Values{{"x", host.x}, {"y", host.y}},
                                core::Probe::Texts{{"reason", std::string(reason)}});
    watchdog_.cancel();
    watchdog_ = {};
    if (mode != core::PointerCrossing::Mode::remote) return;
    overlay_.clearPrediction();
    placeCursor(nullptr);
    scheduleWatchdog();
}

void VideoView::scheduleWatchdog() {
    std::weak_ptr<bool> alive = alive_;
    watchdog_ = timers_->asyncAfter(std::chrono::milliseconds(250), [this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        // Ends an overdue push and leaves remote mode when the host stops reporting.
        crossing_.tick();
        if (crossing_.mode() == core::PointerCrossing::Mode::remote) scheduleWatchdog();
    });
}

void VideoView::reportPush(const core::PointerCrossing::PushReport& report) {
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
    if (const auto hint = hintPolicy_.pushEnded(report, now())) offerHint(*hint);
}

// --- helpers ----------------------------------------------------------------------------------------

double VideoView::eventSeconds(unsigned long xTime) const {
    const double t = now();
    // X times are 32-bit milliseconds of the monotonic clock: unwrap them next to our reading of it.
    const auto nowMs = static_cast<std::int64_t>(t * 1000);
    const auto back =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(nowMs) - static_cast<std::uint32_t>(xTime));
    const double stamped = static_cast<double>(nowMs - back) / 1000;
    // Events made up by a test, or a server on another clock: their handling time stands in.
    return std::fabs(stamped - t) > 5 ? t : stamped;
}

double VideoView::scale() const {
    return window_->devicePixelRatio();
}

core::Rect VideoView::pictureInPoints() const {
    return window_->renderer()->contentRectInPoints(scale());
}

}  // namespace lumi::ui
