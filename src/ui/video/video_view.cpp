/*
 * Turns Qt's key, mouse and wheel events into input events for the host and keeps the host's
 * cursor drawn over the picture. Events on the picture's window come in through eventFilter, those
 * on the widget itself through event. The crossing driver is asked first about pointer input; what
 * it leaves is mapped to a point on the host's picture by sendAbsolute. Forwarded events pass
 * through send, which notes them in held_, so that releaseHeld can let go of keys and buttons when
 * the focus or forwarding ends.
 */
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
    // Tasks run on the thread of this object, and Qt drops those still waiting when it is
    // destroyed.
    explicit GuiTimers(QObject* context) : context_(context) {}
    void async(platform::Task task) override {
        // Queued even when called on the same thread, so the task does not run inside its caller.
        QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
    }
    platform::CancelHandle asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override {
        // Shared by the timer and the handle, whichever lives longer. Cancelling does not stop the
        // timer; it fires and finds the flag set. The flag is a plain bool, so cancel on the
        // context's thread.
        auto cancelled = std::make_shared<bool>(false);
        // Rounded up so that the conversion does not shorten a delay: 1.2 ms becomes 2, where
        // truncation would give 1.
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

// Modifiers other than these four are dropped.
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

// Called from sendAbsolute alone, so the last branch means mouse buttons; keys are counted in
// sendKey.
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

// The window's side of crossing: where the window and its screen are, its focus, and what the driver asks
// of it.
class VideoView::CrossingWindow final : public CrossingDriver::View {
  public:
    explicit CrossingWindow(VideoView& view) : view_(view) {}

    std::optional<CrossingDriver::Screen> screen() const override {
        QWindow* top = view_.window()->windowHandle();
        // Before the top-level widget has a native window there is no screen to report.
        if (!top || !top->screen()) return std::nullopt;
        const QRect screen = top->screen()->geometry();
        // The frame is grown by one on each side so that a small rounding difference still counts
        // as covering: a window at 1,1 of 1918 x 1078 covers a 1920 x 1080 screen.
        return CrossingDriver::Screen{
            .bounds = toRect(screen),
            .devicePixelRatio = top->devicePixelRatio(),
            .coveredByWindow = view_.window()->frameGeometry().adjusted(-1, -1, 1, 1).contains(screen),
        };
    }
    std::vector<core::Rect> displays() const override {
        std::vector<core::Rect> all;
        for (const QScreen* s : QGuiApplication::screens()) all.push_back(toRect(s->geometry()));
        return all;
    }
    core::Rect picture() const override { return view_.pictureInPoints(); }
    core::Point toGlobal(core::Point local) const override {
        // The local point is relative to the picture's window, not to this widget.
        const QPointF global = view_.window_->mapToGlobal(QPointF(local.x, local.y));
        return {global.x(), global.y()};
    }
    core::Point toolkitPointer() const override {
        const QPoint q = QCursor::pos();
        return {static_cast<double>(q.x()), static_cast<double>(q.y())};
    }
    // The focus may sit on the top-level window or on the embedded picture window, and keys reach
    // the view from both. Another window of the same application does not count.
    bool windowFocused() const override {
        QWindow* top = view_.window()->windowHandle();
        if (!top || !view_.isVisible()) return false;
        if (!applicationActive()) return false;
        QWindow* focus = QGuiApplication::focusWindow();
        return focus != nullptr && (focus == top || focus == view_.window_);
    }
    bool windowIsKey() const override { return view_.window()->isActiveWindow(); }
    bool applicationActive() const override {
        return QGuiApplication::applicationState() == Qt::ApplicationActive;
    }
    std::uint64_t pointerFlags() const override { return view_.keyboard_.pointerFlags(); }

    // Goes through the view's send, so a button pressed by way of the driver is noted in held_ and
    // released with the others.
    void send(const core::InputEvent& event) override { view_.send(event); }
    // True means that the focus was asked for, not that it was granted: the window manager decides
    // later. False means there is no visible native window to ask for.
    bool takeFocus() override {
        QWidget* top = view_.window();
        if (!top->windowHandle() || !top->isVisible()) return false;
        // Recorded before the request, so the values show the state that made it necessary.
        core::Probe::shared().event("crossing", "takeFocus",
                                    core::Probe::Values{{"key", windowIsKey() ? 1.0 : 0.0},
                                                        {"active", applicationActive() ? 1.0 : 0.0}});
        top->raise();
        top->activateWindow();
        view_.setFocus(Qt::OtherFocusReason);
        view_.window_->requestActivate();
        return true;
    }
    void offerHint(const core::CrossingHint& hint) override {
        if (view_.onCrossingHint) view_.onCrossingHint(hint);
    }
    void movePointer(int x, int y) override { QCursor::setPos(x, y); }
    // Without replace the cursor on screen stays as it is until the next placement; with it the
    // cursor is placed anew at once.
    void dropCursorPrediction(bool replace) override {
        view_.overlay_.clearPrediction();
        if (replace) view_.placeCursor(nullptr);
    }

  private:
    VideoView& view_;
};

// Members are initialised in the order of their declaration, so clock_ must be declared before
// overlay_ and crossing_, and crossingWindow_ before crossing_. The click counter takes seconds
// where Qt gives milliseconds: 400 becomes 0.4.
VideoView::VideoView(VideoWindow* window, Options options, QWidget* parent)
    : QWidget(parent),
      window_(window),
      clock_(options.clock ? options.clock : &platform::SystemClock::shared()),
      overlay_(decodeCursorPng, *clock_),
      clickCounter_(QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0,
                    QGuiApplication::styleHints()->mouseDoubleClickDistance()),
      crossingWindow_(std::make_unique<CrossingWindow>(*this)),
      crossing_(std::make_unique<CrossingDriver>(
          *crossingWindow_, std::move(options.pointer),
          options.timers ? options.timers : std::make_shared<GuiTimers>(this), *clock_)) {
    // The container takes ownership of window_, which therefore lives as long as this widget's
    // children.
    container_ = QWidget::createWindowContainer(window_, this);
    // The view itself takes the keyboard, not the container: a container passes it on to the picture's
    // window by an X focus request stamped with the last event time Qt saw, which the X server ignores
    // once the window manager has moved the focus since. Keys then reach the view through the top-level
    // window, or straight through the picture's window once a click gives it the X focus.
    container_->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    // Mouse and wheel events go to the embedded native window and not to this widget, so they have
    // to be picked up there.
    window_->installEventFilter(this);

    // The pointer has a connection of its own that Qt's event loop does not watch; the notifier
    // wakes the view when it has something to read. A negative descriptor means there is nothing
    // to watch.
    if (const int fd = crossing_->pointerFd(); fd >= 0) {
        pointerNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(pointerNotifier_, &QSocketNotifier::activated, this, [this] { pumpPointer(); });
    }
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        QWindow* top = this->window()->windowHandle();
        // A change between the top-level window and the picture's window keeps held keys down,
        // since both lead to this view. Any other window, or none, releases them, because their
        // real releases would go elsewhere.
        if (focus != window_ && (focus == nullptr || focus != top)) releaseHeld();
        crossing_->updateFocus();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { crossing_->updateFocus(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { resetCrossing(); });
}

VideoView::~VideoView() {
    // The pointer is let go and shown while the parts the driver reaches still stand.
    crossing_.reset();
    // window_ is still alive here: its container is a child, deleted later by QWidget's
    // destructor.
    window_->removeEventFilter(this);
}

// --- owner's controls -------------------------------------------------------------------------------

void VideoView::setForwarding(bool on) {
    forwarding_ = on;
    // The releases still reach the host although forwarding_ is already false, because releaseHeld
    // calls onInput itself without looking at it.
    if (!on) releaseHeld();
    // The host's cursor is drawn over the picture: the local one would hide it.
    window_->setCursor(forwarding_ && overlay_.enabled ? Qt::BlankCursor : Qt::ArrowCursor);
    crossing_->setForwarding(on);
}

void VideoView::setLocalCursor(bool on) {
    overlay_.enabled = on;
    window_->setCursor(forwarding_ && overlay_.enabled ? Qt::BlankCursor : Qt::ArrowCursor);
    // Switching off takes the sprite away at once. Switching on just records the geometry here;
    // the sprite comes with the next placeCursor.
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

// A null message places the known cursor again, for instance after the picture has moved, and is
// not reported to the driver.
void VideoView::applyCursor(const core::CursorMessage* message) {
    if (message) crossing_->hostCursor(*message);
    placeCursor(message);
}

// With a null message the overlay works from what it already knows, including a predicted
// position.
void VideoView::placeCursor(const core::CursorMessage* message) {
    const core::Rect picture = pictureInPoints();
    if (auto placed = overlay_.update(message, picture))
        core::Probe::shared().event(
            "cursor", "draw",
            receiver::CursorOverlay::probeValues(*placed, picture, static_cast<double>(window_->height())),
            std::nullopt, receiver::CursorOverlay::kProbeInterval, "cursor.draw");
    // Done even when update reports no placement, so the renderer does not keep an outdated
    // sprite.
    window_->renderer()->setCursor(overlay_.sprite(scale()));
}

// Forgets held keys and buttons without telling the host; releaseHeld is the one that sends their
// releases.
void VideoView::clearHeld() {
    held_ = core::InputState{};
    keyboard_.reset();
}

// The keyboard is reset even if nothing is held, so no modifier lingers in the flags of later
// mouse events. The releases go straight to onInput and not through send, which would apply them
// to held_ again.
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
    // From here on, true ends the event at this point and false lets the picture's window handle
    // it as usual.
    if (watched != window_) return QWidget::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return handleKey(static_cast<QKeyEvent*>(e));
        case QEvent::ShortcutOverride:
            // While forwarding, no local shortcut takes a key meant for the host.
            if (forwarding_) {
                // An accepted override makes Qt deliver the key as an ordinary key press next,
                // which then goes to handleKey.
                e->accept();
                return true;
            }
            return false;
        case QEvent::MouseButtonDblClick:
            // Qt sends this after the second press, which has already gone out as one: the host counts
            // clicks from the presses' own counts, so it is only swallowed.
            return true;
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton) {
                const QPointF at = m->globalPosition();
                // Counted before handleMouse, which copies lastClicks_ into the press; the release
                // that follows carries the same number. The time is converted from milliseconds to
                // seconds. Presses are counted even while nothing is forwarded.
                lastClicks_ =
                    clickCounter_.press(static_cast<double>(m->timestamp()) / 1000.0, {at.x(), at.y()});
                handleMouse(Kind::down, m);
            } else if (m->button() == Qt::RightButton) {
                handleMouse(Kind::rightDown, m);
            }
            // Buttons other than left and right are swallowed without being sent.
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
            // The host gets its releases before the driver learns that the focus is gone.
            releaseHeld();
            crossing_->updateFocus();
            return false;
        case QEvent::FocusIn:
            crossing_->updateFocus();
            return false;
        default:
            return false;
    }
}

bool VideoView::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Keys come this way when they reach the widget through the top-level window. One that
            // handleKey declines goes on to QWidget's own handling.
            if (handleKey(static_cast<QKeyEvent*>(e))) return true;
            break;
        case QEvent::ShortcutOverride:
            if (forwarding_) {
                e->accept();
                return true;
            }
            break;
        // Not consumed: QWidget has its own work to do on activation changes.
        case QEvent::WindowDeactivate:
            releaseHeld();
            crossing_->updateFocus();
            break;
        case QEvent::WindowActivate:
            crossing_->updateFocus();
            break;
        default:
            break;
    }
    return QWidget::event(e);
}

void VideoView::hideEvent(QHideEvent* e) {
    releaseHeld();
    QWidget::hideEvent(e);
    // A hidden view does not count as focused, so the driver has to look again although no focus
    // event may follow.
    crossing_->updateFocus();
}

// Returns true when the key is used up. While forwarding, that holds for every key, even one that
// yields no event, so nothing typed for the host acts locally.
bool VideoView::handleKey(QKeyEvent* e) {
    const bool press = e->type() == QEvent::KeyPress;
    // A held key repeats as presses only; it stays down on the host until its real release.
    if (!press && e->isAutoRepeat()) return forwarding_;
    // The keyboard is fed while nothing is forwarded too, so that its view of the modifiers is
    // right when forwarding starts. It works from the native scan code, not from Qt's translated
    // key.
    const auto event = keyboard_.key(static_cast<int>(e->nativeScanCode()), press, e->nativeModifiers());
    if (!event) return forwarding_;
    // Tested before forwarding_, so the chord works in both states and the event that completes it
    // is not sent to the host.
    if (receiver::LocalKeyboard::isStopChord(*event)) {
        if (onKeyEscape) onKeyEscape();
        return true;
    }
    if (forwarding_) {
        sendKey(*event);
        return true;
    }
    // Escape alone is enough while nothing is forwarded; during forwarding it has already gone to
    // the host above.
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
    // Noted before it is handed on: if onInput leads to releaseHeld, for example by ending
    // forwarding, this event is already covered. It is noted even when no onInput is set.
    held_.apply(event);
    if (onInput) onInput(event);
}

// Sends nothing itself while the driver has the pointer; otherwise the event goes out with the
// position under the pointer.
void VideoView::handleMouse(Kind kind, QMouseEvent* e) {
    if (!forwarding_) return;
    core::InputEvent event;
    event.kind = kind;
    // Qt's modifiers and those the keyboard has tracked are joined, so one that either side missed
    // is still sent; the mask keeps just the generic bits.
    event.flags = (qtFlags(e->modifiers()) | keyboard_.pointerFlags()) & receiver::LocalKeyboard::genericMask;
    // The count comes from left presses, so right-button events leave the field at its default.
    if (kind == Kind::down || kind == Kind::up) event.clicks = lastClicks_;
    // Motion is dropped while the driver works from raw motion, since sending it here as well
    // would move the host's pointer twice. Buttons are offered to the driver instead, and a true
    // answer means that it has dealt with them.
    if (kind == Kind::move || kind == Kind::drag) {
        // The raw motion drives the host while crossed or while a push waits for its answer.
        if (crossing_->swallowsMotion()) return;
    } else if (crossing_->captureForHost(event, e->timestamp())) {
        return;
    }
    sendAbsolute(event, e->position().x(), e->position().y());
}

void VideoView::handleWheel(QWheelEvent* e) {
    if (!forwarding_) return;
    core::InputEvent event;
    event.kind = Kind::scroll;
    event.flags = (qtFlags(e->modifiers()) | keyboard_.pointerFlags()) & receiver::LocalKeyboard::genericMask;
    // A device that reports pixels takes the first branch; one that reports just wheel angles
    // takes the second and sends no phases.
    if (!e->pixelDelta().isNull()) {
        // Precise scrolling (a touchpad): pixels as they are, with the gesture's phases.
        event.dx = e->pixelDelta().x();
        event.dy = e->pixelDelta().y();
        std::int64_t phase = 0, momentum = 0;
        // The finger's phases and the momentum after it go into separate fields, so at most one of
        // the two is non-zero. A device without phases leaves both at 0.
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
        // Fractions are kept, so fine-stepped wheels scroll smoothly: an angle of 30 gives 30 /
        // 120 * 10 = 2.5 pixels, a full notch 10.
        event.dy = e->angleDelta().y() / 120.0 * 10.0;
    }
    // As with buttons, a scroll the driver takes must not go out a second time with a position
    // from here.
    if (crossing_->captureForHost(event, e->timestamp())) return;
    sendAbsolute(event, e->position().x(), e->position().y());
}

// Takes the event by value, because it fills in the position before sending.
void VideoView::sendAbsolute(core::InputEvent event, double px, double py) {
    auto& probe = core::Probe::shared();
    // A drag may leave the picture; a lone pointer beside it sends nothing.
    const bool allowOutside = held_.leftButton || held_.rightButton;
    // held_ still shows the state before this event. A press beside the picture is therefore
    // dropped, while the release that ends a drag out there is still sent and no button stays down
    // on the host.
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
    // The drawn cursor moves to the point just sent without waiting for the host's answer. A
    // scroll does not move the pointer, so it predicts nothing.
    if (event.kind != Kind::scroll && overlay_.enabled) {
        overlay_.predict(*n);
        placeCursor(nullptr);
    }
}

// --- helpers ----------------------------------------------------------------------------------------

double VideoView::scale() const {
    // Read from the picture's window at each call, so a move to a screen with another ratio is
    // picked up without being told.
    return window_->devicePixelRatio();
}

core::Rect VideoView::pictureInPoints() const {
    // Asked of the renderer each time and not stored, so input and cursor placement follow a
    // resized picture.
    return window_->renderer()->contentRectInPoints(scale());
}

}  // namespace lumi::ui
